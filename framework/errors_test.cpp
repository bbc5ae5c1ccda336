/*
 * Tests the raising, reading back and wording of the library's exceptions. The tests that raise
 * work on a KIVLocalEnvironment of their own, so nothing pending carries over from one to another.
 * Expected codes are often written as plain numbers, which fixes the values themselves and not
 * just the names of the constants. The last group covers the message stored behind the record:
 * when it is empty, when it ends and where it is cut.
 */
#include "kivp/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "kiv/memory.h"

namespace {

// The result is copied into a std::string on return, before the local buffer it points into goes
// away.
std::string TextOf(int32_t category, int32_t code) {
  char buffer[KIVP_ERROR_TEXT_SIZE];
  return kivpErrorText(category, code, buffer, sizeof buffer);
}

TEST(RaiseExceptionTest, CategoryZeroRaisesNothingWhateverTheCode) {
  for (int32_t code : {0, 20, -1}) {
    // A fresh environment for each code, so that one raised by mistake is not blamed on the next
    // code.
    KIVLocalEnvironment ev;
    EXPECT_EQ(kivpRaiseException(ev, 0, code), 0);
    EXPECT_FALSE(kivEnvHasException(ev));
  }
}

TEST(RaiseExceptionTest, RaisedValueReadsBackAsCategoryAndCodeInThatOrder) {
  KIVLocalEnvironment ev;
  EXPECT_EQ(kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_NOT_PERSISTENT_OBJECT), 2);
  ASSERT_TRUE(kivEnvHasException(ev));
  EXPECT_EQ(ev.get()->_major, KIV_USER_EXCEPTION);
  EXPECT_STREQ(kivEnvExceptionName(ev), "::KIVPError::kivpException");
  // Read as bare 32-bit integers, so that swapping the two fields fails here even though the named
  // reads below would still pass.
  const auto* raw = static_cast<const int32_t*>(kivEnvExceptionValue(ev));
  EXPECT_EQ(raw[0], 2);
  EXPECT_EQ(raw[1], 14);
  const kivpException* value = kivpPendingException(ev);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->category, 2);
  EXPECT_EQ(value->code, 14);
}

// Callers that see the value only as raw memory depend on this layout, and kivpPendingMessage
// finds the text right after these 8 bytes.
TEST(RaiseExceptionTest, ValueRecordIsTwo32BitFieldsCategoryFirst) {
  EXPECT_EQ(sizeof(kivpException), 8u);
  EXPECT_EQ(offsetof(kivpException, category), 0u);
  EXPECT_EQ(offsetof(kivpException, code), 4u);
}

// An environment holds one exception at a time: after codes 20 and 23 are raised in turn, only 23
// is found.
TEST(RaiseExceptionTest, NewExceptionReplacesThePendingOne) {
  KIVLocalEnvironment ev;
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING);
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING);
  EXPECT_TRUE(kivpExceptionPending(ev, 2, 23));
  EXPECT_FALSE(kivpExceptionPending(ev, 2, 20));
  kivEnvClearException(ev);
  EXPECT_EQ(kivpPendingException(ev), nullptr);
}

// For a system error the code is the errno value itself, without translation.
TEST(RaiseExceptionTest, SystemErrorCarriesTheErrorNumber) {
  KIVLocalEnvironment ev;
  EXPECT_EQ(kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EACCES), 1);
  EXPECT_TRUE(kivpExceptionPending(ev, 1, EACCES));
}

TEST(PendingExceptionTest, AnotherLibrarysExceptionIsNotOurs) {
  KIVLocalEnvironment ev;
  EXPECT_EQ(kivpPendingException(ev), nullptr);
  // The 8 bytes are as large as a kivpException but left unset; the name alone must be enough to
  // turn the exception away before they are read.
  kivEnvSetException(ev, KIV_USER_EXCEPTION, "::Other::error", kivMemAlloc(8));
  EXPECT_EQ(kivpPendingException(ev), nullptr);
  EXPECT_FALSE(kivpExceptionPending(ev, 2, 20));
  // Raising over a foreign exception replaces it, after which the library's own is found again.
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING);
  EXPECT_TRUE(kivpExceptionPending(ev, 2, 20));
}

TEST(PendingExceptionTest, OurExceptionWithoutValueReadsAsOutOfMemory) {
  KIVLocalEnvironment ev;
  // A null value under the library's name is what kivpRaiseExceptionMessage leaves when its
  // allocation fails.
  kivEnvSetException(ev, KIV_USER_EXCEPTION, kivpExceptionName, nullptr);
  EXPECT_TRUE(kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, ENOMEM));
}

// A constant beside the number and text it must have. The number is written out so that
// renumbering a constant fails the test.
struct FrameworkCode {
  int32_t constant;
  int32_t number;
  const char* meaning;
};

