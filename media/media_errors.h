// Internal: how the media read the system's error numbers and refuse missing arguments;
// they raise through framework/raise.h.
#ifndef KIVP_MEDIA_MEDIA_ERRORS_H
#define KIVP_MEDIA_MEDIA_ERRORS_H

#include <cerrno>
#include <cstdint>
#include <string>

#include "framework/raise.h"
#include "kiv/environment.h"

// Raises (2, KIVP_ERR_DAMAGED_GROUP_FILE) with "<what> at byte <byte>" as the message.
void kivpRaiseDamageAt(Environment* ev, int64_t byte, const std::string& what);

// Why a stored length read is refused: negative, or more than the remaining bytes.
std::string kivpStoredLengthRefusal(int64_t length, int64_t remaining);

// The system's error number of the failure just seen, or fallback when it left none.
inline int kivpErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// False, with (1, EINVAL) raised, when a buffer or out-parameter is null.
inline bool kivpRequireArgument(Environment* ev, const void* argument) {
  if (argument != nullptr) return true;
  kivpRaiseSystemError(ev, EINVAL);
  return false;
}

#endif
