// The group managers' reading, writing, finding, deleting, media stack and copying, the
// same for both formats, and what they make of each format's file by another writer; each
// format's bytes are pinned in its own manager's tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "group_file_cases.h"
#include "kiv/class.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/storage_manager.h"
#include "kivp/text_file_media.h"

namespace {

// Drives the group managers through stores, reads, deletions and copies, then compares the file's
// bytes, as the format's own parser sees them, with the objects in memory. A typical test makes
// objects, stores them with WriteGroup, drops them with Forget and comes back to the file through
// ReadGroup or a ManagedGroup. Inode numbers tell a file changed in place from one that was
// replaced. Exceptions collect in ev_, so a test that provokes one clears it before the next call.
// The last two tests start from prepared bytes instead of a store.
ino_t InodeOf(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A manager of class managerClass, with no medium; destroyed by the caller.
KIVPAscii* NewManager(const char* managerClass) {
  // The class is created first so that the lookup by name below can find KIVPBinary as well.
  KIVPBinaryNewClass(2, 1);
  return kivCreateInstanceOf<KIVPAscii>(kivLookupClassByName(managerClass));
}

class GroupFileManagerTest : public GroupFormatTest {};

TEST_P(GroupFileManagerTest, StoreWithNothingToWriteLeavesTheFileByteForByteUnchanged) {
  WriteGroup(Make("g", 0, 1, "one"));
  Make("g", 1, 2, "two");
  WriteGroup(Make("g", 2, 3, "three"));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  Forget("g");
  // Only unread shells are in memory now: nothing needs writing.
  KIVPPersistentObject* shell = ReadGroup("g", 1, false);
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  ino_t inode = InodeOf(GroupName("g"));
  WriteGroup(shell);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("g"), before);
  // Equal bytes alone would also fit a rewrite with the same content; the unchanged inode rules
  // out a replacement file.
  EXPECT_EQ(InodeOf(GroupName("g")), inode);
}

// One of three records changes while the other two are unread shells, so the store adds the new
// record and a new TOC at the end instead of rewriting the file.
TEST_P(GroupFileManagerTest, AppendingStoreWritesBehindTheEndAndKeepsTheOldToc) {
  Make("g", 0, 10, "zero");
  Make("g", 1, 11, "one");
  WriteGroup(Make("g", 2, 12, "two"));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  std::optional<GroupFileContents> old = format().Parse(before);
  ASSERT_TRUE(old.has_value());
  Forget("g");

  // Reading with true fills this object from its record; 0 and 2 remain shells whose old records
  // the new TOC must go on listing.
  auto* one = dynamic_cast<TestRecord*>(ReadGroup("g", 1, true));
  ASSERT_NE(one, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(one->number, 11);
  one->number = 111;
  // The object handed to the store is written although the test never marks it dirty.
  WriteGroup(one);
  ASSERT_TRUE(NothingRaised(ev_));

  std::string after = Bytes("g");
  // Everything behind what the store rewrites of the header stays, the old TOC included.
  const size_t kept = static_cast<size_t>(format().layout().rewrittenHeaderLength);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.substr(kept, before.size() - kept), before.substr(kept));
  std::optional<GroupFileContents> file = format().Parse(after);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->entries.size(), 3u);
  for (const GroupFileEntry& entry : file->entries) {
    // The group was stored with offsets 0, 1 and 2 without a gap, so an entry's offset is also its
    // index in the old TOC.
    const GroupFileEntry& earlier = old->entries[static_cast<size_t>(entry.num)];
    if (entry.num == 1) {
      // The changed record begins exactly where the old file ended, and the new TOC follows it
      // directly.
      EXPECT_EQ(entry.start, static_cast<int64_t>(before.size()));
      EXPECT_EQ(file->tocOffset, entry.start + entry.len);
      EXPECT_EQ(format().ParseThing(after, entry)->number, 111);
    } else {
      // Unchanged objects are not copied: their entries point at the same bytes as before.
      EXPECT_EQ(entry.start, earlier.start) << entry.num;
      EXPECT_EQ(entry.len, earlier.len) << entry.num;
    }
  }
}

