// The readable text of the exception pending in an Environment, for kivp::Error.
// Internal to face/.
#ifndef KIVP_FACE_PENDING_MESSAGE_H
#define KIVP_FACE_PENDING_MESSAGE_H

#include <string>

#include "kiv/environment.h"

namespace kivp::detail {

// "<text> (category, code)" for the library's exception, the exception's name for any
// other; ev must have one pending.
std::string pending_message(Environment* ev);

}  // namespace kivp::detail

#endif
