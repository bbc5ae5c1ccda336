// The file system contract that the library relies on, held by the real file system and
// by the in-memory one that tests and fuzzers put in its place; and a store and restore
// that run on the in-memory one without touching the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "group_format_fixture.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"
#include "memory_file_system.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_medium.h"

namespace {

// Puts the same calls to three file systems and expects the same answers, as errno values with
// results in out parameters. The fixture chooses the file system in SetUp, and its helpers turn
// short names into paths below one temporary directory, which the in-memory one uses as plain path
// strings. Handles are closed by the test that opened them, often in a set order, because an open
// handle may hold a lock. The last fixture puts the in-memory file system in use for the whole
// library, then stores, rewrites and restores a small group on it.
constexpr int32_t kReadWrite = KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE;

struct FileSystemKind {
  const char* name;
  bool inMemory;
  bool withoutOpenat2;  // the real file system resolving below a directory name by name
};

class FileSystemContractTest : public testing::TestWithParam<FileSystemKind> {
 protected:
  // The pointer already holds the real file system, so that kind needs no branch. The in-memory
  // one starts without the temporary directory, and an open below a directory that does not exist
  // gives ENOENT.
  void SetUp() override {
    if (GetParam().inMemory) {
      memory_.AddDirectory(dir_.path());
      fileSystem_ = &memory_;
    } else if (GetParam().withoutOpenat2) {
      fileSystem_ = kivpPosixFileSystemWithoutOpenat2();
    }
  }
  // Makes the directory name in the test's directory.
  void MakeDirectory(const std::string& name) {
    if (GetParam().inMemory) {
      memory_.AddDirectory(Path(name));
    } else {
      // mkdir makes one level only, so a caller has to make top before top/sub.
      ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0);
    }
  }
  // Opens the directory at path from directory; the handle, or -1 with the error in *error.
  int OpenDirectory(int directory, const std::string& path, bool beneath, int* error) {
    int handle = -1;
    *error = fileSystem_->OpenDirectory(directory, path.c_str(), beneath, &handle);
    // The handle is passed on only with error 0, so callers can test the result alone.
    return *error == 0 ? handle : -1;
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }
  // Opens name; the handle, or -1 with the error in *error.
  int Open(const std::string& name, int32_t flags, int32_t share, int* error) {
    int handle = -1;
    *error = fileSystem_->Open(Path(name).c_str(), flags, share, kReadWrite, &handle);
    return *error == 0 ? handle : -1;
  }
  std::string ReadAll(int handle) {
    // A single read of at most 64 bytes from the start, cut to what was read. It serves only files
    // shorter than that, as those of these tests are.
    std::string bytes(64, '\0');
    size_t got = 0;
    EXPECT_EQ(fileSystem_->ReadAt(handle, bytes.data(), bytes.size(), 0, &got), 0);
    bytes.resize(got);
    return bytes;
  }

  TemporaryDirectory dir_;
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};  // a refused open fails at once
  MemoryFileSystem memory_;
  KIVPFileSystem* fileSystem_ = kivpPosixFileSystem();
};

TEST_P(FileSystemContractTest, OpenCreatesOnlyWhenAskedAndExclusiveRefusesWhatExists) {
  int error = 0;
  EXPECT_EQ(Open("g", KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_NONE, &error), -1);
  EXPECT_EQ(error, ENOENT);
  int handle = Open("g", KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_NONE, &error);
  ASSERT_GE(handle, 0);
  fileSystem_->Close(handle);
  // KIVP_OPEN_EXCLUSIVE asks for a new file by itself, without KIVP_OPEN_CREATE, and so must
  // refuse the one just made.
  EXPECT_EQ(Open("g", KIVP_OPEN_READWRITE | KIVP_OPEN_EXCLUSIVE, KIVP_SHARE_DENY_NONE, &error), -1);
  EXPECT_EQ(error, EEXIST);
  // Creating makes the file but not the directories before it, so this gives ENOENT in spite of
  // the flag.
  EXPECT_EQ(Open("missing/g", KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_NONE, &error),
            -1);
  EXPECT_EQ(error, ENOENT);
}

// Two opens of one file, the second tried while the first is still held.
struct ShareCase {
  int32_t firstFlags, firstShare, secondFlags, secondShare;
  bool secondRefused;
};

