// The store variables: a bound one wins over the environment while a binder lives, the
// first directory stays bound, and expansions on other threads meet only whole bindings.
#include "framework/store_variables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kiv/memory.h"
#include "kivp/system_services.h"
#include "scoped_environment_variable.h"

namespace {

// The expansion of name, or "" with a nonzero result.
std::string Expand(const std::string& name) {
  int16_t result = 0;
  char* expanded = kivpExpandPidString(name.c_str(), &result);
  std::string text = expanded != nullptr && result == 0 ? expanded : "";
  kivMemFree(expanded);
  return text;
}

TEST(StoreVariablesTest, BoundVariableWinsOverTheEnvironmentUntilItsLastBinderLeaves) {
  const std::string name = "KIVPSTORE_TEST_BOUND";
  ScopedEnvironmentVariable environment{name.c_str(), "/from/environment"};
  EXPECT_EQ(kivpBindStoreVariable(name, "/first"), "/first");
  // A second binder of another directory gets the first one's.
  EXPECT_EQ(kivpBindStoreVariable(name, "/second"), "/first");
  EXPECT_EQ(Expand("\"" + name + "\"\\p0000001"), "/first\\p0000001");
  kivpUnbindStoreVariable(name);
  EXPECT_EQ(Expand("\"" + name + "\"\\p0000001"), "/first\\p0000001");
  kivpUnbindStoreVariable(name);
  EXPECT_EQ(Expand("\"" + name + "\"\\p0000001"), "/from/environment\\p0000001");
  std::string directory;
  EXPECT_FALSE(kivpStoreVariableValue(name, &directory));
}

TEST(StoreVariablesTest, ConcurrentBindingAndExpansionSeeWholeValues) {
  const std::string name = "KIVPSTORE_TEST_THREADS";
  ScopedEnvironmentVariable unset{name.c_str(), nullptr};
  const std::string group = "\"" + name + "\"\\p0000002";
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread binder([&] {
    for (int i = 0; i < 2000; ++i) {
      kivpBindStoreVariable(name, "/a/rather/long/store/directory");
      kivpUnbindStoreVariable(name);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        std::string expanded = Expand(group);
        if (!expanded.empty() && expanded != "/a/rather/long/store/directory\\p0000002") ++torn;
      }
    });
  }
  binder.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
