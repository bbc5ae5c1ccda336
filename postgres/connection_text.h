// Internal: what of a connection string or a server message may be shown. Every text the
// PostgreSQL group manager keeps or hands out passes through here first, so that no
// password reaches a message, and a setting libpq cannot read is described by the place
// of its fault, never by its text (which may hold a password anywhere).
#ifndef KIVP_POSTGRES_CONNECTION_TEXT_H
#define KIVP_POSTGRES_CONNECTION_TEXT_H

#include <optional>
#include <string>

// text with every password removed: the value of each "password" keyword of the
// key=value form (quoted or not, any case, blanks around '=' allowed), the password of
// each URI's user information ("postgresql://user:secret@host" keeps "user"), and a
// "password" query parameter of a URI. The value is replaced by "***"; everything else
// is kept.
std::string kivpRedactConnectionText(const std::string& text);

// message with every double-quoted text in it that is the value of an option of setting
// replaced by "...", unless the option is one whose value a message may show (host,
// hostaddr, port, dbname, user): libpq quotes a value it refuses.
std::string kivpMaskSettingValues(const std::string& message, const std::string& setting);

// Whether libpq reads setting as a connection string (a URI, or text holding '='), rather
// than as a database name.
bool kivpIsConnectionString(const std::string& setting);

// What is wrong with setting, a connection string, when libpq cannot use it: the part at
// fault named by its place ("the 3rd option has no '='") and by libpq's keyword where
// there is one ("the value of port is not a number"), never by any of the setting's own
// text. Nothing when libpq reads it and every value it checks before connecting is good.
std::optional<std::string> kivpMalformedSettingPart(const std::string& setting);

#endif
