#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kivp/errors.h"
#include "kivp/text_file_media.h"
#include "text_medium.h"

namespace {

using MediaCaptureTest = TextMediumTest;

// What is written while capturing lands in the sink, exactly as the file would have had
// it, reaches no write of the file system (an armed write fault stays armed), and leaves the file
// and the position as they were; the writes after the capture go on at the position it began at.
TEST_F(MediaCaptureTest, CapturedWritesGoToTheSinkAndThePositionComesBack) {
  OpenOn("head:");
  medium_->kivpSeekPosition(ev_, 5);
  medium_->kivpWriteLong(ev_, 12);
  std::string sink;
  fileSystem_.InjectFault(FileOperation::kWrite, 1, ENOSPC);
  medium_->kivpCaptureWrites(ev_, &sink);
  medium_->kivpWriteString(ev_, "abc");
  medium_->kivpWriteCharacter(ev_, '!');
  medium_->kivpWriteLine(ev_, "line\n");
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 8 + 5 + 1 + 5);
  medium_->kivpCaptureWrites(ev_, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  medium_->kivpSync(ev_);
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, ENOSPC));
  kivEnvClearException(ev_);
  fileSystem_.ClearFaults();
  medium_->kivpSeekPosition(ev_, 5);
  medium_->kivpWriteLong(ev_, 12);
  EXPECT_EQ(sink, "3 abc!line\n");
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 8);
  medium_->kivpWriteBytes(ev_, sink.data(), static_cast<int32_t>(sink.size()));
  EXPECT_EQ(Flushed(), "head:12 3 abc!line\n");
}

// Records of every length reach their sinks whole and in order, one capture after
// another: short ones gathered by the medium first, ones past what it gathers (64 KiB)
// handed on as they are written, and a long transfer between short ones.
TEST_F(MediaCaptureTest, CapturesOfEveryLengthReachTheirSinksWholeAndInOrder) {
  struct Case {
    int32_t numbers;     // written before the transfer, and as many after it
    size_t transferred;  // the length of one kivpWriteBytes in the middle
  };
  const Case cases[] = {{1, 0}, {300, 0}, {20000, 0}, {2, 70000}, {3, 0}, {5000, 1}};
  OpenOn("");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.numbers << " numbers, " << c.transferred << " bytes");
    std::string sink = "kept|";
    std::string expected = sink;
    const std::string transfer(c.transferred, 'x');
    medium_->kivpCaptureWrites(ev_, &sink);
    for (int32_t i = 0; i < 2 * c.numbers; ++i) {
      if (i == c.numbers && !transfer.empty()) {
        medium_->kivpWriteBytes(ev_, transfer.data(), static_cast<int32_t>(transfer.size()));
        expected += transfer;
      }
      medium_->kivpWriteLong(ev_, i);
      expected += std::to_string(i) + " ";
    }
    EXPECT_EQ(medium_->kivpGetOffset(ev_), static_cast<int32_t>(expected.size() - 5));
    medium_->kivpCaptureWrites(ev_, nullptr);
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(sink, expected);
    EXPECT_EQ(medium_->kivpGetOffset(ev_), 0);
  }
  EXPECT_EQ(Flushed(), "");
}

// A capture that moves to another sink leaves the first with what was written before.
TEST_F(MediaCaptureTest, ACaptureMovedToAnotherSinkLeavesTheFirstWithItsBytes) {
  OpenOn("");
  std::string first;
  std::string second;
  medium_->kivpCaptureWrites(ev_, &first);
  medium_->kivpWriteLong(ev_, 1);
  medium_->kivpCaptureWrites(ev_, &second);
  medium_->kivpWriteLong(ev_, 2);
  medium_->kivpCaptureWrites(ev_, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(first, "1 ");
  EXPECT_EQ(second, "2 ");
  EXPECT_EQ(medium_->kivpGetOffset(ev_), 2);
}

TEST_F(MediaCaptureTest, CaptureOnAClosedMediumRaisesBadFileAndCapturesNothing) {
  std::string sink;
  medium_->kivpCaptureWrites(ev_, &sink);
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EBADF));
  kivEnvClearException(ev_);
  OpenOn("");
  medium_->kivpWriteLong(ev_, 7);
  EXPECT_EQ(sink, "");
  EXPECT_EQ(Flushed(), "7 ");
}

}  // namespace
