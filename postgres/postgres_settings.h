// Internal: the settings of the PostgreSQL group manager, each read from its environment
// variable at every use, as every setting of the library is.
//
//   KIVP_PG                    the database: a libpq connection string (key=value or URI
//                              form) or a bare database name
//   KIVP_PG_REPLICA            optional: a read replica of that database, for restores
//   KIVP_PG_CONNECT_TIMEOUT    milliseconds a connection may take to be made (10000)
//   KIVP_PG_STATEMENT_TIMEOUT  milliseconds the server may take to answer one statement,
//                              over the time a locking statement may wait for its lock
//                              (30000)
//   KIVP_PG_LOCK_TIMEOUT       milliseconds a store or deletion waits for a group that
//                              another connection holds (20000)
// A timeout below 1 (or no number) counts as its default.
#ifndef KIVP_POSTGRES_POSTGRES_SETTINGS_H
#define KIVP_POSTGRES_POSTGRES_SETTINGS_H

#include <cstdint>
#include <string>

struct KIVPPostgresTimeouts {
  int32_t connectMs;
  int32_t statementMs;
  int32_t lockMs;
};

inline constexpr char kKivpPostgresSetting[] = "KIVP_PG";
inline constexpr char kKivpPostgresReplicaSetting[] = "KIVP_PG_REPLICA";

// The text of the setting name (one of the two above): the value a program gave it for the
// process (a Store of the C++ face on a database gives KIVP_PG), else the environment
// variable's; "" when it is unset.
std::string kivpPostgresSettingText(const char* name);

KIVPPostgresTimeouts kivpPostgresTimeouts();

#endif
