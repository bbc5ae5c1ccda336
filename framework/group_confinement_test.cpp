/*
 * Checks kivpGroupConfined against a real tree of directories and symbolic links. Each case is a
 * group name pattern with its expected verdict; the fixture builds the tree, fills in the
 * directory's path and runs the name once with KIVP_CONFINE set and once without. A separate test
 * covers a list that names no directory.
 */
#include "framework/group_confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "kivp/errors.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

// The test's directory holds "allowed" (with "sub" in it) and "outside". Inside "allowed",
// "out" is a link to "outside", "file-link" one to "outside/target", "dangling" one to
// "outside/missing"; "alias" beside them is a link to "allowed".
struct ConfinementCase {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  const char* group;  // "@" stands for the test's directory
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ConfinementCase& c, std::ostream* os) { *os << c.name; }

class GroupConfinementTest : public testing::TestWithParam<ConfinementCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.File("allowed").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("allowed/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("outside").c_str(), 0755), 0);
    // One check covers both calls: if creat fails it returns -1, and close(-1) fails in turn.
    ASSERT_EQ(close(creat(dir_.File("outside/target").c_str(), 0644)), 0);
    ASSERT_EQ(symlink(dir_.File("outside").c_str(), dir_.File("allowed/out").c_str()), 0);
    // A relative target is resolved from the directory holding the link, so this climbs from
    // "allowed" to "outside/target".
    ASSERT_EQ(symlink("../outside/target", dir_.File("allowed/file-link").c_str()), 0);
    ASSERT_EQ(symlink(dir_.File("outside/missing").c_str(), dir_.File("allowed/dangling").c_str()),
              0);
    ASSERT_EQ(symlink(dir_.File("allowed").c_str(), dir_.File("alias").c_str()), 0);
  }

  std::string Group(const char* pattern) {
    std::string group = pattern;
    for (size_t at = group.find('@'); at != std::string::npos; at = group.find('@')) {
      group.replace(at, 1, dir_.path());
    }
    return group;
  }

  TemporaryDirectory dir_;
};

TEST_P(GroupConfinementTest, OnlyGroupsResolvingInsideTheListedDirectoriesAreOpened) {
  ScopedEnvironmentVariable allowedDirectory("ALLOWED_DIR", dir_.File("allowed").c_str());
  ScopedEnvironmentVariable outsideDirectory("OUTSIDE_DIR", dir_.File("outside").c_str());
  // The second directory listed is a link to the first; the third does not exist.
  ScopedEnvironmentVariable confine("KIVP_CONFINE",
                                    (dir_.File("elsewhere") + ":" + dir_.File("alias")).c_str());
  KIVLocalEnvironment ev;
  std::string group = Group(GetParam().group);
  // KIVP_CONFINE lists "elsewhere", which SetUp does not make, and "alias". "@/allowed/g" is
  // therefore inside only if the missing entry is passed over and the link is resolved to
  // "allowed" before the comparison.
  EXPECT_EQ(kivpGroupConfined(ev, group.c_str()), GetParam().allowed) << group;
  if (GetParam().allowed) {
    EXPECT_FALSE(kivEnvHasException(ev));
  } else {
    EXPECT_TRUE(
        kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES));
  }
  // Unset, the setting confines nothing.
  ScopedEnvironmentVariable unset("KIVP_CONFINE", nullptr);
  // A fresh environment, since ev still holds the exception in the refused cases.
  KIVLocalEnvironment free;
  EXPECT_TRUE(kivpGroupConfined(free, group.c_str()));
}

// The refused paths that begin with "@/allowed" show that the text alone does not decide.
// "@/allowed/missing/../g" would shorten to an allowed name, but its directory cannot be resolved.
// "@/allowed" itself is refused because only what lies below a listed directory is inside.
const ConfinementCase kCases[] = {
    {"NewFileInside", "@/allowed/g", true},
    {"NewFileInASubdirectory", "@/allowed/sub/g", true},
    {"ExistingFileThroughALink", "@/alias/sub/../g", true},
    {"BackslashesAsSeparators", "@\\allowed\\sub\\g", true},
    {"VariableNamingAnAllowedDirectory", "\"ALLOWED_DIR\"/g", true},
    {"ClimbingOut", "@/allowed/../outside/g", false},
    {"ClimbingOutWithBackslashes", "@\\allowed\\sub\\..\\..\\outside\\g", false},
    {"AbsolutePathOutside", "/etc/passwd", false},
    {"VariableNamingAnotherDirectory", "\"OUTSIDE_DIR\"/g", false},
    {"UndefinedVariable", "\"NO_SUCH_KIVP_VARIABLE\"/g", false},
    {"DirectoryLinkLeadingOut", "@/allowed/out/g", false},
    {"FileLinkLeadingOut", "@/allowed/file-link", false},
    {"DanglingLinkWhoseCreationWouldLandOutside", "@/allowed/dangling", false},
    {"MissingDirectory", "@/allowed/missing/../g", false},
    {"TheAllowedDirectoryItself", "@/allowed", false},
    {"EmptyName", "", false},
};

INSTANTIATE_TEST_SUITE_P(Groups, GroupConfinementTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConfinementCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(GroupConfinementListTest, AListOfNoDirectoryAllowsNothing) {
  ScopedEnvironmentVariable confine("KIVP_CONFINE", ":");
  KIVLocalEnvironment ev;
  // The setting is present, so confinement applies, yet ":" holds only empty entries. They must
  // not stand for the working directory, or "./g" would be admitted.
  EXPECT_FALSE(kivpGroupConfined(ev, "./g"));
}

}  // namespace
