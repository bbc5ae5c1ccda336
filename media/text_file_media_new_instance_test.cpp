// A reference read with the tag 'N' makes a new instance, which its receiver then owns and
// ends. A stored name may be any class's, also one of a class that hands out one instance
// for every request, such as the library's own storage manager or name space manager: the
// reader may not hand out that instance as a new one, or the receiver ends the framework's
// own object. Found by the text group file fuzzer
// (fuzz/regressions/text_group_file/new_instance_of_*).
#include <gtest/gtest.h>

#include <string>

#include "kivp/framework_entry.h"
#include "kivp/name_space_mgr.h"
#include "kivp/storage_manager.h"
#include "text_medium.h"

namespace {

class NewInstanceReferenceTest : public TextMediumTest,
                                 public testing::WithParamInterface<const char*> {};

TEST_P(NewInstanceReferenceTest, ReadingASingleInstanceClassGivesNoSharedInstance) {
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
  std::string name = GetParam();
  OpenOn("N" + std::to_string(name.size()) + " " + name);
  KIVObject* object = nullptr;
  medium_->kivpReadKivobject(ev_, &object);
  kivEnvClearException(ev_);
  EXPECT_NE(object, static_cast<KIVObject*>(kivpPersistentStorageMgr));
  EXPECT_NE(object, static_cast<KIVObject*>(kivpNameSpaceMgr));
  if (object != kivpPersistentStorageMgr && object != kivpNameSpaceMgr) kivDestroyObject(object);
}

INSTANTIATE_TEST_SUITE_P(LibrarySingletons, NewInstanceReferenceTest,
                         testing::Values("KIVPPersistentStorageMgr", "KIVPNameSpaceMgr"));

}  // namespace
