/*
 * Turns failures into the C++ exception Error, which carries a category, a code and a message. A
 * failure pending in a call environment goes through check, which empties the environment before
 * it throws, while refusals of the face itself throw directly.
 */
#include "kivp/face/error.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "face/pending_message.h"
#include "kivp/errors.h"

namespace kivp {

Error::Error(int32_t category, int32_t code, const std::string& message)
    : std::runtime_error(message), category_(category), code_(code) {}

namespace detail {

void CallEnvironment::check(std::string_view context) {
  if (!kivEnvHasException(&ev_)) return;
  int32_t category = 0;
  int32_t code = 0;
  // Category and code stay 0 when the pending exception is no kivpException.
  if (const kivpException* pending = kivpPendingException(&ev_)) {
    category = pending->category;
    code = pending->code;
  }
  // Built before the clear, while the exception it describes is still pending.
  std::string message = std::string(context) + ": " + pending_message(&ev_);
  kivEnvClearException(&ev_);
  throw Error(category, code, message);
}

void fail(int32_t category, int32_t code, std::string_view context) {
  CallEnvironment ev;
  kivpRaiseException(ev, category, code);
  ev.check(context);
  throw Error(category, code, std::string(context));  // category 0 raises nothing
}

void refuse(std::string_view context, std::string_view why) {
  throw Error(0, 0, std::string(context) + ": " + std::string(why));
}

void refuse_value(int32_t category, int32_t code, const std::string& cause) {
  throw Error(category, code, cause);
}

std::string type_name(const char* mangled) {
  int status = 0;
  // The demangler allocates with malloc, hence free; a name it cannot read comes back mangled.
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable != nullptr ? std::string(readable.get()) : std::string(mangled);
}

}  // namespace detail
}  // namespace kivp
