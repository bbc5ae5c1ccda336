/*
 * Exercises the text medium as a file stream: opening and share modes, positions, mixed reads and
 * writes, line reads, sizes, failed writes and use by several threads. Tests open medium_ on path_
 * with the fixture's helpers, with the medium's own init and open calls, or with OpenWith where
 * the share mode matters. Exceptions collect in ev_ and are cleared before a test goes on to calls
 * that must succeed. File contents are compared after a sync or close, because the medium may hold
 * written bytes in memory. File replacements and failing system calls are injected through
 * fileSystem_, and a child process or thread stands in where an open may block or has to wait.
 */
#include "kivp/text_file_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"
#include "framework/file_system.h"
#include "framework/operation.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "scoped_environment_variable.h"
#include "text_medium.h"

namespace {

using Medium = KIVPAsciiMediaInterface;
using namespace std::chrono_literals;

// Adds to the common fixture an open with a chosen share mode and a read that returns text.
class TextMediaFileTest : public TextMediumTest {
 protected:
  // Opens medium on path with the given open flags; true when nothing was raised.
  static bool OpenWith(Medium* medium, Environment* ev, const std::string& path, bool readWrite,
                       bool shareDenyNone) {
    // The values are positional and must follow the order of the struct's fields. Read-write
    // reverses the first three flags against read-only and supplies 0664 as the mode, while the
    // last flag alone carries shareDenyNone.
    MediaOpenRequest request{path.c_str(),
                             static_cast<unsigned char>(readWrite ? 0 : 1),
                             static_cast<unsigned char>(readWrite ? 1 : 0),
                             static_cast<unsigned char>(readWrite ? 1 : 0),
                             static_cast<unsigned char>(shareDenyNone ? 1 : 0),
                             static_cast<uint16_t>(readWrite ? 0664 : 0)};
    medium->kivpInitSpecific(ev, &request);
    medium->kivpOpen(ev);
    // An exception already pending in ev also gives false, so callers pass an environment without
    // one.
    return !kivEnvHasException(ev);
  }

  // Makes one read of at most size bytes, not a loop to the end of the file. The buffer starts
  // zeroed and the result stops at its first zero byte, so a short read gives just the bytes that
  // arrived. With nothing left to read, the exception stays in ev_.
  std::string ReadAll(int32_t size = 64) {
    std::string buffer(static_cast<size_t>(size), '\0');
    medium_->kivpReadBytes(ev_, buffer.data(), size);
    return buffer.c_str();
  }
};

TEST_F(TextMediaFileTest, OpeningAMissingFileForReadAndWriteCreatesItEmpty) {
  Open();
  struct stat status {};
  medium_->kivpStat(ev_, &status);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(status.st_size, 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 0);
  EXPECT_EQ(ReadFileBytes(path_), "");
}

// Opening for writing must not empty the file, and writing replaces bytes in place: J at offset 0
// changes one of the eleven bytes and leaves the rest.
TEST_F(TextMediaFileTest, OpeningAnExistingFileKeepsItsContentsAndLength) {
  OpenOn("hello world");
  EXPECT_EQ(ReadAll(5), "hello");
  medium_->kivpSeekPosition(ev_, 0);
  medium_->kivpWriteCharacter(ev_, 'J');
  EXPECT_EQ(Flushed(), "Jello world");
  medium_->kivpClose(ev_);
  EXPECT_EQ(ReadFileBytes(path_), "Jello world");
}

// Both lengths are below the ten bytes present, and neither call may drop one.
TEST_F(TextMediaFileTest, TruncateNeverChangesTheLength) {
  OpenOn("0123456789");
  medium_->kivpTruncate(ev_, 3);
  medium_->kivpTruncate(ev_, 0);
  struct stat status {};
  medium_->kivpStat(ev_, &status);
  EXPECT_EQ(status.st_size, 10);
  EXPECT_EQ(Flushed(), "0123456789");
}

// Exceptions of category 1 carry an errno value, those of category 2 a KIVP_ERR code. An offset of
// -1 is the answer of a medium without an open stream.
TEST_F(TextMediaFileTest, ReadOnlyOpenOfAMissingFileRaisesAndCreatesNothing) {
  medium_->kivpInitReadOnly(ev_, path_.c_str());
  medium_->kivpOpen(ev_);
  EXPECT_TRUE(Raised(ev_, 1, ENOENT));
  EXPECT_EQ(medium_->kivpGetOffset(ev_), -1);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

// The space in the file ends the number 7. The write is refused by the write call itself, not by a
// later sync.
TEST_F(TextMediaFileTest, ReadOnlyMediumReadsButCannotWrite) {
  ASSERT_TRUE(WriteFileBytes(path_, "7 "));
  ASSERT_TRUE(OpenWith(medium_.get(), ev_, path_, false, false));
  int32_t value = 0;
  medium_->kivpReadLong(ev_, &value);
  EXPECT_EQ(value, 7);
  medium_->kivpWriteBytes(ev_, "x", 1);
  EXPECT_TRUE(Raised(ev_, 1, EBADF));
  medium_->kivpClose(ev_);
  EXPECT_EQ(ReadFileBytes(path_), "7 ");
}

// Closing takes the name away even though no stream was open, and it must not create the file on
// the way.
TEST_F(TextMediaFileTest, ClosingANeverOpenedMediumOnlyDiscardsItsName) {
  medium_->kivpInitReadWrite(ev_, path_.c_str());
  medium_->kivpClose(ev_);
  EXPECT_TRUE(NothingRaised(ev_));
  char name[KIVP_ID_BUFFER_SIZE] = "x";
  EXPECT_STREQ(medium_->kivpGetMediaName(ev_, name), "");
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  // Without a name there is nothing to open: it must be initialised again.
  medium_->kivpOpen(ev_);
  EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_BAD_ID_STRING));
  kivEnvClearException(ev_);
  Open();
}

