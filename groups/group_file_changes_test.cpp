// What a store writes, in either format: only the records that changed since they were
// read or written, appended behind the file; and a file whose dead bytes pass the
// KIVP_COMPACT fraction is rewritten instead, so that storing one object after the other
// keeps the file within a few times its live size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "group_format_fixture.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"

namespace {

std::string CustomerName(int32_t i, int32_t version) {
  return "customer " + std::to_string(i) + " of the shop, version " + std::to_string(version);
}

// The bytes of a file that its header, its TOC and the records that TOC lists as live do
// not cover, read with the format's independent reader.
int64_t DeadBytes(const GroupFileFormat& format, const std::string& bytes) {
  std::optional<GroupFileContents> file = format.Parse(bytes);
  EXPECT_TRUE(file.has_value());
  if (!file) return -1;
  const GroupFileLayout& layout = format.layout();
  int64_t live = layout.headerLength + layout.tocHeadLength +
                 layout.entryLength * static_cast<int64_t>(file->entries.size());
  for (const GroupFileEntry& entry : file->entries) {
    if (!entry.deleted()) live += entry.len;
  }
  return static_cast<int64_t>(bytes.size()) - live;
}

ino_t InodeOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_ino;
}

class ChangedRecordsTest : public GroupFormatTest {
 protected:
  void Store(KIVPPersistentObject* object) {
    kivpPersistentStorageMgr->kivpStoreObject(ev_, object);
    ASSERT_TRUE(NothingRaised(ev_));
  }
  GroupFileContents Parsed(const std::string& bytes) {
    std::string error;
    std::optional<GroupFileContents> file = format().Parse(bytes, &error);
    EXPECT_TRUE(file.has_value()) << error;
    return file.value_or(GroupFileContents{});
  }
  // The entry of each live object, by offset.
  std::map<int64_t, GroupFileEntry> EntriesOf(const std::string& bytes) {
    std::map<int64_t, GroupFileEntry> entries;
    for (const GroupFileEntry& entry : Parsed(bytes).entries) {
      if (!entry.deleted()) entries[entry.num] = entry;
    }
    return entries;
  }
  // Objects 0 to count - 1 of group g, stored together once.
  std::vector<TestRecord*> StoredCustomers(int32_t count) {
    std::vector<TestRecord*> customers;
    for (int32_t i = 0; i < count; ++i) {
      customers.push_back(Make("g", i, i, CustomerName(i, 0), i * 0.25));
    }
    Store(customers[0]);
    return customers;
  }

  ScopedEnvironmentVariable compact_{"KIVP_COMPACT", nullptr};
};

TEST_P(ChangedRecordsTest, AStoreAppendsOnlyTheRecordsThatChanged) {
  std::vector<TestRecord*> things = StoredCustomers(3);
  std::string first = Bytes("g");

  // Nothing changed, also not for an object marked dirty: the file is not touched, and the
  // marked object counts as written.
  things[2]->kivpSetDirty(ev_);
  Store(things[0]);
  EXPECT_EQ(Bytes("g"), first);
  EXPECT_FALSE(things[2]->kivpCheckState(ev_, KIVP_STATE_DIRTY));

  things[1]->text = "moved away";
  Store(things[0]);
  std::string second = Bytes("g");
  std::map<int64_t, GroupFileEntry> before = EntriesOf(first);
  std::map<int64_t, GroupFileEntry> after = EntriesOf(second);
  ASSERT_EQ(after.size(), 3u);
  for (int64_t kept : {0, 2}) {
    EXPECT_EQ(after[kept].start, before[kept].start) << kept;
    EXPECT_EQ(after[kept].len, before[kept].len) << kept;
  }
  // The changed record and a new TOC, nothing else, behind the old end of the file.
  const GroupFileLayout& layout = format().layout();
  EXPECT_EQ(after[1].start, static_cast<int64_t>(first.size()));
  EXPECT_EQ(static_cast<int64_t>(second.size()), static_cast<int64_t>(first.size()) + after[1].len +
                                                     layout.tocHeadLength + 3 * layout.entryLength);
  EXPECT_EQ(second.substr(0, first.size() - 3 * layout.entryLength - layout.tocHeadLength)
                .substr(layout.rewrittenHeaderLength),
            first.substr(0, first.size() - 3 * layout.entryLength - layout.tocHeadLength)
                .substr(layout.rewrittenHeaderLength));
  std::optional<ParsedTestRecord> record = format().ParseThing(second, after[1]);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->text, "moved away");
}