// All three objects are in memory and dirty, so no old record is worth keeping and the store
// builds a new file. Texts of 200 characters shrink to 5, which makes the result shorter than the
// old file.
TEST_P(GroupFileManagerTest, FullRewriteReplacesTheFileWhichMayBecomeShorter) {
  std::vector<TestRecord*> things;
  for (int32_t i = 0; i < 3; ++i) things.push_back(Make("g", i, i, std::string(200, 'a' + i)));
  WriteGroup(things[0]);
  ASSERT_TRUE(NothingRaised(ev_));
  size_t longer = Bytes("g").size();
  ino_t inode = InodeOf(GroupName("g"));
  for (TestRecord* thing : things) {
    thing->text = "short";
    // Each object is marked, since WriteGroup receives only one of them and the others must be
    // written too.
    thing->kivpSetDirty(ev_);
  }
  WriteGroup(things[1]);
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("g");
  EXPECT_LT(bytes.size(), longer);
  // A new inode shows that another file took the name, rather than the old one being cut and
  // overwritten.
  EXPECT_NE(InodeOf(GroupName("g")), inode);
  std::optional<GroupFileContents> file = format().Parse(bytes);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->headerPadding, format().cleanPadding());
  ASSERT_EQ(file->entries.size(), 3u);
  // The first record follows the header at once, so nothing of the old layout is left between
  // them.
  EXPECT_EQ(file->entries[0].start, format().layout().headerLength);
  for (const GroupFileEntry& entry : file->entries) {
    EXPECT_EQ(format().ParseThing(bytes, entry)->text, "short");
  }
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});  // no replacement file left
}

// A deletion overwrites nothing the header points at, so no cut can tear an entry: the
// file as it was stays byte for byte behind the header, a TOC with the entry flagged 32768
// follows it, and the header points there. The record is still in the file.
TEST_P(GroupFileManagerTest, DeletionAppendsATocWithTheEntryFlaggedAndThenSwitchesTheHeader) {
  Make("g", 0, 1);
  WriteGroup(Make("g", 1, 2));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string before = Bytes("g");
  std::optional<GroupFileContents> old = format().Parse(before);
  ASSERT_TRUE(old.has_value());
  Forget("g");
  int64_t newToc = static_cast<int64_t>(before.size());
  {
    ManagedGroup manager(ev_, manager_, GroupName("g"));
    ScopedId id(IdString("g", 1));
    // What the search returns is the position of the TOC entry, not of the record; 0 stands for
    // not found.
    EXPECT_EQ(manager->kivpFindObjectInGroup(ev_, id.get()),
              format().EntryPosition(old->tocOffset, 1));
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(manager->kivpFindObjectInGroup(ev_, id.get()), 0);
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    ScopedId working(IdString("g", 0));
    // Reading at the flagged entry's position in the new TOC gives null without an exception, as a
    // deleted entry is a normal part of a table.
    EXPECT_EQ(manager->kivpReadAnObject(
                  ev_, static_cast<int32_t>(format().EntryPosition(newToc, 1)), working.get()),
              nullptr);
    ASSERT_TRUE(NothingRaised(ev_));
    // The second deletion finds only a flagged entry, which counts as not in the group, so here an
    // exception is due.
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP));
    kivEnvClearException(ev_);
  }
  std::string after = Bytes("g");
  const size_t header = static_cast<size_t>(format().layout().rewrittenHeaderLength);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.substr(header, before.size() - header), before.substr(header));
  std::optional<GroupFileContents> file = format().Parse(after);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->tocOffset, newToc);
  // Deleting the entry with the highest offset does not lower the last assigned offset.
  EXPECT_EQ(file->lastAssigned, old->lastAssigned);
  ASSERT_EQ(file->entries.size(), 2u);
  EXPECT_EQ(file->entries[0].flag, 0);
  EXPECT_EQ(file->entries[1].flag, 32768);
  EXPECT_EQ(file->entries[1].start, old->entries[1].start);
  EXPECT_EQ(format().ParseThing(after, file->entries[1])->number, 2);
  // The new TOC is the old one with the flag field changed, and nothing follows it.
  std::string toc = before.substr(static_cast<size_t>(old->tocOffset));
  // A TOC offset of 0 makes the position relative to the TOC's own start. In the text format the
  // head takes 188 bytes and an entry 53, and the flag follows one field and a blank, so entry 1's
  // flag begins at 188 + 53 + 13 = 254.
  const size_t flag =
      static_cast<size_t>(format().EntryPosition(0, 1) + format().layout().flagField);
  toc.replace(flag, static_cast<size_t>(format().layout().fieldWidth), format().Field(32768));
  // The comparison runs to the end of the file, so stray bytes after the new TOC would fail it
  // too.
  EXPECT_EQ(after.substr(static_cast<size_t>(newToc)), toc);
}