TEST_F(TextMediaFileTest, NameIsExpandedWhenOpenedAndKeptAsGiven) {
  ScopedEnvironmentVariable directory("KIVP_MEDIA_TEST_DIR", dir_.path().c_str());
  // As the medium sees it, a variable name in double quotes followed by two parts after
  // backslashes. The variable is replaced by the directory's path and the backslashes separate
  // directories, so the file opened is sub/g below dir_. kivpGetMediaName still gives the
  // unexpanded form.
  const char* name = "\"KIVP_MEDIA_TEST_DIR\"\\sub\\g";
  ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0755), 0);
  medium_->kivpInitReadWrite(ev_, name);
  medium_->kivpOpen(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  medium_->kivpWriteLine(ev_, "here");
  medium_->kivpSync(ev_);
  EXPECT_EQ(ReadFileBytes(dir_.File("sub/g")), "here");
  char stored[KIVP_ID_BUFFER_SIZE];
  EXPECT_STREQ(medium_->kivpGetMediaName(ev_, stored), name);
}

// A failed open keeps the name, unlike a close, so the caller can still ask which name was at
// fault.
TEST_F(TextMediaFileTest, NameThatCannotBeExpandedRaises20AndStaysClosed) {
  ScopedEnvironmentVariable undefined("KIVP_MEDIA_TEST_UNDEFINED", nullptr);
  const char* name = "\"KIVP_MEDIA_TEST_UNDEFINED\"/g";
  medium_->kivpInitReadWrite(ev_, name);
  medium_->kivpOpen(ev_);
  EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_BAD_ID_STRING));
  EXPECT_EQ(medium_->kivpGetOffset(ev_), -1);
  char stored[KIVP_ID_BUFFER_SIZE];
  EXPECT_STREQ(medium_->kivpGetMediaName(ev_, stored), name);
}

// The three bytes are neither synced nor closed before the second open. That open must bring them
// into the file, return the position from 3 to 0 and get past the lock the medium itself holds.
TEST_F(TextMediaFileTest, OpeningAnOpenMediumStartsAgainOnAFreshStream) {
  Open();
  medium_->kivpWriteBytes(ev_, "abc", 3);
  medium_->kivpOpen(ev_);  // its own lock must not keep it out
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 0);
  EXPECT_EQ(ReadAll(), "abc");
}

// How two media open the same file, and whether the second one gets in while the first is still
// open.
struct ShareCase {
  const char* what;
  bool firstReadWrite, firstDenyNone, secondReadWrite, secondDenyNone;
  bool secondOpens;
};

// Unless sharing is asked for, a writer shares the file with nobody and readers share it only with
// readers. The loser gets EACCES.
TEST_F(TextMediaFileTest, ShareModesDecideWhoElseMayOpen) {
  const ShareCase cases[] = {
      {"two writers", true, false, true, false, false},
      {"two readers", false, false, false, false, true},
      {"a reader keeps a writer out", false, false, true, false, false},
      {"a writer keeps a reader out", true, false, false, false, false},
      {"two writers that deny nothing", true, true, true, true, true},
  };
  ASSERT_TRUE(WriteFileBytes(path_, "x"));
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Both media live for one case only; their destruction releases the locks before the next case
    // opens the file.
    TextMedium first;
    TextMedium second;
    ASSERT_TRUE(OpenWith(first.get(), ev_, path_, c.firstReadWrite, c.firstDenyNone));
    EXPECT_EQ(OpenWith(second.get(), ev_, path_, c.secondReadWrite, c.secondDenyNone),
              c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_TRUE(Raised(ev_, 1, EACCES));
    }
    kivEnvClearException(ev_);
  }
}

