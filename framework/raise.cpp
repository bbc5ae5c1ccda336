/*
 * Reports C++ exceptions through the environment as system errors; the one being handled is
 * rethrown to learn its type.
 */
#include "framework/raise.h"

#include <cerrno>
#include <new>

void kivpRaiseOutOfMemory(Environment* ev, const char* message) {
  kivpRaiseSystemError(ev, ENOMEM, message);
}

void kivpRaiseCaughtException(Environment* ev) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    kivpRaiseOutOfMemory(ev);
  } catch (...) {
    kivpRaiseSystemError(ev, ENOTRECOVERABLE);
  }
}
