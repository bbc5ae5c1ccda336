/*
 * Returns the dictionary's first value without removing it, or null when the set is empty.
 */
#include "kivp/keyed_set.h"

KIVObject* KIVPKeyedSet::kivpGetFirstObject(Environment*) { return dictFirstValue(); }

KIV_DEFINE_CLASS(KIVPKeyedSet, DictionaryNewClass(2, 1), nullptr)
