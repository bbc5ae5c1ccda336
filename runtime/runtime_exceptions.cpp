/*
 * Sets an exception on the environment; a null environment is ignored.
 */
#include "kiv/runtime_exceptions.h"

void kivRaiseRuntimeException(Environment* ev, int kind, const char* name) {
  if (ev != nullptr) kivEnvSetException(ev, kind, name, nullptr);
}
