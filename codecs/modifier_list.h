// Membership in a modifier's list of names, as the value of a class-level "persistent"
// modifier gives it: "count, label\tscore".
#ifndef KIVP_CODECS_MODIFIER_LIST_H
#define KIVP_CODECS_MODIFIER_LIST_H

// Whether name is one of list's names. The list is cut into tokens at every run of
// spaces, tabs, line feeds, carriage returns and commas; name must equal a non-empty
// token exactly (case-sensitive). False when either is null.
bool kivpListHasName(const char* list, const char* name);

#endif