TEST_P(GroupFileManagerTest, LiveOffsetsListTheTableWithoutDeletedEntriesOrShells) {
  Make("g", 0, 1);
  Make("g", 1, 2);
  WriteGroup(Make("g", 2, 3));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  ManagedGroup manager(ev_, manager_, GroupName("g"));
  ScopedId deleted(IdString("g", 1));
  manager->kivpDeleteObjectFromGroup(ev_, deleted.get());
  // The 99 put in beforehand must vanish: the call replaces the vector's contents and does not
  // append to them.
  std::vector<int32_t> offsets{99};
  manager->kivpListLiveOffsets(ev_, &offsets);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 2}));
  ScopedId first(IdString("g", 0));
  // Listing works from the table alone and brings no object into memory, not even for a live
  // entry.
  EXPECT_EQ(kivpNameSpaceMgr->kivpFindPersistentObjectById(ev_, first.get()), nullptr);
}

TEST_P(GroupFileManagerTest, LiveOffsetsOfATableListingAnOffsetTwiceRaise45) {
  // Two records are listed under the same offset, 4, which is also the last assigned one, so the
  // duplicate is the only thing out of order.
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "a", 0),
                                                             format().ThingRecord(2, "b", 0)},
                                                            {4, 4}, 4)));
  ManagedGroup manager(ev_, manager_, GroupName("g"));
  std::vector<int32_t> offsets;
  manager->kivpListLiveOffsets(ev_, &offsets);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
  // Nothing is handed out from a damaged table, not even the first of the two entries.
  EXPECT_TRUE(offsets.empty());
  kivEnvClearException(ev_);
}

// A file by another writer whose entry 9 lies above its last assigned offset, 5: the entry
// is no damage, and every operation sees its object, as a read of the group does (which
// lifts the group's last offset over it). An offset above the last that no entry lists is
// still found nowhere.
TEST_P(GroupFileManagerTest, AnEntryAboveTheLastAssignedOffsetIsFoundRestoredAndDeleted) {
  ASSERT_TRUE(
      WriteFileBytes(GroupName("g"), format().Build({format().ThingRecord(1, "a", 0)}, {9}, 5)));
  {
    ManagedGroup manager(ev_, manager_, GroupName("g"));
    ScopedId nine(IdString("g", 9));
    EXPECT_NE(manager->kivpFindObjectInGroup(ev_, nine.get()), 0);
    ScopedId ten(IdString("g", 10));
    // Offset 10 lies above both the last assigned offset, 5, and the listed entry, 9; not being
    // listed is a plain 0, with no exception.
    EXPECT_EQ(manager->kivpFindObjectInGroup(ev_, ten.get()), 0);
    EXPECT_TRUE(NothingRaised(ev_));
  }
  auto* nine = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("g", 9).c_str()));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->number, 1);
  // The header's 5 has become 9, the highest offset the table lists.
  EXPECT_EQ(nine->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 9);
  ScopedId id(IdString("g", 9));
  EXPECT_TRUE(kivpPersistentStorageMgr->kivpObjectExists(ev_, id.get()));
  kivpPersistentStorageMgr->kivpDeleteObject(ev_, id.get());
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_FALSE(kivpPersistentStorageMgr->kivpObjectExists(ev_, id.get()));
}

// The group's objects are still in memory, so the read has to match the table's entries to them by
// offset instead of making second copies.
TEST_P(GroupFileManagerTest, ReadGroupOfKnownObjectsCreatesNothingAndKeepsTheLastOffset) {
  TestRecord* zero = Make("g", 0, 1);
  TestRecord* one = Make("g", 1, 2);
  WriteGroup(zero);
  ASSERT_TRUE(NothingRaised(ev_));
  KIVPIOGroup* group = zero->kivpGetIOGroup(ev_);
  int32_t last = group->kivpGetLastOffset(ev_);
  // The same pointer comes back, not an equal object.
  EXPECT_EQ(ReadGroup("g", 1, false), one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 2u);
  EXPECT_EQ(group->kivpGetLastOffset(ev_), last);
  // An object that already has its data is not turned back into an unread shell.
  EXPECT_TRUE(one->kivpCheckState(ev_, KIVP_STATE_STABLE));
}

