// The copies an operation keeps while it reads: what keeps and drops them, that the
// operation keeps reading its copy while the next one sees a change, how many are kept,
// and that a stream reading one reads the file's bytes and refuses to write.
#include "media/kept_file_copies.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "fake_clock.h"
#include "framework/operation.h"
#include "kivp/system_services.h"
#include "media/file_stream.h"
#include "memory_file_system.h"

namespace {

// An operation on a file system that keeps copies.
struct Reader {
  Reader(KIVPFileSystem* fileSystem, KIVPClock* clock) : operation(fileSystem, clock) {
    operation.SetKeptCopies(&copies);
  }
  KIVPOperation operation;
  KIVPKeptCopies copies;
};

class KeptFileCopiesTest : public testing::Test {
 protected:
  // Opens path as a group manager's medium does (reading and writing, the share mode's lock)
  // into stream for reader (the fixture's by default); whether a kept copy stands in for
  // the file.
  bool Open(KIVPFileStream* stream, const std::string& path, Reader* reader = nullptr) {
    KIVPOpenedFile opened;
    EXPECT_EQ(KIVPFileStream::OpenFile((reader != nullptr ? reader : &reader_)->operation,
                                       path.c_str(), true, false, false, &opened),
              0);
    if (opened.handle >= 0) {
      EXPECT_EQ(stream->ReserveBuffers(), 0);
    }
    stream->Attach(opened);
    return opened.handle < 0 && stream->IsOpen();
  }
  // Opens path and closes it again; whether a kept copy stood in for the file.
  bool OpenedFromCopy(const std::string& path, Reader* reader = nullptr) {
    KIVPFileStream stream;
    return Open(&stream, path, reader);
  }
  std::string ReadAll(KIVPFileStream* stream) {
    std::string bytes(1 << 20, '\0');
    int error = 0;
    bytes.resize(stream->Read(bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error, 0);
    return bytes;
  }

  MemoryFileSystem fileSystem_;
  Reader reader_{&fileSystem_, kivpClock()};
  KIVPKeptCopies* copies_ = &reader_.copies;
};

TEST_F(KeptFileCopiesTest, AReadingOperationKeepsWhatItOpensUntilItEnds) {
  fileSystem_.SetContents("g", "group bytes");
  EXPECT_FALSE(OpenedFromCopy("g"));  // outside a reading operation
  EXPECT_FALSE(OpenedFromCopy("g"));
  {
    KIVPReadingScope reading(copies_);
    EXPECT_FALSE(OpenedFromCopy("g"));
    {
      KIVPReadingScope nested(copies_);
      EXPECT_TRUE(OpenedFromCopy("g"));
    }
    KIVPFileStream stream;
    EXPECT_TRUE(Open(&stream, "g"));
    EXPECT_EQ(ReadAll(&stream), "group bytes");
    struct stat status = {};
    ASSERT_EQ(stream.Status(&status), 0);
    EXPECT_EQ(status.st_size, 11);
  }
  KIVPReadingScope next(copies_);
  EXPECT_FALSE(OpenedFromCopy("g"));
}

// The bytes were read under the share mode's lock, so they are one version of the file
// however recently it changed: a file stamped ahead of the operation's clock is kept too.
TEST_F(KeptFileCopiesTest, AFileChangedJustNowIsKeptAsItsLockedReadFoundIt) {
  fileSystem_.SetContents("g", "group bytes");
  FakeClock clock;
  clock.SetWallTime(0);  // the file's last change lies ahead of it
  Reader reader(&fileSystem_, &clock);
  KIVPReadingScope reading(&reader.copies);
  EXPECT_FALSE(OpenedFromCopy("g", &reader));
  KIVPFileStream stream;
  EXPECT_TRUE(Open(&stream, "g", &reader));
  EXPECT_EQ(ReadAll(&stream), "group bytes");
}

// Changed in place with the same length, replaced, removed: the operation keeps reading the
// version it kept, and the next operation opens the file as it is now.
TEST_F(KeptFileCopiesTest, AChangedReplacedOrRemovedFileIsSeenByTheNextOperation) {
  struct Case {
    const char* name;
    void (*change)(MemoryFileSystem* fileSystem);
    const char* read;  // what the next operation reads; null: the file is gone
  };
  const Case cases[] = {
      {"in place", [](MemoryFileSystem* fs) { fs->SetContents("g", "version 2"); }, "version 2"},
      {"replaced",
       [](MemoryFileSystem* fs) {
         fs->SetContents("g.new", "version 3");
         ASSERT_EQ(fs->Rename("g.new", "g"), 0);
       },
       "version 3"},
      {"removed", [](MemoryFileSystem* fs) { ASSERT_EQ(fs->Remove("g"), 0); }, nullptr},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    fileSystem_.SetContents("g", "version 1");
    {
      Reader reader(&fileSystem_, kivpClock());
      KIVPReadingScope reading(&reader.copies);
      EXPECT_FALSE(OpenedFromCopy("g", &reader));
      each.change(&fileSystem_);
      KIVPFileStream stream;
      EXPECT_TRUE(Open(&stream, "g", &reader));
      EXPECT_EQ(ReadAll(&stream), "version 1");
    }
    Reader next(&fileSystem_, kivpClock());
    KIVPReadingScope reading(&next.copies);
    if (each.read == nullptr) {
      KIVPOpenedFile opened;
      EXPECT_EQ(KIVPFileStream::OpenFile(next.operation, "g", true, false, false, &opened), ENOENT);
      continue;
    }
    KIVPFileStream stream;
    EXPECT_FALSE(Open(&stream, "g", &next));
    EXPECT_EQ(ReadAll(&stream), each.read);
    stream.Close();
    EXPECT_TRUE(OpenedFromCopy("g", &next));  // kept, as it is now
  }
}

TEST_F(KeptFileCopiesTest, AStreamReadingACopyHoldsNoLockAndRefusesToWrite) {
  KIVPReadingScope reading(copies_);
  fileSystem_.SetContents("g", "group bytes");
  EXPECT_FALSE(OpenedFromCopy("g"));
  KIVPFileStream stream;
  EXPECT_TRUE(Open(&stream, "g"));
  // Another opener that wants the file to itself gets it at once.
  int handle = -1;
  ASSERT_EQ(fileSystem_.Open("g", KIVP_OPEN_READWRITE, KIVP_SHARE_DENY_READ_WRITE, 0, &handle), 0);
  fileSystem_.Close(handle);
  EXPECT_EQ(stream.Write("x", 1), EBADF);
  EXPECT_EQ(ReadAll(&stream), "group bytes");
  EXPECT_EQ(fileSystem_.Contents("g"), "group bytes");
}

TEST_F(KeptFileCopiesTest, AWriteOrAWritingOperationDropsTheCopies) {
  KIVPReadingScope reading(copies_);
  fileSystem_.SetContents("g", "group bytes");
  fileSystem_.SetContents("h", "other group");
  EXPECT_FALSE(OpenedFromCopy("g"));
  EXPECT_FALSE(OpenedFromCopy("h"));
  {
    KIVPWritingScope writing(copies_);
    EXPECT_FALSE(OpenedFromCopy("h"));
  }
  EXPECT_FALSE(OpenedFromCopy("h"));

  // The copy of g went with the writing operation: this open takes the file's own handle
  // (and keeps its bytes again), and its write drops that copy.
  KIVPFileStream stream;
  EXPECT_FALSE(Open(&stream, "g"));
  ASSERT_EQ(stream.Write("G", 1), 0);
  ASSERT_EQ(stream.MoveTo(0), 0);
  EXPECT_EQ(ReadAll(&stream), "Group bytes");
  stream.Close();
  EXPECT_EQ(fileSystem_.Contents("g"), "Group bytes");
  EXPECT_FALSE(OpenedFromCopy("g"));
  EXPECT_TRUE(OpenedFromCopy("h"));
}

TEST_F(KeptFileCopiesTest, OnlyTheLastFewSmallFilesAreKept) {
  KIVPReadingScope reading(copies_);
  std::string hundredKiB(100 * 1024, 'x');
  for (int i = 0; i < 6; ++i) {
    fileSystem_.SetContents("g" + std::to_string(i), hundredKiB);
    EXPECT_FALSE(OpenedFromCopy("g" + std::to_string(i)));
  }
  EXPECT_TRUE(OpenedFromCopy("g5"));
  EXPECT_FALSE(OpenedFromCopy("g0"));
  fileSystem_.SetContents("large", std::string(2 * 1024 * 1024, 'x'));
  EXPECT_FALSE(OpenedFromCopy("large"));
  EXPECT_FALSE(OpenedFromCopy("large"));
}

// Each thread's operation keeps copies of its own.
TEST_F(KeptFileCopiesTest, ThreadsShareNoCopies) {
  KIVPReadingScope reading(copies_);
  fileSystem_.SetContents("g", "group bytes");
  EXPECT_FALSE(OpenedFromCopy("g"));
  bool fromCopy = true;
  std::thread other([&] {
    Reader itsOwn(&fileSystem_, kivpClock());
    KIVPReadingScope scope(&itsOwn.copies);
    fromCopy = OpenedFromCopy("g", &itsOwn);
  });
  other.join();
  EXPECT_FALSE(fromCopy);
  EXPECT_TRUE(OpenedFromCopy("g"));
}

}  // namespace
