#include "rados/rados_connection.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "framework/raise.h"
#include "kivp/errors.h"

namespace {

constexpr const char* kSettingName = "KIVP_RADOS";

// Reads a whole decimal number of seconds, at least 1.
bool ReadSeconds(const std::string& text, int32_t* seconds) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int32_t value = std::atoi(text.c_str());
  if (value < 1) return false;
  *seconds = value;
  return true;
}

// One connected cluster handle, shut down at exit and never destroyed.
struct Connection {
  librados::Rados cluster;
};

// The process's connections by (conf, name, timeout), and the process that made them;
// guarded by connectionsMutex. They are shut down when the process exits, before the
// client library's own static data goes, so that its threads end first.
std::mutex connectionsMutex;
std::map<std::string, Connection*>* connections = nullptr;
pid_t connectedIn = 0;

// The connection for setting, made and connected if need be; null with an exception
// pending.
void ShutDownConnections() {
  std::lock_guard<std::mutex> hold(connectionsMutex);
  if (connections == nullptr || connectedIn != getpid()) return;
  for (auto& [key, connection] : *connections) connection->cluster.shutdown();
}

Connection* ConnectionFor(Environment* ev, const KIVPRadosSetting& setting) {
  std::string key =
      setting.conf + '\n' + setting.name + '\n' + std::to_string(setting.timeoutSeconds);
  // Connecting waits for the cluster while the mutex is held, so that one thread connects
  // and the others use what it made.
  std::lock_guard<std::mutex> hold(connectionsMutex);
  // The client library cannot be used again in a process forked after it started: its
  // threads stayed behind in the parent with the state they held.
  if (connectedIn != 0 && connectedIn != getpid()) {
    kivpRaiseSystemError(ev, ENOTSUP,
                         "the RADOS group manager was used before this process was forked: "
                         "fork before the first RADOS operation, or exec in the child");
    return nullptr;
  }
  if (connections == nullptr) connections = new std::map<std::string, Connection*>;
  auto found = connections->find(key);
  if (found != connections->end()) return found->second;
  if (connectedIn == 0) std::atexit(ShutDownConnections);
  connectedIn = getpid();
  auto made = std::make_unique<Connection>();
  librados::Rados& cluster = made->cluster;
  int result = cluster.init2(setting.name.c_str(), "ceph", 0);
  if (result == 0) {
    result = cluster.conf_read_file(setting.conf.empty() ? nullptr : setting.conf.c_str());
  }
  const std::string timeout = std::to_string(setting.timeoutSeconds);
  // A library says nothing on the process's standard error; an unanswered operation ends
  // after the timeout instead of waiting for an OSD that is marked down much later.
  const std::pair<const char*, const char*> options[] = {
      {"log_to_stderr", "false"},
      {"err_to_stderr", "false"},
      {"rados_osd_op_timeout", timeout.c_str()},
      {"rados_mon_op_timeout", timeout.c_str()},
      {"client_mount_timeout", timeout.c_str()},
  };
  for (const auto& [option, value] : options) {
    if (result == 0) result = cluster.conf_set(option, value);
  }
  if (result == 0) result = cluster.connect();
  if (result != 0) {
    kivpRaiseRadosError(
        ev, result, "connecting to the cluster",
        setting.conf.empty() ? std::string("(default configuration)") : setting.conf, setting);
    cluster.shutdown();
    return nullptr;
  }
  return connections->emplace(key, made.release()).first->second;
}

}  // namespace

bool kivpRadosConnected() {
  std::lock_guard<std::mutex> hold(connectionsMutex);
  return connectedIn == getpid();
}

bool kivpParseRadosSetting(const std::string& text, KIVPRadosSetting* setting, std::string* why) {
  KIVPRadosSetting read;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    size_t equals = word.find('=');
    std::string key = word.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
    bool ok = !value.empty();
    if (!ok) {
    } else if (key == "pool") {
      read.pool = value;
    } else if (key == "conf") {
      read.conf = value;
    } else if (key == "name") {
      read.name = value;
    } else if (key == "namespace") {
      read.nameSpace = value;
    } else if (key == "timeout") {
      ok = ReadSeconds(value, &read.timeoutSeconds);
    } else if (key == "lease") {
      ok = ReadSeconds(value, &read.leaseSeconds);
    } else {
      ok = false;
    }
    if (!ok) {
      *why = "'" + word + "' is not a setting of the RADOS group manager";
      return false;
    }
  }
  if (read.pool.empty()) {
    *why = "no pool=NAME";
    return false;
  }
  *setting = read;
  return true;
}

bool kivpReadRadosSetting(Environment* ev, KIVPRadosSetting* setting) {
  const char* text = std::getenv(kSettingName);
  if (text == nullptr || *text == '\0') {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM,
                            "KIVP_RADOS is not set: no RADOS pool to keep the group in");
    return false;
  }
  std::string why;
  if (kivpParseRadosSetting(text, setting, &why)) return true;
  std::string message = "KIVP_RADOS: " + why;
  kivpRaiseFrameworkError(
      ev, why == "no pool=NAME" ? KIVP_ERR_NO_TARGET_MEDIUM : KIVP_ERR_BAD_ID_STRING,
      message.c_str());
  return false;
}

bool KIVPRadosPool::kivpOpen(Environment* ev) {
  if (open_) return true;
  return kivpGuarded(ev, false, [&] {
    if (!kivpReadRadosSetting(ev, &setting_)) return false;
    Connection* connection = ConnectionFor(ev, setting_);
    if (connection == nullptr) return false;
    int result = connection->cluster.ioctx_create(setting_.pool.c_str(), io_);
    if (result != 0) {
      kivpRaiseRadosError(ev, result, "opening the pool", setting_.pool, setting_);
      return false;
    }
    io_.set_namespace(setting_.nameSpace);
    open_ = true;
    return true;
  });
}

const std::string& KIVPRadosPool::kivpProcessTag() {
  // Made afresh in a forked process: the pid is part of it.
  thread_local pid_t madeIn = 0;
  thread_local std::string tag;
  if (madeIn != getpid()) {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) std::strcpy(host, "host");
    madeIn = getpid();
    tag = std::string(host) + "." + std::to_string(madeIn);
  }
  return tag;
}

void kivpRaiseRadosError(Environment* ev, int result, const std::string& what,
                         const std::string& object, const KIVPRadosSetting& setting) {
  int error = result < 0 ? -result : result;
  if (error == 0) error = EIO;
  std::string message = what + " of '" + object + "' in pool '" + setting.pool + "'";
  if (!setting.nameSpace.empty()) message += " (namespace '" + setting.nameSpace + "')";
  if (error == ETIMEDOUT) {
    message += ": the cluster did not answer within " + std::to_string(setting.timeoutSeconds) +
               " s (an OSD or the monitor is down or unreachable); the operation may or may "
               "not have taken effect";
  } else {
    message += std::string(": ") + std::strerror(error);
  }
  kivpRaiseSystemError(ev, error, message.c_str());
}
