#include "rados_fixture.h"

#include <unistd.h>

#include "kiv/class.h"

#ifdef KIVP_WITH_RADOS
#include "rados/rados_connection.h"
#endif

bool RadosUsedInThisProcess() {
#ifdef KIVP_WITH_RADOS
  return kivpRadosConnected();
#else
  return false;
#endif
}

bool RadosManagerBuilt() { return kivLookupClassByName(kRadosManager) != nullptr; }

std::string TestNamespace() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                     : std::string("no-test");
  return name + "." + std::to_string(getpid());
}

RadosSetting::RadosSetting(const std::string& more)
    : cluster_(RadosManagerBuilt() ? PrivateCluster::Shared(&failure_) : nullptr) {
  if (cluster_ == nullptr) return;
  text_ = cluster_->Setting(TestNamespace(), more);
  setting_.emplace("KIVP_RADOS", text_.c_str());
}

void RadosTest::SetUp() {
  GroupFileTest::SetUp();
  rados_.emplace();
  KIVP_REQUIRE_RADOS(*rados_);
}

// The leak checker of the sanitizer build: what the Ceph client library's cryptography
// keeps for the life of the process is not the tests' to free.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\n";
}
