#include "postgres/postgres_schema.h"

#include <array>

const std::vector<KIVPPostgresMigration>& kivpPostgresMigrations() {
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
  };
  return migrations;
}

namespace {

constexpr std::array<KIVPPostgresStatementText, static_cast<size_t>(KIVPPostgresStatement::kCount)>
    kStatements = {{
        {"kivp_create_group",
         "INSERT INTO kivp_groups (name, last_assigned_offset, format_version)"
         " VALUES ($1, -1, $2) ON CONFLICT (name) DO NOTHING",
         2, 0},
        {"kivp_lock_group",
         "SELECT last_assigned_offset, format_version FROM kivp_groups WHERE name = $1"
         " FOR UPDATE",
         1, 0},
        {"kivp_raise_last_offset",
         "UPDATE kivp_groups SET last_assigned_offset = $2"
         " WHERE name = $1 AND last_assigned_offset < $2",
         2, 0},
        {"kivp_group_head",
         "SELECT last_assigned_offset, format_version FROM kivp_groups WHERE name = $1", 1, 0},
        {"kivp_live_offsets",
         "SELECT group_offset FROM kivp_entries WHERE group_name = $1 AND NOT deleted", 1, 0},
        {"kivp_list_group",
         "SELECT group_offset, class_name FROM kivp_entries"
         " WHERE group_name = $1 AND NOT deleted ORDER BY group_offset",
         1, 0},
        {"kivp_entry_live",
         "SELECT 1 FROM kivp_entries"
         " WHERE group_name = $1 AND group_offset = $2 AND NOT deleted",
         2, 0},
        {"kivp_read_record",
         "SELECT record FROM kivp_entries"
         " WHERE group_name = $1 AND group_offset = $2 AND NOT deleted",
         2, 1},
        {"kivp_put_entry",
         "INSERT INTO kivp_entries (group_name, group_offset, class_name, class_major,"
         " class_minor, encoder_decoder, record, deleted)"
         " VALUES ($1, $2, $3, $4, $5, $6, $7, false)"
         " ON CONFLICT (group_name, group_offset) DO UPDATE SET"
         " class_name = EXCLUDED.class_name, class_major = EXCLUDED.class_major,"
         " class_minor = EXCLUDED.class_minor, encoder_decoder = EXCLUDED.encoder_decoder,"
         " record = EXCLUDED.record, deleted = false",
         7, 0},
        {"kivp_delete_entry",
         "UPDATE kivp_entries SET deleted = true"
         " WHERE group_name = $1 AND group_offset = $2 AND NOT deleted",
         2, 0},
        {"kivp_list_records",
         "SELECT group_offset, record FROM kivp_entries"
         " WHERE group_name = $1 AND NOT deleted ORDER BY group_offset",
         1, 1},
        {"kivp_draw_group_number", "SELECT nextval('kivp_group_name_counter')", 0, 0},
    }};

}  // namespace

const KIVPPostgresStatementText& kivpPostgresStatementText(KIVPPostgresStatement statement) {
  return kStatements[static_cast<size_t>(statement)];
}
