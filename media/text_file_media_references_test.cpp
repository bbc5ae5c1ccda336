/*
 * Checks how object references pass through a text medium, as the exact bytes written and as the
 * objects or exceptions a read gives. A test puts chosen bytes, or none, into the group file,
 * switches the storage manager to storing or restoring where the case needs it, and calls
 * kivpWriteKivobject or kivpReadKivobject. Written bytes are compared after a sync, and the
 * thread's write or read set shows which objects the reference scheduled. The fixture empties
 * those sets and switches both modes off after every test, because no test runs a store or restore
 * to its end.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivp/errors.h"
#include "kivp/keyed_set.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "labelled_object.h"
#include "recording_group_manager.h"
#include "storage/storage_manager_state.h"
#include "storage_fixture.h"
#include "temporary_directory.h"
#include "text_medium.h"

namespace {

using namespace std::string_literals;

// The bytes of a written string.
std::string Framed(const std::string& text) { return std::to_string(text.size()) + " " + text; }

// A text medium on the file of group g1_ (the group the test items live in, named by its
// path) inside a fresh directory, and the storage manager with its recording group
// manager.
class TextReferencesTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    LabelledObjectNewClass(2, 1);
  }

  // The id string of the object at offset of group g1_.
  std::string InG1(int offset) { return "TestGroupMgr:" + g1_ + ":" + std::to_string(offset); }

  // The sets still hold objects a test scheduled, and a failed assertion may have left a mode
  // switched on, so both are reset before the base fixture tears down. The local environment keeps
  // an exception left in ev_ out of these calls.
  void TearDown() override {
    KIVLocalEnvironment local;
    medium_->kivpClose(local);
    PSMThreadData* td = psm_->kivpPSMGetThreadData(local);
    td->writeSet->dictClear();
    td->writtenSet->dictClear();
    td->readSet->dictClear();
    psm_->kivpSetPSMFlags(local, KIVP_PSM_STORING_OFF);
    psm_->kivpSetPSMFlags(local, KIVP_PSM_RESTORING_OFF);
    StorageFixture::TearDown();
  }

  // Opens the medium on g1_ holding contents.
  void OpenOn(const std::string& contents) {
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(WriteFileBytes(g1_, contents));
    medium_->kivpInitReadWrite(&ev_, g1_.c_str());
    medium_->kivpOpen(&ev_);
    ASSERT_TRUE(NothingRaised(&ev_));
  }

  // Syncs first, since written bytes may still be in the medium's memory, then reads the file by
  // its path. An exception from the sync is dropped and shows only as different bytes.
  std::string Flushed() {
    KIVLocalEnvironment local;
    medium_->kivpSync(local);
    return ReadFileBytes(g1_);
  }

  PSMThreadData* Thread() { return psm_->kivpPSMGetThreadData(&ev_); }

  // The order of these members matters: g1_ is built from dir_, and medium_, declared last, is
  // destroyed before the directory that holds its file.
  TemporaryDirectory dir_;
  std::string g1_ = dir_.File("g1");
  TextMedium medium_;
};

TEST_F(TextReferencesTest, NullReferenceIsTheSingleCharacterZero) {
  OpenOn("");
  medium_->kivpWriteKivobject(&ev_, nullptr, nullptr);
  EXPECT_TRUE(NothingRaised(&ev_));
  EXPECT_EQ(Flushed(), "0");
  medium_->kivpSeekPosition(&ev_, 0);
  // A pointer that is not null and never followed, so that null afterwards proves the read
  // assigned it.
  KIVObject* read = reinterpret_cast<KIVObject*>(this);
  medium_->kivpReadKivobject(&ev_, &read);
  EXPECT_TRUE(NothingRaised(&ev_));
  EXPECT_EQ(read, nullptr);
}

// One way to write the same target: the object it is written relative to, and the exact bytes
// expected.
struct WrittenReference {
  const char* what;
  KIVPPersistentObject* relativeTo;
  std::string bytes;
};

// Only relativeTo changes between the cases. An object of the same group shortens the reference to
// P24 TestGroupMgr:$RELATIVE:3, while null or an object of group g2 gives the full id string.
TEST_F(TextReferencesTest, PersistentObjectIsWrittenAsPAndItsIdStringAndJoinsTheStore) {
  TestItem* target = make(InG1(3).c_str());
  TestItem* sameGroup = make(InG1(0).c_str());
  TestItem* otherGroup = make("TestGroupMgr:g2:0");
  const WrittenReference cases[] = {
      {"full", nullptr, "P" + Framed(InG1(3))},
      {"relative to the same group", sameGroup, "P" + Framed("TestGroupMgr:$RELATIVE:3")},
      {"relative to another group", otherGroup, "P" + Framed(InG1(3))},
  };
  for (const WrittenReference& c : cases) {
    SCOPED_TRACE(c.what);
    OpenOn("");
    psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_STORING_ON);
    medium_->kivpWriteKivobject(&ev_, target, c.relativeTo);
    EXPECT_TRUE(NothingRaised(&ev_));
    EXPECT_EQ(Flushed(), c.bytes);
    EXPECT_EQ(Thread()->writeSet->otpCount(), 1);
    EXPECT_EQ(Thread()->writeSet->kivpGetFirstObject(&ev_), target);
    // Without this the target left by one case could pass for the one the next case should add.
    Thread()->writeSet->dictClear();
    psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_STORING_OFF);
    medium_->kivpClose(&ev_);
  }
}

// The refusal's exception must reach the caller, yet one character still goes out for each
// reference, so two refused writes leave NN with no class name after either tag.
TEST_F(TextReferencesTest, ReferenceTheStoreRefusesIsWrittenAsTheTagNAlone) {
  TestItem* item = make(InG1(3).c_str());
  LabelledObject* plain = NewLabelledObject("plain");
  // Outside a store the storage manager refuses with KIVP_ERR_NOT_STORING; inside one, an object
  // that is not persistent is refused with KIVP_ERR_NOT_PERSISTENT_OBJECT.
  OpenOn("");
  medium_->kivpWriteKivobject(&ev_, item, nullptr);
  EXPECT_TRUE(Raised(&ev_, 2, KIVP_ERR_NOT_STORING));
  kivEnvClearException(&ev_);
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_STORING_ON);
  medium_->kivpWriteKivobject(&ev_, plain, nullptr);
  EXPECT_TRUE(Raised(&ev_, 2, KIVP_ERR_NOT_PERSISTENT_OBJECT));
  kivEnvClearException(&ev_);
  EXPECT_EQ(Flushed(), "NN");
  kivDestroyObject(plain);
}

// With references not followed the storage manager refuses neither object, so the class decides
// the form: the persistent one gets P and its id string, the plain one N and its class name.
// Neither joins the write set.
TEST_F(TextReferencesTest, StoreThatFollowsNoReferencesStillWritesThemReadably) {
  TestItem* item = make(InG1(3).c_str());
  LabelledObject* plain = NewLabelledObject("plain");
  OpenOn("");
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_DISABLE_CHILDREN);
  medium_->kivpWriteKivobject(&ev_, item, nullptr);
  medium_->kivpWriteKivobject(&ev_, plain, nullptr);
  EXPECT_TRUE(NothingRaised(&ev_));
  EXPECT_EQ(Flushed(), "P" + Framed(InG1(3)) + "N14 LabelledObject");
  EXPECT_EQ(Thread()->writeSet->otpCount(), 0);
  kivDestroyObject(plain);
}

// The first id names an object already in memory, the second one that only its group holds. Both
// end up in the read set.
TEST_F(TextReferencesTest, ReadingPRestoresTheObjectAndSchedulesItsOwnIdentifier) {
  TestItem* item = make(InG1(3).c_str());
  testGroupsPut("g2", 4, TestStoredObject{"TestItem", 9, {}, false});
  made_.push_back("TestGroupMgr:g2:4");
  OpenOn("P" + Framed(InG1(3)) + "P17 TestGroupMgr:g2:4");
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_RESTORING_ON);
  KIVObject* first = nullptr;
  medium_->kivpReadKivobject(&ev_, &first);
  ASSERT_TRUE(NothingRaised(&ev_));
  EXPECT_EQ(first, item);
  // An object not in memory is brought in from its group, unread.
  KIVObject* second = nullptr;
  medium_->kivpReadKivobject(&ev_, &second);
  ASSERT_TRUE(NothingRaised(&ev_));
  auto* brought = dynamic_cast<KIVPPersistentObject*>(second);
  ASSERT_NE(brought, nullptr);
  EXPECT_EQ(brought, testInMemory("TestGroupMgr:g2:4"));
  EXPECT_TRUE(brought->kivpCheckState(&ev_, KIVP_STATE_UNSTABLE));
  EXPECT_EQ(Thread()->readSet->otpCount(), 2);
}

// The id string names no real group; the medium's name, the path in g1_, takes the place of
// $RELATIVE, and offset 3 then finds the item.
TEST_F(TextReferencesTest, RelativeReferenceIsResolvedAgainstTheMediumsOwnName) {
  TestItem* item = make(InG1(3).c_str());
  OpenOn("P" + Framed("TestGroupMgr:$RELATIVE:3"));
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_RESTORING_ON);
  KIVObject* read = nullptr;
  medium_->kivpReadKivobject(&ev_, &read);
  EXPECT_TRUE(NothingRaised(&ev_));
  EXPECT_EQ(read, item);
}

TEST_F(TextReferencesTest, WrittenReferenceReadsBackAsTheSameObject) {
  TestItem* item = make(InG1(3).c_str());
  OpenOn("");
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_STORING_ON);
  medium_->kivpWriteKivobject(&ev_, item, nullptr);
  medium_->kivpWriteKivobject(&ev_, nullptr, nullptr);
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_STORING_OFF);
  Thread()->writeSet->dictClear();
  medium_->kivpSeekPosition(&ev_, 0);
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_RESTORING_ON);
  KIVObject* first = nullptr;
  // Starts as the item, so that null shows the second reference was read.
  KIVObject* second = item;
  medium_->kivpReadKivobject(&ev_, &first);
  medium_->kivpReadKivobject(&ev_, &second);
  EXPECT_TRUE(NothingRaised(&ev_));
  EXPECT_EQ(first, item);
  EXPECT_EQ(second, nullptr);
}

// Damaged bytes and the exception they must raise; category 1 with code 0 is the end of the file.
struct BadReferenceCase {
  std::string bytes;
  int32_t category, code;
};

// The cases fail at successive steps. An empty file has no tag, X is an unknown tag, and a lone P
// has no length. P99 promises more bytes than follow, and -4 is no length. The remaining strings
// are read whole and then refused as ids, one for a group name of 280 characters. The result is
// null each time because it is cleared before the tag is read.
TEST_F(TextReferencesTest, DamagedReferencesRaiseAndGiveNull) {
  const BadReferenceCase cases[] = {
      {"P" + Framed("bad"), 2, KIVP_ERR_BAD_ID_STRING},
      {"P" + Framed(":nothing:0"), 2, KIVP_ERR_BAD_ID_STRING},
      {"P" + Framed("TestGroupMgr:" + std::string(280, 'g') + ":1"), 2, KIVP_ERR_BAD_ID_STRING},
      {"P99 TestGroupMgr:g1:3", 2, KIVP_ERR_DAMAGED_GROUP_FILE},
      {"P-4 ", 2, KIVP_ERR_DAMAGED_GROUP_FILE},
      {"X", 2, KIVP_ERR_BAD_OBJECT_REFERENCE},
      {"", 1, 0},
      {"P", 1, 0},
  };
  psm_->kivpSetPSMFlags(&ev_, KIVP_PSM_RESTORING_ON);
  for (const BadReferenceCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    OpenOn(c.bytes);
    KIVObject* read = reinterpret_cast<KIVObject*>(this);
    medium_->kivpReadKivobject(&ev_, &read);
    EXPECT_TRUE(Raised(&ev_, c.category, c.code));
    EXPECT_EQ(read, nullptr);
    kivEnvClearException(&ev_);
    medium_->kivpClose(&ev_);
  }
  // A reference that failed must not leave anything scheduled for reading.
  EXPECT_EQ(Thread()->readSet->otpCount(), 0);
}

// The two references lie back to back, so the second read also shows that the first consumed its
// whole class name. An unknown class gives null without an exception, and the caller destroys the
// instance it was given.
TEST_F(TextReferencesTest, NMakesANewInstanceOfAKnownClassAndNullOtherwise) {
  OpenOn("N14 LabelledObjectN11 NoSuchClass");
  KIVObject* made = nullptr;
  medium_->kivpReadKivobject(&ev_, &made);
  ASSERT_TRUE(NothingRaised(&ev_));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(kivClassNameOf(made), "LabelledObject");
  kivDestroyObject(made);
  KIVObject* unknown = reinterpret_cast<KIVObject*>(this);
  medium_->kivpReadKivobject(&ev_, &unknown);
  EXPECT_TRUE(NothingRaised(&ev_));
  EXPECT_EQ(unknown, nullptr);
}

}  // namespace
