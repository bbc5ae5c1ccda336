/*
 * Compares complete message strings, so the order of the parts and the punctuation count as much
 * as the wording.
 */
#include "framework/error_messages.h"

#include <gtest/gtest.h>

TEST(ErrorMessagesTest, NameTheFileAndByteOrTheGroup) {
  EXPECT_EQ(kivpDamageMessage("./p0000001", 1294, "a flag neither live nor deleted"),
            "group file ./p0000001 damaged at byte 1294: a flag neither live nor deleted");
  EXPECT_EQ(kivpConfinementMessage("\"STORE\"\\..\\etc"),
            "group \"STORE\"\\..\\etc outside the allowed directories");
}
