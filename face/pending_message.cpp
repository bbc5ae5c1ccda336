// MERGE: once the library exports kivpPendingMessage(ev), return it here (with the pair
// behind it) in place of the text built from kivpErrorText; nothing else in the face
// builds error texts.
#include "face/pending_message.h"

#include "kivp/errors.h"

namespace kivp::detail {

std::string pending_message(Environment* ev) {
  const kivpException* pending = kivpPendingException(ev);
  if (pending == nullptr) {
    const char* name = kivEnvExceptionName(ev);
    return std::string("exception ") + (name != nullptr ? name : "of the object runtime");
  }
  char text[KIVP_ERROR_TEXT_SIZE];
  kivpErrorText(pending->category, pending->code, text, sizeof text);
  return std::string(text) + " (" + std::to_string(pending->category) + ", " +
         std::to_string(pending->code) + ")";
}

}  // namespace kivp::detail
