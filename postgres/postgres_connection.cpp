#include "postgres/postgres_connection.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "postgres/connection_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The library's defaults, which the setting overrides: keepalives that find a dead peer
// within about a minute, and a name for the server's list of connections.
constexpr const char* kDefaultKeywords[] = {"keepalives", "keepalives_idle", "keepalives_interval",
                                            "keepalives_count", "fallback_application_name"};
constexpr const char* kDefaultValues[] = {"1", "30", "10", "3", "kivp"};

// Waits until fd is ready for events, or the deadline passes (false then). A failing poll
// answers true, so that libpq meets and reports the fault itself.
bool WaitFor(int fd, short events, Clock::time_point deadline, short* ready = nullptr) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd wanted = {fd, events, 0};
    int count = poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (count > 0 || (count < 0 && errno != EINTR)) {
      if (ready != nullptr) *ready = wanted.revents;
      return true;
    }
    if (count == 0) return false;
  }
}

std::string Trimmed(const char* text) {
  std::string line = text != nullptr ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return kivpRedactConnectionText(line);
}

bool StateIs(const char* state, std::string_view wanted) {
  return state != nullptr && wanted == state;
}

// A verbose connection failure names the server's state after the severity:
// "...failed: FATAL:  3D000: database ... does not exist". The state, and the message's
// first line without it.
std::string StateOfConnectionFailure(std::string* message) {
  size_t end = message->find('\n');
  if (end != std::string::npos) message->erase(end);
  for (size_t at = message->find(":  "); at != std::string::npos;
       at = message->find(":  ", at + 1)) {
    size_t start = at + 3;
    if (start + 6 > message->size() || (*message)[start + 5] != ':') continue;
    std::string state = message->substr(start, 5);
    if (!std::all_of(state.begin(), state.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0 ||
                 std::isupper(static_cast<unsigned char>(c)) != 0;
        })) {
      continue;
    }
    message->erase(start, 7);
    return state;
  }
  return std::string();
}

KIVPPostgresOutcome ConnectFailure(PGconn* connection, const std::string& setting) {
  std::string message = Trimmed(PQerrorMessage(connection));
  std::string state = StateOfConnectionFailure(&message);
  // libpq's own words may quote a value it refused.
  if (state.empty()) message = kivpMaskSettingValues(message, setting);
  if (state == "28P01" || state == "28000" || state == "42501" ||
      (state.empty() && PQconnectionNeedsPassword(connection) != 0)) {
    return {KIVPPostgresFailure::kLoginRefused, "the server refused the login: " + message};
  }
  if (state == "3D000") {
    return {KIVPPostgresFailure::kNoSuchDatabase, "the server has no such database: " + message};
  }
  return {KIVPPostgresFailure::kUnreachable, "cannot reach the server: " + message};
}

}  // namespace

std::unique_ptr<KIVPPostgresConnection> KIVPPostgresConnection::kivpOpen(
    const std::string& setting, int32_t connectMs, KIVPPostgresOutcome* outcome) {
  *outcome = {};
  if (kivpIsConnectionString(setting)) {
    if (std::optional<std::string> fault = kivpMalformedSettingPart(setting)) {
      *outcome = {KIVPPostgresFailure::kMalformedSetting, *fault};
      return nullptr;
    }
  }
  std::vector<const char*> keywords(std::begin(kDefaultKeywords), std::end(kDefaultKeywords));
  std::vector<const char*> values(std::begin(kDefaultValues), std::end(kDefaultValues));
  // The setting comes last, so that what it says overrides the defaults.
  keywords.push_back("dbname");
  values.push_back(setting.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* connection = PQconnectStartParams(keywords.data(), values.data(), 1);
  if (connection == nullptr) {
    *outcome = {KIVPPostgresFailure::kUnreachable, "out of memory for a connection"};
    return nullptr;
  }
  std::unique_ptr<KIVPPostgresConnection> made(new KIVPPostgresConnection(connection));
  // So that a refusal names the server's state.
  PQsetErrorVerbosity(connection, PQERRORS_VERBOSE);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connectMs);
  // A first attempt that failed at once (no socket there) has the connection bad already.
  PostgresPollingStatusType status =
      PQstatus(connection) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) {
      *outcome = ConnectFailure(connection, setting);
      return nullptr;
    }
    if (!WaitFor(PQsocket(connection), status == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                 deadline)) {
      *outcome = {KIVPPostgresFailure::kUnreachable,
                  "cannot reach the server: no connection within " + std::to_string(connectMs) +
                      " ms (KIVP_PG_CONNECT_TIMEOUT)"};
      return nullptr;
    }
    status = PQconnectPoll(connection);
  }
  PQsetErrorVerbosity(connection, PQERRORS_DEFAULT);
  // The server's notices are no failures: they stay quiet.
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);
  // Sending never blocks: every wait is the deadline's.
  PQsetnonblocking(connection, 1);
  return made;
}

