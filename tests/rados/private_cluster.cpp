/*
 * Runs a private Ceph cluster through a shell script and learns where it lives from the first line
 * of a record file. Shared adopts the cluster a record already names, or else falls back on
 * StartOwn, whose Start creates a record and hands it to the script. Settings and process lookups
 * then build on directory_. Only a cluster started here is marked owned_, and the destructor
 * passes the script that same record to stop it.
 */
#include "private_cluster.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace {

// Runs the cluster script with command and record; true when it exits with 0.
bool RunScript(const std::string& command, const std::string& record, const std::string& log) {
  std::vector<std::string> argv = {"/bin/bash", KIVP_TEST_RADOS_SCRIPT, command, record};
  // These pointers refer into argv's strings, so argv must stay unchanged until the spawn; the
  // array ends with a null pointer.
  std::vector<char*> pointers;
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output is appended, so what stop prints follows what start printed. The file must be opened as
  // stdout before stderr is duplicated from it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int started = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return false;
  }
  // A script ended by a signal has no exit status and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives "" for a missing or empty file, which callers take as no cluster named.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The static is destroyed when the process exits normally, and that stops a cluster it owns.
std::unique_ptr<PrivateCluster>& SharedCluster() {
  static std::unique_ptr<PrivateCluster> cluster;
  return cluster;
}

}  // namespace

PrivateCluster* PrivateCluster::Shared(std::string* why) {
  // One attempt per process: after a failure, later calls return null with the remembered reason
  // instead of starting again.
  static bool tried = false;
  static std::string failure;
  if (!tried) {
    tried = true;
    const char* setting = std::getenv("KIVP_TEST_RADOS_RECORD");
    std::string record = setting != nullptr ? setting : KIVP_TEST_RADOS_RECORD_FILE;
    std::string directory = FirstLine(record);
    if (!directory.empty() && directory[0] == '!') {
      // A record "!no daemons" gives the reason "no daemons", and no cluster of its own is tried.
      failure = directory.substr(1);
    } else if (!directory.empty() && std::filesystem::exists(directory + "/ceph.conf")) {
      // owned_ stays false here, so the adopted cluster keeps running for other processes.
      std::unique_ptr<PrivateCluster> cluster(new PrivateCluster());
      cluster->record_ = record;
      cluster->directory_ = directory;
      SharedCluster() = std::move(cluster);
    } else {
      SharedCluster() = StartOwn(&failure);
    }
  }
  if (why != nullptr) *why = failure;
  return SharedCluster().get();
}

std::unique_ptr<PrivateCluster> PrivateCluster::StartOwn(std::string* why) {
  std::unique_ptr<PrivateCluster> cluster(new PrivateCluster());
  if (!cluster->Start(why)) return nullptr;
  return cluster;
}

bool PrivateCluster::Start(std::string* why) {
  if (access("/usr/bin/ceph-osd", X_OK) != 0 || access("/usr/bin/ceph-mon", X_OK) != 0) {
    *why =
        "no Ceph daemons (/usr/bin/ceph-mon, ceph-osd): scripts/install-rados-deps.sh "
        "installs them";
    return false;
  }
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kivp-rados-record-XXXXXX").string();
  // mkstemp overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    *why = "cannot make the cluster's record file";
    return false;
  }
  close(descriptor);
  record_ = name.data();
  owned_ = true;
  creator_ = getpid();
  std::string log = record_ + ".log";
  if (!RunScript("start", record_, log)) {
    *why = "the cluster did not start; see " + log;
    owned_ = false;  // the script stopped what it started; its log stays
    return false;
  }
  directory_ = FirstLine(record_);
  return true;
}

PrivateCluster::~PrivateCluster() {
  // A forked child that ends normally leaves its parent's cluster alone.
  if (!owned_ || getpid() != creator_) return;
  RunScript("stop", record_, record_ + ".log");
  std::error_code ignored;
  std::filesystem::remove(record_ + ".log", ignored);
  std::filesystem::remove(record_, ignored);
}

std::string PrivateCluster::Setting(const std::string& nameSpace, const std::string& more) const {
  std::string setting = "pool=kivp conf=" + directory_ + "/ceph.conf";
  if (!nameSpace.empty()) setting += " namespace=" + nameSpace;
  if (!more.empty()) setting += " " + more;
  return setting;
}

pid_t PrivateCluster::OsdPid() const {
  // The pid file may still name the process that made the OSD's store, for a moment after
  // the cluster started: only the running OSD of this cluster counts.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string pid = FirstLine(directory_ + "/run/osd.0.pid");
    if (!pid.empty()) {
      // A process that has gone yields an empty command line, which fails the checks and leads to
      // another attempt, for about 10 seconds in all.
      std::ifstream in("/proc/" + pid + "/cmdline");
      std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (command.find("ceph-osd") != std::string::npos &&
          command.find(directory_) != std::string::npos &&
          command.find("--mkfs") == std::string::npos) {
        return static_cast<pid_t>(std::stol(pid));
      }
    }
    usleep(100000);
  }
  return -1;
}

bool PrivateCluster::AllThreadsStopped(pid_t pid) {
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself hold ')', so the last one is sought: in
    // "12 (a) b) T 1" the state T is two characters after it.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() ||
        (stat[close + 2] != 't' && stat[close + 2] != 'T')) {
      return false;
    }
  }
  // An unreadable task directory makes the loop run zero times, which must not pass as all
  // stopped.
  return !error;
}
