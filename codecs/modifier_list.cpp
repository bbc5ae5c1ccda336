#include "codecs/modifier_list.h"

#include <string_view>

namespace {

constexpr std::string_view kSeparators = " \t\n\r,";

}  // namespace

bool kivpListHasName(const char* list, const char* name) {
  if (list == nullptr || name == nullptr || *name == '\0') return false;
  std::string_view rest(list);
  std::string_view wanted(name);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(kSeparators);
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(kSeparators);
    std::string_view token = rest.substr(0, end);
    if (token == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}
