// Fixtures for tests of the RADOS group manager against the private cluster: a test runs
// only in builds that have the manager, and is skipped, saying why, when no cluster is up.
// KIVP_RADOS names the cluster's pool and a namespace of the test's own, so that tests
// running at the same time never see each other's groups.
#ifndef KIVP_TESTS_RADOS_RADOS_FIXTURE_H
#define KIVP_TESTS_RADOS_RADOS_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "group_file_fixture.h"
#include "private_cluster.h"
#include "scoped_environment_variable.h"

inline constexpr char kRadosManager[] = "KIVPRados";

// Whether the program was built with the RADOS group manager.
bool RadosManagerBuilt();

// The test's namespace: its suite, name and process.
std::string TestNamespace();

// KIVP_RADOS naming the shared cluster's pool and the test's namespace (with further
// words, such as "timeout=3"), for a scope. Check cluster() first.
class RadosSetting {
 public:
  explicit RadosSetting(const std::string& more = "");
  PrivateCluster* cluster() const { return cluster_; }
  const std::string& failure() const { return failure_; }
  const std::string& text() const { return text_; }

 private:
  std::string failure_;
  PrivateCluster* cluster_;
  std::string text_;
  std::optional<ScopedEnvironmentVariable> setting_;
};

// Skips the test in a build without the manager, or when no cluster is up.
#define KIVP_REQUIRE_RADOS(setting)                                          \
  do {                                                                       \
    if (!RadosManagerBuilt()) GTEST_SKIP() << "built without KIVPRados";     \
    if ((setting).cluster() == nullptr) GTEST_SKIP() << (setting).failure(); \
  } while (0)

// Whether this process used the cluster already, so that a child forked now could not.
bool RadosUsedInThisProcess();

// Skips a test that forks children using the pool when this process used it before (an
// earlier test of the same process): ctest runs every test in a process of its own.
#define KIVP_SKIP_IF_RADOS_USED(manager)                                                 \
  do {                                                                                   \
    if ((manager) == kRadosManager && RadosUsedInThisProcess()) {                        \
      GTEST_SKIP() << "forks after this process used the cluster, which a RADOS client " \
                      "does not survive: run the test alone (ctest does)";               \
    }                                                                                    \
  } while (0)

// A test of the pool alone: GroupFileTest with KIVPRados.
class RadosTest : public GroupFileTest {
 protected:
  RadosTest() : GroupFileTest(kRadosManager) {}
  void SetUp() override;

  std::optional<RadosSetting> rados_;
};

#endif
