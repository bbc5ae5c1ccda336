// The RADOS group manager's classes are made when the library is loaded (or the program
// that holds it starts), so that identifiers naming "KIVPRados" find their manager class
// by name. Making a class makes its parents first; nothing else of the framework is needed
// for it.
#include "kivp/rados_group_mgr.h"
#include "kivp/rados_id_assigner.h"
#include "rados/rados_group_image.h"

namespace {

void MakeClasses() __attribute__((constructor));
void MakeClasses() {
  KIVPRadosGroupImageNewClass(2, 1);
  KIVPRadosNewClass(2, 1);
  KIVPRadosIdAssignerNewClass(2, 1);
}

}  // namespace
