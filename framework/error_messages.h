// Internal: the messages that go with the library's exceptions, saying where and why. Each
// layer says what it knows: a medium what it found at which byte, an encoder/decoder which
// class and attribute, a group manager which file and record. Whatever outside input a
// message shows is bounded and quoted, so that a message stays short and one line.
#ifndef KIVP_FRAMEWORK_ERROR_MESSAGES_H
#define KIVP_FRAMEWORK_ERROR_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/back_end_api.h"
#include "kiv/environment.h"

// The longest piece of outside input (a field, a name) a message shows; longer ones are
// cut and end in "...".
inline constexpr size_t KIVP_MESSAGE_QUOTE_LENGTH = 64;
// The longest file name a message shows, as long as a group name may be.
inline constexpr size_t KIVP_MESSAGE_FILE_LENGTH = 255;

// text cut to limit bytes, with any byte outside printable ASCII written as \xNN.
std::string kivpBoundedText(const std::string& text, size_t limit = KIVP_MESSAGE_QUOTE_LENGTH);
// The length bytes at bytes, bounded as kivpBoundedText does, in single quotes.
std::string kivpQuotedBytes(const char* bytes, size_t length);

// "<what> at byte <byte>".
KIVP_BACK_END_API std::string kivpAtByte(const std::string& what, int64_t byte);

// "damaged group file <file>: <what>".
std::string kivpDamageMessage(const std::string& file, const std::string& what);

// "<kind> outside the allowed directories: <file>", file as kivpGroupFileForMessages gives
// it.
std::string kivpConfinementMessage(const std::string& file, const char* kind = "group");

// Raises the failure to open the group file file (as kivpGroupFileForMessages gives it):
// (2, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES) with kivpConfinementMessage for EXDEV,
// which a file's place answers when it lies outside the directories KIVP_CONFINE allows;
// otherwise (1, error) with "cannot open <file>".
void kivpRaiseOpenFailure(Environment* ev, int error, const std::string& file);

// The file that groupName names, for a message: expanded and bounded, or the name as given
// (bounded) when the expansion fails.
std::string kivpGroupFileForMessages(const char* groupName);

// Why the group groupName has no file: the expansion's failure ("variable STORE in group
// name \"STORE\"/orders is not set"), or "group file <file> does not exist".
std::string kivpMissingGroupMessage(const char* groupName);

// Puts prefix before the message of the library's exception pending in ev (prefix alone
// for an empty message), unless the message begins with it already; nothing happens when
// another exception or none is pending. An encoder/decoder names the attribute this way.
void kivpPrefixPendingMessage(Environment* ev, const std::string& prefix);

// Adds the file a failure lies in to the message of the library's exception pending in ev,
// unless the message names that file already (it was raised, or given context, by the
// manager of that file): nothing happens when another exception or none is pending.
// where says what in the file was being read or written ("record of Order at offset 4"),
// or is empty. A damaged file's message becomes "damaged group file <file>: <where>:
// <message>" unless it names a damaged file already; any other message gets
// " (<where> of <file>)" or " (in <file>)" behind it, the error's text standing for a
// message that was empty. Category and code stay those pending.
void kivpAddFileContext(Environment* ev, const std::string& file, const std::string& where);

#endif