TEST_P(FileSystemContractTest, ShareModesConflictAsLocksBetweenOpens) {
  // The rows behave as shared and exclusive locks. With KIVP_SHARE_DENY_WRITE a reader takes a
  // shared lock and a writer an exclusive one; KIVP_SHARE_DENY_READ_WRITE is exclusive even for a
  // reader; KIVP_SHARE_DENY_NONE takes none and so passes a writer's lock, as in the fifth row.
  const ShareCase cases[] = {
      {KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE, KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE,
       true},
      {KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE, KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, true},
      {KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, false},
      {KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE, true},
      {KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_WRITE, KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, false},
      {KIVP_OPEN_READ, KIVP_SHARE_DENY_READ_WRITE, KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, true},
  };
  int index = 0;
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(index++);
    int error = 0;
    // The product adds the create flag only when the first open is not a plain read. The file
    // stays between rows, so a reader's row finds the one an earlier row made.
    int first = Open("g", c.firstFlags | KIVP_OPEN_CREATE * (c.firstFlags != KIVP_OPEN_READ),
                     c.firstShare, &error);
    if (first < 0) {  // a reader needs the file to exist
      // Opened with KIVP_SHARE_DENY_NONE and closed at once, so that making the file leaves no
      // lock behind for the open under test.
      int maker = Open("g", KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_NONE, &error);
      fileSystem_->Close(maker);
      first = Open("g", c.firstFlags, c.firstShare, &error);
    }
    ASSERT_GE(first, 0);
    // Both opens come from one process, so the conflict has to lie between opens. Locks owned by
    // the process would let the second one through.
    int second = Open("g", c.secondFlags, c.secondShare, &error);
    EXPECT_EQ(second < 0, c.secondRefused);
    if (c.secondRefused) {
      EXPECT_EQ(error, EACCES);
    }
    // Both handles have to be closed before the next open, which would otherwise meet a lock of
    // this row.
    if (second >= 0) fileSystem_->Close(second);
    fileSystem_->Close(first);
    // Closing lets the lock go.
    second = Open("g", c.secondFlags, c.secondShare, &error);
    EXPECT_GE(second, 0);
    fileSystem_->Close(second);
  }
}

