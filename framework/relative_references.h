// Internal: which classes' records write a reference to an object of the record's own
// group in the relative form ("KIVPAscii:$RELATIVE:4"), which a reader resolves against
// the group it reads. Classes are not in it unless put there, so a class keeps writing
// full id strings unless its declarer asks; a subclass is not in it through its parent.
#ifndef KIVP_FRAMEWORK_RELATIVE_REFERENCES_H
#define KIVP_FRAMEWORK_RELATIVE_REFERENCES_H

class KIVClass;

// From now on, records of objects whose own class is cls write relative references.
void kivpWriteReferencesRelative(const KIVClass* cls);
// Whether records of cls's objects write relative references.
bool kivpWritesReferencesRelative(const KIVClass* cls);

#endif
