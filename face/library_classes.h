// The classes the library itself stores (the named roots' table of kivp::Store and the
// nodes of kivp::Index), declared with the face as an application's classes are. Internal
// to face/.
#ifndef KIVP_FACE_LIBRARY_CLASSES_H
#define KIVP_FACE_LIBRARY_CLASSES_H

namespace kivp::detail {

// Declares every class the library stores of its own, once per process; later calls do
// nothing. Throws Error (0, 0) when a declaration is refused. Defined beside the classes
// (face/root_tables.cpp), so that a class the library adds is declared here as well, and thus
// described to the kivp tool, which knows the library's classes from this.
void declare_library_classes();

}  // namespace kivp::detail

#endif
