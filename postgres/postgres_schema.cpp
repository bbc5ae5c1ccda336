/*
 * Keeps the SQL as two tables: the migrations, walked in order to build the schema, and the
 * statement texts, looked up by enumerator. Both are constant once built, so threads may read them
 * without a lock. A column added by a migration is only usable by statements sent to a database
 * that has reached that version, which is why the schema is checked before a connection is put to
 * use.
 */
#include "postgres/postgres_schema.h"

#include <array>

// A new migration goes at the end with the next number, because the last entry is taken as the
// version the library needs. Changing the statements of an earlier one has no effect on a database
// that has already recorded its version, since it is skipped there. A later migration may also
// meet tables with rows: version 3 gives its NOT NULL column a default of 0, without which the
// server would refuse it for a filled kivp_groups.
const std::vector<KIVPPostgresMigration>& kivpPostgresMigrations() {
  // Built at the first call, once even when several threads arrive together; later calls return
  // the same list.
  static const std::vector<KIVPPostgresMigration> migrations = {
      {1,
       {"CREATE TABLE kivp_groups ("
        " name text PRIMARY KEY,"
        " last_assigned_offset integer NOT NULL,"
        " format_version integer NOT NULL)",
        "CREATE TABLE kivp_entries ("
        " group_name text NOT NULL REFERENCES kivp_groups (name) ON DELETE CASCADE,"
        " group_offset integer NOT NULL,"
        " class_name text NOT NULL,"
        " class_major integer NOT NULL,"
        " class_minor integer NOT NULL,"
        " encoder_decoder text NOT NULL,"
        " record bytea NOT NULL,"
        " deleted boolean NOT NULL DEFAULT false,"
        " PRIMARY KEY (group_name, group_offset))"}},
      // The counter of KIVPPostgresIdAssigner; it wraps round as the id file's does.
      {2,
       {"CREATE SEQUENCE kivp_group_name_counter AS bigint"
        " MINVALUE 0 MAXVALUE 4294967295 START 0 CYCLE"}},
      // The count of deletions, which spares a store reading its group's list of entries.
      {3, {"ALTER TABLE kivp_groups ADD COLUMN deletions bigint NOT NULL DEFAULT 0"}},
  };
  return migrations;
}

namespace {

// Each row lock of a group waits, or (kLockGroupNoWait) is refused at once; several are
// taken in the byte order of the names, the order every store keeps.
constexpr std::array<KIVPPostgresStatementText, static_cast<size_t>(KIVPPostgresStatement::kCount)>
    kStatements = {{
        {"INSERT INTO kivp_groups (name, last_assigned_offset, format_version)"
         " VALUES ($1, -1, $2) ON CONFLICT (name) DO NOTHING",
         0},
        {"SELECT last_assigned_offset, format_version, deletions FROM kivp_groups"
         " WHERE name = $1 FOR UPDATE",
         0},
        {"SELECT last_assigned_offset, format_version, deletions FROM kivp_groups"
         " WHERE name = $1 FOR UPDATE NOWAIT",
         0},
        {"SELECT name FROM kivp_groups WHERE name = ANY ($1::text[])"
         " ORDER BY name COLLATE \"C\" FOR UPDATE",
         0},
        {"UPDATE kivp_groups SET last_assigned_offset = $2"
         " WHERE name = $1 AND last_assigned_offset < $2",
         0},
        {"SELECT last_assigned_offset, format_version FROM kivp_groups WHERE name = $1", 0},
        {"SELECT group_offset FROM kivp_entries WHERE group_name = $1 AND NOT deleted", 0},
        {"SELECT group_offset, class_name FROM kivp_entries"
         " WHERE group_name = $1 AND NOT deleted ORDER BY group_offset",
         0},
        {"SELECT 1 FROM kivp_entries"
         " WHERE group_name = $1 AND group_offset = $2 AND NOT deleted",
         0},
        {"SELECT record FROM kivp_entries"
         " WHERE group_name = $1 AND group_offset = $2 AND NOT deleted",
         1},
        {"INSERT INTO kivp_entries (group_name, group_offset, class_name, class_major,"
         " class_minor, encoder_decoder, record, deleted)"
         " VALUES ($1, $2, $3, $4, $5, $6, $7, false)"
         " ON CONFLICT (group_name, group_offset) DO UPDATE SET"
         " class_name = EXCLUDED.class_name, class_major = EXCLUDED.class_major,"
         " class_minor = EXCLUDED.class_minor, encoder_decoder = EXCLUDED.encoder_decoder,"
         " record = EXCLUDED.record, deleted = false",
         0},
        {"WITH marked AS (UPDATE kivp_entries SET deleted = true"
         " WHERE group_name = $1 AND group_offset = $2 AND NOT deleted RETURNING 1)"
         " UPDATE kivp_groups SET deletions = deletions + (SELECT count(*) FROM marked)"
         " WHERE name = $1 RETURNING (SELECT count(*) FROM marked)",
         0},
        {"SELECT group_offset, record FROM kivp_entries"
         " WHERE group_name = $1 AND NOT deleted ORDER BY group_offset",
         1},
        {"SELECT nextval('kivp_group_name_counter')", 0},
        {"SELECT coalesce(max(version), 0) FROM kivp_schema_version", 0},
    }};

}  // namespace

// The enumerator is the index, so the table must keep the order of the enum: kReadRecord is 9 and
// takes the tenth entry, whose result is binary. An entry left out would shift those after it and
// leave the last with a null text, without a compile error. kCount is not a statement and lies
// past the end.
const KIVPPostgresStatementText& kivpPostgresStatementText(KIVPPostgresStatement statement) {
  return kStatements[static_cast<size_t>(statement)];
}
