#include "kiv/environment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <thread>

#include "kiv/memory.h"

namespace {

// A value block as exceptions carry it: allocated with kivMemAlloc, owned by the
// Environment once raised. The sanitizer build's leak check shows any that is not released.
void* valueBlock(int32_t category, int32_t code) {
  auto* block = static_cast<int32_t*>(kivMemAlloc(2 * sizeof(int32_t)));
  block[0] = category;
  block[1] = code;
  return block;
}

int32_t codeOf(Environment* ev) { return static_cast<int32_t*>(kivEnvExceptionValue(ev))[1]; }

TEST(EnvironmentTest, StartsWithNothingPending) {
  Environment ev;
  EXPECT_FALSE(kivEnvHasException(&ev));
  EXPECT_EQ(kivEnvExceptionName(&ev), nullptr);
  EXPECT_EQ(kivEnvExceptionValue(&ev), nullptr);
}

TEST(EnvironmentTest, RaisedExceptionReadsBack) {
  Environment ev;
  void* value = valueBlock(2, 14);
  kivEnvSetException(&ev, KIV_USER_EXCEPTION, "::KIVPError::kivpException", value);
  ASSERT_TRUE(kivEnvHasException(&ev));
  EXPECT_EQ(ev._major, KIV_USER_EXCEPTION);
  EXPECT_STREQ(kivEnvExceptionName(&ev), "::KIVPError::kivpException");
  EXPECT_EQ(kivEnvExceptionValue(&ev), value);
  EXPECT_EQ(codeOf(&ev), 14);
  kivEnvClearException(&ev);
}

TEST(EnvironmentTest, NameIsCopiedNotBorrowed) {
  Environment ev;
  char name[] = "first";
  kivEnvSetException(&ev, KIV_USER_EXCEPTION, name, nullptr);
  std::strcpy(name, "other");
  EXPECT_STREQ(kivEnvExceptionName(&ev), "first");
  kivEnvClearException(&ev);
}

TEST(EnvironmentTest, ReplacingReleasesTheEarlierException) {
  Environment ev;
  kivEnvSetException(&ev, KIV_USER_EXCEPTION, "first", valueBlock(2, 1));
  kivEnvSetException(&ev, KIV_SYSTEM_EXCEPTION, "second", valueBlock(2, 2));
  EXPECT_EQ(ev._major, KIV_SYSTEM_EXCEPTION);
  EXPECT_STREQ(kivEnvExceptionName(&ev), "second");
  EXPECT_EQ(codeOf(&ev), 2);
  kivEnvClearException(&ev);
}

TEST(EnvironmentTest, ClearLeavesNothingPendingAndReleasesTheValue) {
  Environment ev;
  kivEnvSetException(&ev, KIV_USER_EXCEPTION, "gone", valueBlock(1, 2));
  kivEnvClearException(&ev);
  EXPECT_FALSE(kivEnvHasException(&ev));
  EXPECT_EQ(kivEnvExceptionName(&ev), nullptr);
  EXPECT_EQ(kivEnvExceptionValue(&ev), nullptr);
  EXPECT_EQ(ev.exceptionName, nullptr);
  EXPECT_EQ(ev.exceptionValue, nullptr);
  kivEnvClearException(&ev);  // clearing twice is harmless
}

TEST(EnvironmentTest, RaisingNoExceptionClearsAndReleasesTheValue) {
  Environment ev;
  kivEnvSetException(&ev, KIV_USER_EXCEPTION, "pending", valueBlock(2, 3));
  kivEnvSetException(&ev, KIV_NO_EXCEPTION, "ignored", valueBlock(2, 4));
  EXPECT_FALSE(kivEnvHasException(&ev));
  EXPECT_EQ(kivEnvExceptionValue(&ev), nullptr);
}

// Re-raising with parts of the pending exception (its own name, its own value) must not
// read a name or keep a value that the replacement has just released.
struct ReraiseCase {
  const char* description;
  bool keepName;
  bool keepValue;
};

std::ostream& operator<<(std::ostream& out, const ReraiseCase& c) { return out << c.description; }

class EnvironmentReraiseTest : public ::testing::TestWithParam<ReraiseCase> {};

INSTANTIATE_TEST_SUITE_P(Parts, EnvironmentReraiseTest,
                         ::testing::Values(ReraiseCase{"own name", true, false},
                                           ReraiseCase{"own value", false, true},
                                           ReraiseCase{"own name and value", true, true}));

TEST_P(EnvironmentReraiseTest, ReraisingWithThePendingPartsKeepsThemIntact) {
  const ReraiseCase& c = GetParam();
  Environment ev;
  kivEnvSetException(&ev, KIV_USER_EXCEPTION, "::KIVPError::kivpException", valueBlock(2, 7));
  const char* name = c.keepName ? kivEnvExceptionName(&ev) : "::Other::exception";
  void* value = c.keepValue ? kivEnvExceptionValue(&ev) : valueBlock(2, 8);
  kivEnvSetException(&ev, KIV_SYSTEM_EXCEPTION, name, value);
  ASSERT_TRUE(kivEnvHasException(&ev)) << c.description;
  EXPECT_EQ(ev._major, KIV_SYSTEM_EXCEPTION);
  EXPECT_STREQ(kivEnvExceptionName(&ev),
               c.keepName ? "::KIVPError::kivpException" : "::Other::exception");
  EXPECT_EQ(kivEnvExceptionValue(&ev), value);
  EXPECT_EQ(codeOf(&ev), c.keepValue ? 7 : 8);
  kivEnvClearException(&ev);
}

TEST(LocalEnvironmentTest, StartsEmptyAndClearsWhatIsLeftOnScopeExit) {
  Environment* seen = nullptr;
  {
    KIVLocalEnvironment local;
    seen = local.get();
    EXPECT_FALSE(kivEnvHasException(local));
    kivEnvSetException(local, KIV_USER_EXCEPTION, "dropped", valueBlock(2, 5));
    EXPECT_TRUE(kivEnvHasException(local.get()));
    EXPECT_EQ(static_cast<Environment*>(local), seen);
  }
  // The value and name released at scope exit show in the sanitizer build's leak check.
  SUCCEED();
}

TEST(GlobalEnvironmentTest, IsOneEnvironmentForTheWholeProcess) {
  Environment* here = kivEnvGlobal();
  Environment* there = nullptr;
  std::thread other([&there] { there = kivEnvGlobal(); });
  other.join();
  EXPECT_NE(here, nullptr);
  EXPECT_EQ(here, there);
  EXPECT_EQ(kivEnvGlobal(), here);
}

TEST(MemoryTest, ZeroedBlockIsZeroFilled) {
  constexpr size_t kCount = 100;
  auto* block = static_cast<unsigned char*>(kivMemAllocZeroed(kCount, sizeof(int64_t)));
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < kCount * sizeof(int64_t); ++i) ASSERT_EQ(block[i], 0) << i;
  kivMemFree(block);
}

TEST(MemoryTest, ZeroedBlockOfAnOverflowingSizeIsRefused) {
  EXPECT_EQ(kivMemAllocZeroed(SIZE_MAX / 2 + 1, 2), nullptr);
  EXPECT_EQ(kivMemAllocZeroed(2, SIZE_MAX), nullptr);
}

TEST(MemoryTest, EmptyRequestsStillGiveABlock) {
  for (void* block : {kivMemAlloc(0), kivMemAllocZeroed(0, 8), kivMemAllocZeroed(8, 0)}) {
    EXPECT_NE(block, nullptr);
    kivMemFree(block);
  }
  kivMemFree(nullptr);
}

TEST(MemoryTest, StrdupCopiesTheCharacters) {
  char text[] = "group name";
  char* copy = kivMemStrdup(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, "group name");
  kivMemFree(copy);
  EXPECT_EQ(kivMemStrdup(nullptr), nullptr);
}

}  // namespace
