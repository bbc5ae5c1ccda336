#include "postgres/connection_text.h"

#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kKeyword = "password";

bool IsWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool MatchesKeywordAt(const std::string& text, size_t at) {
  if (at + kKeyword.size() > text.size()) return false;
  for (size_t i = 0; i < kKeyword.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != kKeyword[i]) return false;
  }
  return at == 0 || !IsWordCharacter(text[at - 1]);
}

// The end of a key=value value starting at `at`: a quoted value up to its closing quote
// (a backslash escapes the next character), otherwise up to a blank, '&' or the end.
size_t ValueEnd(const std::string& text, size_t at) {
  if (at < text.size() && text[at] == '\'') {
    size_t i = at + 1;
    while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text.size());
  }
  size_t i = at;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) == 0 &&
         text[i] != '&') {
    ++i;
  }
  return i;
}

// Masks "password = value" and "password=value" (also as a URI's query parameter).
std::string RedactKeywords(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (MatchesKeywordAt(text, i)) {
      size_t j = i + kKeyword.size();
      while (j < text.size() && text[j] == ' ') ++j;
      if (j < text.size() && text[j] == '=') {
        ++j;
        while (j < text.size() && text[j] == ' ') ++j;
        out.append(text, i, kKeyword.size());
        out += '=';
        out += kMask;
        i = ValueEnd(text, j);
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Masks the password of "scheme://user:password@host".
std::string RedactUserInformation(const std::string& text) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t scheme = text.find("://", i);
    if (scheme == std::string::npos) break;
    size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '@' &&
           std::isspace(static_cast<unsigned char>(text[end])) == 0) {
      ++end;
    }
    out.append(text, i, start - i);
    i = start;
    // In a URI a password holds no '@' or '/' unencoded: the user information ends at the
    // first '@'.
    size_t colon = text.find(':', start);
    if (end < text.size() && text[end] == '@' && colon < end) {
      out.append(text, start, colon + 1 - start);
      out += kMask;
      i = end;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace

std::string kivpRedactConnectionText(const std::string& text) {
  return RedactUserInformation(RedactKeywords(text));
}
