// Prints the group manager classes this program has, one a line. The consumer check
// builds it against kivp alone and against each of kivp's back ends (PostgreSQL, RADOS),
// which it then names only in identifiers, as an application that keeps its groups in the
// database or the pool does: linking the back end is all it takes.
#include <cstdio>

#include "kiv/class.h"

int main() {
  for (const char* name : {"KIVPAscii", "KIVPBinary", "KIVPPostgres", "KIVPRados"}) {
    if (kivLookupClassByName(name) != nullptr) std::printf("%s\n", name);
  }
  return 0;
}
