#include "kiv/environment.h"

#include "kiv/memory.h"

void kivEnvSetException(Environment* ev, int kind, const char* name, void* value) {
  // A re-raise may pass the pending exception's own name or value: copy the name and
  // keep the value back before the pending exception is released.
  char* nameCopy = kind != KIV_NO_EXCEPTION ? kivMemStrdup(name != nullptr ? name : "") : nullptr;
  if (ev->exceptionValue == value) ev->exceptionValue = nullptr;
  kivEnvClearException(ev);
  if (kind == KIV_NO_EXCEPTION) {
    kivMemFree(value);
    return;
  }
  ev->_major = kind;
  ev->exceptionName = nameCopy;
  ev->exceptionValue = value;
}

const char* kivEnvExceptionName(Environment* ev) {
  return kivEnvHasException(ev) ? ev->exceptionName : nullptr;
}

void* kivEnvExceptionValue(Environment* ev) {
  return kivEnvHasException(ev) ? ev->exceptionValue : nullptr;
}

void kivEnvClearException(Environment* ev) {
  kivMemFree(ev->exceptionName);
  kivMemFree(ev->exceptionValue);
  ev->exceptionName = nullptr;
  ev->exceptionValue = nullptr;
  ev->_major = KIV_NO_EXCEPTION;
}

Environment* kivEnvGlobal() {
  static Environment global;  // shared by every caller that asks for it, as designed
  return &global;
}
