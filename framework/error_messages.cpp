#include "framework/error_messages.h"

#include <cstdio>

#include "kivp/errors.h"

namespace {

constexpr char kDamagePrefix[] = "damaged group file ";

}  // namespace

std::string kivpBoundedText(const std::string& text) {
  std::string bounded;
  size_t shown = text.size() > KIVP_MESSAGE_QUOTE_LENGTH ? KIVP_MESSAGE_QUOTE_LENGTH : text.size();
  for (size_t i = 0; i < shown; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      bounded += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      bounded += escaped;
    }
  }
  if (shown < text.size()) bounded += "...";
  return bounded;
}

std::string kivpQuotedBytes(const char* bytes, size_t length) {
  return "'" + kivpBoundedText(std::string(bytes, length)) + "'";
}

std::string kivpAtByte(const std::string& what, int64_t byte) {
  return what + " at byte " + std::to_string(byte);
}

std::string kivpDamageMessage(const std::string& file, const std::string& what) {
  return kDamagePrefix + file + ": " + what;
}

std::string kivpConfinementMessage(const std::string& group) {
  return "group outside the allowed directories: " + kivpBoundedText(group);
}

void kivpAddFileContext(Environment* ev, const std::string& file, const std::string& where) {
  const kivpException* pending = kivpPendingException(ev);
  if (pending == nullptr) return;
  std::string message = kivpPendingMessage(ev);
  if (message.find(file) != std::string::npos) return;
  int32_t category = pending->category;
  int32_t code = pending->code;
  bool damage = category == KIVP_FRAMEWORK_ERROR && code == KIVP_ERR_DAMAGED_GROUP_FILE;
  if (damage && message.rfind(kDamagePrefix, 0) != 0) {
    std::string what = where;
    if (!message.empty()) what += (what.empty() ? "" : ": ") + message;
    message = what.empty() ? kDamagePrefix + file : kivpDamageMessage(file, what);
  } else {
    if (message.empty()) {
      char text[KIVP_ERROR_TEXT_SIZE];
      message = kivpErrorText(category, code, text, sizeof text);
    }
    message += " (" + (where.empty() ? "in " + file : where + " of " + file) + ")";
  }
  kivpRaiseExceptionMessage(ev, category, code, message.c_str());
}
