// For multi-process tests of permission bits, which do not hold for root (as tests here
// run): a forked child gives up root and runs as the unprivileged user nobody.
#ifndef KIVP_TESTS_SUPPORT_UNPRIVILEGED_USER_H
#define KIVP_TESTS_SUPPORT_UNPRIVILEGED_USER_H

#include <string>

// The exit code of a child that could not run as an unprivileged user able to enter and
// read the test's directory (no right to change user, a temporary directory under one
// that user may not enter): the test is skipped.
inline constexpr int kNoUnprivilegedAccess = 77;

// Makes the calling process the user and group nobody when it runs as root; call it in a
// forked child only, since it cannot be undone. True when the process then runs as a user
// other than root that may enter and read directory.
bool BecomeUnprivilegedIn(const std::string& directory);

#endif
