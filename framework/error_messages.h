// Internal: the texts that name where a failure lies, for the messages that go with the
// exceptions (2, KIVP_ERR_DAMAGED_GROUP_FILE) and (2, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES).
#ifndef KIVP_FRAMEWORK_ERROR_MESSAGES_H
#define KIVP_FRAMEWORK_ERROR_MESSAGES_H

#include <cstdint>
#include <string>

// "group file <file> damaged at byte <byte>: <what>", what saying what was found there.
std::string kivpDamageMessage(const std::string& file, int64_t byte, const char* what);

// "group <group> outside the allowed directories".
std::string kivpConfinementMessage(const std::string& group);

#endif
