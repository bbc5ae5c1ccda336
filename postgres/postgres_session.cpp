#include "postgres/postgres_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "kivp/errors.h"
#include "kivp/postgres_group_mgr.h"
#include "postgres/connection_text.h"

namespace {

constexpr std::chrono::milliseconds kFirstPause{100};
// Keeps two processes that meet an empty database from creating the schema at once.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(4937101)";

// The server's last message on this thread, passwords removed. Touched by its own thread.
thread_local std::string lastMessage;

// What the setting names, or "" when it is unset.
std::string ConnectionSetting() {
  const char* value = std::getenv("KIVP_PG");
  return value != nullptr ? value : "";
}

bool StateIs(const char* state, std::string_view wanted) {
  return state != nullptr && wanted == state;
}

// Calls attempt(0), attempt(1), ... until one returns true, at most `attempts` times, pausing
// before each call after the first; the pauses double from kFirstPause.
template <typename Attempt>
void Retrying(int attempts, Attempt attempt) {
  auto pause = kFirstPause;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) {
      std::this_thread::sleep_for(pause);
      pause *= 2;
    }
    if (attempt(i)) return;
  }
}

}  // namespace

// Holds the thread's session; the session of a forked parent is let go without a word to
// the server, which still serves the parent on that connection.
struct KIVPPostgresSessionHolder {
  std::unique_ptr<KIVPPostgresSession> session;
  ~KIVPPostgresSessionHolder() {
    if (session != nullptr && session->owner_ != getpid()) session->connection_ = nullptr;
  }
};

namespace {
thread_local KIVPPostgresSessionHolder threadSession;
}  // namespace

KIVPPostgresSession* KIVPPostgresSession::kivpForThread(Environment* ev) {
  std::unique_ptr<KIVPPostgresSession>& session = threadSession.session;
  if (session != nullptr && session->owner_ != getpid()) {
    session->connection_ = nullptr;  // the parent's
    session.reset();
  }
  if (session == nullptr) session.reset(new KIVPPostgresSession());
  std::string conninfo = ConnectionSetting();
  if (conninfo.empty()) {
    lastMessage = "KIVP_PG is not set: no database to keep the group in";
    kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM);
    return nullptr;
  }
  // A changed setting takes effect between transactions.
  if (session->connection_ != nullptr && conninfo != session->conninfo_ &&
      !session->inTransaction_) {
    session->Drop();
  }
  // A transaction whose connection was lost is taken up again by its next statement.
  if (session->connection_ != nullptr || session->inTransaction_) return session.get();
  Outcome outcome = Outcome::kLost;
  Retrying(kAttempts, [&](int) {
    outcome = session->Connect(conninfo);
    return outcome != Outcome::kLost && outcome != Outcome::kAborted;
  });
  if (outcome != Outcome::kDone) {
    session->RaiseFailure(ev, outcome);
    return nullptr;
  }
  return session.get();
}

KIVPPostgresSession::~KIVPPostgresSession() { Drop(); }

void KIVPPostgresSession::Drop() {
  if (connection_ != nullptr) PQfinish(connection_);
  connection_ = nullptr;
}

void KIVPPostgresSession::NoteMessage(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  lastMessage = kivpRedactConnectionText(text);
}

KIVPPostgresSession::Outcome KIVPPostgresSession::Connect(const std::string& conninfo) {
  Drop();
  schemaTooNew_ = false;
  // The setting comes last, so that what it says overrides these defaults.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"10", "kivp", conninfo.c_str(), nullptr};
  connection_ = PQconnectdbParams(keywords, values, 1);
  owner_ = getpid();
  conninfo_ = conninfo;
  if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) {
    NoteMessage(connection_ != nullptr ? PQerrorMessage(connection_) : "out of memory");
    Drop();
    return Outcome::kLost;
  }
  // The server's notices (a table that exists already) are no failure: they stay quiet.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  Outcome outcome = Migrate();
  for (int i = 0; outcome == Outcome::kDone && i < static_cast<int>(KIVPPostgresStatement::kCount);
       ++i) {
    const KIVPPostgresStatementText& text =
        kivpPostgresStatementText(static_cast<KIVPPostgresStatement>(i));
    KIVPPostgresResult prepared(
        PQprepare(connection_, text.name, text.sql, text.parameterCount, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) outcome = Classify(prepared.get());
  }
  if (outcome != Outcome::kDone) Drop();
  return outcome;
}