// The kinds of file a group name may name that are not regular files.
struct NotRegularCase {
  const char* what;
  // Makes the file in the given directory and returns its path, or an empty string when that
  // failed.
  std::function<std::string(const TemporaryDirectory&)> make;
  bool readWrite;
  int32_t error;
};

// Directories are refused with EISDIR, FIFOs and devices with EINVAL, whichever way they are
// opened here.
TEST_F(TextMediaFileTest, OnlyARegularFileIsOpenedAndNothingElseBlocks) {
  // A plain open of a FIFO for reading waits until some process opens it for writing, and nobody
  // does so here.
  auto fifo = [](const TemporaryDirectory& dir) {
    std::string path = dir.File("fifo");
    return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
  };
  auto directory = [](const TemporaryDirectory& dir) { return dir.path(); };
  auto device = [](const TemporaryDirectory&) { return std::string("/dev/null"); };
  const NotRegularCase cases[] = {
      {"FIFO read-only", fifo, false, EINVAL},
      {"FIFO read-write", fifo, true, EINVAL},
      {"directory read-only", directory, false, EISDIR},
      {"directory read-write", directory, true, EISDIR},
      {"device read-only", device, false, EINVAL},
  };
  for (const NotRegularCase& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory dir;
    std::string path = c.make(dir);
    ASSERT_FALSE(path.empty());
    // In a child, so that an open that blocks ends the test instead of hanging it.
    ChildProcess child([&](const ProcessChannel&) {
      // The child's exit code tells what went wrong: 1 when the open succeeded, 2 when another
      // exception came, 3 when the medium still reports a position after the right one.
      KIVLocalEnvironment ev;
      TextMedium medium;
      if (OpenWith(medium.get(), ev, path, c.readWrite, false)) return 1;
      if (!kivpExceptionPending(ev, 1, c.error)) return 2;
      return medium->kivpGetOffset(ev) == -1 ? 0 : 3;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.Wait(10s), 0);
  }
}

// The probe runs during an open, when the medium already has the old file but has not yet accepted
// it. The rename then puts another file under the name, so the medium must notice that its stream
// and the name no longer agree and open again. That makes two probes, the second of which changes
// nothing.
TEST_F(TextMediaFileTest, FileReplacedWhileBeingOpenedIsOpenedAgainByName) {
  ASSERT_TRUE(WriteFileBytes(path_, "old"));
  int probes = 0;
  fileSystem_.SetOpenProbe([&](const std::string& systemPath) {
    // Counts every call but replaces the file only on the first.
    if (probes++ > 0) return;
    std::string replacement = dir_.File("replacement");
    WriteFileBytes(replacement, "new");
    std::rename(replacement.c_str(), systemPath.c_str());
  });
  Open();
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(ReadAll(), "new");
  // The read asked for 64 bytes and stopped at offset 3, so these two land right after the three
  // of the new file.
  medium_->kivpWriteBytes(ev_, "er", 2);
  EXPECT_EQ(Flushed(), "newer");
  // The share mode's lock is on the file the name now names.
  TextMedium other;
  EXPECT_FALSE(OpenWith(other.get(), ev_, path_, true, false));
  EXPECT_TRUE(Raised(ev_, 1, EACCES));
}

// Here each attempt finds the name moved on to yet another file. The medium gives up after 8
// attempts rather than trying for ever, and is left closed.
TEST_F(TextMediaFileTest, FileReplacedOnEveryOpenIsGivenUpWithEAGAIN) {
  ASSERT_TRUE(WriteFileBytes(path_, "0"));
  int probes = 0;
  fileSystem_.SetOpenProbe([&](const std::string& systemPath) {
    std::string replacement = dir_.File("replacement");
    WriteFileBytes(replacement, std::to_string(++probes));
    std::rename(replacement.c_str(), systemPath.c_str());
  });
  medium_->kivpInitReadWrite(ev_, path_.c_str());
  medium_->kivpOpen(ev_);
  EXPECT_TRUE(Raised(ev_, 1, EAGAIN));
  EXPECT_EQ(probes, 8);
  EXPECT_EQ(medium_->kivpGetOffset(ev_), -1);
}

// The lock belongs to the open file, not to its name. Once the child lets go, the waiting open
// could get the lock on a file the name has already left, so it must end on the replacement and
// read its contents.
TEST_F(TextMediaFileTest, OpenThatWaitsForAnotherProcessEndsOnTheFileItReplacedWith) {
  ScopedEnvironmentVariable retries("KIVP_RETRY", "10");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "0");  // 1 second between attempts
  ASSERT_TRUE(WriteFileBytes(path_, "old"));
  ChildProcess child([&](const ProcessChannel& channel) {
    KIVLocalEnvironment ev;
    TextMedium holder;
    if (!OpenWith(holder.get(), ev, path_, true, false)) return 1;
    // Sent only once the lock is held, so the parent's open is sure to start against a locked
    // file.
    channel.Send('L');
    // Leaves the parent time to make its first attempt and find the file locked.
    std::this_thread::sleep_for(300ms);
    std::string replacement = dir_.File("replacement");
    if (!WriteFileBytes(replacement, "new")) return 2;
    // The replacement comes before the close, so the name already leads to the new file when the
    // lock is released.
    if (kivpReplaceFile(replacement.c_str(), path_.c_str()) != 0) return 3;
    holder->kivpClose(ev);
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.channel().Receive(10s), 'L');
  Open();
  EXPECT_EQ(ReadAll(), "new");
  EXPECT_EQ(child.Wait(10s), 0);
}

// If the waiting open kept the framework mutex between its attempts, the holder could neither
// write nor close, and the lock the waiter needs would never be released.
TEST_F(TextMediaFileTest, OpenWaitingForAFileDoesNotHoldUpTheThreadThatHoldsIt) {
  // Attempts follow each other without a pause, and give up after some seconds of trying.
  ScopedEnvironmentVariable retries("KIVP_RETRY", "300000");
  ScopedEnvironmentVariable pause("KIVP_RETRYI", "-1");
  TextMedium holder;
  ASSERT_TRUE(OpenWith(holder.get(), ev_, path_, true, false));
  std::thread waiter([&] {
    KIVLocalEnvironment ev;
    medium_->kivpInitReadWrite(ev, path_.c_str());
    medium_->kivpOpen(ev);
    EXPECT_TRUE(NothingRaised(ev));
  });
  // Gives the waiter time to reach the locked file before the writes begin.
  std::this_thread::sleep_for(100ms);
  // The holder needs the framework mutex for every write while the other thread waits.
  KIVLocalEnvironment ev;
  for (int i = 0; i < 100; ++i) holder->kivpWriteLong(ev, i);
  holder->kivpClose(ev);
  EXPECT_TRUE(NothingRaised(ev));
  // The main thread uses medium_ again only after the waiter has finished with it.
  waiter.join();
  int32_t last = -1;
  // The waiter's open left the position at 0, so a hundred reads cover the numbers 0 to 99 and end
  // on 99.
  for (int i = 0; i < 100; ++i) medium_->kivpReadLong(ev_, &last);
  EXPECT_EQ(last, 99);
}

// From 5 a relative move of -2 leads to 3, and reading two bytes returns to 5. A move to -1, asked
// for directly or as 5 - 6, raises EINVAL and leaves the position at 5.
TEST_F(TextMediaFileTest, PositionsAreByteOffsetsFromTheStart) {
  OpenOn("0123456789");
  medium_->kivpSeekPosition(ev_, 5);
  medium_->kivpSeekPositionRel(ev_, -2);
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 3);
  EXPECT_EQ(ReadAll(2), "34");
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 5);
  medium_->kivpSeekPosition(ev_, -1);
  EXPECT_TRUE(Raised(ev_, 1, EINVAL));
  kivEnvClearException(ev_);
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 5);
  medium_->kivpSeekPositionRel(ev_, -6);
  EXPECT_TRUE(Raised(ev_, 1, EINVAL));
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 5);
}

