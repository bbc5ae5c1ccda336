// A private Ceph cluster for the tests of the RADOS group manager (private_cluster.sh):
// one monitor and one OSD on 127.0.0.1 with a pool "kivp". The cluster a test run shares
// is started once by the ctest fixture, which names it in the build's record file (its
// directory, or "!" and why it could not start; KIVP_TEST_RADOS_RECORD names another
// record file); a test process run when no record names a cluster starts one for itself
// and stops it when it ends. A test that stops the OSD starts a cluster of its own.
#ifndef KIVP_TESTS_RADOS_PRIVATE_CLUSTER_H
#define KIVP_TESTS_RADOS_PRIVATE_CLUSTER_H

#include <sys/types.h>

#include <memory>
#include <string>

class PrivateCluster {
 public:
  // The cluster the test run shares; null (with the reason in *why) when there is none
  // and none can be started.
  static PrivateCluster* Shared(std::string* why);
  // A cluster of the caller's own, stopped when the object ends; null with the reason.
  static std::unique_ptr<PrivateCluster> StartOwn(std::string* why);

  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;
  ~PrivateCluster();

  // The setting KIVP_RADOS for the pool, in the given namespace, with optional further
  // words ("timeout=3 lease=2").
  std::string Setting(const std::string& nameSpace, const std::string& more = "") const;
  const std::string& directory() const { return directory_; }
  // The OSD's process, for tests that stop it; -1 when unknown.
  pid_t OsdPid() const;
  // Whether every thread of process pid is stopped (by SIGSTOP).
  static bool AllThreadsStopped(pid_t pid);

 private:
  PrivateCluster() = default;
  bool Start(std::string* why);

  std::string record_;     // the record file naming the directory
  std::string directory_;  // holds ceph.conf
  bool owned_ = false;     // started by this object, stopped when it ends
  pid_t creator_ = 0;
};

#endif
