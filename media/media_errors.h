// Internal: how the media report the system's failures and refuse missing arguments.
#ifndef KIVP_MEDIA_MEDIA_ERRORS_H
#define KIVP_MEDIA_MEDIA_ERRORS_H

#include <cerrno>

#include "kiv/environment.h"
#include "kivp/errors.h"

// Raises (1, error) in ev.
inline void kivpRaiseSystemError(Environment* ev, int error) {
  kivpRaiseException(ev, KIVP_SYSTEM_ERROR, error);
}

// The system's error number of the failure just seen, or fallback when it left none.
inline int kivpErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// False, with (1, EINVAL) raised, when a buffer or out-parameter is null.
inline bool kivpRequireArgument(Environment* ev, const void* argument) {
  if (argument != nullptr) return true;
  kivpRaiseSystemError(ev, EINVAL);
  return false;
}

#endif