// Applies the migrations the database lacks, in one transaction, under a lock that other
// processes applying them wait for.
KIVPPostgresSession::Outcome KIVPPostgresSession::Migrate() {
  Outcome failure = Outcome::kDone;
  auto run = [&](const char* sql, int count, const char* const* values) {
    KIVPPostgresResult result(
        PQexecParams(connection_, sql, count, nullptr, values, nullptr, nullptr, 0));
    ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      failure = Classify(result.get());
      KIVPPostgresResult rolledBack(PQexec(connection_, "ROLLBACK"));
      result.reset();
    }
    return result;
  };
  if (!run("BEGIN", 0, nullptr) || !run(kMigrationLock, 0, nullptr) ||
      !run("CREATE TABLE IF NOT EXISTS kivp_schema_version (version integer NOT NULL)", 0,
           nullptr)) {
    return failure;
  }
  KIVPPostgresResult current =
      run("SELECT coalesce(max(version), 0) FROM kivp_schema_version", 0, nullptr);
  if (!current) return failure;
  int version = std::atoi(PQgetvalue(current.get(), 0, 0));
  const std::vector<KIVPPostgresMigration>& migrations = kivpPostgresMigrations();
  if (version > migrations.back().version) {
    NoteMessage("the database's kivp schema is newer than this library");
    KIVPPostgresResult rolledBack(PQexec(connection_, "ROLLBACK"));
    schemaTooNew_ = true;
    return Outcome::kRefused;
  }
  for (const KIVPPostgresMigration& migration : migrations) {
    if (migration.version <= version) continue;
    for (const char* statement : migration.statements) {
      if (!run(statement, 0, nullptr)) return failure;
    }
    std::string applied = std::to_string(migration.version);
    const char* values[] = {applied.c_str()};
    if (!run("INSERT INTO kivp_schema_version (version) VALUES ($1)", 1, values)) return failure;
  }
  if (!run("COMMIT", 0, nullptr)) return failure;
  return Outcome::kDone;
}

KIVPPostgresSession::Outcome KIVPPostgresSession::Classify(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  NoteMessage(result != nullptr && *PQresultErrorMessage(result) != '\0'
                  ? PQresultErrorMessage(result)
                  : PQerrorMessage(connection_));
  // A failure without a state is libpq's own: the connection is gone (libpq may still call
  // it good). Class 08 is a connection exception; 57P01 to 57P03 a server shutting down or
  // starting.
  if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK || state == nullptr ||
      std::strncmp(state, "08", 2) == 0 || StateIs(state, "57P01") || StateIs(state, "57P02") ||
      StateIs(state, "57P03")) {
    return Outcome::kLost;
  }
  if (StateIs(state, "40001") || StateIs(state, "40P01")) return Outcome::kAborted;
  return Outcome::kRefused;
}

KIVPPostgresSession::Outcome KIVPPostgresSession::RunOnce(
    KIVPPostgresStatement statement, const std::vector<KIVPPostgresValue>& values,
    KIVPPostgresResult* result) {
  const KIVPPostgresStatementText& text = kivpPostgresStatementText(statement);
  std::vector<const char*> pointers;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const KIVPPostgresValue& value : values) {
    pointers.push_back(value.bytes.data());
    lengths.push_back(static_cast<int>(value.bytes.size()));
    formats.push_back(value.binary ? 1 : 0);
  }
  // Text values are passed as zero-terminated strings.
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].binary) pointers[i] = values[i].bytes.c_str();
  }
  result->reset(PQexecPrepared(connection_, text.name, static_cast<int>(values.size()),
                               pointers.data(), lengths.data(), formats.data(), text.resultFormat));
  ExecStatusType status = PQresultStatus(result->get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Outcome::kDone;
  Outcome outcome = Classify(result->get());
  result->reset();
  return outcome;
}

KIVPPostgresSession::Outcome KIVPPostgresSession::Command(const char* sql) {
  KIVPPostgresResult result(PQexec(connection_, sql));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return Outcome::kDone;
  return Classify(result.get());
}

