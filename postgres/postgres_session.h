// Internal: one thread's connection to the database that the setting KIVP_PG names (a
// libpq connection string, key=value or URI form), with the schema migrated and every
// statement prepared, and the retries that ride over a lost connection or a transaction
// the server aborted.
//
// Failures are raised as the library's exception:
//   (2, 25)  KIVP_PG is not set: there is no database to keep the group in;
//   (1, ECONNREFUSED)  the server cannot be reached, after the retries;
//   (1, EAGAIN)  the server kept aborting the transaction (serialization failure or
//            deadlock), after the retries;
//   (2, 28)  the database's schema is newer than this library, or a group's format is;
//   (1, EIO)  the server refused a statement for another reason.
// The server's message of the last failure on the thread, without any password, is kept
// for kivpPostgresLastError (include/kivp/postgres_group_mgr.h).
//
// Retries: a statement whose connection is lost, or whose transaction the server aborted
// so that it may be tried again, is tried again on a new connection (or a new
// transaction) up to kAttempts times in all, with pauses doubling from 100 ms. Inside a
// transaction the statements run so far are run again first, in order: every statement
// that writes sets values rather than adjusting them, so running a transaction again
// (also one whose commit was cut off and may have happened) gives the same rows.
#ifndef KIVP_POSTGRES_POSTGRES_SESSION_H
#define KIVP_POSTGRES_POSTGRES_SESSION_H

#include <libpq-fe.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/environment.h"
#include "postgres/postgres_schema.h"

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

class KIVPPostgresSession {
 public:
  static constexpr int kAttempts = 5;

  // The calling thread's session, connected, or null with an exception pending. A session
  // inherited through fork is left to the parent and a new one made.
  static KIVPPostgresSession* kivpForThread(Environment* ev);

  KIVPPostgresSession(const KIVPPostgresSession&) = delete;
  KIVPPostgresSession& operator=(const KIVPPostgresSession&) = delete;
  ~KIVPPostgresSession();

  // Runs the prepared statement with values; its result (rows or a command's), or null
  // with an exception pending. Inside a transaction the statement is remembered for a run
  // again.
  KIVPPostgresResult kivpExecute(Environment* ev, KIVPPostgresStatement statement,
                                 const std::vector<KIVPPostgresValue>& values);

  // A transaction on the session: begun, committed (raises when it cannot be), rolled back
  // (raises nothing; a lost connection has rolled it back already).
  bool kivpInTransaction() const { return inTransaction_; }
  void kivpBegin(Environment* ev);
  void kivpCommit(Environment* ev);
  void kivpRollback();

 private:
  KIVPPostgresSession() = default;

  struct Remembered {
    KIVPPostgresStatement statement;
    std::vector<KIVPPostgresValue> values;
  };
  enum class Outcome { kDone, kLost, kAborted, kRefused };

  // Connects to conninfo, migrates the schema and prepares every statement.
  Outcome Connect(const std::string& conninfo);
  Outcome Migrate();
  // One run of a statement on the current connection.
  Outcome RunOnce(KIVPPostgresStatement statement, const std::vector<KIVPPostgresValue>& values,
                  KIVPPostgresResult* result);
  // Runs a parameterless command (transaction control); the outcome.
  Outcome Command(const char* sql);
  // The outcome of a failed result, noting the server's message.
  Outcome Classify(const PGresult* result);
  // Makes the connection usable again after a failure: a new connection when it was lost,
  // a new transaction (with the remembered statements run again) when one was open.
  Outcome Recover(Outcome failure);
  // Raises the exception for the failure that the retries did not overcome.
  void RaiseFailure(Environment* ev, Outcome failure);
  void NoteMessage(const char* message);
  void Drop();

  PGconn* connection_ = nullptr;
  pid_t owner_ = 0;  // the process that made connection_
  std::string conninfo_;
  bool inTransaction_ = false;
  std::vector<Remembered> remembered_;
  bool schemaTooNew_ = false;

  friend struct KIVPPostgresSessionHolder;
};

#endif
