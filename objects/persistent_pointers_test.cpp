#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kiv/class.h"
#include "kiv/owned.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/m_persistent_object.h"
#include "kivp/persistent_object.h"
#include "kivp/storage_manager.h"
#include "labelled_object.h"

// Persistent classes made the way an application makes them: their class objects are
// instances of M_KIVPPersistentObject.
class PointerTestParent : public KIVPPersistentObject {};
KIV_DECLARE_CLASS(PointerTestParent)
KIV_DEFINE_CLASS(PointerTestParent, KIVPPersistentObjectNewClass(2, 1), nullptr)

class PointerTestChild : public PointerTestParent {};
KIV_DECLARE_CLASS(PointerTestChild)
KIV_DEFINE_CLASS(PointerTestChild, PointerTestParentNewClass(2, 1), nullptr)

// Reports another name than the one its encoder/decoder is made from.
class PointerTestRenaming : public KIVPPersistentObject {
 public:
  const char* kivpGetEncoderDecoderName(Environment*) override { return "NoSuchEncoderDecoder"; }
};
KIV_DECLARE_CLASS(PointerTestRenaming)
KIV_DEFINE_CLASS(PointerTestRenaming, KIVPPersistentObjectNewClass(2, 1), nullptr)

class PointerTestCodec : public KIVPEncoderDecoderAbstract {};
KIV_DECLARE_CLASS(PointerTestCodec)
KIV_DEFINE_CLASS(PointerTestCodec, KIVPEncoderDecoderAbstractNewClass(2, 1), nullptr)

namespace {

template <typename T>
KIVOwned<T> Make(KIVClass* cls) {
  KIVOwned<T> object(kivCreateInstanceOf<T>(cls));
  EXPECT_NE(object, nullptr);
  return object;
}

M_KIVPPersistentObject* ClassObject(KIVClass* cls) {
  return dynamic_cast<M_KIVPPersistentObject*>(cls);
}

class PersistentPointersTest : public testing::Test {
 protected:
  void SetUp() override {
    // An application makes its encoder/decoder classes before naming them.
    ASSERT_NE(PointerTestCodecNewClass(2, 1), nullptr);
    object_ = Make<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1));
    child_ = Make<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1));
    other_ = Make<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1));
  }

  // Class objects live as long as the process: every test leaves their names unset.
  void TearDown() override {
    for (KIVClass* cls : {KIVPPersistentObjectNewClass(2, 1), PointerTestParentNewClass(2, 1),
                          PointerTestChildNewClass(2, 1)}) {
      ClassObject(cls)->kivpSetClassLevelEncoderDecoderName(&ev_, nullptr);
    }
    kivEnvClearException(&ev_);
  }

  void ExpectRaised(int32_t code) {
    EXPECT_TRUE(kivpExceptionPending(&ev_, KIVP_FRAMEWORK_ERROR, code))
        << "expected (2, " << code << ")";
    kivEnvClearException(&ev_);
  }

  Environment ev_;
  KIVOwned<KIVPPersistentObject> object_;
  KIVOwned<KIVPPersistentObject> child_;
  KIVOwned<KIVPPersistentObject> other_;
};

TEST_F(PersistentPointersTest, ObjectWithoutRegistrationsHasNoPointers) {
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 0);
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 0), nullptr);
  object_->kivpUnRegisterPersistentPointer(&ev_, child_.get());
  ExpectRaised(KIVP_ERR_POINTER_NOT_REGISTERED);
}

TEST_F(PersistentPointersTest, RegistrationsAreCountedWithDuplicatesInOrder) {
  object_->kivpRegisterPersistentPointer(&ev_, child_.get());
  object_->kivpRegisterPersistentPointer(&ev_, other_.get());
  object_->kivpRegisterPersistentPointer(&ev_, child_.get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 3);
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 0), child_.get());
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 1), other_.get());
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 2), child_.get());
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 3), nullptr);
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 0xFFFFFFFFu), nullptr);

  // One unregistration takes out the first registration only.
  object_->kivpUnRegisterPersistentPointer(&ev_, child_.get());
  ASSERT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 2);
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 0), other_.get());
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 1), child_.get());
}

TEST_F(PersistentPointersTest, UnregisteringAnUnregisteredChildChangesNothing) {
  object_->kivpRegisterPersistentPointer(&ev_, child_.get());
  object_->kivpUnRegisterPersistentPointer(&ev_, other_.get());
  ExpectRaised(KIVP_ERR_POINTER_NOT_REGISTERED);
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 1);
  object_->kivpUnRegisterPersistentPointer(&ev_, child_.get());
  object_->kivpUnRegisterPersistentPointer(&ev_, child_.get());
  ExpectRaised(KIVP_ERR_POINTER_NOT_REGISTERED);
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 0);
}

// The storage manager follows every registration as a persistent object; a null one it
// skips.
TEST_F(PersistentPointersTest, OnlyPersistentObjectsOrNullCanBeRegistered) {
  KIVOwned<LabelledObject> plain(NewLabelledObject("plain"));
  object_->kivpRegisterPersistentPointer(&ev_, plain.get());
  ExpectRaised(KIVP_ERR_NOT_PERSISTENT_OBJECT);
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 0);

  KIVOwned<PointerTestChild> subclassInstance =
      Make<PointerTestChild>(PointerTestChildNewClass(2, 1));
  object_->kivpRegisterPersistentPointer(&ev_, subclassInstance.get());
  object_->kivpRegisterPersistentPointer(&ev_, nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 2);
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 0), subclassInstance.get());
  EXPECT_EQ(object_->kivpGetNthPersistentPointer(&ev_, 1), nullptr);
  object_->kivpUnRegisterPersistentPointer(&ev_, nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev_));
  EXPECT_EQ(object_->kivpPersistentPointerCount(&ev_), 1);
}