// Offset 2 is left out on purpose: three objects with a last offset of 3 show that the last offset
// is not derived from the count.
TEST_P(GroupFileManagerTest, ReadGroupMakesUnreadShellsAndReadingFillsThem) {
  Make("g", 0, 5, "five", 0.25);
  Make("g", 1, -1, "", -0.0);
  WriteGroup(Make("g", 3, 8, std::string(300, 'e'), -2));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  KIVPPersistentObject* found = ReadGroup("g", 3, false);
  ASSERT_TRUE(NothingRaised(ev_));
  auto* three = dynamic_cast<TestRecord*>(found);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 3u);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  EXPECT_FALSE(three->kivpCheckState(ev_, KIVP_STATE_STABLE | KIVP_STATE_DIRTY));
  // The stored number is 8; 0 shows that the shell holds nothing of its record yet.
  EXPECT_EQ(three->number, 0);
  EXPECT_EQ(three->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 3);
  ReadData(three);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(three->number, 8);
  EXPECT_EQ(three->text, std::string(300, 'e'));
  EXPECT_EQ(three->real, -2);
  EXPECT_TRUE(three->kivpCheckState(ev_, KIVP_STATE_STABLE));
  EXPECT_FALSE(three->kivpCheckState(ev_, KIVP_STATE_UNSTABLE));
  EXPECT_EQ(three->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 3);
  // Reading the group for offset 3 also made the shell for offset 1, so it is found in memory and
  // needs only its data.
  auto* one = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 1)));
  ASSERT_NE(one, nullptr);
  ReadData(one);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(one->number, -1);
  EXPECT_EQ(one->text, "");
  // -0.0 compares equal to 0.0, so only the sign bit shows that it survived the store.
  EXPECT_TRUE(std::signbit(one->real));
}

TEST_P(GroupFileManagerTest, ReadingDataOfAnObjectNeverStoredRaises16) {
  TestRecord* thing = Make("g", 0, 1);
  // The object exists in memory only, so there is no record in any file to fill it from.
  ReadData(thing);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_HAS_NO_RECORD));
}

TEST_P(GroupFileManagerTest, WritingAnEmptyGroupRaises12) {
  TestRecord* thing = Make("g", 0, 1);
  KIVPIOGroup* group = thing->kivpGetIOGroup(ev_);
  ManagedGroup manager(ev_, manager_, GroupName("g"));
  // An object whose group holds nothing: take it out of its group's table but keep the link.
  group->kivpRemoveFromGroup(ev_, 0);
  EXPECT_FALSE(manager->kivpWriteGroup(ev_, thing));
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_EMPTY_GROUP));
  kivEnvClearException(ev_);
  // Puts the object back so that its link and the group's table agree again before the test's
  // objects are taken down.
  group->kivpAddToGroup(ev_, thing, 0);
}

// The position is traced through both levels: 5 bytes into the outer file, 0 on entering the inner
// one, 5 again after leaving it, so the second outer write continues at byte 5 and the file ends
// with 10 bytes.
TEST_P(GroupFileManagerTest, NestedMediaReturnToTheOuterFileAtItsPosition) {
  ASSERT_TRUE(WriteFileBytes(GroupName("a"), ""));  // opening a group creates no file
  ASSERT_TRUE(WriteFileBytes(GroupName("b"), ""));
  ManagedGroup manager(ev_, manager_, GroupName("a"));
  auto* media = dynamic_cast<KIVPFileMediaAbstract*>(manager->kivpGetMediaInterface(ev_));
  ASSERT_NE(media, nullptr);
  media->kivpWriteBytes(ev_, "outer", 5);
  manager->kivpNewMediaInterface(ev_, GroupName("b").c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(manager->kivpGetMediaInterface(ev_), media);  // one media interface for all levels
  EXPECT_EQ(media->kivpGetOffset(ev_), 0);
  media->kivpWriteBytes(ev_, "inner", 5);
  manager->kivpFreeMediaInterface(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(media->kivpGetOffset(ev_), 5);
  media->kivpWriteBytes(ev_, "-more", 5);
  // The outer file is still open here, so its writes are pushed out before the bytes are read; the
  // inner file was closed when its level was left.
  dynamic_cast<KIVPAsciiMediaInterface*>(media)->kivpSync(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Bytes("a"), "outer-more");
  EXPECT_EQ(Bytes("b"), "inner");
}

TEST_P(GroupFileManagerTest, GroupExistsNeedsNoMediumAndExpandsVariables) {
  ScopedEnvironmentVariable directory("KIVP_GROUP_TEST_DIR", dir_.path().c_str());
  KIVPAscii* manager = NewManager(format().managerClass());
  // The quoted part of the name is an environment variable and the backslash separates the path's
  // parts, so this names g in the test directory.
  EXPECT_FALSE(manager->kivpGroupExists(ev_, "\"KIVP_GROUP_TEST_DIR\"\\g"));
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), ""));
  EXPECT_TRUE(manager->kivpGroupExists(ev_, "\"KIVP_GROUP_TEST_DIR\"\\g"));
  // An undefined variable makes the answer false; it raises nothing, as the check below confirms.
  EXPECT_FALSE(manager->kivpGroupExists(ev_, "\"KIVP_GROUP_TEST_UNDEFINED\"\\g"));
  EXPECT_TRUE(NothingRaised(ev_));
  kivDestroyObject(manager);
}

