// Internal: one libpq connection of the PostgreSQL group manager, with a deadline on every
// wait. A connection is made within the connect timeout, and every statement is sent as an
// unnamed statement of the extended protocol (or as a simple query) whose answer is awaited
// at most the given time, so that a server, a network or a backend that stops answering
// ends the wait with a failure instead of holding it for ever; the connection is unusable
// afterwards. Nothing outlives a statement on the server (no named prepared statement, no
// setting of the session), so connections may come from a pooler in transaction mode.
//
// Failures are classified by what they mean to the caller: the server unreachable, the
// login refused, the database missing, the setting malformed, the connection lost, no answer
// in time, a lock not had in time, a transaction the server aborted, or a statement
// refused. Their messages never hold a password, nor any text of a malformed setting.
//
// A connection is used by one thread at a time.
#ifndef KIVP_POSTGRES_POSTGRES_CONNECTION_H
#define KIVP_POSTGRES_POSTGRES_CONNECTION_H

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct KIVPPostgresResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using KIVPPostgresResult = std::unique_ptr<PGresult, KIVPPostgresResultClear>;

// A statement's bound value: text, or bytes sent in binary form.
struct KIVPPostgresValue {
  std::string bytes;
  bool binary = false;
  static KIVPPostgresValue Text(std::string text) { return {std::move(text), false}; }
  static KIVPPostgresValue Integer(int64_t value) { return {std::to_string(value), false}; }
  static KIVPPostgresValue Bytes(std::string bytes) { return {std::move(bytes), true}; }
};

enum class KIVPPostgresFailure {
  kNone,
  kNotSet,            // the setting naming the database is unset
  kMalformedSetting,  // libpq cannot use the connection string
  kUnreachable,       // no server answered, or it would not take a connection now
  kLoginRefused,      // the server refused the user or the password
  kNoSuchDatabase,    // the server has no database of that name
  kLost,              // the connection broke
  kTimedOut,          // the server did not answer in time
  kLockTimedOut,      // a lock was not had within the lock timeout
  kLockBusy,          // a lock asked for without waiting is held by another transaction
  kAborted,           // the server aborted the transaction (serialization failure, deadlock)
  kNoRights,          // the role lacks a right the statement needs
  kSchemaNewer,       // the database's kivp schema is newer than this library
  kRefused,           // the server refused the statement for another reason
};

struct KIVPPostgresOutcome {
  KIVPPostgresOutcome() = default;
  KIVPPostgresOutcome(KIVPPostgresFailure failure, std::string message, std::string state = {})
      : failure(failure), message(std::move(message)), state(std::move(state)) {}

  KIVPPostgresFailure failure = KIVPPostgresFailure::kNone;
  std::string message;  // what happened, for a person; passwords removed
  std::string state;    // the server's SQLSTATE, when it gave one
  bool ok() const { return failure == KIVPPostgresFailure::kNone; }
};

class KIVPPostgresConnection {
 public:
  // Connects to setting (a connection string or a database name; what it says overrides
  // the library's defaults: TCP keepalives on, the application name "kivp"), waiting at
  // most connectMs in all. Null with *outcome telling why.
  static std::unique_ptr<KIVPPostgresConnection> kivpOpen(const std::string& setting,
                                                          int32_t connectMs,
                                                          KIVPPostgresOutcome* outcome);

  KIVPPostgresConnection(const KIVPPostgresConnection&) = delete;
  KIVPPostgresConnection& operator=(const KIVPPostgresConnection&) = delete;
  ~KIVPPostgresConnection();

  // Runs sql with its parameters bound to values, the result in resultFormat (0 text, 1
  // binary), waiting at most waitMs for the answer. The result, or null with *outcome.
  KIVPPostgresResult kivpRun(const char* sql, const std::vector<KIVPPostgresValue>& values,
                             int resultFormat, int32_t waitMs, KIVPPostgresOutcome* outcome);
  // Runs sql, which may hold several statements, as one simple query; the result of the
  // last one, or null with *outcome telling the first failure.
  KIVPPostgresResult kivpRunCommands(const char* sql, int32_t waitMs, KIVPPostgresOutcome* outcome);

  // Whether the connection can take another statement (false after it was lost or a wait
  // timed out).
  bool kivpUsable() const { return usable_; }
  // Lets the connection go without a word to the server (a forked child's copy of its
  // parent's, which the parent still talks on).
  void kivpAbandon() { connection_ = nullptr; }

 private:
  explicit KIVPPostgresConnection(PGconn* connection) : connection_(connection) {}
  // Sends nothing; waits for the whole answer of what was sent, at most waitMs.
  KIVPPostgresResult Await(int32_t waitMs, KIVPPostgresOutcome* outcome);
  // The outcome of a failed result (or of the connection's state when result is null).
  KIVPPostgresOutcome Classify(const PGresult* result);

  PGconn* connection_;
  bool usable_ = true;
};

#endif
