// An application that includes the group managers' public headers gets no system header
// of their implementation with them: the file status, the media stack and the kept table
// are the manager's private state, declared in groups/group_file_internal.h.
#include "kivp/binary_group_mgr.h"

#if defined(S_IFMT) || defined(S_ISREG)
#error "a group manager's public header brings <sys/stat.h> with it"
#endif

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// A private change of the manager's state must not move what an application's subclass
// or its compiled code sees: one pointer holds it all.
TEST(GroupManagerHeadersTest, TheManagersAddNoDataOfTheirOwnToTheirBase) {
  EXPECT_EQ(sizeof(KIVPAscii), sizeof(KIVPIOGroupMgrAbstract) + sizeof(void*));
  EXPECT_EQ(sizeof(KIVPBinary), sizeof(KIVPAscii));
  EXPECT_TRUE(std::is_polymorphic_v<KIVPBinary>);
}

}  // namespace
