// Linking libkivp_postgres makes its classes known: the loader runs the library's
// initialiser after the core library's, whose module entry has made the classes these
// derive from. A program built from the objects themselves runs it among its own
// initialisers; each creator makes its parents first, so the order does not matter there.
#include "kivp/postgres_group_mgr.h"
#include "kivp/postgres_id_assigner.h"

bool kivpRegisterPostgres() {
  // The creators are safe to run in several threads at once: the class manager makes each
  // class once.
  bool manager = KIVPPostgresNewClass(2, 1) != nullptr;
  bool assigner = KIVPPostgresIdAssignerNewClass(2, 1) != nullptr;
  return manager && assigner;
}

namespace {

void RegisterOnLoad() __attribute__((constructor));
void RegisterOnLoad() { kivpRegisterPostgres(); }

}  // namespace