// Each operation starts where the last one ended, whatever its direction: 01 is read, XY replaces
// bytes 2 and 3, the 4 is read from offset 4, and Z replaces byte 5, which leaves the position at
// 6.
TEST_F(TextMediaFileTest, ReadingAndWritingMayFollowEachOtherWithoutASeek) {
  OpenOn("0123456789");
  EXPECT_EQ(ReadAll(2), "01");
  medium_->kivpWriteBytes(ev_, "XY", 2);
  char next = 0;
  medium_->kivpReadCharacter(ev_, &next);
  EXPECT_EQ(next, '4');
  medium_->kivpWriteCharacter(ev_, 'Z');
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 6);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Flushed(), "01XY4Z6789");
}

// Ten bytes asked for and three delivered is no error. Only a read that finds nothing at all
// raises category 1 with code 0, so callers that need an exact count must check it themselves.
TEST_F(TextMediaFileTest, ByteReadsAcceptShortTransfersAndRaiseZeroAtTheEnd) {
  OpenOn("abc");
  char buffer[10] = {};
  medium_->kivpReadBytes(ev_, buffer, 10);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_STREQ(buffer, "abc");
  medium_->kivpReadBytes(ev_, buffer, 1);
  EXPECT_TRUE(Raised(ev_, 1, 0));
  kivEnvClearException(ev_);
  // Nothing asked, nothing done.
  medium_->kivpReadBytes(ev_, nullptr, 0);
  medium_->kivpWriteBytes(ev_, nullptr, -1);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Flushed(), "abc");
}

