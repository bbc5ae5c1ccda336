// Finding the fault in a connection string libpq cannot use, without showing the string:
// libpq itself (PQconninfoParse) is the judge of whether it reads, and its own error quotes
// the text, so the fault is found again here by a scan that follows libpq's grammar of
// both forms and names only places and libpq's keywords.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/connection_text.h"

namespace {

constexpr std::string_view kUriPrefixes[] = {"postgresql://", "postgres://"};

struct OptionsFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// Every keyword libpq knows.
const std::set<std::string>& Keywords() {
  static const std::set<std::string> keywords = [] {
    std::set<std::string> known;
    Options defaults(PQconndefaults());
    for (const PQconninfoOption* option = defaults.get(); option != nullptr && option->keyword;
         ++option) {
      known.insert(option->keyword);
    }
    return known;
  }();
  return keywords;
}

std::string Ordinal(size_t n) {
  const char* suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The fault of a key=value string as libpq reads it: blanks separate options, each a
// keyword, '=' and a value, unquoted (a backslash escapes the next character) or in single
// quotes.
std::optional<std::string> KeyValueFault(const std::string& text) {
  size_t i = 0;
  for (size_t n = 1;; ++n) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) return std::nullopt;
    size_t start = i;
    while (i < text.size() && text[i] != '=' && !IsBlank(text[i])) ++i;
    std::string keyword = text.substr(start, i - start);
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size() || text[i] != '=') {
      return "the " + Ordinal(n) +
             " option has no '=' after its keyword (a value holding blanks goes in single "
             "quotes)";
    }
    ++i;
    if (Keywords().count(keyword) == 0) {
      return "the keyword of the " + Ordinal(n) + " option is not one libpq knows";
    }
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '\'') {
      ++i;
      while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) return "the value of " + keyword + " has no closing quote";
      ++i;
    } else {
      while (i < text.size() && !IsBlank(text[i])) i += text[i] == '\\' ? 2 : 1;
    }
  }
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether a piece of a URI decodes: every '%' starts two hexadecimal digits, and none
// stands for a zero byte.
bool Decodes(std::string_view piece) {
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '%') continue;
    if (piece.size() - i < 3 || !IsHex(piece[i + 1]) || !IsHex(piece[i + 2])) return false;
    if (piece[i + 1] == '0' && piece[i + 2] == '0') return false;
    i += 2;
  }
  return true;
}

std::string Decoded(std::string_view piece) {
  std::string out;
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '%' && piece.size() - i >= 3) {
      out += static_cast<char>(std::stoi(std::string(piece.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += piece[i];
    }
  }
  return out;
}

// The fault of a URI as libpq reads it:
// scheme://[user[:password]@][host[:port][,...]][/dbname][?keyword=value[&...]].
std::optional<std::string> UriFault(std::string_view text) {
  for (std::string_view prefix : kUriPrefixes) {
    if (text.substr(0, prefix.size()) == prefix) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  size_t at = text.find_first_of("@/");
  if (at != std::string_view::npos && text[at] == '@') {
    std::string_view user = text.substr(0, at);
    size_t colon = user.find(':');
    if (!Decodes(user.substr(0, colon))) return "the user name has a malformed %-escape";
    if (colon != std::string_view::npos && !Decodes(user.substr(colon + 1))) {
      return "the password has a malformed %-escape";
    }
    text.remove_prefix(at + 1);
  }
  // Hosts, each a name or an address in brackets, with an optional port.
  for (size_t n = 1;; ++n) {
    if (!text.empty() && text[0] == '[') {
      size_t close = text.find(']');
      if (close == std::string_view::npos) {
        return "the " + Ordinal(n) + " host's address in brackets has no ']'";
      }
      if (close == 1) return "the " + Ordinal(n) + " host's brackets are empty";
      text.remove_prefix(close + 1);
    } else {
      size_t end = text.find_first_of(":,/?");
      if (!Decodes(text.substr(0, end)))
        return "the " + Ordinal(n) + " host has a malformed %-escape";
      text.remove_prefix(std::min(end, text.size()));
    }
    if (!text.empty() && text[0] == ':') {
      size_t end = text.find_first_of(",/?");
      text.remove_prefix(std::min(end, text.size()));
    }
    if (text.empty() || text[0] != ',') break;
    text.remove_prefix(1);
  }
  if (!text.empty() && text[0] != '/' && text[0] != '?') return "the list of hosts is malformed";
  if (!text.empty() && text[0] == '/') {
    size_t end = text.find('?');
    if (!Decodes(text.substr(1, end == std::string_view::npos ? end : end - 1))) {
      return "the database name has a malformed %-escape";
    }
    text.remove_prefix(std::min(end, text.size()));
  }
  if (text.empty()) return std::nullopt;
  text.remove_prefix(1);  // '?'
  for (size_t n = 1; !text.empty(); ++n) {
    size_t end = text.find('&');
    std::string_view parameter = text.substr(0, end);
    text.remove_prefix(std::min(end == std::string_view::npos ? end : end + 1, text.size()));
    if (parameter.empty()) continue;
    size_t equals = parameter.find('=');
    std::string where = "the " + Ordinal(n) + " query parameter";
    if (equals == std::string_view::npos) return where + " has no '='";
    if (parameter.find('=', equals + 1) != std::string_view::npos)
      return where + " has a second '='";
    if (!Decodes(parameter.substr(0, equals)) || !Decodes(parameter.substr(equals + 1))) {
      return where + " has a malformed %-escape";
    }
    std::string keyword = Decoded(parameter.substr(0, equals));
    // libpq takes two aliases of its own in a URI.
    if (keyword != "ssl" && keyword != "requiressl" && Keywords().count(keyword) == 0) {
      return "the keyword of " + where + " is not one libpq knows";
    }
  }
  return std::nullopt;
}

// Whether text is an integer as libpq reads one: blanks, an optional sign, digits, blanks.
bool IsInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) ++i;
  if (i == digits) return false;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i == text.size();
}