TEST_P(GroupFileManagerTest, CopyGroupPacksTheLiveRecordsIntoTheTarget) {
  Make("g", 0, 1, "first");
  Make("g", 1, 2, "second");
  WriteGroup(Make("g", 2, 3, "third"));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  {
    ManagedGroup manager(ev_, manager_, GroupName("g"));
    ScopedId id(IdString("g", 1));
    // The deleted object's record stays in the source file, which gives the copy something to
    // leave out.
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
  }
  ASSERT_TRUE(NothingRaised(ev_));
  std::optional<GroupFileContents> source = format().Parse(Bytes("g"));
  ASSERT_TRUE(source.has_value());
  {
    ManagedGroup from(ev_, manager_, GroupName("g"));
    ManagedGroup to(ev_, manager_, GroupName("packed"));
    from->kivpCopyGroup(ev_, to.get());
    ASSERT_TRUE(NothingRaised(ev_));
  }
  std::string bytes = Bytes("packed");
  std::optional<GroupFileContents> packed = format().Parse(bytes);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->lastAssigned, source->lastAssigned);
  // The last assigned offset is carried over from the source instead of being worked out from the
  // two records copied.
  EXPECT_EQ(packed->lastAssigned, 2);
  EXPECT_EQ(packed->headerPadding, format().cleanPadding());
  ASSERT_EQ(packed->entries.size(), 2u);
  const int64_t header = format().layout().headerLength;
  EXPECT_EQ(packed->entries[0].start, header);
  // The second live record moves up to where the deleted one would have been: header, first
  // record, third record, TOC, with no gaps.
  EXPECT_EQ(packed->entries[1].start, header + packed->entries[0].len);
  EXPECT_EQ(packed->tocOffset, packed->entries[1].start + packed->entries[1].len);
  EXPECT_EQ(format().ParseThing(bytes, packed->entries[0])->text, "first");
  EXPECT_EQ(format().ParseThing(bytes, packed->entries[1])->text, "third");
  // Packing moves records but does not renumber them: the second entry keeps offset 2, so
  // references to that object stay valid.
  EXPECT_EQ(packed->entries[1].num, 2);
}

TEST_P(GroupFileManagerTest, CopyGroupIntoAManagerOfAnotherFormatIsRefused) {
  WriteGroup(Make("g", 0, 1, "first"));
  ASSERT_TRUE(NothingRaised(ev_));
  {
    ManagedGroup from(ev_, manager_, GroupName("g"));
    ManagedGroup target(ev_, OtherGroupFileFormat(format()).managerClass(), GroupName("other"));
    // Both managers open without trouble, so the refusal below comes from the copy itself.
    ASSERT_TRUE(NothingRaised(ev_));
    from->kivpCopyGroup(ev_, target.get());
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
    kivEnvClearException(ev_);
  }
  // The formats are compared before anything is written, so the target holds no partial copy.
  EXPECT_EQ(Bytes("other"), "");
}

TEST_P(GroupFileManagerTest, CopyGroupWithoutTargetMediumRaises25) {
  // No group was stored under this name either, yet it is the target's missing medium that gets
  // reported.
  ManagedGroup from(ev_, manager_, GroupName("g"));
  KIVPAscii* target = NewManager(format().managerClass());
  from->kivpCopyGroup(ev_, target);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM));
  kivEnvClearException(ev_);
  kivDestroyObject(target);
}

