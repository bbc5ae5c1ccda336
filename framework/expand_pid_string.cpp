#include "framework/expand_pid_string.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "framework/error_messages.h"
#include "framework/store_variables.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/system_services.h"

namespace {

constexpr size_t kMaxLength = 255;
// More references than a 255-character name can hold, with room for values that bring in
// further ones; reaching it means a variable refers to itself, directly or through others.
constexpr int kMaxReferences = 256;

char* CopyOf(const std::string& text) {
  auto* copy = static_cast<char*>(kivMemAlloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

char* kivpExpandPidString(const char* name, int16_t* result) {
  return kivpExpandPidStringExplained(name, result, nullptr);
}

char* kivpExpandPidStringExplained(const char* name, int16_t* result, std::string* failure) {
  int16_t ignored = 0;
  if (result == nullptr) result = &ignored;
  *result = KIVP_ERR_BAD_ID_STRING;
  try {
    if (name == nullptr) return CopyOf("");
    std::string text = name;
    // The name unchanged (the expansion failed), with why in *failure.
    auto refused = [&](const std::string& why) {
      if (failure != nullptr) *failure = why;
      return CopyOf(text);
    };
    // The messages are made only for a refusal: a name is expanded at every open.
    auto shown = [&] { return kivpBoundedText(name, KIVP_MESSAGE_FILE_LENGTH); };
    auto inName = [&] { return " in group name " + shown(); };
    auto tooLong = [&] {
      return "group name " + shown() + " is longer than " + std::to_string(kMaxLength) +
             " characters";
    };
    // Each round replaces the first reference and starts again from the beginning, so that
    // a reference brought in by a value is expanded too.
    for (int references = 0;; ++references) {
      if (text.size() > kMaxLength) return refused(tooLong());
      size_t open = text.find('"');
      if (open == std::string::npos) {
        char* copy = CopyOf(text);
        if (copy != nullptr) *result = 0;
        return copy;
      }
      if (references == kMaxReferences) {
        return refused("variables refer to themselves" + inName());
      }
      size_t close = text.find('"', open + 1);
      if (close == std::string::npos) return refused("unclosed quote" + inName());
      std::string variable = text.substr(open + 1, close - open - 1);
      // An open store's own variable wins over the environment.
      std::string bound;
      const char* value =
          kivpStoreVariableValue(variable, &bound) ? bound.c_str() : std::getenv(variable.c_str());
      if (value == nullptr) {
        return refused("variable " + kivpBoundedText(variable) + inName() + " is not set");
      }
      std::string built = text.substr(0, open);
      if (built.size() + std::strlen(value) > kMaxLength) return refused(tooLong() + " expanded");
      built += value;
      if (built.size() + (text.size() - close - 1) > kMaxLength) {
        return refused(tooLong() + " expanded");
      }
      built.append(text, close + 1, std::string::npos);
      text = std::move(built);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
