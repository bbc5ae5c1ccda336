// Internal: what of a connection string or a server message may be shown. Every text the
// PostgreSQL group manager keeps or hands out passes through here first, so that no
// password reaches a message.
#ifndef KIVP_POSTGRES_CONNECTION_TEXT_H
#define KIVP_POSTGRES_CONNECTION_TEXT_H

#include <string>

// text with every password removed: the value of each "password" keyword of the
// key=value form (quoted or not, any case, blanks around '=' allowed), the password of
// each URI's user information ("postgresql://user:secret@host" keeps "user"), and a
// "password" query parameter of a URI. The value is replaced by "***"; everything else
// is kept.
std::string kivpRedactConnectionText(const std::string& text);

#endif
