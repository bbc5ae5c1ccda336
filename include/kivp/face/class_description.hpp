// What a program tells the kivp tool about its classes: the description of every class the
// process has declared, with the face or with the classic API, and of the library's own
// classes (the named roots' table), in the JSON form that `kivp show|verify|get --classes
// FILE` reads (docs/cli.md):
//
//   kivp::Class<Order>("Order").field("placed", &Order::placed);   // at start-up
//   kivp::write_class_description("/data/shop/classes.json");
//   $ kivp get 'KIVPAscii:/data/shop\p0000000:3' --classes /data/shop/classes.json
//
// Each class lists every attribute a record of it may hold, inherited ones first, with its
// type; a 64-bit integer field of the face is described as "long long" or "unsigned long
// long", which the tool shows as one number. Classes are listed by name.
#ifndef KIVP_FACE_CLASS_DESCRIPTION_HPP
#define KIVP_FACE_CLASS_DESCRIPTION_HPP

#include <string>

#include "kiv/export.h"

namespace kivp {

// The description as JSON text. Throws Error (1, ENOMEM) when memory runs out, Error (0,
// 0) when the library's own classes cannot be declared.
KIV_EXPORT std::string class_description();

// Writes class_description() to path: into a new file beside it, which then replaces path
// whole, so that a reader finds the old description or the new one and never a part.
// Threads and processes may write the same path at once; the last rename wins. Throws
// Error KIVP_SYSTEM_ERROR with the errno when the file cannot be written or renamed (nothing is
// left behind).
KIV_EXPORT void write_class_description(const std::string& path);

}  // namespace kivp

#endif
