/*
 * Raises the library's exceptions in an Environment, reads them back and turns their codes into
 * text. An exception's value is one block holding the category and code, with the message directly
 * behind them, so the reading functions find the text by stepping past the record. Everything that
 * reads goes through kivpPendingException, which recognises the library's exceptions by name and
 * puts a constant record in place of a missing value. That constant has no text behind it and
 * needs its own check wherever the message is read.
 */
#include "kivp/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kiv/memory.h"

const char kivpExceptionName[] = "::KIVPError::kivpException";

namespace {

// A framework code with its fixed text, a string literal that callers may keep but must not free.
struct CodeMeaning {
  int32_t code;
  const char* meaning;
};

// A code without a row here gets "unknown framework error" from kivpErrorText, so a new code needs
// a row; errors_test.cpp lists the same pairs.
constexpr CodeMeaning kFrameworkMeanings[] = {
    {KIVP_ERR_GROUP_ALREADY_REGISTERED, "group already registered"},
    {KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING, "persistence directory missing"},
    {KIVP_ERR_EMPTY_GROUP, "empty group"},
    {KIVP_ERR_OBJECT_NOT_READ, "object not read"},
    {KIVP_ERR_NOT_PERSISTENT_OBJECT, "not a persistent object"},
    {KIVP_ERR_CLASS_NOT_FOUND, "class not found"},
    {KIVP_ERR_OBJECT_HAS_NO_RECORD, "object has no record"},
    {KIVP_ERR_OBJECT_UNDEFINED, "object undefined"},
    {KIVP_ERR_MANAGER_NOT_CREATED, "manager not created"},
    {KIVP_ERR_UNSUPPORTED_TYPE, "unsupported type"},
    {KIVP_ERR_BAD_ID_STRING, "bad id string or medium name"},
    {KIVP_ERR_BAD_OBJECT_REFERENCE, "bad object reference"},
    {KIVP_ERR_NO_ENCODER_DECODER, "no encoder/decoder"},
    {KIVP_ERR_GROUP_MISSING, "group missing"},
    {KIVP_ERR_OBJECT_NOT_IN_GROUP, "object not in group"},
    {KIVP_ERR_NO_TARGET_MEDIUM, "no target medium"},
    {KIVP_ERR_NOT_STORING, "not storing"},
    {KIVP_ERR_POINTER_NOT_REGISTERED, "pointer not registered"},
    {KIVP_ERR_WRONG_GROUP_FILE, "wrong group file"},
    {KIVP_ERR_NO_GROUP_MANAGER, "no group manager"},
    {KIVP_ERR_NOT_RESTORING, "not restoring"},
    {KIVP_ERR_STORED_SHAPE_DIFFERS, "stored shape differs"},
    {KIVP_ERR_NO_SUCH_ATTRIBUTE, "no such attribute"},
    {KIVP_ERR_BAD_STORED_TYPE_CODE, "bad stored type code"},
    {KIVP_ERR_STORED_KIND_DIFFERS, "stored kind differs"},
    {KIVP_ERR_BOUND_EXCEEDED, "bound exceeded"},
    {KIVP_ERR_TYPE_NOT_STORABLE, "type not storable"},
    {KIVP_ERR_NO_INTERFACE_DEFINITION, "no interface definition"},
    {KIVP_ERR_GROUP_REFUSED_OBJECT, "group refused object"},
    {KIVP_ERR_END_OF_ATTRIBUTES, "end of attributes"},
    {KIVP_ERR_DAMAGED_GROUP_FILE, "damaged group file"},
    {KIVP_ERR_OBJECT_CHANGED_ELSEWHERE, "object changed by another process"},
    {KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES, "group outside the allowed directories"},
    {KIVP_ERR_SERVER_UNREACHABLE, "database server unreachable"},
    {KIVP_ERR_LOGIN_REFUSED, "database login refused"},
    {KIVP_ERR_NO_SUCH_DATABASE, "no such database"},
    {KIVP_ERR_MALFORMED_SETTING, "malformed setting"},
};

// Stands for an exception whose value record could not be allocated.
constexpr kivpException kOutOfMemory = {KIVP_SYSTEM_ERROR, ENOMEM};

// Null tells the caller that the code has no row, which lets it print the number instead.
const char* FrameworkMeaning(int32_t code) {
  for (const CodeMeaning& entry : kFrameworkMeanings) {
    if (entry.code == code) return entry.meaning;
  }
  return nullptr;
}

// strerror_r comes in two shapes; both end up as the text or null.
[[maybe_unused]] const char* StrerrorResult(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
// The GNU form returns the text itself, which may lie outside the buffer passed in, so the result
// is used and not the buffer.
[[maybe_unused]] const char* StrerrorResult(const char* result, const char*) { return result; }

}  // namespace

int32_t kivpRaiseException(Environment* ev, int32_t category, int32_t code) {
  return kivpRaiseExceptionMessage(ev, category, code, nullptr);
}

// Returns category, so a caller can raise and return the failure in one statement. Category 0
// means no error and leaves the environment as it was, including an exception already pending
// there.
int32_t kivpRaiseExceptionMessage(Environment* ev, int32_t category, int32_t code,
                                  const char* message) {
  if (category == 0) return 0;
  // One byte of the bound is kept for the terminator; a longer message is cut without a mark.
  size_t length = message != nullptr ? strnlen(message, KIVP_EXCEPTION_MESSAGE_SIZE - 1) : 0;
  // Record and text share one allocation, so they live and end together. The terminator is
  // allocated even without a message, which lets kivpPendingMessage read an empty string.
  auto* value = static_cast<kivpException*>(kivMemAlloc(sizeof(kivpException) + length + 1));
  if (value != nullptr) {
    value->category = category;
    value->code = code;
    char* text = reinterpret_cast<char*>(value + 1);
    if (length > 0) std::memcpy(text, message, length);
    text[length] = '\0';
  }
  // Set only after the text is copied, so message may point into the exception being replaced. A
  // null value is still raised, and kivpPendingException then reports it as ENOMEM.
  kivEnvSetException(ev, KIV_USER_EXCEPTION, kivpExceptionName, value);
  return category;
}

// The text belongs to the pending exception; copy it before raising or clearing anything in ev.
const char* kivpPendingMessage(Environment* ev) {
  const kivpException* value = kivpPendingException(ev);
  // No text follows kOutOfMemory in memory, so stepping past it would read unrelated bytes.
  if (value == nullptr || value == &kOutOfMemory) return "";
  return reinterpret_cast<const char*>(value + 1);
}

const kivpException* kivpPendingException(Environment* ev) {
  const char* name = kivEnvExceptionName(ev);
  // Only this name guarantees the value's layout; another library's value must not be read as a
  // kivpException.
  if (name == nullptr || std::strcmp(name, kivpExceptionName) != 0) return nullptr;
  const auto* value = static_cast<const kivpException*>(kivEnvExceptionValue(ev));
  return value != nullptr ? value : &kOutOfMemory;
}

bool kivpExceptionPending(Environment* ev, int32_t category, int32_t code) {
  const kivpException* value = kivpPendingException(ev);
  return value != nullptr && value->category == category && value->code == code;
}

char* kivpErrorText(int32_t category, int32_t code, char* buffer, size_t size) {
  // Not even a terminator fits, so the buffer stays untouched.
  if (size == 0) return buffer;
  if (category == KIVP_FRAMEWORK_ERROR) {
    const char* meaning = FrameworkMeaning(code);
    if (meaning != nullptr) {
      std::snprintf(buffer, size, "%s", meaning);
    } else {
      std::snprintf(buffer, size, "unknown framework error %d", static_cast<int>(code));
    }
  } else if (category == KIVP_SYSTEM_ERROR) {
    // Code 0 is no errno failure; the library uses it for a read that met the end of the file.
    if (code == 0) {
      std::snprintf(buffer, size, "end of file");
    } else {
      char scratch[KIVP_ERROR_TEXT_SIZE];
      // Overload resolution picks the StrerrorResult that matches the strerror_r of the platform,
      // without a preprocessor test.
      const char* text = StrerrorResult(strerror_r(code, scratch, sizeof scratch), scratch);
      if (text != nullptr) {
        std::snprintf(buffer, size, "%s", text);
      } else {
        std::snprintf(buffer, size, "unknown system error %d", static_cast<int>(code));
      }
    }
  } else {
    std::snprintf(buffer, size, "unknown error %d of category %d", static_cast<int>(code),
                  static_cast<int>(category));
  }
  return buffer;
}
