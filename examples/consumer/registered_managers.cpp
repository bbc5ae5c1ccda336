// Prints the group manager classes this program has, one a line. The consumer check
// builds it against kivp alone and against kivp's PostgreSQL back end, which it then
// names only in identifiers, as an application that keeps its groups in the database
// does: linking the back end is all it takes.
#include <cstdio>

#include "kiv/class.h"

int main() {
  for (const char* name : {"KIVPAscii", "KIVPBinary", "KIVPPostgres"}) {
    if (kivLookupClassByName(name) != nullptr) std::printf("%s\n", name);
  }
  return 0;
}
