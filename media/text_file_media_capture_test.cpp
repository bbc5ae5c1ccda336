#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kivp/errors.h"
#include "kivp/text_file_media.h"
#include "text_medium.h"

namespace {

using MediaCaptureTest = TextMediumTest;

// What is written while capturing lands in the sink, exactly as the file would have had
// it, reaches no write of the file system (an armed write fault stays armed), and leaves the file and the position as they were;
// the writes after the capture go on at the position it began at.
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
