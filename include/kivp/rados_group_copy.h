// Copying groups between binary group files and a RADOS pool (KIVP_RADOS), byte for byte:
// a group's object holds exactly a binary group file's bytes, so the copy of a copy is the
// original. Text group files are refused: their bytes are not a binary group.
//
// The bytes keep the references they were written with: a file group's records name
// "KIVPBinary" groups, a pool group's "KIVPRados" ones.
#ifndef KIVP_RADOS_GROUP_COPY_H
#define KIVP_RADOS_GROUP_COPY_H

#include "kiv/environment.h"
#include "kiv/export.h"

// Copies the binary group file groupFile (a medium name, as in an id string) into the
// new group `group` of the pool, in one write under the group's writer lock. KIVP_ERR_GROUP_MISSING
// when the file does not exist, KIVP_ERR_WRONG_GROUP_FILE when it is not a KIVPBinary file,
// KIVP_ERR_DAMAGED_GROUP_FILE when its table of contents is damaged, (1, EEXIST) when the pool has
// the group already; the cluster's failures as KIVPRados raises them.
KIV_EXPORT void kivpCopyGroupFileToRados(Environment* ev, const char* groupFile, const char* group);

// Writes the bytes of the pool's group `group` into the new binary group file groupFile,
// put in place whole (no file is ever seen half copied). KIVP_ERR_GROUP_MISSING when the pool has
// no such group, KIVP_ERR_WRONG_GROUP_FILE or KIVP_ERR_DAMAGED_GROUP_FILE when its bytes are no
// sound binary group, (1, EEXIST) when the file exists.
KIV_EXPORT void kivpCopyRadosGroupToFile(Environment* ev, const char* group, const char* groupFile);

#endif
