// Internal: the database schema of the PostgreSQL group manager, the migrations that
// create it, and every statement the manager runs, each sent with its values as an unnamed
// statement (nothing of it stays on the server after it ran).
//
//   kivp_schema_version (version)              the migrations applied
//   kivp_groups (name, last_assigned_offset, format_version, deletions)
//   kivp_entries (group_name, group_offset, class_name, class_major, class_minor,
//                 encoder_decoder, record, deleted)
//   kivp_group_name_counter                    the sequence new group names are drawn from
//
// A record is an object's record exactly as a binary group file holds it: class name,
// major and minor version, encoder/decoder name, then the encoder/decoder's data, in the
// binary encoding. class_name to encoder_decoder repeat its head, so that shells are made
// without reading records. deletions counts the entries ever marked deleted in the group,
// so that a writer learns whether any entry stopped being live since it last looked
// without reading the group's list. Every statement takes its values as bound parameters.
#ifndef KIVP_POSTGRES_POSTGRES_SCHEMA_H
#define KIVP_POSTGRES_POSTGRES_SCHEMA_H

#include <cstddef>
#include <vector>

// The format version of the groups this library writes and reads.
inline constexpr int kKivpPostgresGroupFormat = 1;

// One migration: the statements that take the schema from version - 1 to version.
struct KIVPPostgresMigration {
  int version;
  std::vector<const char*> statements;
};

// Every migration, in order of version.
const std::vector<KIVPPostgresMigration>& kivpPostgresMigrations();

// The statements the manager runs.
enum class KIVPPostgresStatement {
  kCreateGroup,      // (name, format): adds the group's row unless there is one
  kLockGroup,        // (name): last_assigned_offset, format_version, deletions; the row locked
                     // for update
  kLockGroupNoWait,  // the same, refused at once (55P03) when another transaction holds it
  kLockGroups,       // (names as a text array): the rows locked in the order of their names
  kRaiseLastOffset,  // (name, offset): the group's last assigned offset never goes down
  kGroupHead,        // (name): last_assigned_offset, format_version
  kLiveOffsets,      // (name): group_offset of every live entry
  kListGroup,        // (name): group_offset, class_name of every live entry, by offset
  kEntryLive,        // (name, offset): a row when the entry is live
  kReadRecord,       // (name, offset): record (binary) of the live entry
  kPutEntry,         // (name, offset, class, major, minor, encoder/decoder, record): upsert
  kDeleteEntry,      // (name, offset): marks the live entry deleted, counting it in the
                     // group's deletions; the number marked
  kListRecords,      // (name): group_offset, record (binary) of every live entry, by offset
  kDrawGroupNumber,  // (): the next value of the group-name counter
  kSchemaVersion,    // (): the highest migration applied (42P01 before the first)
  kCount,
};

struct KIVPPostgresStatementText {
  const char* sql;
  int resultFormat;  // 0 text, 1 binary
};

const KIVPPostgresStatementText& kivpPostgresStatementText(KIVPPostgresStatement statement);

#endif