TEST_F(PersistentPointersTest, PersistentClassObjectsAreInstancesOfTheMetaclass) {
  for (KIVClass* cls : {KIVPPersistentObjectNewClass(2, 1), PointerTestParentNewClass(2, 1),
                        PointerTestChildNewClass(2, 1)}) {
    ASSERT_NE(ClassObject(cls), nullptr) << cls->kivClassName();
    EXPECT_EQ(kivClassOf(cls), M_KIVPPersistentObjectNewClass(2, 1));
    EXPECT_EQ(ClassObject(cls)->kivpGetClassLevelEncoderDecoderName(&ev_), nullptr);
  }
}

TEST_F(PersistentPointersTest, EncoderDecoderNameIsObjectsThenClassLevelThenDefault) {
  EXPECT_STREQ(object_->kivpGetEncoderDecoderName(&ev_), "KIVPAttrEncoderDecoder");
  ClassObject(KIVPPersistentObjectNewClass(2, 1))
      ->kivpSetClassLevelEncoderDecoderName(&ev_, "ClassLevelCodec");
  EXPECT_STREQ(object_->kivpGetEncoderDecoderName(&ev_), "ClassLevelCodec");
  object_->kivpSetEncoderDecoderName(&ev_, "ObjectCodec");
  EXPECT_STREQ(object_->kivpGetEncoderDecoderName(&ev_), "ObjectCodec");
  EXPECT_STREQ(child_->kivpGetEncoderDecoderName(&ev_), "ClassLevelCodec");
  object_->kivpSetEncoderDecoderName(&ev_, nullptr);
  EXPECT_STREQ(object_->kivpGetEncoderDecoderName(&ev_), "ClassLevelCodec");
}

TEST_F(PersistentPointersTest, ClassLevelNameOfAParentClassDoesNotReachASubclass) {
  KIVOwned<PointerTestParent> parent = Make<PointerTestParent>(PointerTestParentNewClass(2, 1));
  KIVOwned<PointerTestChild> child = Make<PointerTestChild>(PointerTestChildNewClass(2, 1));
  ClassObject(PointerTestParentNewClass(2, 1))
      ->kivpSetClassLevelEncoderDecoderName(&ev_, "ParentCodec");
  EXPECT_STREQ(parent->kivpGetEncoderDecoderName(&ev_), "ParentCodec");
  EXPECT_STREQ(child->kivpGetEncoderDecoderName(&ev_), "KIVPAttrEncoderDecoder");
  EXPECT_EQ(ClassObject(PointerTestChildNewClass(2, 1))->kivpGetClassLevelEncoderDecoderName(&ev_),
            nullptr);
  ClassObject(PointerTestChildNewClass(2, 1))
      ->kivpSetClassLevelEncoderDecoderName(&ev_, "ChildCodec");
  EXPECT_STREQ(child->kivpGetEncoderDecoderName(&ev_), "ChildCodec");
  EXPECT_STREQ(parent->kivpGetEncoderDecoderName(&ev_), "ParentCodec");
}

TEST_F(PersistentPointersTest, EncoderDecoderIsMadeOnceFromTheChosenClass) {
  KIVPEncoderDecoderAbstract* made = object_->kivpGetEncoderDecoder(&ev_);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(kivClassNameOf(made), "KIVPAttrEncoderDecoder");
  EXPECT_EQ(object_->kivpGetEncoderDecoder(&ev_), made);
  EXPECT_NE(child_->kivpGetEncoderDecoder(&ev_), made);

  // A new name takes effect only after the encoder/decoder is freed.
  object_->kivpSetEncoderDecoderName(&ev_, "PointerTestCodec");
  EXPECT_EQ(object_->kivpGetEncoderDecoder(&ev_), made);
  object_->kivpFreeEncoderDecoder(&ev_);
  KIVPEncoderDecoderAbstract* remade = object_->kivpGetEncoderDecoder(&ev_);
  ASSERT_NE(remade, nullptr);
  EXPECT_STREQ(kivClassNameOf(remade), "PointerTestCodec");
  EXPECT_FALSE(kivEnvHasException(&ev_));
}

// Names read from a record header may name anything: only an encoder/decoder class is
// ever made, and a missing one is answered with null and no exception, every time.
TEST_F(PersistentPointersTest, NameOfNoEncoderDecoderClassYieldsNullWithoutException) {
  for (const char* name :
       {"NoSuchEncoderDecoder", "", "KIVPPersistentStorageMgr", "KIVPPersistentObject"}) {
    object_->kivpSetEncoderDecoderName(&ev_, name);
    EXPECT_EQ(object_->kivpGetEncoderDecoder(&ev_), nullptr) << name;
    EXPECT_FALSE(kivEnvHasException(&ev_)) << name;
  }
  EXPECT_EQ(kivCreateInstance(KIVPPersistentStorageMgrNewClass(2, 1)), kivpPersistentStorageMgr);
  object_->kivpSetEncoderDecoderName(&ev_, "PointerTestCodec");
  EXPECT_NE(object_->kivpGetEncoderDecoder(&ev_), nullptr);
}

TEST_F(PersistentPointersTest, EncoderDecoderIsMadeByThisClassesRuleNotAnOverride) {
  KIVOwned<PointerTestRenaming> object =
      Make<PointerTestRenaming>(PointerTestRenamingNewClass(2, 1));
  EXPECT_STREQ(object->kivpGetEncoderDecoderName(&ev_), "NoSuchEncoderDecoder");
  KIVPEncoderDecoderAbstract* made = object->kivpGetEncoderDecoder(&ev_);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(kivClassNameOf(made), "KIVPAttrEncoderDecoder");
}

}  // namespace