TEST(ErrorTextTest, EveryFrameworkCodeHasItsNumberAndMeaning) {
  // A second copy of the table in errors.cpp, with numbers added. The numbers run from 10 to 38
  // and from 44 to 51; the next test takes codes from the gap and from both sides.
  const FrameworkCode codes[] = {
      {KIVP_ERR_GROUP_ALREADY_REGISTERED, 10, "group already registered"},
      {KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING, 11, "persistence directory missing"},
      {KIVP_ERR_EMPTY_GROUP, 12, "empty group"},
      {KIVP_ERR_OBJECT_NOT_READ, 13, "object not read"},
      {KIVP_ERR_NOT_PERSISTENT_OBJECT, 14, "not a persistent object"},
      {KIVP_ERR_CLASS_NOT_FOUND, 15, "class not found"},
      {KIVP_ERR_OBJECT_HAS_NO_RECORD, 16, "object has no record"},
      {KIVP_ERR_OBJECT_UNDEFINED, 17, "object undefined"},
      {KIVP_ERR_MANAGER_NOT_CREATED, 18, "manager not created"},
      {KIVP_ERR_UNSUPPORTED_TYPE, 19, "unsupported type"},
      {KIVP_ERR_BAD_ID_STRING, 20, "bad id string or medium name"},
      {KIVP_ERR_BAD_OBJECT_REFERENCE, 21, "bad object reference"},
      {KIVP_ERR_NO_ENCODER_DECODER, 22, "no encoder/decoder"},
      {KIVP_ERR_GROUP_MISSING, 23, "group missing"},
      {KIVP_ERR_OBJECT_NOT_IN_GROUP, 24, "object not in group"},
      {KIVP_ERR_NO_TARGET_MEDIUM, 25, "no target medium"},
      {KIVP_ERR_NOT_STORING, 26, "not storing"},
      {KIVP_ERR_POINTER_NOT_REGISTERED, 27, "pointer not registered"},
      {KIVP_ERR_WRONG_GROUP_FILE, 28, "wrong group file"},
      {KIVP_ERR_NO_GROUP_MANAGER, 29, "no group manager"},
      {KIVP_ERR_NOT_RESTORING, 30, "not restoring"},
      {KIVP_ERR_STORED_SHAPE_DIFFERS, 31, "stored shape differs"},
      {KIVP_ERR_NO_SUCH_ATTRIBUTE, 32, "no such attribute"},
      {KIVP_ERR_BAD_STORED_TYPE_CODE, 33, "bad stored type code"},
      {KIVP_ERR_STORED_KIND_DIFFERS, 34, "stored kind differs"},
      {KIVP_ERR_BOUND_EXCEEDED, 35, "bound exceeded"},
      {KIVP_ERR_TYPE_NOT_STORABLE, 36, "type not storable"},
      {KIVP_ERR_NO_INTERFACE_DEFINITION, 37, "no interface definition"},
      {KIVP_ERR_GROUP_REFUSED_OBJECT, 38, "group refused object"},
      {KIVP_ERR_END_OF_ATTRIBUTES, 44, "end of attributes"},
      {KIVP_ERR_DAMAGED_GROUP_FILE, 45, "damaged group file"},
      {KIVP_ERR_OBJECT_CHANGED_ELSEWHERE, 46, "object changed by another process"},
      {KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES, 47, "group outside the allowed directories"},
      {KIVP_ERR_SERVER_UNREACHABLE, 48, "database server unreachable"},
      {KIVP_ERR_LOGIN_REFUSED, 49, "database login refused"},
      {KIVP_ERR_NO_SUCH_DATABASE, 50, "no such database"},
      {KIVP_ERR_MALFORMED_SETTING, 51, "malformed setting"},
  };
  for (const FrameworkCode& code : codes) {
    // The meaning is streamed so that a failure names its row.
    EXPECT_EQ(code.constant, code.number) << code.meaning;
    EXPECT_EQ(TextOf(KIVP_FRAMEWORK_ERROR, code.constant), code.meaning);
  }
}

TEST(ErrorTextTest, CodesTheLibraryDoesNotRaiseAreUnknown) {
  // 9 and 52 lie just outside the codes in use, 39 and 43 are the ends of the gap between them,
  // and -5 shows that the sign is printed.
  for (int32_t code : {0, 1, 9, 39, 43, 52, 99, -5}) {
    EXPECT_EQ(TextOf(KIVP_FRAMEWORK_ERROR, code),
              "unknown framework error " + std::to_string(code));
  }
  // A category that is neither system nor framework gets both numbers in its text.
  EXPECT_EQ(TextOf(7, 3), "unknown error 3 of category 7");
}

