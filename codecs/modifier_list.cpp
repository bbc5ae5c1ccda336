/*
 * Matches a name by handing kivpVisitListNames a whole-token comparison, so "num" misses "number".
 */
#include "codecs/modifier_list.h"

bool kivpListHasName(const char* list, const char* name) {
  if (name == nullptr || *name == '\0') return false;
  std::string_view wanted(name);
  return kivpVisitListNames(list, [wanted](std::string_view token) { return token == wanted; });
}
