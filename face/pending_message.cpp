/*
 * Turns an Environment's pending exception into one line of text, taking the best description
 * available and adding the numbers only for the library's own exceptions.
 */
#include "face/pending_message.h"

#include "kivp/errors.h"

namespace kivp::detail {

std::string pending_message(Environment* ev) {
  const kivpException* pending = kivpPendingException(ev);
  if (pending == nullptr) {
    const char* name = kivEnvExceptionName(ev);
    return std::string("exception ") + (name != nullptr ? name : "of the object runtime");
  }
  std::string message = kivpPendingMessage(ev);
  // An exception without a message of its own is described from its category and code.
  if (message.empty()) {
    char text[KIVP_ERROR_TEXT_SIZE];
    message = kivpErrorText(pending->category, pending->code, text, sizeof text);
  }
  return message + " (" + std::to_string(pending->category) + ", " + std::to_string(pending->code) +
         ")";
}

}  // namespace kivp::detail