TEST_P(FileSystemContractTest, WritesAtOffsetsExtendTheFileAndStatusTellsItsSize) {
  int error = 0;
  int handle = Open("g", KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_WRITE, &error);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(fileSystem_->WriteAt(handle, "abcdef", 6, 0), 0);
  EXPECT_EQ(fileSystem_->WriteAt(handle, "XY", 2, 2), 0);
  EXPECT_EQ(fileSystem_->WriteAt(handle, "z", 1, 8), 0);  // past the end: a hole of zeros
  EXPECT_EQ(fileSystem_->Sync(handle), 0);
  // Bytes 2 and 3 are overwritten in place, 6 and 7 are the hole and z is at 8. The length 9 is
  // given because the literal contains zero bytes, at which a plain string would end.
  EXPECT_EQ(ReadAll(handle), std::string("abXYef\0\0z", 9));
  char tail[4];
  // A value no read here can give, so a call that leaves the count unset is noticed.
  size_t got = 99;
  // Four bytes asked for at 7 of a file of 9: a read across the end succeeds with the 2 that are
  // there, and one wholly past the end succeeds with 0.
  EXPECT_EQ(fileSystem_->ReadAt(handle, tail, sizeof tail, 7, &got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(fileSystem_->ReadAt(handle, tail, sizeof tail, 100, &got), 0);
  EXPECT_EQ(got, 0u);
  struct stat byHandle, byPath;
  ASSERT_EQ(fileSystem_->HandleStatus(handle, &byHandle), 0);
  ASSERT_EQ(fileSystem_->PathStatus(Path("g").c_str(), false, &byPath), 0);
  EXPECT_TRUE(S_ISREG(byHandle.st_mode));
  EXPECT_EQ(byHandle.st_size, 9);
  // Inode and device together identify a file, so equal pairs show that the handle and the path
  // mean the same one.
  EXPECT_EQ(byHandle.st_ino, byPath.st_ino);
  EXPECT_EQ(byHandle.st_dev, byPath.st_dev);
  fileSystem_->Close(handle);
  // Truncation empties the file once the lock is held.
  handle = Open("g", KIVP_OPEN_READWRITE | KIVP_OPEN_TRUNCATE, KIVP_SHARE_DENY_WRITE, &error);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadAll(handle), "");
  fileSystem_->Close(handle);
}

// Several handles forced in one call (the real file system does it on several threads):
// each gets its own outcome, a closed handle's failure touching no other.
TEST_P(FileSystemContractTest, ConcurrentSyncEachTellsTheOutcomeOfEveryHandle) {
  std::vector<int> handles;
  for (int i = 0; i < 12; ++i) {
    int error = 0;
    int handle = Open("f" + std::to_string(i), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE,
                      KIVP_SHARE_DENY_WRITE, &error);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(fileSystem_->WriteAt(handle, "abc", 3, 0), 0);
    handles.push_back(handle);
  }
  // The test opens nothing between this and SyncEach, so the closed number is not handed out again
  // by it and the sync of it must fail.
  fileSystem_->Close(handles[5]);
  // Starts at -1, so a good handle whose outcome was never written fails the check for 0 below.
  std::vector<int> errors(handles.size(), -1);
  fileSystem_->SyncEach(handles.data(), handles.size(), errors.data());
  for (size_t i = 0; i < handles.size(); ++i) {
    if (i == 5) {
      // Only a failure is asked for, not a particular error.
      EXPECT_NE(errors[i], 0);
    } else {
      EXPECT_EQ(errors[i], 0) << "handle " << i;
      fileSystem_->Close(handles[i]);
    }
  }
}

TEST_P(FileSystemContractTest, RenameReplacesTheTargetAndRemoveTakesTheName) {
  int error = 0;
  for (const char* name : {"old", "new"}) {
    int handle = Open(name, KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_NONE, &error);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(fileSystem_->WriteAt(handle, name, 3, 0), 0);
    fileSystem_->Close(handle);
  }
  struct stat status;
  // Taken before the rename, to show afterwards by the inode that the file itself moved to the new
  // name and was not copied.
  ASSERT_EQ(fileSystem_->PathStatus(Path("new").c_str(), true, &status), 0);
  EXPECT_EQ(fileSystem_->Rename(Path("new").c_str(), Path("old").c_str()), 0);
  EXPECT_EQ(fileSystem_->SyncDirectory(dir_.path().c_str()), 0);
  struct stat moved;
  ASSERT_EQ(fileSystem_->PathStatus(Path("old").c_str(), true, &moved), 0);
  EXPECT_EQ(moved.st_ino, status.st_ino);
  EXPECT_EQ(fileSystem_->PathStatus(Path("new").c_str(), true, &status), ENOENT);
  EXPECT_EQ(fileSystem_->Rename(Path("new").c_str(), Path("old").c_str()), ENOENT);
  ASSERT_EQ(fileSystem_->PathStatus(dir_.path().c_str(), true, &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  int handle = Open("", KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, &error);  // the directory
  // Two answers are allowed for a directory opened as a file: a handle whose status says
  // directory, or a refusal with EISDIR.
  if (handle >= 0) {
    ASSERT_EQ(fileSystem_->HandleStatus(handle, &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    fileSystem_->Close(handle);
  } else {
    EXPECT_EQ(error, EISDIR);
  }
  EXPECT_EQ(fileSystem_->Remove(Path("old").c_str()), 0);
  EXPECT_EQ(fileSystem_->Remove(Path("old").c_str()), ENOENT);
}

// A directory handle names files below it: opened, checked, linked, renamed and removed
// there, and a directory reached below it with beneath never through "..", an absolute path
// or (on the real file system) a symbolic link.
TEST_P(FileSystemContractTest, DirectoryHandlesResolveBelowThemAndBeneathLeavesNothing) {
  MakeDirectory("top");
  MakeDirectory("top/sub");
  MakeDirectory("outside");
  // The links are made with symlink() on the disk, so the cases that need them are left out for
  // the in-memory file system.
  bool links = !GetParam().inMemory;
  if (links) {
    // A relative target starts from the directory that holds the link: top/out leads to outside,
    // top/inner to top/sub, and top/sub/up back to top.
    ASSERT_EQ(symlink("../outside", Path("top/out").c_str()), 0);
    ASSERT_EQ(symlink("sub", Path("top/inner").c_str()), 0);
    ASSERT_EQ(symlink("..", Path("top/sub/up").c_str()), 0);
  }
  int error = 0;
  int top = OpenDirectory(KIVPFileSystem::kWorkingDirectory, Path("top"), false, &error);
  ASSERT_GE(top, 0) << error;
  struct BeneathCase {
    const char* path;
    bool needsLinks;
    int error;  // 0: opened
  };
  // With beneath it is the way that counts, not the end: sub/.. would end at top and inner at
  // top/sub, both inside, yet both give EXDEV. A name that is merely missing keeps its ENOENT, so
  // the two can be told apart.
  const BeneathCase cases[] = {
      {"sub", false, 0},          {".", false, 0},          {"sub/.", false, 0},
      {"sub/..", false, EXDEV},   {"../top", false, EXDEV}, {"/", false, EXDEV},
      {"missing", false, ENOENT}, {"out", true, EXDEV},     {"inner", true, EXDEV},
      {"sub/up", true, EXDEV},
  };
  for (const BeneathCase& c : cases) {
    if (c.needsLinks && !links) continue;
    SCOPED_TRACE(c.path);
    int below = OpenDirectory(top, c.path, true, &error);
    EXPECT_EQ(error, c.error);
    if (below >= 0) fileSystem_->Close(below);
  }
  if (links) {  // without beneath, links are followed
    int inner = OpenDirectory(top, "inner", false, &error);
    EXPECT_GE(inner, 0);
    fileSystem_->Close(inner);
  }

  int sub = OpenDirectory(top, "sub", true, &error);
  ASSERT_GE(sub, 0);
  int handle = -1;
  ASSERT_EQ(fileSystem_->OpenAt(sub, "g", KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE,
                                KIVP_SHARE_DENY_NONE, kReadWrite, {}, &handle),
            0);
  EXPECT_EQ(fileSystem_->WriteAt(handle, "sub", 3, 0), 0);
  fileSystem_->Close(handle);
  struct stat status;
  ASSERT_EQ(fileSystem_->StatusAt(sub, "g", false, &status), 0);
  EXPECT_EQ(status.st_size, 3);
  ASSERT_EQ(fileSystem_->PathStatus(Path("top/sub/g").c_str(), false, &status), 0);
  EXPECT_EQ(fileSystem_->LinkAt(sub, "g", "h"), 0);
  // A link never replaces an existing name, unlike a rename.
  EXPECT_EQ(fileSystem_->LinkAt(sub, "g", "h"), EEXIST);
  EXPECT_EQ(fileSystem_->RenameAt(sub, "h", "i"), 0);
  EXPECT_EQ(fileSystem_->StatusAt(sub, "h", false, &status), ENOENT);
  // Only the second name goes. The file stays as top/sub/g, which the link and path checks below
  // still need.
  EXPECT_EQ(fileSystem_->RemoveAt(sub, "i"), 0);
  EXPECT_EQ(fileSystem_->RemoveAt(sub, "i"), ENOENT);
  fileSystem_->Close(sub);
  if (links) {  // a link at a name that is not followed is refused, never written through
    ASSERT_EQ(symlink("sub/g", Path("top/to-g").c_str()), 0);
    KIVPOpenOptions noFollow;
    noFollow.followLink = false;
    EXPECT_EQ(fileSystem_->OpenAt(top, "to-g", KIVP_OPEN_READ, KIVP_SHARE_DENY_NONE, 0, noFollow,
                                  &handle),
              ELOOP);
    noFollow.mode = 0600;
    // An exclusive open meets the link as a name already taken, hence EEXIST where the plain read
    // gave ELOOP.
    EXPECT_EQ(fileSystem_->OpenAt(top, "to-g", KIVP_OPEN_READWRITE | KIVP_OPEN_EXCLUSIVE,
                                  KIVP_SHARE_DENY_NONE, kReadWrite, noFollow, &handle),
              EEXIST);
    // Followed this time, the link leads to the three bytes written above, so the refused opens
    // left the file as it was.
    EXPECT_EQ(fileSystem_->StatusAt(top, "to-g", true, &status), 0);
    EXPECT_EQ(status.st_size, 3);
  }
  fileSystem_->Close(top);
  std::string resolved;
  ASSERT_EQ(fileSystem_->RealPath(Path("top/sub/../sub/g").c_str(), &resolved), 0);
  std::string expected;
  // The expected path is resolved too, because the temporary directory may itself be reached
  // through a link.
  ASSERT_EQ(fileSystem_->RealPath(Path("top/sub").c_str(), &expected), 0);
  EXPECT_EQ(resolved, expected + "/g");
  EXPECT_EQ(fileSystem_->RealPath(Path("top/missing").c_str(), &resolved), ENOENT);
}

// A file made with an exact mode has exactly those bits, whatever the file-creation mask,
// and only a file made by that open (exclusive) can be given them.
TEST_P(FileSystemContractTest, ExclusiveOpenGivesTheFileItMakesItsExactMode) {
  struct ModeCase {
    mode_t mask;
    int32_t mode;
  };
  // With mask 077 an ordinary creation would cut 0640 to 0600, so the bits cannot come from the
  // open's mode argument alone. The last row asks for mode 0, which has to count as a mode and not
  // as none given.
  const ModeCase cases[] = {{022, 0600}, {077, 0640}, {0, 0600}, {077, 0}};
  int index = 0;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(index);
    std::string name = "m" + std::to_string(index++);
    mode_t previous = umask(c.mask);
    KIVPOpenOptions options;
    options.mode = c.mode;
    int handle = -1;
    int error = fileSystem_->OpenAt(KIVPFileSystem::kWorkingDirectory, Path(name).c_str(),
                                    KIVP_OPEN_READWRITE | KIVP_OPEN_EXCLUSIVE,
                                    KIVP_SHARE_DENY_WRITE, kReadWrite, options, &handle);
    // The mask belongs to the whole process, so it is put back before the first check that could
    // leave the test.
    umask(previous);
    ASSERT_EQ(error, 0);
    struct stat status;
    ASSERT_EQ(fileSystem_->HandleStatus(handle, &status), 0);
    // The mask 07777 drops the file type, which st_mode holds in its higher bits.
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(c.mode));
    fileSystem_->Close(handle);
  }
  KIVPOpenOptions options;
  options.mode = 0600;
  int handle = -1;
  // m0 was made by the first row above. KIVP_OPEN_CREATE may open a file that exists already, so
  // an exact mode with it is refused as invalid.
  EXPECT_EQ(fileSystem_->OpenAt(KIVPFileSystem::kWorkingDirectory, Path("m0").c_str(),
                                KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_NONE,
                                kReadWrite, options, &handle),
            EINVAL);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FileSystemContractTest,
                         testing::Values(FileSystemKind{"Posix", false, false},
                                         FileSystemKind{"PosixWithoutOpenat2", false, true},
                                         FileSystemKind{"Memory", true, false}),
                         [](const testing::TestParamInfo<FileSystemKind>& info) {
                           return std::string(info.param.name);
                         });

// Every file a store and a restore touch goes through the file system in use.
class InMemoryStoreTest : public GroupFormatTest {
 protected:
  void SetUp() override {
    GroupFormatTest::SetUp();
    memory_.AddDirectory(dir_.path());
  }
  MemoryFileSystem memory_;
  // Declared after memory_, whose address it takes, so it is gone before the file system is. It is
  // in place before SetUp runs.
  ScopedFileSystem inUse_{&memory_};
};

TEST_P(InMemoryStoreTest, StoreAndRestoreRunOnTheInjectedFileSystemAlone) {
  std::vector<TestRecord*> things;
  for (int32_t i = 0; i < 3; ++i) things.push_back(Make("g", i, 10 + i, "text"));
  // The first object reaches the third through this link, and nothing links to the second, so the
  // restore below has to ask for that one by its id.
  things[0]->link = things[2];
  kivpPersistentStorageMgr->kivpStoreObject(ev_, things[0]);
  ASSERT_TRUE(NothingRaised(ev_));
  // An append, then a full rewrite (which replaces the file by a rename).
  things[1]->number = 21;
  kivpPersistentStorageMgr->kivpStoreObject(ev_, things[1]);
  // Marking the object dirty is what asks for the full rewrite; the store before it, without the
  // mark, appends.
  things[1]->kivpSetDirty(ev_);
  things[1]->number = 31;
  kivpPersistentStorageMgr->kivpStoreObject(ev_, things[1]);
  ASSERT_TRUE(NothingRaised(ev_));

  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{});  // nothing reached the disk
  std::optional<std::string> bytes = memory_.Contents(GroupName("g"));
  ASSERT_TRUE(bytes.has_value());
  std::optional<GroupFileContents> file = format().Parse(*bytes);
  ASSERT_TRUE(file.has_value());
  // One entry for each object, although the second was stored again twice.
  EXPECT_EQ(file->entries.size(), 3u);

  // Drops the group from memory, so that the restore has to read the in-memory file and cannot
  // hand back the objects made above.
  Forget("g");
  KIVPPersistentObject* restored =
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("g", 0).c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  auto* first = dynamic_cast<TestRecord*>(restored);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->number, 10);
  // Only the first object was asked for; the third comes with it through the link, with the number
  // 10 + 2 it was made with.
  auto* third = dynamic_cast<TestRecord*>(first->link);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->number, 12);
  auto* second = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("g", 1).c_str()));
  ASSERT_NE(second, nullptr);
  // The second object had the numbers 11, 21 and 31 in turn, so 31 shows that the rewrite came
  // last and took effect.
  EXPECT_EQ(second->number, 31);
}

INSTANTIATE_TEST_SUITE_P(Formats, InMemoryStoreTest, testing::ValuesIn(AllGroupFileFormats()),
                         FormatName);

}  // namespace
