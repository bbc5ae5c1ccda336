/*
 * Runs a private PostgreSQL cluster for the tests, with a connection pooler and a streaming
 * standby added on request. Get makes the one server of the process at its first call: a temporary
 * directory, a new cluster in it, an edited login file, then a start. Every server program goes
 * through RunAsServerUser to Run, which waits for it, so results come back as an exit status and
 * as files. Data, logs and sockets live below directory_, which lets several clusters coexist and
 * lets the destructor remove everything at once. The running flags record what the destructor has
 * to stop.
 */
#include "private_server.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

extern char** environ;

namespace {

constexpr const char* kServerBinaries = "/usr/lib/postgresql/15/bin";
constexpr const char* kServerUser = "postgres";

// The server runs as an unprivileged user: when the tests run as root, as kServerUser,
// through runuser; otherwise as the user running the tests.
bool AsRoot() { return geteuid() == 0; }

// Runs argv, waits for it and answers whether it exited with 0. Output goes to log.
bool Run(const std::vector<std::string>& argv, const std::string& log) {
  // These pointers borrow the strings' own buffers, so argv must stay unchanged until the spawn
  // returns. The list needs a closing null pointer.
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens the log before it executes runuser, so the file is opened with the rights of
  // the tests' user. Appending keeps the output of earlier commands in a shared log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the open: it copies standard output as it is then, already the log, to standard
  // error.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The server's user may not enter the tests' working directory (a private checkout):
  // its programs run from the root, every path they are given being absolute.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  pid_t pid = -1;
  // Reports failure through its return value, not errno, and does not search PATH, so argv must
  // begin with a path.
  int started = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  // A signal handled during the wait interrupts waitpid without ending the child, so only other
  // errors give up.
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Being a static, the pointer is destroyed at normal process exit, and that runs the destructor
// that stops the server.
std::unique_ptr<PrivateServer>& TheServer() {
  static std::unique_ptr<PrivateServer> server;
  return server;
}

}  // namespace

// Creation is tried once per process. After a failure each later call returns null with the same
// reason at once, instead of repeating a slow initdb.
PrivateServer* PrivateServer::Get(std::string* why) {
  static bool tried = false;
  static std::string failure;
  if (!tried) {
    tried = true;
    std::unique_ptr<PrivateServer> server(new PrivateServer());
    if (server->Create(&failure)) TheServer() = std::move(server);
  }
  if (why != nullptr) *why = failure;
  return TheServer().get();
}

bool PrivateServer::RunServerProgram(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::string& output) {
  return RunAsServerUser(std::string(kServerBinaries) + "/" + program, arguments, output);
}

bool PrivateServer::RunAsServerUser(const std::string& path,
                                    const std::vector<std::string>& arguments,
                                    const std::string& output) {
  // As root the command becomes "runuser -u postgres -- path arguments". The "--" ends runuser's
  // own options, so that a flag such as -D reaches the program.
  std::vector<std::string> argv;
  if (AsRoot()) argv = {"/usr/sbin/runuser", "-u", kServerUser, "--"};
  argv.push_back(path);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return Run(argv, output.empty() ? directory_ + "/commands.log" : output);
}

bool PrivateServer::MakeOwnDirectory(const std::string& name) {
  std::string path = directory_ + "/" + name;
  // A directory left by an earlier attempt is accepted, which lets Pooler or Standby be called
  // again after a failure.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Mode 0700 admits the owner alone, so a directory made by root must be given to the server's
  // user.
  if (!AsRoot()) return true;
  struct passwd* user = getpwnam(kServerUser);
  return user != nullptr && chown(path.c_str(), user->pw_uid, user->pw_gid) == 0;
}

bool PrivateServer::Create(std::string* why) {
  if (access((std::string(kServerBinaries) + "/initdb").c_str(), X_OK) != 0) {
    *why = std::string("no PostgreSQL server binaries in ") + kServerBinaries;
    return false;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "kivp-pg-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    *why = "cannot make the server's directory";
    return false;
  }
  directory_ = name.data();
  // The destructor compares this with its own pid to tell the creating process from a forked copy.
  creator_ = getpid();
  if (AsRoot()) {
    struct passwd* user = getpwnam(kServerUser);
    if (user == nullptr || chown(directory_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      *why = std::string("cannot hand the server's directory to the user ") + kServerUser;
      return false;
    }
  }
  // Recorded first, so that the cleanup fixture stops the server whatever happens next.
  if (const char* registry = std::getenv("KIVP_TEST_PG_REGISTRY")) {
    std::error_code ignored;
    std::filesystem::create_directories(registry, ignored);
    // The entry is named after the directory's last component and holds its full path. The
    // destructor removes it after the directory.
    registered_ =
        std::string(registry) + "/" + std::filesystem::path(directory_).filename().string();
    std::ofstream(registered_) << directory_ << "\n";
  }
  if (!RunServerProgram("initdb", {"-D", directory_ + "/data", "-U", "kivp", "--auth=trust", "-E",
                                   "UTF8", "--no-sync", "--no-instructions"})) {
    *why = "initdb failed; see " + directory_ + "/commands.log";
    return false;
  }
  // The password user's line comes first: every other login is trusted.
  {
    // The server uses the first line that matches a login, so the new line must precede the
    // general ones. The old text is read completely before the file is truncated, and all this
    // happens before Start, when the server loads it.
    const std::string hba = directory_ + "/data/pg_hba.conf";
    std::ifstream in(hba);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(hba, std::ios::trunc) << "local all " << kPasswordUser << " scram-sha-256\n"
                                        << rest;
  }
  if (!Start()) {
    *why = "the server did not start; see " + directory_ + "/server.log";
    return false;
  }
  return true;
}

bool PrivateServer::Start() {
  // Only a Unix socket in the server's own directory: no TCP, no other host.
  std::string options = "-c listen_addresses='' -k " + directory_ +
                        " -c fsync=off -c synchronous_commit=off -c max_connections=200";
  // With -w, pg_ctl returns once the server accepts connections or 60 seconds have passed. The
  // data directory is reused, so a call after Stop brings the same databases back.
  running_ =
      RunServerProgram("pg_ctl", {"-D", directory_ + "/data", "-l", directory_ + "/server.log",
                                  "-w", "-t", "60", "-o", options, "start"});
  return running_;
}

// Immediate mode cuts sessions off without a clean shutdown, so open transactions are lost and the
// next Start goes through crash recovery. If stopping fails, running_ stays true and the
// destructor tries again.
bool PrivateServer::Stop() {
  bool stopped = RunServerProgram(
      "pg_ctl", {"-D", directory_ + "/data", "-m", "immediate", "-w", "-t", "60", "stop"});
  if (stopped) running_ = false;
  return stopped;
}

PrivateServer::~PrivateServer() {
  // A forked child that ends normally leaves its parent's server alone.
  if (getpid() != creator_) return;
  // The pooler runs as a daemon, not as a child of this process, so its pid comes from the file it
  // writes.
  if (poolerRunning_) {
    std::ifstream pidFile(directory_ + "/pooler/pgbouncer.pid");
    pid_t pooler = 0;
    if (pidFile >> pooler && pooler > 0) kill(pooler, SIGINT);
  }
  if (standbyRunning_) {
    RunServerProgram("pg_ctl", {"-D", directory_ + "/standby/data", "-m", "immediate", "-w", "-t",
                                "60", "stop"});
  }
  if (running_) Stop();
  // The overloads taking an error code report failure there instead of throwing, which matters
  // inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
  if (!registered_.empty()) std::filesystem::remove(registered_, ignored);
}

std::string PrivateServer::ConnectionString() const {
  // A host that begins with a slash is taken by libpq as the directory of a Unix socket.
  return "host=" + directory_ + " dbname=postgres user=kivp";
}

std::string PrivateServer::NewDatabase(const std::string& name) {
  if (!RunServerProgram("createdb", {"-h", directory_, "-U", "kivp", name})) return "";
  return "host=" + directory_ + " dbname=" + name + " user=kivp";
}

std::optional<std::string> PrivateServer::Query(const std::string& sql,
                                                const std::string& database) {
  return QueryAt(directory_, sql, database);
}

std::optional<std::string> PrivateServer::QueryStandby(const std::string& sql) {
  return QueryAt(directory_ + "/standby", sql, "postgres");
}

// Returns nullopt when psql fails, but an empty string when the query succeeds without printing
// anything. Several rows stay separated by newlines; only the trailing ones are cut.
std::optional<std::string> PrivateServer::QueryAt(const std::string& host, const std::string& sql,
                                                  const std::string& database) {
  // Each query's output file is its own: queries may run in several processes at once.
  std::string output = directory_ + "/query." + std::to_string(getpid()) + ".out";
  std::error_code ignored;
  // Run appends, so output left by an earlier failed query would otherwise come before this
  // answer. The name differs by pid alone, so threads of one process must take turns.
  std::filesystem::remove(output, ignored);
  if (!RunServerProgram("psql",
                        {"-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-h", host, "-U", "kivp",
                         "-d", database, "-c", sql},
                        output)) {
    return std::nullopt;
  }
  std::ifstream in(output);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::filesystem::remove(output, ignored);
  return text;
}

std::string PrivateServer::Log() const {
  std::ifstream in(directory_ + "/server.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

constexpr const char* kPooler = "/usr/sbin/pgbouncer";

// Waits up to 30 s for path to exist.
bool Appears(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

}  // namespace

// Starts the pooler on the first call and afterwards returns the same setting. A failure returns
// an empty string and writes the reason through why, which must not be null.
std::string PrivateServer::Pooler(std::string* why) {
  const std::string dir = directory_ + "/pooler";
  const std::string setting = "host=" + dir + " port=6432 dbname=postgres user=kivp";
  if (poolerRunning_) return setting;
  if (access(kPooler, X_OK) != 0) {
    *why = std::string("no PgBouncer at ") + kPooler + " (scripts/install-deps.sh installs it)";
    return "";
  }
  if (!MakeOwnDirectory("pooler")) {
    *why = "cannot make the pooler's directory";
    return "";
  }
  // Transaction mode with a single server connection: every client shares it, one
  // transaction at a time. Only the Unix socket: no TCP.
  std::ofstream(dir + "/pgbouncer.ini")
      << "[databases]\n* = host=" << directory_ << " port=5432\n"
      << "[pgbouncer]\nunix_socket_dir = " << dir << "\nlisten_port = 6432\n"
      << "auth_type = trust\nauth_file = " << dir << "/users.txt\n"
      << "pool_mode = transaction\ndefault_pool_size = 1\nmax_client_conn = 100\n"
      << "logfile = " << dir << "/pgbouncer.log\npidfile = " << dir << "/pgbouncer.pid\n";
  std::ofstream(dir + "/users.txt") << "\"kivp\" \"\"\n";
  // The daemon's launcher may return before the socket exists, hence the wait. The 6432 in the
  // socket's name is the listen_port written above.
  if (!RunAsServerUser(kPooler, {"-d", "-q", dir + "/pgbouncer.ini"}, dir + "/start.log") ||
      !Appears(dir + "/.s.PGSQL.6432")) {
    *why = "PgBouncer did not start; see " + dir + "/pgbouncer.log";
    return "";
  }
  poolerRunning_ = true;
  return setting;
}

std::string PrivateServer::Standby(std::string* why) {
  const std::string dir = directory_ + "/standby";
  // No port is given: primary and standby both use the default one, and their separate socket
  // directories keep them apart.
  const std::string setting = "host=" + dir + " dbname=postgres user=kivp";
  if (standbyRunning_) return setting;
  // The copy is taken from the running primary. -R writes the settings that make it start as a
  // standby following that primary, and "fast" requests an immediate checkpoint instead of a slow,
  // spread-out one.
  if (!MakeOwnDirectory("standby") ||
      !RunServerProgram("pg_basebackup", {"-D", dir + "/data", "-h", directory_, "-U", "kivp", "-R",
                                          "-X", "stream", "-c", "fast", "--no-sync"})) {
    *why = "pg_basebackup failed; see " + directory_ + "/commands.log";
    return "";
  }
  // A hot standby needs at least the primary's max_connections.
  std::string options =
      "-c listen_addresses='' -k " + dir + " -c fsync=off -c hot_standby=on -c max_connections=200";
  standbyRunning_ = RunServerProgram("pg_ctl", {"-D", dir + "/data", "-l", dir + "/server.log",
                                                "-w", "-t", "60", "-o", options, "start"});
  if (!standbyRunning_) {
    *why = "the standby did not start; see " + dir + "/server.log";
    return "";
  }
  return setting;
}
