// Linked against the shared libraries alone (libkivp_rados over libkivp) and using none of
// the manager's symbols: loading them makes the RADOS manager's classes, and every symbol
// the manager needs resolves. Exits 0 when both classes are there.
#include <cstdio>

#include "kiv/class.h"

int main() {
  bool ok = true;
  for (const char* name : {"KIVPRados", "KIVPRadosIdAssigner"}) {
    KIVClass* cls = kivLookupClassByName(name);
    if (cls == nullptr || cls->kivParentClass() == nullptr) {
      std::fprintf(stderr, "the class %s was not made\n", name);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
