// With KIVP_CONFINE, a link swapped in by someone else while the library works never leads
// a restore, a store or the id file outside the allowed directory: a thread exchanges real
// names with links to an outside directory as fast as it can, and confined operations run
// meanwhile for a bounded time. Whatever each operation answers, no object restored holds
// the outside content and no outside file is read into memory or changed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "group_file_fixture.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long each test races, and the most operations it runs meanwhile.
constexpr std::chrono::seconds kRaceTime{2};
constexpr int kMostOperations = 3000;

constexpr char kSecret[] = "OUTSIDE-SECRET";

// Exchanges the two names of each pair in one directory again and again (so that both
// names always exist), on a thread of its own, until destroyed.
class NameSwapper {
 public:
  NameSwapper(const std::string& directory, std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {
    directory_ = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    works_ = directory_ >= 0 && Exchange() && Exchange();
    if (works_) thread_ = std::thread([this] { Run(); });
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;
  ~NameSwapper() { Stop(); }

  // Whether the file system exchanges names (RENAME_EXCHANGE).
  bool works() const { return works_; }
  // Stops the exchanges and answers how many rounds were made.
  uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (directory_ >= 0) close(directory_);
    directory_ = -1;
    return rounds_;
  }

 private:
  bool Exchange() {
    for (const auto& [a, b] : pairs_) {
      if (renameat2(directory_, a.c_str(), directory_, b.c_str(), RENAME_EXCHANGE) != 0) {
        return false;
      }
    }
    return true;
  }
  void Run() {
    while (!stop_) {
      Exchange();
      ++rounds_;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  int directory_ = -1;
  bool works_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> rounds_{0};
  std::thread thread_;
};

// The names in a directory, with the bytes of each regular file.
std::map<std::string, std::string> Contents(const std::string& directory) {
  std::map<std::string, std::string> contents;
  if (DIR* listing = opendir(directory.c_str())) {
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      struct stat status;
      if (name == "." || name == ".." || lstat((directory + "/" + name).c_str(), &status) != 0) {
        continue;
      }
      contents[name] = S_ISREG(status.st_mode) ? ReadFileBytes(directory + "/" + name) : "";
    }
    closedir(listing);
  }
  return contents;
}

// The test's directory holds "allowed" and "outside". allowed/sub/g and allowed/h are
// group files whose object 0 holds "inside"; outside/g is one whose object 0 holds the
// secret. Beside them, allowed/sub-swap is a link to the outside directory and
// allowed/h-swap one to outside/g: exchanged with sub and h, they make the allowed names
// lead outside. KIVP_CONFINE lists the allowed directory only.
class ConfinementRaceTest : public GroupFileTest {
 protected:
  void SetUp() override {
    GroupFileTest::SetUp();
    for (const char* directory : {"allowed", "allowed/sub", "outside"}) {
      ASSERT_EQ(mkdir(dir_.File(directory).c_str(), 0755), 0);
    }
    for (const auto& [group, text] :
         {std::pair<const char*, const char*>{"allowed/sub/g", "inside"},
          {"allowed/h", "inside"},
          {"outside/g", kSecret}}) {
      kivpPersistentStorageMgr->kivpStoreObject(ev_, Make(group, 0, 1, text));
      ASSERT_TRUE(NothingRaised(ev_));
      Forget(group);
    }
    ASSERT_EQ(symlink("../outside", dir_.File("allowed/sub-swap").c_str()), 0);
    ASSERT_EQ(symlink("../outside/g", dir_.File("allowed/h-swap").c_str()), 0);
    outside_ = Contents(dir_.File("outside"));
  }

  // Runs operation until the race time is over or it ran kMostOperations times, while the
  // swapper exchanges its names; false when the file system cannot exchange names.
  template <typename Operation>
  bool Race(std::vector<std::pair<std::string, std::string>> pairs, Operation&& operation) {
    NameSwapper swapper(dir_.File("allowed"), std::move(pairs));
    if (!swapper.works()) return false;
    Clock::time_point end = Clock::now() + kRaceTime;
    int operations = 0;
    while (operations < kMostOperations && Clock::now() < end) {
      operation();
      ++operations;
    }
    uint64_t rounds = swapper.Stop();
    EXPECT_GT(operations, 0);
    EXPECT_GT(rounds, 0u);
    std::printf("%d operations raced %llu exchanges\n", operations,
                static_cast<unsigned long long>(rounds));
    return true;
  }

  // Counts the outcome of the operation just run in ev_ and clears it.
  void Count() {
    const kivpException* pending = kivpPendingException(ev_);
    ++outcomes_[pending == nullptr ? "done"
                                   : "(" + std::to_string(pending->category) + ", " +
                                         std::to_string(pending->code) + ")"];
    kivEnvClearException(ev_);
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(Contents(dir_.File("outside")), outside_);
    for (const auto& [outcome, count] : outcomes_) {
      std::printf("  %s: %d\n", outcome.c_str(), count);
    }
  }

  ScopedEnvironmentVariable confine_{"KIVP_CONFINE", nullptr};
  std::map<std::string, std::string> outside_;
  std::map<std::string, int> outcomes_;
};

TEST_F(ConfinementRaceTest, ConcurrentLinkSwapsNeverLeadARestoreOutside) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE", dir_.File("allowed").c_str());
  const std::vector<std::string> ids = {IdString("allowed/sub/g", 0), IdString("allowed/h", 0)};
  int secrets = 0;
  bool raced = Race({{"sub", "sub-swap"}, {"h", "h-swap"}}, [&] {
    for (const std::string& id : ids) {
      auto* restored = dynamic_cast<TestRecord*>(
          kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, id.c_str()));
      if (restored != nullptr && !kivEnvHasException(ev_) && restored->text != "inside") {
        ++secrets;
      }
      Count();
      Forget("allowed/sub/g");
      Forget("allowed/h");
    }
  });
  if (!raced) GTEST_SKIP() << "the file system cannot exchange names";
  EXPECT_EQ(secrets, 0);
  EXPECT_GT(outcomes_["done"], 0);
  ExpectOutsideUntouched();
}

