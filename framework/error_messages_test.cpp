#include "framework/error_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/raise.h"
#include "kivp/errors.h"

namespace {

TEST(ErrorMessagesTest, OutsideInputIsQuotedEscapedAndBounded) {
  EXPECT_EQ(kivpQuotedBytes("       327 0", 12), "'       327 0'");
  EXPECT_EQ(kivpQuotedBytes("a\n\rb\xff", 5), "'a\\x0A\\x0Db\\xFF'");
  std::string longName(200, 'x');
  EXPECT_EQ(kivpBoundedText(longName), std::string(KIVP_MESSAGE_QUOTE_LENGTH, 'x') + "...");
  EXPECT_EQ(kivpConfinementMessage("\"STORE\"\\..\\etc"),
            "group outside the allowed directories: \"STORE\"\\..\\etc");
}

struct FileContextCase {
  const char* label;
  int32_t category;
  int32_t code;
  const char* message;  // raised with
  const char* where;
  const char* expected;
};

// The one rule by which a group manager adds its file to what a lower layer raised.
TEST(ErrorMessagesTest, FileContextIsAddedOnceInTheFormOfTheError) {
  const FileContextCase cases[] = {
      {"damage from a medium", 2, KIVP_ERR_DAMAGED_GROUP_FILE, "'4x ' is not a number at byte 90",
       "record of Order at offset 4",
       "damaged group file /d/orders: record of Order at offset 4: '4x ' is not a number at byte "
       "90"},
      {"damage without message or where", 2, KIVP_ERR_DAMAGED_GROUP_FILE, nullptr, "",
       "damaged group file /d/orders"},
      {"damage named by the file's own manager", 2, KIVP_ERR_DAMAGED_GROUP_FILE,
       "damaged group file /d/orders: header", "record", "damaged group file /d/orders: header"},
      {"damage of another file met in this one", 2, KIVP_ERR_DAMAGED_GROUP_FILE,
       "damaged group file /d/parts: header", "record of Order at offset 4",
       "damaged group file /d/parts: header (record of Order at offset 4 of /d/orders)"},
      {"attribute error", 2, KIVP_ERR_NO_SUCH_ATTRIBUTE, "class Order has no attribute 'w'",
       "record of Order at offset 4",
       "class Order has no attribute 'w' (record of Order at offset 4 of /d/orders)"},
      {"system error without message", 1, 0, nullptr, "", "end of file (in /d/orders)"},
  };
  for (const FileContextCase& c : cases) {
    SCOPED_TRACE(c.label);
    Environment ev;
    kivpRaiseExceptionMessage(&ev, c.category, c.code, c.message);
    kivpAddFileContext(&ev, "/d/orders", c.where);
    EXPECT_TRUE(kivpExceptionPending(&ev, c.category, c.code));
    EXPECT_STREQ(kivpPendingMessage(&ev), c.expected);
    kivEnvClearException(&ev);
  }
}

TEST(ErrorMessagesTest, FileContextLeavesOtherStatesAlone) {
  Environment ev;
  kivpAddFileContext(&ev, "/d/orders", "record");
  EXPECT_FALSE(kivEnvHasException(&ev));
  std::string longMessage(600, 'm');
  kivpRaiseFrameworkError(&ev, KIVP_ERR_NO_SUCH_ATTRIBUTE, longMessage.c_str());
  kivpAddFileContext(&ev, "/d/orders", "record");
  EXPECT_EQ(std::string(kivpPendingMessage(&ev)).size(), KIVP_EXCEPTION_MESSAGE_SIZE - 1);
  kivEnvClearException(&ev);
}

}  // namespace
