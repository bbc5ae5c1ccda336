#include "framework/error_messages.h"

std::string kivpDamageMessage(const std::string& file, int64_t byte, const char* what) {
  return "group file " + file + " damaged at byte " + std::to_string(byte) + ": " + what;
}

std::string kivpConfinementMessage(const std::string& group) {
  return "group " + group + " outside the allowed directories";
}
