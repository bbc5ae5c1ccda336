// Linked against the shared libraries alone (libkivp_rados over libkivp): loading them
// makes the RADOS manager's classes, and every symbol the manager needs resolves. Exits 0
// when both classes are there.
#include <cstdio>

#include "kiv/class.h"
#include "kivp/rados_group_mgr.h"

int main() {
  // A use of the library, so that the linker keeps it.
  KIVClass* manager = KIVPRadosNewClass(0, 0);
  bool ok = manager != nullptr && kivLookupClassByName("KIVPRados") == manager &&
            kivLookupClassByName("KIVPRadosIdAssigner") != nullptr;
  if (!ok) std::fprintf(stderr, "the RADOS manager's classes were not made\n");
  return ok ? 0 : 1;
}