TEST(ErrorTextTest, SystemErrorIsTheSystemsTextAndZeroIsEndOfFile) {
  // Compared with strerror and not with a literal, since the wording belongs to the C library.
  EXPECT_EQ(TextOf(KIVP_SYSTEM_ERROR, ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(TextOf(KIVP_SYSTEM_ERROR, EACCES), std::strerror(EACCES));
  EXPECT_EQ(TextOf(KIVP_SYSTEM_ERROR, 0), "end of file");
  // The text for a number without a meaning differs between C libraries, so only its presence is
  // checked.
  EXPECT_FALSE(TextOf(KIVP_SYSTEM_ERROR, 99999).empty());
}

TEST(ErrorTextTest, TextIsCutToTheBufferAndTerminated) {
  char buffer[8];
  // The filler makes a write beyond the given size visible.
  std::memset(buffer, '#', sizeof buffer);
  // Size 5 leaves room for four characters and the terminator, so "group already registered"
  // becomes "grou" and buffer[5] keeps its '#'.
  EXPECT_EQ(kivpErrorText(KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_ALREADY_REGISTERED, buffer, 5),
            buffer);
  EXPECT_STREQ(buffer, "grou");
  EXPECT_EQ(buffer[5], '#');
  // Size 1 has room for the terminator alone; it overwrites the 'g' and leaves the 'r' behind it.
  kivpErrorText(KIVP_SYSTEM_ERROR, ENOENT, buffer, 1);
  EXPECT_STREQ(buffer, "");
  // With size 0 nothing is written, so the 'r' from the first call is still at buffer[1].
  kivpErrorText(KIVP_SYSTEM_ERROR, ENOENT, buffer + 1, 0);
  EXPECT_EQ(buffer[1], 'r');
}

}  // namespace

TEST(ExceptionMessageTest, MessageReadsBackWithCategoryAndCode) {
  KIVLocalEnvironment ev;
  const char text[] = "damaged group file /data/p3: entry 7 at byte 12278";
  EXPECT_EQ(kivpRaiseExceptionMessage(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE, text),
            KIVP_FRAMEWORK_ERROR);
  EXPECT_TRUE(kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
  EXPECT_STREQ(kivpPendingMessage(ev), text);
}

// Goes through the ways a message can be missing: nothing pending, raised without a message,
// raised with a null one, the library's exception without a value, and another library's
// exception.
TEST(ExceptionMessageTest, MessageIsEmptyWithoutOne) {
  KIVLocalEnvironment ev;
  EXPECT_STREQ(kivpPendingMessage(ev), "");
  kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EACCES);
  EXPECT_STREQ(kivpPendingMessage(ev), "");
  kivpRaiseExceptionMessage(ev, KIVP_SYSTEM_ERROR, EACCES, nullptr);
  EXPECT_STREQ(kivpPendingMessage(ev), "");
  // Here kivpPendingException answers with its constant record, behind which there is no text to
  // read.
  kivEnvSetException(ev, KIV_USER_EXCEPTION, kivpExceptionName, nullptr);
  EXPECT_STREQ(kivpPendingMessage(ev), "");
  kivEnvSetException(ev, KIV_USER_EXCEPTION, "::Other::error", kivMemAlloc(8));
  EXPECT_STREQ(kivpPendingMessage(ev), "");
}

TEST(ExceptionMessageTest, MessageEndsWhenTheExceptionIsClearedOrReplaced) {
  KIVLocalEnvironment ev;
  kivpRaiseExceptionMessage(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING, "first");
  // Raised without a message, the second exception must not show the text of the first.
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING);
  EXPECT_STREQ(kivpPendingMessage(ev), "");
  kivpRaiseExceptionMessage(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING, "second");
  kivEnvClearException(ev);
  EXPECT_STREQ(kivpPendingMessage(ev), "");
  // Category 0 raises nothing even when a message comes with it.
  EXPECT_EQ(kivpRaiseExceptionMessage(ev, 0, 5, "nothing"), 0);
  EXPECT_FALSE(kivEnvHasException(ev));
}

TEST(ExceptionMessageTest, LongMessageIsCutToTheBound) {
  KIVLocalEnvironment ev;
  // Three times the bound, so the cut must come from the library and not from the end of the text.
  std::string text(3 * KIVP_EXCEPTION_MESSAGE_SIZE, 'x');
  kivpRaiseExceptionMessage(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE, text.c_str());
  // KIVP_EXCEPTION_MESSAGE_SIZE includes the terminator, which leaves one character fewer for the
  // text.
  EXPECT_EQ(std::string(kivpPendingMessage(ev)), text.substr(0, KIVP_EXCEPTION_MESSAGE_SIZE - 1));
}