std::vector<std::string_view> CommaList(std::string_view text) {
  std::vector<std::string_view> items;
  for (;;) {
    size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

struct Choices {
  const char* keyword;
  std::vector<std::string_view> values;
};

// The values libpq checks before it connects.
std::optional<std::string> ValueFault(const PQconninfoOption* options) {
  static const char* const kIntegers[] = {"connect_timeout",  "keepalives",
                                          "keepalives_idle",  "keepalives_interval",
                                          "keepalives_count", "tcp_user_timeout"};
  static const Choices kChoices[] = {
      {"sslmode", {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}},
      {"gssencmode", {"disable", "prefer", "require"}},
      {"channel_binding", {"disable", "prefer", "require"}},
      {"target_session_attrs",
       {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}},
      {"ssl_min_protocol_version", {"", "TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"}},
      {"ssl_max_protocol_version", {"", "TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"}},
  };
  size_t hosts = 1;
  size_t ports = 1;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    std::string_view keyword = option->keyword;
    std::string_view value = option->val;
    if (keyword == "host" || keyword == "hostaddr") {
      hosts = std::max(hosts, CommaList(value).size());
    } else if (keyword == "port") {
      std::vector<std::string_view> list = CommaList(value);
      ports = list.size();
      for (std::string_view port : list) {
        if (!port.empty() && !IsInteger(port))
          return std::string("the value of port is not a number");
      }
    }
    for (const char* integer : kIntegers) {
      if (keyword == integer && !value.empty() && !IsInteger(value)) {
        return "the value of " + std::string(keyword) + " is not a number";
      }
    }
    for (const Choices& choices : kChoices) {
      if (keyword == choices.keyword &&
          std::find(choices.values.begin(), choices.values.end(), value) == choices.values.end()) {
        return "the value of " + std::string(keyword) + " is not one libpq accepts";
      }
    }
  }
  if (ports > 1 && ports != hosts)
    return std::string("the number of ports does not match the hosts");
  return std::nullopt;
}

bool IsUri(const std::string& text) {
  return std::any_of(std::begin(kUriPrefixes), std::end(kUriPrefixes),
                     [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; });
}

}  // namespace

std::string kivpMaskSettingValues(const std::string& message, const std::string& setting) {
  static const std::set<std::string_view> kShown = {"host", "hostaddr", "port", "dbname", "user"};
  Options options(kivpIsConnectionString(setting) ? PQconninfoParse(setting.c_str(), nullptr)
                                                  : nullptr);
  if (options == nullptr) return message;
  std::set<std::string> hidden;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr && *option->val != '\0' && kShown.count(option->keyword) == 0) {
      hidden.insert(option->val);
    }
  }
  std::string masked;
  size_t at = 0;
  for (;;) {
    size_t open = message.find('"', at);
    size_t close = open == std::string::npos ? open : message.find('"', open + 1);
    if (close == std::string::npos) break;
    std::string quoted = message.substr(open + 1, close - open - 1);
    masked.append(message, at, open + 1 - at);
    masked += hidden.count(quoted) != 0 ? "..." : quoted;
    masked += '"';
    at = close + 1;
  }
  return masked + message.substr(at);
}

bool kivpIsConnectionString(const std::string& setting) {
  return IsUri(setting) || setting.find('=') != std::string::npos;
}

std::optional<std::string> kivpMalformedSettingPart(const std::string& setting) {
  char* error = nullptr;
  Options options(PQconninfoParse(setting.c_str(), &error));
  // libpq's words quote the setting: they are not kept.
  if (error != nullptr) PQfreemem(error);
  if (options != nullptr) return ValueFault(options.get());
  std::optional<std::string> fault = IsUri(setting) ? UriFault(setting) : KeyValueFault(setting);
  return fault ? fault : std::optional<std::string>("libpq cannot read it");
}
