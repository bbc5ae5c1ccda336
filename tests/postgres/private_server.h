// A private PostgreSQL server for the tests of the PostgreSQL group manager: a cluster made
// with initdb in a fresh temporary directory, run by an unprivileged user (the system user
// "postgres" when the tests run as root), listening on a Unix socket in that directory
// only (no TCP), with trust authentication for the user "kivp" (and password
// authentication for the user kPasswordUser, which a test may create). It is stopped and its
// directory removed when the process ends; a server left by a process that was killed is
// stopped by the ctest cleanup fixture, which finds its data directory in the registry
// directory KIVP_TEST_PG_REGISTRY names (one file per server), with the pooler and the
// standby a test may start beside it.
#ifndef KIVP_TESTS_POSTGRES_PRIVATE_SERVER_H
#define KIVP_TESTS_POSTGRES_PRIVATE_SERVER_H

#include <optional>
#include <string>
#include <vector>

// The user that logs in with a password (scram-sha-256) rather than trust.
inline constexpr char kPasswordUser[] = "kivp_password";

class PrivateServer {
 public:
  // The process's server, started on first use; null (with the reason in *why) when it
  // cannot be started.
  static PrivateServer* Get(std::string* why);

  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  ~PrivateServer();

  // "host=<directory> dbname=postgres user=kivp": the setting KIVP_PG for this server.
  std::string ConnectionString() const;
  // Stops the server at once (as a crash would), or starts it again; true on success.
  bool Stop();
  bool Start();
  // A fresh database of the server, for a test that must not see other tests' groups;
  // returns its connection string, or "" on failure.
  std::string NewDatabase(const std::string& name);
  // What psql prints for sql in the database (unaligned, tuples only), or nothing when it
  // fails.
  std::optional<std::string> Query(const std::string& sql,
                                   const std::string& database = "postgres");
  // The server's log so far.
  std::string Log() const;

  // PgBouncer (the Debian package's) in front of the server, in transaction mode with one
  // server connection per database, on a socket of its own; its connection string (with
  // dbname=postgres user=kivp), or "" with the reason in *why. Started on first use and
  // stopped with the server.
  std::string Pooler(std::string* why);
  // A streaming replica of the server made with pg_basebackup, on a socket of its own; its
  // connection string, or "" with the reason in *why. Started on first use.
  std::string Standby(std::string* why);
  // What psql prints for sql on the standby, as Query.
  std::optional<std::string> QueryStandby(const std::string& sql);
  // The directory the server's socket is in (the host of its connection strings).
  const std::string& SocketDirectory() const { return directory_; }

 private:
  PrivateServer() = default;
  bool Create(std::string* why);
  // Runs the server program (in the server binaries' directory) with arguments as the
  // server's user; true when it exits with 0.
  bool RunServerProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& output = std::string());
  // Runs the program at path as the server's user; true when it exits with 0.
  bool RunAsServerUser(const std::string& path, const std::vector<std::string>& arguments,
                       const std::string& output);
  // Makes directory_/name, owned by the server's user; false when it cannot.
  bool MakeOwnDirectory(const std::string& name);
  std::optional<std::string> QueryAt(const std::string& host, const std::string& sql,
                                     const std::string& database);

  std::string directory_;   // holds data/, the socket and the log
  std::string registered_;  // the registry file naming data/, or ""
  bool running_ = false;
  bool poolerRunning_ = false;
  bool standbyRunning_ = false;
  int creator_ = 0;  // the process that made the server
};

#endif
