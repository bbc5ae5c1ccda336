/*
 * Checks that kivpGuarded turns an escaping C++ exception into a pending system error and the
 * caller's failure value, that it passes a normal result through, and that the raise helpers set
 * category, code and message.
 */
#include "framework/raise.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

struct EscapingException {
  const char* name;
  std::function<void()> thrower;
  int32_t code;
};

TEST(GuardedTest, AnEscapingExceptionBecomesASystemErrorAndTheFailureResult) {
  // The thrown int derives from no std::exception, so it shows that the catch-all handler takes it
  // too.
  const EscapingException cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, ENOMEM},
      {"runtime_error", [] { throw std::runtime_error("hook"); }, ENOTRECOVERABLE},
      {"int", [] { throw 7; }, ENOTRECOVERABLE},
  };
  for (const EscapingException& escaping : cases) {
    SCOPED_TRACE(escaping.name);
    // A new environment for each case, so that an exception left pending by one cannot satisfy the
    // check of the next.
    KIVLocalEnvironment ev;
    EXPECT_EQ(kivpGuarded(ev, -1,
                          [&] {
                            escaping.thrower();
                            return 1;
                          }),
              -1);
    EXPECT_TRUE(kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, escaping.code));
  }
}

TEST(GuardedTest, ABodyThatReturnsRaisesNothing) {
  KIVLocalEnvironment ev;
  EXPECT_EQ(kivpGuarded(ev, -1, [] { return 4; }), 4);
  EXPECT_FALSE(kivEnvHasException(ev));
}

TEST(RaiseHelperTest, HelpersRaiseTheirCategoryWithTheMessage) {
  KIVLocalEnvironment ev;
  kivpRaiseFrameworkError(ev, KIVP_ERR_WRONG_GROUP_FILE, "header names KIVPBinary");
  EXPECT_TRUE(kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE));
  EXPECT_STREQ(kivpPendingMessage(ev), "header names KIVPBinary");
  // Raised over the pending framework error: it replaces category and code, and the earlier
  // message must not linger.
  kivpRaiseSystemError(ev, EACCES);
  EXPECT_TRUE(kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, EACCES));
  EXPECT_STREQ(kivpPendingMessage(ev), "");
  kivpRaiseOutOfMemory(ev, "reading a sequence");
  EXPECT_TRUE(kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, ENOMEM));
  EXPECT_STREQ(kivpPendingMessage(ev), "reading a sequence");
}

}  // namespace