TEST_F(TextMediaFileTest, CharacterAtTheEndRaisesZeroAndLeavesTheValue) {
  OpenOn("a");
  char c = 0;
  medium_->kivpReadCharacter(ev_, &c);
  EXPECT_EQ(c, 'a');
  medium_->kivpReadCharacter(ev_, &c);
  EXPECT_TRUE(Raised(ev_, 1, 0));
  EXPECT_EQ(c, 'a');
}

// The buffer size handed to each read, and the text each read must leave in it.
struct LineCase {
  int32_t size;
  std::vector<std::string> lines;  // what successive reads give
};

// A buffer of 5 takes at most 3 characters a time, so the first line comes as one and then a lone
// newline, and last as las and t. A buffer of 1 has room only for the terminator. Unlike a byte
// read, a line read at the end of the file raises nothing.
TEST_F(TextMediaFileTest, LinesKeepTheirNewlineAndEndOfFileIsAnEmptyLine) {
  const LineCase cases[] = {
      {64, {"one\n", "two\n", "\r\n", "last", "", ""}},
      {5, {"one", "\n", "two", "\n", "\r\n", "las", "t", ""}},  // at most size - 2
      {1, {"", ""}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.size);
    OpenOn("one\ntwo\n\r\nlast");
    for (const std::string& expected : c.lines) {
      // Filled with x, so that the terminator can only come from the read.
      std::string buffer(static_cast<size_t>(c.size), 'x');
      medium_->kivpReadLine(ev_, buffer.data(), c.size);
      EXPECT_EQ(std::string(buffer.c_str()), expected);
    }
    EXPECT_TRUE(NothingRaised(ev_));
    medium_->kivpClose(ev_);
  }
}

// Nothing is synced, yet the size includes the five written bytes. At offset 1 four remain: a
// stored length of 4 just fits, while 5 reaches past the end and is reported as damage.
TEST_F(TextMediaFileTest, StatusCountsBytesNotYetHandedOver) {
  Open();
  medium_->kivpWriteBytes(ev_, "12345", 5);
  struct stat status {};
  medium_->kivpStat(ev_, &status);
  EXPECT_EQ(status.st_size, 5);
  medium_->kivpSeekPosition(ev_, 1);
  EXPECT_EQ(medium_->kivpRemainingBytes(ev_), 4);
  EXPECT_TRUE(medium_->kivpCheckStoredLength(ev_, 4));
  EXPECT_FALSE(medium_->kivpCheckStoredLength(ev_, 5));
  EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_DAMAGED_GROUP_FILE));
}

// The medium keeps what it read of two places of the file in memory; what it writes
// must never be hidden by what it read before.
TEST_F(TextMediaFileTest, ReadsAlternatingBetweenDistantPlacesSeeTheWritesInBetween) {
  // Long enough that its start and the bytes around 9000 lie far apart, with a repeating alphabet
  // so that a read from a wrong offset nearly always shows.
  std::string contents;
  for (int i = 0; i < 12000; ++i) contents += static_cast<char>('a' + i % 26);
  OpenOn(contents);
  // Jumps to and fro between the two regions, returns close to places already read, and then moves
  // to others. The last read ends at 11995, inside the file, so every read is full.
  const int32_t places[] = {0, 9000, 10, 9010, 4500, 20, 11990};
  for (int32_t place : places) {
    SCOPED_TRACE(place);
    medium_->kivpSeekPosition(ev_, place);
    EXPECT_EQ(ReadAll(5), contents.substr(static_cast<size_t>(place), 5));
    EXPECT_EQ(medium_->kivpGetOffset(ev_), place + 5);
  }
  // Both writes fall into regions read a moment ago, first the distant one and then the start. The
  // reads that follow begin before the changed bytes and end after them, so stale bytes and
  // misplaced ones would both show.
  medium_->kivpSeekPosition(ev_, 9005);
  medium_->kivpWriteBytes(ev_, "XYZ", 3);
  medium_->kivpSeekPosition(ev_, 2);
  medium_->kivpWriteCharacter(ev_, '!');
  medium_->kivpSeekPosition(ev_, 9004);
  EXPECT_EQ(ReadAll(5), contents.substr(9004, 1) + "XYZ" + contents.substr(9008, 1));
  medium_->kivpSeekPosition(ev_, 0);
  EXPECT_EQ(ReadAll(4), contents.substr(0, 2) + "!" + contents.substr(3, 1));
  EXPECT_TRUE(NothingRaised(ev_));
  // The same changes made to the expected text, for comparison with the whole file.
  contents.replace(9005, 3, "XYZ");
  contents[2] = '!';
  EXPECT_EQ(Flushed(), contents);
}

