// Internal: one thread's connection to the database that the setting KIVP_PG names (or to
// the read replica KIVP_PG_REPLICA names), with the schema checked, the transaction the
// thread's writes go into, and the bounded retries.
//
// Outside a transaction a statement (a read, or a draw from the group-name counter) whose
// connection is lost, or that the server aborted, is sent again on a new connection, a few
// times. Inside one nothing is sent again: the first failure breaks the transaction, which
// is then rolled back whole, and kivpRunAgain tells whether the work that made it is to be
// run again from its start (its reads, checks and offsets decided afresh), because the
// failure may pass: a lost connection, a transaction the server aborted, a group locked out
// of order. So a run again can never write what an earlier run decided.
//
// Groups are locked in one order in every transaction, the byte order of their names: a
// group whose name comes before one the transaction holds is asked for without waiting,
// and when another transaction holds it, the transaction breaks and its run again locks
// every group it met, in order, before anything else. Two stores therefore never wait for
// each other in a circle.
//
// Every wait is bounded (postgres/postgres_settings.h): connecting, each statement, each
// lock. A failure is raised as the library's exception, its message naming the group
// and the cause:
//   KIVP_ERR_MALFORMED_SETTING KIVP_PG malformed (the part named, its text never shown)
//   KIVP_ERR_SERVER_UNREACHABLE the server cannot be reached (also: the connection was lost
//           and could not be made again)
//   KIVP_ERR_LOGIN_REFUSED the login refused (never tried again)
//   KIVP_ERR_NO_SUCH_DATABASE no such database
//   KIVP_ERR_NO_TARGET_MEDIUM KIVP_PG unset
//   (1, ETIMEDOUT) the server did not answer a statement in time
//   (1, EACCES) another connection held a group beyond the lock timeout, or the role
//           lacks a right (a schema behind that it may not migrate among them)
//   (1, EAGAIN) the transaction kept failing in a way a run again could pass
//   KIVP_ERR_WRONG_GROUP_FILE the database's schema is newer than this library
//   (1, EIO) the server refused a statement for another reason.
// The message of the last failure on the thread is also kept for kivpPostgresLastError.
//
// A session is its thread's alone; a session inherited through fork is left to the parent.
#ifndef KIVP_POSTGRES_POSTGRES_SESSION_H
#define KIVP_POSTGRES_POSTGRES_SESSION_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/environment.h"
#include "postgres/postgres_connection.h"
#include "postgres/postgres_schema.h"

class KIVPPostgresSession {
 public:
  static constexpr int kAttempts = 5;

  // The calling thread's session with the database KIVP_PG names, connected, or null with
  // an exception pending whose message names group ("" for none).
  static KIVPPostgresSession* kivpForThread(Environment* ev, const std::string& group);
  // The session a restore reads from: the replica KIVP_PG_REPLICA names when it is set,
  // can be reached, and has replayed every transaction this process committed; otherwise,
  // and while the thread's transaction is open, kivpForThread's.
  static KIVPPostgresSession* kivpForReading(Environment* ev, const std::string& group);

  KIVPPostgresSession(const KIVPPostgresSession&) = delete;
  KIVPPostgresSession& operator=(const KIVPPostgresSession&) = delete;
  ~KIVPPostgresSession();

  // Runs the statement with values; its result (rows or a command's), or null with an
  // exception pending.
  KIVPPostgresResult kivpExecute(Environment* ev, const std::string& group,
                                 KIVPPostgresStatement statement,
                                 const std::vector<KIVPPostgresValue>& values);
  // Locks group's row in the open transaction, in the order of names described above: the
  // group's head (last_assigned_offset, format_version, deletions), no row when the
  // database has no such group, or null with an exception pending.
  KIVPPostgresResult kivpLockGroup(Environment* ev, const std::string& group);

  // A transaction on the session: begun (the groups a broken one met locked first),
  // committed (raises when it cannot be; a commit whose answer was lost is asked about on
  // a new connection), rolled back (raises nothing).
  bool kivpInTransaction() const { return inTransaction_; }
  void kivpBegin(Environment* ev, const std::string& group);
  void kivpCommit(Environment* ev, const std::string& what);
  void kivpRollback();
  // After a rollback: whether the work of the transaction is to be run again from its
  // start. True at most kAttempts - 1 times in a row; pauses before a run again after a
  // lost connection or an abort (100 ms, doubling).
  bool kivpRunAgain();

  // The count of deletions of group that this thread last found with every entry of the
  // group's stable objects in memory live, or none.
  std::optional<int64_t> kivpDeletionsSeen(const std::string& group) const;
  // Notes that count, to be kept once the open transaction commits.
  void kivpSeeDeletions(const std::string& group, int64_t count);

  // Connects to the database KIVP_PG names and applies every migration its schema lacks;
  // the schema's version afterwards, or -1 with an exception pending.
  static int32_t kivpMigrate(Environment* ev);

 private:
  enum class Role { kPrimary, kReplica };
  explicit KIVPPostgresSession(Role role) : role_(role) {}

  const char* SettingName() const;
  // Connected with the setting as it is now, within the connect timeout; the outcome.
  KIVPPostgresOutcome EnsureConnected();
  KIVPPostgresOutcome Connect(const std::string& setting);
  // Runs the statement once on the current connection.
  KIVPPostgresResult RunOnce(KIVPPostgresStatement statement,
                             const std::vector<KIVPPostgresValue>& values,
                             KIVPPostgresOutcome* outcome, int32_t extraWaitMs = 0);
  // Marks the open transaction broken by outcome, group among the groups it met.
  void Break(const KIVPPostgresOutcome& outcome, const std::string& group);
  void Committed(PGresult* lastResult);
  // After the answer to COMMIT was lost: whether the transaction committed, asked on a new
  // connection; *outcome tells why it cannot be known.
  std::optional<bool> AskWhetherCommitted(KIVPPostgresOutcome* outcome);
  // Whether the replica has replayed every transaction this process committed.
  bool CaughtUp();
  void Drop();

  Role role_;
  std::unique_ptr<KIVPPostgresConnection> connection_;
  pid_t owner_ = 0;  // the process that made connection_
  std::string setting_;
  bool inTransaction_ = false;
  std::string transactionId_;        // of the open transaction
  KIVPPostgresOutcome broken_;       // what broke the open (or last) transaction
  std::set<std::string> locked_;     // the groups the open transaction holds
  std::set<std::string> lockFirst_;  // the groups the next transaction locks first
  int runsAgain_ = 0;                // runs again in a row
  std::unordered_map<std::string, int64_t> deletionsSeen_;
  std::map<std::string, int64_t> deletionsPending_;
  uint64_t replayedSeen_ = 0;  // a replica's: the position it was seen to have replayed
  std::chrono::steady_clock::time_point nextTry_;  // a replica's: when to try it again

  friend struct KIVPPostgresSessionHolder;
};

#endif