KIVPPostgresSession::Outcome KIVPPostgresSession::Recover(Outcome failure) {
  if (failure == Outcome::kLost || connection_ == nullptr) {
    Outcome connected = Connect(conninfo_);
    if (connected != Outcome::kDone) return connected;
  } else if (inTransaction_) {
    Outcome rolledBack = Command("ROLLBACK");
    if (rolledBack != Outcome::kDone) return rolledBack;
  }
  if (!inTransaction_) return Outcome::kDone;
  inTransaction_ = false;
  Outcome begun = Command("BEGIN");
  if (begun != Outcome::kDone) return begun;
  inTransaction_ = true;
  for (const Remembered& step : remembered_) {
    KIVPPostgresResult ignored;
    Outcome outcome = RunOnce(step.statement, step.values, &ignored);
    if (outcome != Outcome::kDone) return outcome;
  }
  return Outcome::kDone;
}

void KIVPPostgresSession::RaiseFailure(Environment* ev, Outcome failure) {
  switch (failure) {
    case Outcome::kDone:
      return;
    case Outcome::kLost:
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ECONNREFUSED);
      return;
    case Outcome::kAborted:
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EAGAIN);
      return;
    case Outcome::kRefused:
      if (schemaTooNew_) {
        kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE);
      } else {
        kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EIO);
      }
      return;
  }
}

KIVPPostgresResult KIVPPostgresSession::kivpExecute(Environment* ev,
                                                    KIVPPostgresStatement statement,
                                                    const std::vector<KIVPPostgresValue>& values) {
  Outcome outcome = Outcome::kDone;
  KIVPPostgresResult result;
  Retrying(kAttempts, [&](int) {
    if (connection_ == nullptr || outcome != Outcome::kDone) {
      outcome = Recover(connection_ == nullptr ? Outcome::kLost : outcome);
      if (outcome != Outcome::kDone) return outcome == Outcome::kRefused;
    }
    outcome = RunOnce(statement, values, &result);
    return outcome == Outcome::kDone || outcome == Outcome::kRefused;
  });
  if (outcome == Outcome::kDone) {
    if (inTransaction_) remembered_.push_back({statement, values});
    return result;
  }
  RaiseFailure(ev, outcome);
  return KIVPPostgresResult();
}

void KIVPPostgresSession::kivpBegin(Environment* ev) {
  remembered_.clear();
  inTransaction_ = false;
  Outcome outcome = Outcome::kLost;
  Retrying(kAttempts, [&](int) {
    if (connection_ == nullptr) {
      outcome = Recover(Outcome::kLost);
      if (outcome != Outcome::kDone) return outcome == Outcome::kRefused;
    }
    outcome = Command("BEGIN");
    if (outcome == Outcome::kLost) Drop();
    return outcome == Outcome::kDone || outcome == Outcome::kRefused;
  });
  if (outcome == Outcome::kDone) {
    inTransaction_ = true;
    return;
  }
  RaiseFailure(ev, outcome);
}

void KIVPPostgresSession::kivpCommit(Environment* ev) {
  if (!inTransaction_) return;
  Outcome outcome = Outcome::kDone;
  Retrying(kAttempts, [&](int attempt) {
    // A commit cut off may have happened or not: the transaction runs again either way.
    if (attempt > 0) outcome = Recover(outcome);
    if (outcome == Outcome::kDone) outcome = Command("COMMIT");
    return outcome == Outcome::kDone || outcome == Outcome::kRefused;
  });
  inTransaction_ = false;
  remembered_.clear();
  if (outcome != Outcome::kDone) {
    if (connection_ != nullptr) KIVPPostgresResult rolledBack(PQexec(connection_, "ROLLBACK"));
    RaiseFailure(ev, outcome);
  }
}

void KIVPPostgresSession::kivpRollback() {
  if (inTransaction_ && connection_ != nullptr) {
    KIVPPostgresResult result(PQexec(connection_, "ROLLBACK"));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK &&
        PQstatus(connection_) != CONNECTION_OK) {
      Drop();
    }
  }
  inTransaction_ = false;
  remembered_.clear();
}

char* kivpPostgresLastError(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  size_t length = std::min(lastMessage.size(), size - 1);
  std::memcpy(buffer, lastMessage.data(), length);
  buffer[length] = '\0';
  return buffer;
}