// Writing five bytes at offset 3 makes the file 8 long and leaves the position at its new end, so
// the remainder stays 0. From offset 1 it is 7, which a stored length of 7 fits and one of 8 does
// not. The large write at offset 8 then gives 10008.
TEST_F(TextMediaFileTest, RemainingBytesAndStatusFollowWritesThatExtendTheFile) {
  OpenOn("abc");
  medium_->kivpSeekPosition(ev_, 3);
  EXPECT_EQ(medium_->kivpRemainingBytes(ev_), 0);
  medium_->kivpWriteBytes(ev_, "defgh", 5);
  EXPECT_EQ(medium_->kivpRemainingBytes(ev_), 0);
  medium_->kivpSeekPosition(ev_, 1);
  EXPECT_EQ(medium_->kivpRemainingBytes(ev_), 7);
  EXPECT_TRUE(medium_->kivpCheckStoredLength(ev_, 7));
  EXPECT_FALSE(medium_->kivpCheckStoredLength(ev_, 8));
  kivEnvClearException(ev_);
  struct stat status {};
  medium_->kivpStat(ev_, &status);
  EXPECT_EQ(status.st_size, 8);
  // A large write goes past the buffer, and the size follows it too.
  medium_->kivpSeekPosition(ev_, 8);
  std::string large(10000, 'L');
  medium_->kivpWriteBytes(ev_, large.data(), static_cast<int32_t>(large.size()));
  medium_->kivpSeekPosition(ev_, 0);
  EXPECT_EQ(medium_->kivpRemainingBytes(ev_), 10008);
  medium_->kivpStat(ev_, &status);
  EXPECT_EQ(status.st_size, 10008);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Flushed(), "abcdefgh" + large);
}

// A medium that lets others write cannot trust what it read or the size it saw: after a
// seek it reads the file again, and it asks the system for the size.
TEST_F(TextMediaFileTest, MediumSharingWritesSeesAnotherWritersChangesAfterASeek) {
  ASSERT_TRUE(WriteFileBytes(path_, "0123456789"));
  ASSERT_TRUE(OpenWith(medium_.get(), ev_, path_, true, true));
  EXPECT_EQ(ReadAll(2), "01");
  FILE* other = std::fopen(path_.c_str(), "r+b");
  ASSERT_NE(other, nullptr);
  std::fseek(other, 5, SEEK_SET);
  // Eight bytes from offset 5 make the file 01234AB789XYZ, 13 bytes long. After the medium has
  // read AB it stands at 7, which leaves 6.
  std::fputs("AB789XYZ", other);
  // Closing hands the buffered bytes to the file before the medium looks again.
  std::fclose(other);
  medium_->kivpSeekPosition(ev_, 5);
  EXPECT_EQ(ReadAll(2), "AB");
  EXPECT_EQ(medium_->kivpRemainingBytes(ev_), 6);
  EXPECT_TRUE(NothingRaised(ev_));
}

// The content version stands for what the medium shows: it holds while nothing happens,
// is new after every write and every open, never repeats, and is 0 while another writer
// may change the file (no lock) or nothing is open.
TEST_F(TextMediaFileTest, ContentVersionChangesWithEveryWriteAndOpenAndNeverRepeats) {
  ASSERT_TRUE(WriteFileBytes(path_, "0123456789"));
  EXPECT_EQ(medium_->kivpContentVersion(), 0u);
  ASSERT_TRUE(OpenWith(medium_.get(), ev_, path_, true, false));
  uint64_t opened = medium_->kivpContentVersion();
  EXPECT_NE(opened, 0u);
  EXPECT_EQ(ReadAll(4), "0123");
  EXPECT_EQ(medium_->kivpContentVersion(), opened);
  medium_->kivpWriteCharacter(ev_, 'x');
  uint64_t written = medium_->kivpContentVersion();
  EXPECT_NE(written, 0u);
  EXPECT_NE(written, opened);
  medium_->kivpClose(ev_);
  EXPECT_EQ(medium_->kivpContentVersion(), 0u);
  ASSERT_TRUE(OpenWith(medium_.get(), ev_, path_, true, false));
  uint64_t reopened = medium_->kivpContentVersion();
  // The contents are the same as at the last write, but a file could have changed while it was
  // closed, so the old number must not come back.
  EXPECT_NE(reopened, opened);
  EXPECT_NE(reopened, written);
  medium_->kivpClose(ev_);
  ASSERT_TRUE(OpenWith(medium_.get(), ev_, path_, true, true));
  // The medium is open here, but without a lock it cannot vouch for the contents.
  EXPECT_EQ(medium_->kivpContentVersion(), 0u);
  EXPECT_TRUE(NothingRaised(ev_));
}

