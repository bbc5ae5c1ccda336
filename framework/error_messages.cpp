/*
 * Builds the texts that go with exceptions and extends the text of one that is already pending.
 * Cutting and escaping happen in kivpBoundedText; the builders that take a file name insert it
 * unchanged, so callers pass it already bounded. The functions that add context read the pending
 * exception, compose a longer message and raise it again with the same category and code.
 */
#include "framework/error_messages.h"

#include <cerrno>
#include <cstdio>

#include "framework/expand_pid_string.h"
#include "framework/file_system.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/system_services.h"

namespace {

// kivpAddFileContext recognises a finished damage message by this prefix, so kivpDamageMessage has
// to begin with it.
constexpr char kDamagePrefix[] = "damaged group file ";

}  // namespace

// limit counts bytes of text, not of the result: a tab becomes the four characters \x09, so 64
// control bytes yield 256 characters.
std::string kivpBoundedText(const std::string& text, size_t limit) {
  std::string bounded;
  size_t shown = text.size() > limit ? limit : text.size();
  for (size_t i = 0; i < shown; ++i) {
    // As a signed char, a byte such as 0xE9 would be negative and %02X would print it as FFFFFFE9.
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

std::string kivpConfinementMessage(const std::string& file, const char* kind) {
  return std::string(kind) + " outside the allowed directories: " + file;
}

void kivpRaiseOpenFailure(Environment* ev, int error, const std::string& file) {
  if (error == EXDEV) {
    kivpRaiseExceptionMessage(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES,
                              kivpConfinementMessage(file).c_str());
  } else {
    kivpRaiseExceptionMessage(ev, KIVP_SYSTEM_ERROR, error, ("cannot open " + file).c_str());
  }
}

std::string kivpGroupFileForMessages(const char* groupName) {
  int16_t result = 0;
  KIVOwnedMemory<char> expanded(kivpExpandPidString(groupName, &result));
  // A failed expansion can still return a copy of the name, so result has to be checked as well as
  // the pointer.
  if (expanded == nullptr || result != 0) {
    return kivpBoundedText(groupName != nullptr ? groupName : "", KIVP_MESSAGE_FILE_LENGTH);
  }
  return kivpBoundedText(kivpSystemPath(expanded.get()), KIVP_MESSAGE_FILE_LENGTH);
}

std::string kivpMissingGroupMessage(const char* groupName) {
  int16_t result = 0;
  std::string failure;
  KIVOwnedMemory<char> expanded(kivpExpandPidStringExplained(groupName, &result, &failure));
  // A null name fails without a reason in failure; the general message below serves then.
  if (expanded != nullptr && result != 0 && !failure.empty()) return failure;
  return "group file " + kivpGroupFileForMessages(groupName) + " does not exist";
}

void kivpPrefixPendingMessage(Environment* ev, const std::string& prefix) {
  const kivpException* pending = kivpPendingException(ev);
  if (pending == nullptr) return;
  // Copied, because raising again replaces the exception that holds the text.
  std::string message = kivpPendingMessage(ev);
  if (message.rfind(prefix, 0) == 0) return;
  message = message.empty() ? prefix : prefix + ": " + message;
  kivpRaiseExceptionMessage(ev, pending->category, pending->code, message.c_str());
}

void kivpAddFileContext(Environment* ev, const std::string& file, const std::string& where) {
  const kivpException* pending = kivpPendingException(ev);
  if (pending == nullptr) return;
  std::string message = kivpPendingMessage(ev);
  if (message.find(file) != std::string::npos) return;
  int32_t category = pending->category;
  int32_t code = pending->code;
  bool damage = category == KIVP_FRAMEWORK_ERROR && code == KIVP_ERR_DAMAGED_GROUP_FILE;
  // With file ./p3, where "entry 7" and message "bad flag" this gives "damaged group file ./p3:
  // entry 7: bad flag". Damage already reported for another file keeps its text and gets " (entry
  // 7 of ./p3)" behind it instead.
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