KIVPPostgresConnection::~KIVPPostgresConnection() {
  if (connection_ != nullptr) PQfinish(connection_);
}

KIVPPostgresOutcome KIVPPostgresConnection::Classify(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = Trimmed(result != nullptr && *PQresultErrorMessage(result) != '\0'
                                    ? PQresultErrorMessage(result)
                                    : PQerrorMessage(connection_));
  // A failure without a state is libpq's own: the connection is gone (libpq may still call
  // it good). Class 08 is a connection exception; 57P01 to 57P03 a server shutting down or
  // starting.
  if (PQstatus(connection_) != CONNECTION_OK || state == nullptr ||
      std::strncmp(state, "08", 2) == 0 || StateIs(state, "57P01") || StateIs(state, "57P02") ||
      StateIs(state, "57P03")) {
    usable_ = false;
    return {KIVPPostgresFailure::kLost, "lost the connection to the server: " + message};
  }
  KIVPPostgresFailure failure = KIVPPostgresFailure::kRefused;
  if (StateIs(state, "40001") || StateIs(state, "40P01")) failure = KIVPPostgresFailure::kAborted;
  if (StateIs(state, "55P03")) failure = KIVPPostgresFailure::kLockBusy;
  if (StateIs(state, "42501")) failure = KIVPPostgresFailure::kNoRights;
  return {failure, message, state};
}

KIVPPostgresResult KIVPPostgresConnection::Await(int32_t waitMs, KIVPPostgresOutcome* outcome) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  auto timedOut = [&] {
    usable_ = false;
    *outcome = {KIVPPostgresFailure::kTimedOut, "the server did not answer within " +
                                                    std::to_string(waitMs) +
                                                    " ms (KIVP_PG_STATEMENT_TIMEOUT)"};
    return KIVPPostgresResult();
  };
  auto lost = [&] {
    *outcome = Classify(nullptr);
    usable_ = false;
    return KIVPPostgresResult();
  };
  int socket = PQsocket(connection_);
  for (;;) {
    int flushed = PQflush(connection_);
    if (flushed == 0) break;
    if (flushed < 0) return lost();
    short ready = 0;
    if (!WaitFor(socket, POLLIN | POLLOUT, deadline, &ready)) return timedOut();
    if ((ready & POLLIN) != 0 && PQconsumeInput(connection_) == 0) return lost();
  }
  KIVPPostgresResult last;
  *outcome = {};
  for (;;) {
    while (PQisBusy(connection_) != 0) {
      if (!WaitFor(socket, POLLIN, deadline)) return timedOut();
      if (PQconsumeInput(connection_) == 0) return lost();
    }
    KIVPPostgresResult result(PQgetResult(connection_));
    if (result == nullptr) break;
    ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      last = std::move(result);
    } else if (outcome->ok()) {
      *outcome = Classify(result.get());
    }
  }
  if (!outcome->ok()) return KIVPPostgresResult();
  return last;
}

KIVPPostgresResult KIVPPostgresConnection::kivpRun(const char* sql,
                                                   const std::vector<KIVPPostgresValue>& values,
                                                   int resultFormat, int32_t waitMs,
                                                   KIVPPostgresOutcome* outcome) {
  std::vector<const char*> pointers;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const KIVPPostgresValue& value : values) {
    // Text values are passed as zero-terminated strings.
    pointers.push_back(value.binary ? value.bytes.data() : value.bytes.c_str());
    lengths.push_back(static_cast<int>(value.bytes.size()));
    formats.push_back(value.binary ? 1 : 0);
  }
  if (PQsendQueryParams(connection_, sql, static_cast<int>(values.size()), nullptr, pointers.data(),
                        lengths.data(), formats.data(), resultFormat) == 0) {
    *outcome = Classify(nullptr);
    return KIVPPostgresResult();
  }
  return Await(waitMs, outcome);
}

KIVPPostgresResult KIVPPostgresConnection::kivpRunCommands(const char* sql, int32_t waitMs,
                                                           KIVPPostgresOutcome* outcome) {
  if (PQsendQuery(connection_, sql) == 0) {
    *outcome = Classify(nullptr);
    return KIVPPostgresResult();
  }
  return Await(waitMs, outcome);
}
