// Copying groups between binary group files and the PostgreSQL database, record for
// record: the records keep their bytes and their offsets, deleted entries are left out,
// and the group's last assigned offset comes along. Text group files are refused: their
// records are not in the binary encoding the database keeps.
//
// Records are copied as they are, so the references inside them keep naming the group
// manager class they were written with ("KIVPBinary:..." in a file's records).
//
// Both live in the library libkivp_postgres, with KIVPPostgres.
#ifndef KIVP_POSTGRES_GROUP_COPY_H
#define KIVP_POSTGRES_GROUP_COPY_H

#include "kiv/environment.h"
#include "kiv/export.h"

// Copies the live records of the binary group file groupFile (a medium name, as in an
// id string) into the database group `group`, in one transaction. KIVP_ERR_GROUP_MISSING when the
// file does not exist, KIVP_ERR_WRONG_GROUP_FILE when it is not a KIVPBinary file, (1, EEXIST) when
// the database has the group already; the database's failures as KIVPPostgres raises them.
KIV_EXPORT void kivpCopyGroupFileToPostgres(Environment* ev, const char* groupFile,
                                            const char* group);

// Writes the live records of the database group `group` into the new binary group file
// groupFile, packed behind the header in the order of their offsets, with its table of
// contents: the file a KIVPBinary store of the same records would leave. KIVP_ERR_GROUP_MISSING
// when the database has no such group, (1, EEXIST) when the file exists.
KIV_EXPORT void kivpCopyPostgresGroupToFile(Environment* ev, const char* group,
                                            const char* groupFile);

#endif
