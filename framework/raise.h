// Raising the library's exception, the one way every part of the framework does it, and
// keeping C++ exceptions inside the library. Every helper takes an optional message that
// is kept with the exception (kivpPendingMessage); category and code are what callers
// test and stay those the error table gives.
//
// Every public entry that can meet a C++ exception (a std::bad_alloc from a container,
// anything an application's hook throws) runs its body through kivpGuarded, so that none
// leaves the library.
#ifndef KIVP_FRAMEWORK_RAISE_H
#define KIVP_FRAMEWORK_RAISE_H

#include <cstdint>

#include "framework/back_end_api.h"
#include "kiv/environment.h"
#include "kivp/errors.h"

// Raises (2, code).
inline void kivpRaiseFrameworkError(Environment* ev, int32_t code, const char* message = nullptr) {
  kivpRaiseExceptionMessage(ev, KIVP_FRAMEWORK_ERROR, code, message);
}

// Raises (1, error), error being the system's error number (0: end of file).
inline void kivpRaiseSystemError(Environment* ev, int32_t error, const char* message = nullptr) {
  kivpRaiseExceptionMessage(ev, KIVP_SYSTEM_ERROR, error, message);
}

// Raises (1, ENOMEM).
KIVP_BACK_END_API void kivpRaiseOutOfMemory(Environment* ev, const char* message = nullptr);

// Reports the C++ exception being handled (call it only inside a catch block): (1, ENOMEM)
// for std::bad_alloc, (1, ENOTRECOVERABLE) for anything else (an exception thrown by an
// application's hook).
KIVP_BACK_END_API void kivpRaiseCaughtException(Environment* ev);

// Runs body and reports a C++ exception escaping it through ev; returns failure then.
template <typename Result, typename Body>
Result kivpGuarded(Environment* ev, Result failure, Body&& body) {
  try {
    return body();
  } catch (...) {
    kivpRaiseCaughtException(ev);
    return failure;
  }
}
template <typename Body>
void kivpGuarded(Environment* ev, Body&& body) {
  try {
    body();
  } catch (...) {
    kivpRaiseCaughtException(ev);
  }
}

#endif
