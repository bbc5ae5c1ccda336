// Reading past a value whose attribute the reading class does not have: a class may
// tolerate attributes it does not know (the class-level modifier "tolerated": "*" for
// any, else a list of names, as "persistent" lists them), so that records written by a
// program with other attributes still read.
#ifndef KIVP_CODECS_VALUE_SKIPPING_H
#define KIVP_CODECS_VALUE_SKIPPING_H

#include "kiv/environment.h"

class KIVPFileMediaAbstract;

// The class-level modifier naming the attributes a class's records may hold beyond its
// own.
inline constexpr char kivpToleratedModifier[] = "tolerated";

// Whether an attribute named name is tolerated by a class whose "tolerated" modifier has
// the value tolerated (null: the class tolerates none).
bool kivpAttributeTolerated(const char* tolerated, const char* name);

// Reads one value as the encoding by type code writes it (its kind first, then its data,
// nested values within), and keeps nothing of it: a reference brings no object into
// memory. Raises KIVP_ERR_UNSUPPORTED_TYPE for a kind no value has, KIVP_ERR_BOUND_EXCEEDED for
// values nested deeper than the library reads; the media's exceptions pass.
void kivpSkipValue(Environment* ev, KIVPFileMediaAbstract* media);

#endif
