// A private PostgreSQL server for the tests of the PostgreSQL group manager: a cluster made
// with initdb in a fresh temporary directory, run by an unprivileged user (the system user
// "postgres" when the tests run as root), listening on a Unix socket in that directory
// only (no TCP), with trust authentication for the user "kivp" (and password
// authentication for the user kPasswordUser, which a test may create). It is stopped and its
// directory removed when the process ends; a server left by a process that was killed is
// stopped by the ctest cleanup fixture, which finds its data directory in the registry
// directory KIVP_TEST_PG_REGISTRY names (one file per server).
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
  // The directory the server's socket is in (the host of its connection strings).
  const std::string& SocketDirectory() const { return directory_; }

 private:
  PrivateServer() = default;
  bool Create(std::string* why);
  // Runs the server program (in the server binaries' directory) with arguments as the
  // server's user; true when it exits with 0.
  bool RunServerProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& output = std::string());

  std::string directory_;   // holds data/, the socket and the log
  std::string registered_;  // the registry file naming data/, or ""
  bool running_ = false;
  int creator_ = 0;  // the process that made the server
};

#endif