// A null buffer gives null back, and a medium without a name gives an empty string. A name of 400
// characters is cut to 255 when it is asked for.
TEST_F(TextMediaFileTest, FixedAnswers) {
  EXPECT_EQ(medium_->kivpQueryBlockSize(ev_), 4096);
  EXPECT_EQ(medium_->kivpGetMediaName(ev_, nullptr), nullptr);
  char name[KIVP_ID_BUFFER_SIZE] = "x";
  EXPECT_STREQ(medium_->kivpGetMediaName(ev_, name), "");
  std::string longName(400, 'n');
  medium_->kivpInitReadWrite(ev_, longName.c_str());
  EXPECT_EQ(std::string(medium_->kivpGetMediaName(ev_, name)), longName.substr(0, 255));
}

TEST_F(TextMediaFileTest, EveryStreamOperationOfAMediumNotOpenRaisesEBADF) {
  // The arguments are otherwise acceptable, so the absent stream is the reason left for a call to
  // fail.
  const std::function<void(Medium*, Environment*)> operations[] = {
      [](Medium* m, Environment* ev) { m->kivpSeekPosition(ev, 0); },
      [](Medium* m, Environment* ev) { m->kivpSeekPositionRel(ev, 0); },
      [](Medium* m, Environment* ev) {
        char b[4];
        m->kivpReadBytes(ev, b, 4);
      },
      [](Medium* m, Environment* ev) { m->kivpWriteBytes(ev, "ab", 2); },
      [](Medium* m, Environment* ev) { m->kivpWriteCharacter(ev, 'a'); },
      [](Medium* m, Environment* ev) {
        char c;
        m->kivpReadCharacter(ev, &c);
      },
      [](Medium* m, Environment* ev) { m->kivpWriteLine(ev, "a"); },
      [](Medium* m, Environment* ev) {
        char b[8];
        m->kivpReadLine(ev, b, 8);
      },
      [](Medium* m, Environment* ev) { m->kivpWriteLong(ev, 1); },
      [](Medium* m, Environment* ev) {
        int32_t v;
        m->kivpReadLong(ev, &v);
      },
      [](Medium* m, Environment* ev) { m->kivpWriteString(ev, "s"); },
      [](Medium* m, Environment* ev) {
        char* s = nullptr;
        m->kivpReadString(ev, &s);
      },
      [](Medium* m, Environment* ev) {
        struct stat s;
        m->kivpStat(ev, &s);
      },
      [](Medium* m, Environment* ev) { m->kivpSync(ev); },
      [](Medium* m, Environment* ev) { m->kivpRemainingBytes(ev); },
  };
  // The whole table runs twice, because a medium that was closed must refuse just as one that
  // never had a stream.
  for (bool wasOpened : {false, true}) {
    SCOPED_TRACE(wasOpened ? "closed" : "never opened");
    if (wasOpened) {
      Open();
      medium_->kivpClose(ev_);
    }
    int index = 0;
    for (const auto& operation : operations) {
      SCOPED_TRACE(index++);
      operation(medium_.get(), ev_);
      EXPECT_TRUE(Raised(ev_, 1, EBADF));
      // Cleared after each call, so that the next one has to raise its own exception.
      kivEnvClearException(ev_);
    }
    EXPECT_EQ(medium_->kivpGetOffset(ev_), -1);
  }
}

TEST_F(TextMediaFileTest, FailedHandOverLosesOnlyItsBytesAndLaterWritesGoOn) {
  Open();
  // The count starts here: the first write to the system, made by the first sync, succeeds and the
  // second one fails.
  fileSystem_.InjectFault(FileOperation::kWrite, 2, EIO);
  medium_->kivpWriteLong(ev_, 1);
  medium_->kivpSync(ev_);
  EXPECT_TRUE(NothingRaised(ev_));
  medium_->kivpWriteLong(ev_, 2);
  medium_->kivpSync(ev_);
  EXPECT_TRUE(Raised(ev_, 1, EIO));
  kivEnvClearException(ev_);
  // After a failed sync the position means nothing: the writer puts it where it wants.
  medium_->kivpSeekPosition(ev_, 2);
  // The lost 2 had not reached the file, so this number goes to offset 2, directly after the digit
  // and space of the first.
  medium_->kivpWriteLong(ev_, 3);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Flushed(), "1 3 ");
}

