// The Environment: the per-call error record passed to every method after its target.
// It holds at most one pending exception: a kind, a name and a value block that the
// Environment owns (allocated with kivMemAlloc, released when the exception is cleared
// or replaced).
#ifndef KIV_ENVIRONMENT_H
#define KIV_ENVIRONMENT_H

#include "kiv/export.h"

enum : int {
  KIV_NO_EXCEPTION = 0,      // nothing is pending
  KIV_USER_EXCEPTION = 1,    // an exception of a library or application (kivp's own)
  KIV_SYSTEM_EXCEPTION = 2,  // an exception of the runtime (KIV_EX_BAD_PARAM, ...)
};

// The per-call error record; starts with nothing pending.
struct Environment {
  int _major = KIV_NO_EXCEPTION;   // kind of the pending exception, 0 when none
  char* exceptionName = nullptr;   // owned copy of the exception's name
  void* exceptionValue = nullptr;  // owned value block
};

// Makes an exception pending, replacing (and releasing) any pending one. The
// Environment takes ownership of value, which must come from kivMemAlloc. A kind of
// KIV_NO_EXCEPTION clears the Environment and releases value.
KIV_EXPORT void kivEnvSetException(Environment* ev, int kind, const char* name, void* value);
// The pending exception's name, or null when none is pending.
KIV_EXPORT const char* kivEnvExceptionName(Environment* ev);
// The pending exception's value block, or null when none is pending.
KIV_EXPORT void* kivEnvExceptionValue(Environment* ev);
// Clears the pending exception, if any, and releases its name and value.
KIV_EXPORT void kivEnvClearException(Environment* ev);
// The process-wide Environment.
KIV_EXPORT Environment* kivEnvGlobal();

// Whether an exception is pending in ev.
inline bool kivEnvHasException(const Environment* ev) { return ev->_major != KIV_NO_EXCEPTION; }

// A local Environment for clean-up calls whose failures are to be dropped: it starts
// with nothing pending and clears whatever is left in it when it goes out of scope.
class KIVLocalEnvironment {
 public:
  KIVLocalEnvironment() = default;
  KIVLocalEnvironment(const KIVLocalEnvironment&) = delete;
  KIVLocalEnvironment& operator=(const KIVLocalEnvironment&) = delete;
  ~KIVLocalEnvironment() { kivEnvClearException(&ev_); }
  // The Environment, to pass to calls:
  Environment* get() { return &ev_; }
  operator Environment*() { return &ev_; }

 private:
  Environment ev_;
};

#endif
