/*
 * Brings a database's schema up to the newest version in the migration list. The version is read
 * first with no transaction open; an equal one ends the work and a newer one is refused. One that
 * is behind goes to Migrate, which reads the version again under the advisory lock, runs what is
 * still to be applied and commits it as a whole. Every step reports through one outcome, and the
 * first failure stops the steps after it.
 */
#include "postgres/postgres_migration.h"

#include <cstdlib>
#include <string>

#include "postgres/postgres_schema.h"

namespace {

// Keeps two processes that meet a schema behind from migrating it at once.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(4937101)";
constexpr const char* kUndefinedTable = "42P01";

// Relies on the list being non-empty and in ascending order, so that its last entry is the highest
// version.
int32_t LatestVersion() { return kivpPostgresMigrations().back().version; }

// The version the database reports, 0 before the first migration; *outcome on failure.
int32_t ReadVersion(KIVPPostgresConnection* connection, int32_t statementMs,
                    KIVPPostgresOutcome* outcome) {
  const KIVPPostgresStatementText& text =
      kivpPostgresStatementText(KIVPPostgresStatement::kSchemaVersion);
  KIVPPostgresResult current =
      connection->kivpRun(text.sql, {}, text.resultFormat, statementMs, outcome);
  if (current != nullptr) return std::atoi(PQgetvalue(current.get(), 0, 0));
  // A database without the version table counts as version 0, with success. Any other failure also
  // returns 0 but leaves the outcome set, so callers look at the outcome before the version.
  if (outcome->state == kUndefinedTable) *outcome = {};
  return 0;
}

std::string Behind(int32_t version) {
  return "the database's kivp schema is at version " + std::to_string(version) +
         ", this library needs " + std::to_string(LatestVersion());
}

KIVPPostgresOutcome Migrate(KIVPPostgresConnection* connection, int32_t statementMs,
                            int32_t* version) {
  KIVPPostgresOutcome outcome;
  auto run = [&](const char* sql) {
    connection->kivpRunCommands(sql, statementMs, &outcome);
    return outcome.ok();
  };
  if (run("BEGIN") && run(kMigrationLock) &&
      run("CREATE TABLE IF NOT EXISTS kivp_schema_version (version integer NOT NULL)")) {
    // Another process may have migrated it meanwhile.
    *version = ReadVersion(connection, statementMs, &outcome);
    // At version 1 with migrations 1 to 3, the first is skipped and 2 and 3 run, each adding its
    // own row.
    for (const KIVPPostgresMigration& migration : kivpPostgresMigrations()) {
      if (!outcome.ok() || migration.version <= *version) continue;
      for (const char* statement : migration.statements) {
        if (!run(statement)) break;
      }
      if (!outcome.ok()) break;
      connection->kivpRun("INSERT INTO kivp_schema_version (version) VALUES ($1)",
                          {KIVPPostgresValue::Integer(migration.version)}, 0, statementMs,
                          &outcome);
    }
    if (outcome.ok() && run("COMMIT")) {
      *version = LatestVersion();
      return outcome;
    }
  }
  // Reached when any step failed, COMMIT included. The rollback reports into its own outcome so
  // that the first failure is the one returned.
  if (connection->kivpUsable()) {
    KIVPPostgresOutcome ignored;
    connection->kivpRunCommands("ROLLBACK", statementMs, &ignored);
  }
  if (outcome.failure == KIVPPostgresFailure::kNoRights) {
    outcome.message = Behind(*version) +
                      ", and this role may not change it: apply the migrations ahead of time "
                      "with `kivp migrate` as a role that may (" +
                      outcome.message + ")";
  }
  return outcome;
}

}  // namespace

KIVPPostgresOutcome kivpCheckPostgresSchema(KIVPPostgresConnection* connection, bool migrate,
                                            int32_t statementMs, int32_t* version) {
  KIVPPostgresOutcome outcome;
  *version = ReadVersion(connection, statementMs, &outcome);
  if (!outcome.ok() || *version == LatestVersion()) return outcome;
  if (*version > LatestVersion()) {
    return {KIVPPostgresFailure::kSchemaNewer,
            "the database's kivp schema (version " + std::to_string(*version) +
                ") is newer than this library (version " + std::to_string(LatestVersion()) + ")"};
  }
  if (!migrate) {
    return {KIVPPostgresFailure::kNoRights, Behind(*version) + " and is not migrated here"};
  }
  return Migrate(connection, statementMs, version);
}