// Bytes whose write failed are given up. If the medium kept them, the close could still bring them
// into the file after the caller was told they were not stored.
TEST_F(TextMediaFileTest, FailedHandOverKeepsTheBytesFromTheFileEvenAfterClose) {
  Open();
  medium_->kivpWriteLine(ev_, "kept\n");
  medium_->kivpSync(ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  fileSystem_.InjectFault(FileOperation::kWrite, 1, ENOSPC);
  medium_->kivpWriteLine(ev_, "lost\n");
  medium_->kivpSync(ev_);
  EXPECT_TRUE(Raised(ev_, 1, ENOSPC));
  kivEnvClearException(ev_);
  medium_->kivpClose(ev_);
  EXPECT_EQ(ReadFileBytes(path_), "kept\n");
  // Once the fault is over, the next sync succeeds.
  Open();
  // Offset 5 is the end of the surviving line, four letters and a newline.
  medium_->kivpSeekPosition(ev_, 5);
  medium_->kivpWriteLine(ev_, "again\n");
  EXPECT_EQ(Flushed(), "kept\nagain\n");
}

TEST_F(TextMediaFileTest, SyncForcesTheFileOnlyWhenTheSettingAsks) {
  Open();
  for (const char* sync : {"0", "1"}) {
    SCOPED_TRACE(sync);
    ScopedEnvironmentVariable setting("KIVP_SYNC", sync);
    // The setting is read once, by the operation the medium works for.
    KIVPOperation operation;
    medium_->kivpUseOperation(&operation);
    // A failing force is seen only by a sync that forces.
    fileSystem_.InjectFault(FileOperation::kSync, 1, EIO);
    medium_->kivpWriteLine(ev_, "x");
    medium_->kivpSync(ev_);
    // The fault is set in both passes, so an exception appears exactly when the sync forces the
    // file to disk.
    EXPECT_EQ(kivEnvHasException(ev_), sync[0] == '1');
    kivEnvClearException(ev_);
    // In the pass that does not force, the fault was never used up and would otherwise hit a later
    // sync.
    fileSystem_.ClearFaults();
    // The operation is a local of this loop, so the medium must let go of it before it is
    // destroyed.
    medium_->kivpUseOperation(nullptr);
  }
  // A failed force does not take back bytes already written, so the x of both passes is there.
  EXPECT_EQ(Flushed(), "xx");
}

// Takes the forcing path without a fault and shows that the string arrives unchanged.
TEST_F(TextMediaFileTest, SyncForcesToTheDiskWhenTheSettingAsks) {
  ScopedEnvironmentVariable sync("KIVP_SYNC", "1");
  Open();
  medium_->kivpWriteString(ev_, "durable");
  EXPECT_EQ(Flushed(), "7 durable");
}

// The threads share one medium and one position, so a number and the space after it must go out as
// one step. The two values differ in sign, digits and length, so a mixed-up number would almost
// surely read as neither. The order of the numbers is left open and only their counts are checked.
TEST_F(TextMediaFileTest, ThreadsSharingAMediumNeverSplitANumber) {
  Open();
  constexpr int kPerThread = 2000;
  auto writer = [&](int32_t value) {
    KIVLocalEnvironment ev;
    for (int i = 0; i < kPerThread; ++i) medium_->kivpWriteLong(ev, value);
  };
  std::thread first(writer, 111111);
  std::thread second(writer, -2222);
  first.join();
  second.join();
  medium_->kivpSeekPosition(ev_, 0);
  int counts[2] = {0, 0};
  for (int i = 0; i < 2 * kPerThread; ++i) {
    int32_t value = 0;
    medium_->kivpReadLong(ev_, &value);
    ASSERT_TRUE(value == 111111 || value == -2222) << value;
    ++counts[value == 111111 ? 0 : 1];
  }
  EXPECT_EQ(counts[0], kPerThread);
  EXPECT_EQ(counts[1], kPerThread);
  EXPECT_TRUE(NothingRaised(ev_));
}

// The line is neither synced nor closed by the test, so destruction must both bring it into the
// file and release the lock.
TEST_F(TextMediaFileTest, DestroyingAnOpenMediumReleasesItsFile) {
  {
    TextMedium temporary;
    ASSERT_TRUE(OpenWith(temporary.get(), ev_, path_, true, false));
    temporary->kivpWriteLine(ev_, "x");
  }
  Open();  // the lock is gone with the medium
  EXPECT_EQ(ReadAll(), "x");
}

}  // namespace
