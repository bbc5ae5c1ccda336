// Internal: bringing a database's kivp schema to this library's version. The version is
// read first, without a transaction or any right beyond reading kivp_schema_version, so
// that a database whose schema is up to date is never asked to change (an application may
// run as a role with row rights only); only a schema that is behind is migrated, in one
// transaction, under an advisory lock that other processes migrating at once wait for.
#ifndef KIVP_POSTGRES_POSTGRES_MIGRATION_H
#define KIVP_POSTGRES_POSTGRES_MIGRATION_H

#include <cstdint>

#include "postgres/postgres_connection.h"

// Checks the schema on connection and, when it is behind and migrate is set, applies the
// missing migrations. Fails with kSchemaNewer for a newer schema, and, for one that is
// behind, with kNoRights when the role may not change it (or migrate is not set) and as
// the server refused otherwise. *version: the version the database is at afterwards.
KIVPPostgresOutcome kivpCheckPostgresSchema(KIVPPostgresConnection* connection, bool migrate,
                                            int32_t statementMs, int32_t* version);

#endif
