// Internal: the RADOS pool that the setting KIVP_RADOS names, and the process's connection
// to its cluster.
//
// KIVP_RADOS is a list of key=value words separated by blanks, read at every operation:
//   pool=NAME       the pool that holds the groups (required)
//   conf=PATH       the cluster's configuration file (default: the client library's own
//                   search, /etc/ceph/ceph.conf first); the keyring it names authenticates
//   name=ENTITY     the client's entity name (default client.admin)
//   namespace=NS    a namespace of the pool the groups live in (default: none)
//   timeout=SEC     how long an operation waits for the cluster before it fails with
//                   (1, ETIMEDOUT): the client library's OSD and monitor operation
//                   timeouts and the connection's (default 30; at least 1)
//   lease=SEC       how long a writer's lock on a group outlives a writer that died with
//                   it (default 30; at least 1)
// No word holds a secret: keys come from the keyring files the configuration names.
//
// One connection serves every thread of a process for one (conf, name, timeout); it is
// made on first use and kept to the end of the process. The client library does not
// survive a fork: a process forked after its parent made a connection is refused with
// (1, ENOTSUP) and a message saying so (fork first, or exec).
#ifndef KIVP_RADOS_RADOS_CONNECTION_H
#define KIVP_RADOS_RADOS_CONNECTION_H

#include <rados/librados.hpp>

#include <cstdint>
#include <string>

#include "kiv/environment.h"

struct KIVPRadosSetting {
  std::string pool;
  std::string conf;
  std::string name = "client.admin";
  std::string nameSpace;
  int32_t timeoutSeconds = 30;
  int32_t leaseSeconds = 30;
};

// Whether a and b name the same groups: the same pool and namespace of the same cluster.
inline bool kivpSamePool(const KIVPRadosSetting& a, const KIVPRadosSetting& b) {
  return a.pool == b.pool && a.conf == b.conf && a.nameSpace == b.nameSpace;
}

// Whether this process has connected to a cluster (a process forked from it now could not).
bool kivpRadosConnected();

// Reads KIVP_RADOS into *setting. False with KIVP_ERR_NO_TARGET_MEDIUM raised when it is unset or
// names no pool, and with KIVP_ERR_BAD_ID_STRING when a word is not one of the keys above or its
// value is empty or not a number where one is asked for; the message says which word.
bool kivpReadRadosSetting(Environment* ev, KIVPRadosSetting* setting);

// Parses text as KIVP_RADOS is parsed; false (with the failing word in *why) when it does
// not read.
bool kivpParseRadosSetting(const std::string& text, KIVPRadosSetting* setting, std::string* why);

// The pool an operation works in: the setting in force when it was opened and an I/O
// context of its own on the pool (and namespace), which one thread uses at a time.
class KIVPRadosPool {
 public:
  // Reads KIVP_RADOS, connects (or finds the process's connection) and opens the pool.
  // False with an exception pending: those of kivpReadRadosSetting, or the cluster's
  // failure as kivpRaiseRadosError raises it ((1, ENOENT) for a pool that does not exist).
  bool kivpOpen(Environment* ev);
  bool kivpIsOpen() const { return open_; }
  const KIVPRadosSetting& kivpSetting() const { return setting_; }
  librados::IoCtx& kivpIo() { return io_; }
  // Who writes: "<host>.<pid>" of the process, for lock cookies and descriptions.
  static const std::string& kivpProcessTag();

 private:
  KIVPRadosSetting setting_;
  librados::IoCtx io_;
  bool open_ = false;
};

// Raises (1, -result) for a failure of the client library, result being its negative
// error number, with a message that names what failed and where: "<what> of '<object>'
// in pool '<pool>': <the error>". A time-out says how long was waited and that the
// cluster (an OSD or the monitor) did not answer.
void kivpRaiseRadosError(Environment* ev, int result, const std::string& what,
                         const std::string& object, const KIVPRadosSetting& setting);

#endif
