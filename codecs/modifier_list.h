// The names in a modifier's list, as the value of a class-level "persistent" modifier
// gives them: "count, label\tscore".
#ifndef KIVP_CODECS_MODIFIER_LIST_H
#define KIVP_CODECS_MODIFIER_LIST_H

#include <string_view>

// Calls visit(std::string_view name) with each name of list, in order, until visit returns
// true, and returns whether it did. The list is cut into names at every run of spaces,
// tabs, line feeds, carriage returns and commas; empty names are skipped. A null list
// has no names.
template <typename Visit>
bool kivpVisitListNames(const char* list, Visit visit) {
  constexpr std::string_view kSeparators = " \t\n\r,";
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(kSeparators);
    if (visit(rest.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

// Whether name is one of list's names, exactly (case-sensitive). False when either is
// null or name is empty.
bool kivpListHasName(const char* list, const char* name);

#endif