// An object read from the file and not changed is not written back; one changed after
// the read is, alone.
TEST_P(ChangedRecordsTest, ARestoredObjectIsWrittenOnlyWhenChanged) {
  StoredCustomers(4);
  std::string stored = Bytes("g");
  Forget("g");
  auto* read = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("g", 2).c_str()));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(read, nullptr);
  Store(read);
  EXPECT_EQ(Bytes("g"), stored);

  read->number = 77;
  Store(read);
  std::map<int64_t, GroupFileEntry> before = EntriesOf(stored);
  std::map<int64_t, GroupFileEntry> after = EntriesOf(Bytes("g"));
  for (int64_t offset : {0, 1, 3}) EXPECT_EQ(after[offset].start, before[offset].start);
  EXPECT_EQ(after[2].start, static_cast<int64_t>(stored.size()));
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 0}, {1, 1}, {2, 77}, {3, 3}}));
}

// The natural loop of an application: 200 customers in one group, each changed and stored
// on its own. The file stays within 3 times its size after the one store of all 200, and
// a rewrite comes at most every other store.
TEST_P(ChangedRecordsTest, StoringEachOfTwoHundredObjectsKeepsTheFileWithinThreeTimesItsSize) {
  constexpr int32_t kCustomers = 200;
  std::vector<TestRecord*> customers = StoredCustomers(kCustomers);
  const int64_t firstSize = static_cast<int64_t>(Bytes("g").size());
  int64_t largest = firstSize;
  int rewrites = 0;
  ino_t inode = InodeOf(GroupName("g"));
  for (int32_t i = 0; i < kCustomers; ++i) {
    customers[i]->number = 1000 + i;
    customers[i]->text = CustomerName(i, 1);
    Store(customers[i]);
    largest = std::max(largest, static_cast<int64_t>(Bytes("g").size()));
    if (InodeOf(GroupName("g")) != inode) ++rewrites;
    inode = InodeOf(GroupName("g"));
  }
  EXPECT_LE(largest, 3 * firstSize);
  EXPECT_GE(rewrites, 1);
  EXPECT_LE(rewrites, kCustomers / 2);
  std::map<int64_t, int64_t> expected;
  for (int32_t i = 0; i < kCustomers; ++i) expected[i] = 1000 + i;
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")), expected);
}

struct Threshold {
  const char* name;
  const char* setting;  // KIVP_COMPACT
  double fraction;      // what it means; 0: never
};

void PrintTo(const Threshold& threshold, std::ostream* os) { *os << threshold.name; }

class CompactionThresholdTest : public GroupFormatCaseTest<Threshold> {};

// A store rewrites the file exactly when the dead bytes it finds are more than the
// fraction of the file; the rewrite leaves no dead byte.
TEST_P(CompactionThresholdTest, AStoreRewritesExactlyWhenTheDeadBytesPassTheFraction) {
  ScopedEnvironmentVariable compact("KIVP_COMPACT", testCase().setting);
  constexpr int32_t kObjects = 40;
  std::vector<TestRecord*> things;
  for (int32_t i = 0; i < kObjects; ++i) things.push_back(Make("g", i, i, CustomerName(i, 0)));
  kivpPersistentStorageMgr->kivpStoreObject(ev_, things[0]);
  ASSERT_TRUE(NothingRaised(ev_));
  int rewrites = 0;
  for (int32_t store = 0; store < 3 * kObjects; ++store) {
    SCOPED_TRACE("store " + std::to_string(store));
    std::string before = Bytes("g");
    int64_t dead = DeadBytes(format(), before);
    bool due = testCase().fraction > 0 &&
               static_cast<double>(dead) > testCase().fraction * static_cast<double>(before.size());
    ino_t inode = InodeOf(GroupName("g"));
    TestRecord* changed = things[store % kObjects];
    changed->number = store;
    kivpPersistentStorageMgr->kivpStoreObject(ev_, changed);
    ASSERT_TRUE(NothingRaised(ev_));
    bool rewritten = InodeOf(GroupName("g")) != inode;
    ASSERT_EQ(rewritten, due) << dead << " dead bytes of " << before.size();
    if (rewritten) {
      ++rewrites;
      EXPECT_EQ(DeadBytes(format(), Bytes("g")), 0);
    }
  }
  if (testCase().fraction > 0) {
    EXPECT_GT(rewrites, 0);
  } else {
    EXPECT_EQ(rewrites, 0);
  }
}

const Threshold kThresholds[] = {
    {"DefaultHalf", nullptr, 0.5},
    {"Quarter", "0.25", 0.25},
    {"NinetyPercent", "0.9", 0.9},
    {"Off", "0", 0},
};

INSTANTIATE_TEST_SUITE_P(Formats, ChangedRecordsTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);
INSTANTIATE_TEST_SUITE_P(Thresholds, CompactionThresholdTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::ValuesIn(kThresholds)),
                         FormatAndCaseName<Threshold>);

}  // namespace
