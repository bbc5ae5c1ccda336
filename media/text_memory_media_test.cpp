// The text memory medium writes the bytes the text file medium writes, and its buffer
// ends as a file ends.
#include "media/text_memory_media.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "kiv/owned.h"
#include "kivp/errors.h"
#include "text_medium.h"

namespace {

using TextMemoryMediaTest = TextMediumTest;

// One value of every kind a record holds, written through a medium.
const std::function<void(KIVPFileMediaAbstract*, Environment*)> kWrites[] = {
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteLong(ev, -12); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteUnsignedLong(ev, 4000000000u); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteShort(ev, -3); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteDouble(ev, 2.5); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteFloat(ev, 0.125F); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteOctet(ev, 200); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteString(ev, "two words"); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteCharacter(ev, '!'); },
    [](KIVPFileMediaAbstract* m, Environment* ev) { m->kivpWriteBytes(ev, "raw", 3); },
};

// The medium must be initialised and opened before it takes values. Exceptions raised here stay in
// ev, where the caller's own checks find them.
KIVOwned<KIVPTextMemoryMedia> OpenMemoryMedium(Environment* ev) {
  KIVOwned<KIVPTextMemoryMedia> memory(
      kivCreateInstanceOf<KIVPTextMemoryMedia>(KIV_CLASS_OF(KIVPTextMemoryMedia)));
  memory->kivpInitReadWrite(ev, ".\\g");
  memory->kivpOpen(ev);
  return memory;
}

TEST_F(TextMemoryMediaTest, WritesTheBytesTheFileMediumWrites) {
  Open();
  KIVOwned<KIVPTextMemoryMedia> memory = OpenMemoryMedium(ev_);
  // Both media get the same values in the same order, so separators that depend on the preceding
  // value must match too.
  for (const auto& write : kWrites) {
    write(medium_.get(), ev_);
    write(memory.get(), ev_);
  }
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(memory->kivpBytes(), Flushed());
  // After writes alone the position stands at the end, so the offset equals the number of bytes.
  EXPECT_EQ(memory->kivpGetOffset(ev_), static_cast<int32_t>(memory->kivpBytes().size()));
}

TEST_F(TextMemoryMediaTest, EndsAsAFileEndsAndRefusesEverythingWhenClosed) {
  KIVOwned<KIVPTextMemoryMedia> memory = OpenMemoryMedium(ev_);
  memory->kivpWriteString(ev_, "abc");
  char buffer[16];
  // The position is just behind " abc", so not one byte can be read. That is an error with code 0,
  // not an errno value.
  memory->kivpReadBytes(ev_, buffer, sizeof buffer);  // at the end of the buffer
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, 0));
  kivEnvClearException(ev_);
  // Positions count from 1: this goes back to the first byte, the blank written before the string.
  memory->kivpSeekPosition(ev_, 1);
  memory->kivpReadBytes(ev_, buffer, sizeof buffer);  // a short read at the end is accepted
  ASSERT_TRUE(NothingRaised(ev_));
  // Only 4 of the 16 bytes asked for exist, and the rest of the array was never set.
  EXPECT_EQ(std::string(buffer, 4), " abc");
  memory->kivpClose(ev_);
  memory->kivpWriteLong(ev_, 1);
  EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EBADF));
  kivEnvClearException(ev_);
  // Without an open buffer there is no position, and -1 cannot be mistaken for offset 0.
  EXPECT_EQ(memory->kivpGetOffset(ev_), -1);
}

}  // namespace