TEST_F(ConfinementRaceTest, ConcurrentLinkSwapsNeverLeadAStoreOutside) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE", dir_.File("allowed").c_str());
  std::vector<TestRecord*> held;
  for (const char* group : {"allowed/sub/g", "allowed/h"}) {
    held.push_back(dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString(group, 0).c_str())));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(held.back(), nullptr);
  }
  int round = 0;
  bool raced = Race({{"sub", "sub-swap"}, {"h", "h-swap"}}, [&] {
    ++round;
    for (TestRecord* object : held) {
      object->number = round;
      object->kivpSetDirty(ev_);
      // Every other store rewrites the whole file through a replacement file.
      if (round % 2 == 0) object->kivpMarkForCompaction(ev_);
      kivpPersistentStorageMgr->kivpStoreObject(ev_, object);
      Count();
    }
  });
  if (!raced) GTEST_SKIP() << "the file system cannot exchange names";
  EXPECT_GT(outcomes_["done"], 0);
  ExpectOutsideUntouched();
  // No replacement file is left behind in the allowed directory either.
  for (const char* directory : {"allowed", "allowed/sub", "allowed/sub-swap"}) {
    for (const auto& [name, bytes] : Contents(dir_.File(directory))) {
      EXPECT_EQ(name.find(".kivp-tmp."), std::string::npos) << directory << "/" << name;
    }
  }
}

// The id file is never written through a link, whether KIVP_CONFINE is set or not.
class IdFileRaceTest : public ConfinementRaceTest, public testing::WithParamInterface<bool> {};

TEST_P(IdFileRaceTest, ConcurrentLinkSwapsNeverLeadTheIdFileOutside) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE",
                                    GetParam() ? dir_.File("allowed").c_str() : nullptr);
  ScopedEnvironmentVariable persist("KIVP_PERSIST", dir_.File("allowed").c_str());
  ASSERT_TRUE(WriteFileBytes(dir_.File("outside/victim"), "root:*:20228:0:99999:7:::\n"));
  ASSERT_TRUE(WriteFileBytes(dir_.File("allowed/kivplast.id"), ""));
  ASSERT_EQ(symlink("../outside/victim", dir_.File("allowed/id-swap").c_str()), 0);
  outside_ = Contents(dir_.File("outside"));
  KIVOwned<KIVPIdAssigner> assigner(
      kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
  std::set<std::string> names;
  bool raced = Race({{"kivplast.id", "id-swap"}}, [&] {
    KIVPPersistentId* id = nullptr;
    assigner->kivpGetSystemAssignedId(ev_, &id);
    KIVOwned<KIVPPersistentId> owned(id);
    if (id != nullptr && !kivEnvHasException(ev_)) {
      char buffer[KIVP_ID_BUFFER_SIZE];
      // No name is handed out twice: every counter read came from the id file itself.
      EXPECT_TRUE(names.insert(id->kivpGetIOGroupName(ev_, buffer)).second);
    }
    Count();
  });
  if (!raced) GTEST_SKIP() << "the file system cannot exchange names";
  EXPECT_GT(outcomes_["done"], 0);
  ExpectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(ConfinedOrNot, IdFileRaceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Confined" : "Unconfined");
                         });

}  // namespace