// The format's manager refuses a file of the other format as foreign, and leaves it as it is.
TEST_P(GroupFileManagerTest, FileOfTheOtherFormatIsRefusedWithWrongGroupFile) {
  const char* writer = OtherGroupFileFormat(format()).managerClass();
  // The last argument picks the manager class for the group, so this file is written in the other
  // format.
  Make("g", 0, 1, "kept", 0, writer);
  WriteGroup(Make("g", 1, 2, "kept", 0, writer));
  ASSERT_TRUE(NothingRaised(ev_));
  Forget("g");
  const std::string bytes = Bytes("g");
  // Clearing the exception after each check makes sure that the next call raises its own and does
  // not pass on an old one.
  auto expectForeign = [&] {
    EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
    kivEnvClearException(ev_);
  };
  {
    ManagedGroup manager(ev_, manager_, GroupName("g"));
    ScopedId id(IdString("g", 1));
    EXPECT_FALSE(manager->kivpObjectInGroup(ev_, id.get()));
    expectForeign();
    manager->kivpDeleteObjectFromGroup(ev_, id.get());
    expectForeign();
  }
  EXPECT_EQ(ReadGroup("g", 1, false), nullptr);
  expectForeign();
  // The refusal comes before any shell is made, so no half-read group stays behind in memory.
  EXPECT_TRUE(ObjectsInMemory(GroupName("g")).empty());
  // A store of a new object must look at the existing file too, and is refused rather than
  // replacing the foreign group.
  WriteGroup(Make("g", 2, 3));
  expectForeign();
  Forget("g");
  EXPECT_EQ(Bytes("g"), bytes);
  // The refused store has left no temporary file beside the group.
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"g"});
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFileManagerTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace

// Every live entry's record fills the entry exactly, as the format's own reader sees it;
// the deleted entry makes nothing.
TEST_P(FileByAnotherWriterTest, RestoresWhatItListsAndTakesAStoreAfterTheRead) {
  const std::string& bytes = testCase().bytes;
  std::optional<GroupFileContents> file = format().Parse(bytes);
  ASSERT_TRUE(file.has_value());
  for (const GroupFileEntry& entry : file->entries) {
    // The loop covers every listed entry, so the prepared bytes are shown to be readable before
    // the manager is tried on them.
    EXPECT_TRUE(format().ParseThing(bytes, entry).has_value()) << entry.num;
  }
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), bytes));
  auto* zero = dynamic_cast<TestRecord*>(ReadGroup("g", 0, true));
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->number, 42);
  EXPECT_EQ(zero->text, "hello");
  EXPECT_EQ(zero->real, 2.5);
  EXPECT_EQ(zero->link, nullptr);
  // Only the entries at offsets 0 and 5 become objects; offset 2 is the deleted one.
  EXPECT_EQ(ObjectsInMemory(GroupName("g")).size(), 2u);
  EXPECT_EQ(FindInMemory(IdString("g", 2)), nullptr);
  // The file's own last assigned offset, 6, is taken over although the highest live entry is 5.
  EXPECT_EQ(zero->kivpGetIOGroup(ev_)->kivpGetLastOffset(ev_), 6);
  auto* five = dynamic_cast<TestRecord*>(FindInMemory(IdString("g", 5)));
  ASSERT_NE(five, nullptr);
  ReadData(five);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(five->number, -7);
  EXPECT_EQ(five->text, "");

  // Storing into it keeps what it lists.
  WriteGroup(Make("g", 6, 60));
  ASSERT_TRUE(NothingRaised(ev_));
  // The old records survive beside the new one, and the deleted offset 2 does not come back.
  EXPECT_EQ(format().NumbersByOffset(Bytes("g")),
            (std::map<int64_t, int64_t>{{0, 42}, {5, -7}, {6, 60}}));
}

// A store into the group before anything of it was read.
TEST_P(FileByAnotherWriterTest, IsStoredIntoWithoutLosingItsObjects) {
  ASSERT_TRUE(WriteFileBytes(GroupName("g"), testCase().bytes));
  // Memory knows only object 6 at this point, so the store has to take the entries for 0 and 5
  // from the file or they would be lost.
  WriteGroup(Make("g", 6, 60));
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("g");
  EXPECT_EQ(format().NumbersByOffset(bytes),
            (std::map<int64_t, int64_t>{{0, 42}, {5, -7}, {6, 60}}));
  std::optional<GroupFileContents> file = format().Parse(bytes);
  ASSERT_TRUE(file.has_value());
  // The new object uses offset 6, which the file already had as its last, so the value does not
  // rise.
  EXPECT_EQ(file->lastAssigned, 6);
}
