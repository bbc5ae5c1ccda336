/*
 * Builds the text for damaged data and raises it with the byte it was found at.
 */
#include "media/media_errors.h"

#include "framework/error_messages.h"

void kivpRaiseDamageAt(Environment* ev, int64_t byte, const std::string& what) {
  kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE, kivpAtByte(what, byte).c_str());
}

// 40 with 12 left gives "stored length 40 beyond the 12 bytes left".
std::string kivpStoredLengthRefusal(int64_t length, int64_t remaining) {
  if (length < 0) return "negative stored length " + std::to_string(length);
  return "stored length " + std::to_string(length) + " beyond the " + std::to_string(remaining) +
         " bytes left";
}
