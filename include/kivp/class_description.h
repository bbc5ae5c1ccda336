// The classic form of kivp::write_class_description (kivp/face/class_description.hpp):
// writes the description of every class this process has registered, and of the
// library's own classes, in the JSON form that the kivp tool reads with --classes FILE.
#ifndef KIVP_CLASS_DESCRIPTION_H
#define KIVP_CLASS_DESCRIPTION_H

#include "kiv/environment.h"
#include "kiv/export.h"

// Writes the description to path, replacing the file whole. Raises KIVP_SYSTEM_ERROR with the errno
// when it cannot be written or renamed, (1, ENOMEM) when memory runs out, BAD_PARAM for a null
// path.
KIV_EXPORT void kivpWriteClassDescription(Environment* ev, const char* path);

#endif
