// Linking libkivp_rados makes its classes known: the loader runs the library's initialiser
// after the core library's, whose module entry has made the classes these derive from. A
// program built from the objects themselves runs it among its own initialisers; each
// creator makes its parents first, so the order does not matter there.
#include "kivp/rados_group_mgr.h"
#include "kivp/rados_id_assigner.h"
#include "media/kept_file_copies.h"
#include "rados/rados_group_image.h"
#include "rados/rados_kept_groups.h"

namespace {

void RegisterOnLoad() __attribute__((constructor));
void RegisterOnLoad() {
  // The creators are safe to run in several threads at once: the class manager makes each
  // class once.
  KIVPRadosGroupImageNewClass(2, 1);
  KIVPRadosNewClass(2, 1);
  KIVPRadosIdAssignerNewClass(2, 1);
  // A thread's kept group objects go where its kept group files go.
  kivpAlsoDropWithKeptCopies(kivpDropKeptGroups);
}

}  // namespace
