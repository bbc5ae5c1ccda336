// A process killed in the middle of a store leaves the group file, in either format, as
// one complete version: the one before the store that was cut short or the one after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "group_format_fixture.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

constexpr int32_t kObjects = 120;

// What object i holds in version v: the text's length varies with v, so records move.
std::string TextOf(int64_t version, int64_t i) {
  return "v" + std::to_string(version) + "-" + std::to_string(i) +
         std::string(static_cast<size_t>((version * 7 + i) % 40), '.');
}
double RealOf(int64_t version, int64_t i) { return static_cast<double>(version) + i / 1024.0; }

// Checks a group file with the format's independent reader: the format's own header,
// every object listed once, live, its record sound, and all of them of one version. Empty
// when it is; the fault otherwise.
std::string CheckOneVersion(const GroupFileFormat& format, const std::string& bytes,
                            int64_t* version) {
  std::string error;
  std::optional<GroupFileContents> file = format.Parse(bytes, &error);
  if (!file) return "does not parse: " + error;
  if (file->managerClass != format.managerClass()) return "names " + file->managerClass;
  if (file->headerPadding != format.cleanPadding()) return "header padding not clean";
  if (file->entries.size() != kObjects) return "lists " + std::to_string(file->entries.size());
  std::set<int64_t> seen;
  *version = -1;
  for (const GroupFileEntry& entry : file->entries) {
    std::optional<ParsedTestRecord> record = format.ParseThing(bytes, entry);
    if (entry.deleted() || !record) return "entry " + std::to_string(entry.num) + " unsound";
    if (!seen.insert(entry.num).second) return "offset listed twice";
    if (*version == -1) *version = record->number;
    if (record->number != *version || record->text != TextOf(*version, entry.num) ||
        record->real != RealOf(*version, entry.num)) {
      return "offset " + std::to_string(entry.num) + " holds another version";
    }
  }
  if (*seen.begin() != 0 || *seen.rbegin() != kObjects - 1) return "wrong offsets";
  return "";
}

class GroupFileKillTest : public GroupFormatTest {};

TEST_P(GroupFileKillTest, KilledStoreLeavesOneCompleteVersion) {
  int64_t lastVersion = 0;
  for (int kill = 0; kill < 16; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    {
      // The child stores versions lastVersion + 1, + 2, ... until it is killed; odd
      // versions rewrite the whole file, even ones append.
      ChildProcess child([&](const ProcessChannel& channel) {
        Environment ev;
        std::vector<TestRecord*> things;
        for (int32_t i = 0; i < kObjects; ++i) {
          things.push_back(NewTestRecord(&ev, IdString("g", i)));
          if (things.back() == nullptr) return 10;
        }
        for (int64_t version = lastVersion + 1;; ++version) {
          for (int32_t i = 0; i < kObjects; ++i) {
            things[i]->number = static_cast<int32_t>(version);
            things[i]->text = TextOf(version, i);
            things[i]->real = RealOf(version, i);
            if (version % 2 == 1) things[i]->kivpSetDirty(&ev);
          }
          kivpPersistentStorageMgr->kivpStoreObject(&ev, things[0]);
          if (kivEnvHasException(&ev)) return 11;
          if (version == lastVersion + 1) channel.Send('s');
        }
      });
      ASSERT_TRUE(child.started());
      ASSERT_EQ(child.channel().Receive(seconds(60)), 's');
      std::this_thread::sleep_for(microseconds(300 + 1700 * (kill % 8)));
    }  // killed here
    int64_t version = 0;
    std::string fault = CheckOneVersion(format(), Bytes("g"), &version);
    ASSERT_EQ(fault, "");
    EXPECT_GT(version, lastVersion);
    lastVersion = version;

    // The library reads the same version back.
    TestRecord* restored = dynamic_cast<TestRecord*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("g", 7).c_str()));
    ASSERT_TRUE(NothingRaised(ev_));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->number, version);
    EXPECT_EQ(restored->text, TextOf(version, 7));
    Forget("g");
    // Only replacement files of cut rewrites may lie beside the group file.
    for (const std::string& name : DirectoryNames()) {
      EXPECT_TRUE(name == "g" || name.rfind("g.kivp-tmp.", 0) == 0) << name;
    }
  }
}

// The child stores one changed object after the other, so that its stores append single
// records behind kept entries and, whenever the dead bytes pass half the file, rewrite it.
// After store s, object i holds the last s' <= s with s' = i (mod kObjects), or -1.
TEST_P(GroupFileKillTest, KilledStoreOfOneChangedObjectLeavesTheFileBeforeOrAfterIt) {
  ScopedEnvironmentVariable compact("KIVP_COMPACT", nullptr);
  {
    std::vector<TestRecord*> things;
    for (int32_t i = 0; i < kObjects; ++i) things.push_back(Make("g", i, -1, TextOf(0, i)));
    kivpPersistentStorageMgr->kivpStoreObject(ev_, things[0]);
    ASSERT_TRUE(NothingRaised(ev_));
    Forget("g");
  }
  int64_t lastStore = 0;
  for (int kill = 0; kill < 12; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    {
      ChildProcess child([&](const ProcessChannel& channel) {
        Environment ev;
        std::vector<TestRecord*> things;
        for (int32_t i = 0; i < kObjects; ++i) {
          things.push_back(
              dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
                  &ev, IdString("g", i).c_str())));
          if (kivEnvHasException(&ev) || things.back() == nullptr) return 10;
        }
        for (int64_t store = lastStore + 1;; ++store) {
          TestRecord* changed = things[store % kObjects];
          changed->number = static_cast<int32_t>(store);
          changed->text = TextOf(store, store % kObjects);
          kivpPersistentStorageMgr->kivpStoreObject(&ev, changed);
          if (kivEnvHasException(&ev)) return 11;
          if (store == lastStore + 1) channel.Send('s');
        }
      });
      ASSERT_TRUE(child.started());
      ASSERT_EQ(child.channel().Receive(seconds(60)), 's');
      std::this_thread::sleep_for(microseconds(500 + 2500 * (kill % 6)));
    }  // killed here
    std::string bytes = Bytes("g");
    std::optional<GroupFileContents> file = format().Parse(bytes);
    ASSERT_TRUE(file.has_value());
    std::map<int64_t, int64_t> numbers = format().NumbersByOffset(bytes);
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kObjects));
    int64_t store = -1;
    for (const auto& [offset, number] : numbers) store = std::max(store, number);
    ASSERT_GT(store, lastStore);
    for (const auto& [offset, number] : numbers) {
      int64_t expected = store - ((store - offset) % kObjects + kObjects) % kObjects;
      EXPECT_EQ(number, expected <= 0 ? -1 : expected) << "offset " << offset;
    }
    lastStore = store;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFileKillTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
