/*
 * Tests how class objects are made, found by name and version and joined into parent and metaclass
 * chains, and how instances and method tables follow those chains. The small classes used are
 * registered through the creator macros, and their class objects stay for the life of the process.
 * Tests therefore share them: one that changes a class object's data puts it back, and the one
 * that needs unmade classes has a chain to itself. A shared trace records kivInit and kivUninit,
 * and the tests that read it clear it first.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/class.h"
#include "kiv/class_records.h"
#include "kiv/memory.h"

namespace {

// What the test classes' kivInit and kivUninit saw, in order; only the test's own thread
// touches it.
std::vector<std::string> traced;

// Traces the start and end of an instance through the virtual describe(), so the text shows
// whether subclass overrides are in place at both moments.
class CtBase : public KIVObject {
 public:
  void kivInit() override { traced.push_back("init:" + describe()); }
  void kivUninit() override { traced.push_back("uninit:" + describe()); }
  virtual std::string describe() { return "base"; }
};

// Overrides describe() alone. The kivInit inherited from CtBase traces "init:derived" only if it
// runs on a complete object; called from CtBase's constructor it would trace "init:base".
class CtDerived : public CtBase {
 public:
  std::string describe() override { return "derived"; }
};

// Adds nothing of its own; it is the far end of a three-link chain below KIVObject.
class CtGrand : public CtDerived {};
// Shares the parent CtBase with CtDerived but lies on another branch, to show that a common
// ancestor does not make one class count as the other.
class CtSibling : public CtBase {};

// A metaclass with data of its own: each class object that is an instance of it holds
// its own setting, which kivInit of the class object starts at kDefaultSetting.
constexpr int kDefaultSetting = 5;
class M_CtSetting : public KIVClass {
 public:
  void kivInit() override { setting = kDefaultSetting; }
  // Starts at 0 rather than kDefaultSetting, so a class object whose kivInit did not run can be
  // told from one whose did.
  int setting = 0;
};
// Differs from M_CtSetting in identity only, which is enough for kivClassOf and dynamic_cast to
// tell the two metaclasses apart.
class M_CtOwnSetting : public M_CtSetting {};

// Defined with M_CtSetting as its metaclass. CtConfiguredChild and CtConfiguredGrand name none and
// so take it from their parents, while CtConfiguredOwn names M_CtOwnSetting.
class CtConfigured : public KIVObject {};
class CtConfiguredChild : public CtConfigured {};
class CtConfiguredGrand : public CtConfiguredChild {};
class CtConfiguredOwn : public CtConfigured {};

// A chain made only by the creator-pattern test, so that nothing has made it before.
class M_CtChain : public KIVClass {};
class CtChainParent : public KIVObject {};
class CtChainChild : public CtChainParent {};

// Defined at version 2.3, so that lower, equal and higher minor versions can all be asked for.
class CtVersioned : public KIVObject {};
// Used by the concurrency test alone, so that on a first run its threads find the class unmade and
// compete to make it.
class CtRace : public KIVObject {};

// A chain of three whose method tables MethodTableTest fills.
class CtMethodsA : public KIVObject {};
class CtMethodsB : public CtMethodsA {};
class CtMethodsC : public CtMethodsB {};

}  // namespace

// The tests reach the classes through names these macros introduce, such as CtBaseNewClass,
// CtChainChildClassData and CtChainChildCClassData.
KIV_DECLARE_CLASS(CtBase)
KIV_DECLARE_CLASS(CtDerived)
KIV_DECLARE_CLASS(CtGrand)
KIV_DECLARE_CLASS(CtSibling)
KIV_DECLARE_CLASS(M_CtSetting)
KIV_DECLARE_CLASS(M_CtOwnSetting)
KIV_DECLARE_CLASS(CtConfigured)
KIV_DECLARE_CLASS(CtConfiguredChild)
KIV_DECLARE_CLASS(CtConfiguredGrand)
KIV_DECLARE_CLASS(CtConfiguredOwn)
KIV_DECLARE_CLASS(M_CtChain)
KIV_DECLARE_CLASS(CtChainParent)
KIV_DECLARE_CLASS(CtChainChild)
KIV_DECLARE_CLASS(CtVersioned)
KIV_DECLARE_CLASS(CtRace)
KIV_DECLARE_CLASS(CtMethodsA)
KIV_DECLARE_CLASS(CtMethodsB)
KIV_DECLARE_CLASS(CtMethodsC)

KIV_DEFINE_CLASS(CtBase, KIVObjectNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(CtDerived, CtBaseNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(CtGrand, CtDerivedNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(CtSibling, CtBaseNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(M_CtSetting, KIVClassNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(M_CtOwnSetting, M_CtSettingNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(CtConfigured, KIVObjectNewClass(1, 4), M_CtSettingNewClass(2, 1))
KIV_DEFINE_CLASS(CtConfiguredChild, CtConfiguredNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(CtConfiguredGrand, CtConfiguredChildNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(CtConfiguredOwn, CtConfiguredNewClass(2, 1), M_CtOwnSettingNewClass(2, 1))
KIV_DEFINE_CLASS(M_CtChain, KIVClassNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(CtChainParent, KIVObjectNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(CtChainChild, CtChainParentNewClass(2, 1), M_CtChainNewClass(2, 1))
KIV_DEFINE_CLASS_VERSION(CtVersioned, 2, 3, KIVObjectNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(CtRace, KIVObjectNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(CtMethodsA, KIVObjectNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(CtMethodsB, CtMethodsANewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(CtMethodsC, CtMethodsBNewClass(2, 1), nullptr)

namespace {

// Asks for the child alone. Parent and metaclass must come into being on the way, through the
// creators named in the child's definition.
TEST(ClassCreatorTest, MakesParentAndMetaclassFirstAndReturnsTheSameClassAfter) {
  // Only this test makes the chain; a repeated run finds it made and checks the rest.
  if (CtChainChildClassData.classObject == nullptr) {
    // Must come before the first creator call, since the records stay filled from then on.
    ASSERT_EQ(CtChainParentClassData.classObject, nullptr);
    ASSERT_EQ(M_CtChainClassData.classObject, nullptr);
    ASSERT_EQ(kivLookupClassByName("CtChainParent"), nullptr);
  }

  KIVClass* child = CtChainChildNewClass(2, 1);
  ASSERT_NE(child, nullptr);
  KIVClass* parent = CtChainParentClassData.classObject;
  KIVClass* metaclass = M_CtChainClassData.classObject;
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(metaclass, nullptr);
  EXPECT_EQ(kivLookupClassByName("CtChainParent"), parent);
  EXPECT_EQ(kivLookupClassByName("M_CtChain"), metaclass);
  EXPECT_EQ(kivLookupClassByName("CtChainChild"), child);
  EXPECT_EQ(CtChainChildClassData.classObject, child);
  EXPECT_EQ(CtChainChildCClassData.parentClass, parent);
  EXPECT_EQ(child->kivParentClass(), parent);
  // The metaclass shows in two ways, both checked: as the class of the class object, and as its
  // C++ type.
  EXPECT_EQ(kivClassOf(child), metaclass);
  EXPECT_NE(dynamic_cast<M_CtChain*>(child), nullptr);
  EXPECT_STREQ(child->kivClassName(), "CtChainChild");

  // Later calls give the same object, whether asked for the exact version or, with (0, 0), for
  // any.
  EXPECT_EQ(CtChainChildNewClass(2, 1), child);
  EXPECT_EQ(CtChainChildNewClass(0, 0), child);
  EXPECT_EQ(CtChainParentNewClass(2, 1), parent);
}

// kivMakeClass looks the name up before it reads the rest of the description, so the different
// parent given here goes unused.
TEST(ClassCreatorTest, MakeClassOfAKnownNameReturnsTheExistingClassObject) {
  KIVClass* existing = CtBaseNewClass(2, 1);
  KIVClassDescription again{
      "CtBase", 2, 1, KIVObjectNewClass(0, 0), nullptr, []() -> KIVObject* { return new CtBase; }};
  EXPECT_EQ(kivMakeClass(again, 0, 0), existing);
  EXPECT_EQ(kivMakeClass(again, 2, 1), existing);
}

// The missing parent is noticed before anything is constructed or registered, so the name stays
// unknown afterwards.
TEST(ClassCreatorTest, MakeClassWithoutParentIsRefused) {
  KIVClassDescription orphan{"CtOrphan", 2,       1,
                             nullptr,    nullptr, []() -> KIVObject* { return new KIVObject; }};
  EXPECT_EQ(kivMakeClass(orphan, 0, 0), nullptr);
  EXPECT_EQ(kivLookupClassByName("CtOrphan"), nullptr);
}

// kivMakeClass makes an instance of the metaclass it is given and finds by dynamic_cast that a
// CtBase is no KIVClass, so it deletes the instance and returns null.
TEST(ClassCreatorTest, MetaclassThatIsNoClassOfClassesIsRefused) {
  // Making CtBase's class object below adds nothing to the trace, since that object is a KIVClass
  // and not a CtBase; an entry could come only from the instance made in passing.
  traced.clear();
  KIVClassDescription wrongMetaclass{
      "CtWrongMetaclass", 2, 1, KIVObjectNewClass(0, 0), CtBaseNewClass(0, 0), []() -> KIVObject* {
        return new KIVObject;
      }};
  EXPECT_EQ(kivMakeClass(wrongMetaclass, 0, 0), nullptr);
  EXPECT_EQ(kivLookupClassByName("CtWrongMetaclass"), nullptr);
  // The instance made in passing is gone again (the leak check sees it otherwise) without
  // a kivUninit, since it never had its kivInit.
  EXPECT_TRUE(traced.empty());
}

TEST(ClassCreatorTest, ConcurrentCreatorsAllGetTheOneClassObject) {
  constexpr int kThreads = 8;
  // Each thread writes its own slot and all are joined before the slots are read, so no lock is
  // needed.
  std::vector<KIVClass*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, because the loop goes on changing it while the thread
    // starts.
    threads.emplace_back([&seen, i] { seen[i] = CtRaceNewClass(2, 1); });
  }
  for (auto& t : threads) t.join();
  // With the first slot known not to be null, comparing the others with it rules out null for them
  // too.
  ASSERT_NE(seen[0], nullptr);
  for (KIVClass* cls : seen) EXPECT_EQ(cls, seen[0]);
  EXPECT_EQ(kivLookupClassByName("CtRace"), seen[0]);
}

// KIVClass is an instance of itself, which ends the chain of classes of classes, and KIVObject has
// no parent, which ends the chain of parents.
TEST(ClassCreatorTest, RootClassesAreClassObjectsOfKIVClass) {
  KIVClass* objectClass = KIVObjectNewClass(0, 0);
  KIVClass* classClass = KIVClassNewClass(0, 0);
  ASSERT_NE(objectClass, nullptr);
  ASSERT_NE(classClass, nullptr);
  EXPECT_EQ(kivClassOf(objectClass), classClass);
  EXPECT_EQ(kivClassOf(classClass), classClass);
  EXPECT_EQ(classClass->kivParentClass(), objectClass);
  EXPECT_EQ(objectClass->kivParentClass(), nullptr);
  EXPECT_EQ(kivLookupClassByName("KIVObject"), objectClass);
  EXPECT_EQ(kivLookupClassByName("KIVClass"), classClass);
}

// A version to ask of CtVersioned, and whether the request is to be met.
struct VersionCase {
  long major;
  long minor;
  bool fits;
};

std::ostream& operator<<(std::ostream& out, const VersionCase& c) {
  return out << c.major << "." << c.minor;
}

class ClassVersionTest : public ::testing::TestWithParam<VersionCase> {
 protected:
  // The tests read CtVersionedClassData directly, so the class must be made first; (0, 0) accepts
  // whatever version it has.
  void SetUp() override { ASSERT_NE(CtVersionedNewClass(0, 0), nullptr); }
};

// CtVersioned is at version 2.3: a request fits with the same major version and a minor
// version up to 3, or with (0, 0).
INSTANTIATE_TEST_SUITE_P(Versions, ClassVersionTest,
                         ::testing::Values(VersionCase{0, 0, true}, VersionCase{2, 0, true},
                                           VersionCase{2, 1, true}, VersionCase{2, 3, true},
                                           VersionCase{2, 4, false}, VersionCase{1, 0, false},
                                           VersionCase{1, 9, false}, VersionCase{3, 0, false}));

// Looks the class up through two kinds of id, one allocated by kivMakeId and one that is the
// address of a static string pointer. Both must give the same answer, since the search goes by the
// characters.
TEST_P(ClassVersionTest, LookupByIdHonoursTheVersionAskedFor) {
  const VersionCase& c = GetParam();
  KIVClass* cls = CtVersionedClassData.classObject;
  kivId made = kivMakeId("CtVersioned");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(kivLookupClass(kivClassMgr(), made, c.major, c.minor), c.fits ? cls : nullptr);
  // A kivId points to a constant string pointer, so the const is cast away to free it.
  kivMemFree(const_cast<const char**>(made));

  static const char* const kStaticName = "CtVersioned";
  EXPECT_EQ(kivLookupClass(kivClassMgr(), &kStaticName, c.major, c.minor), c.fits ? cls : nullptr);
}

// For 2.4 the creator must return null although the class exists, just as the lookup does.
TEST_P(ClassVersionTest, CreatorHonoursTheVersionAskedFor) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(CtVersionedNewClass(c.major, c.minor),
            c.fits ? CtVersionedClassData.classObject : nullptr);
  // A refused version leaves the class in place.
  EXPECT_EQ(CtVersionedNewClass(0, 0), CtVersionedClassData.classObject);
}

TEST(ClassLookupTest, ClassVersionReportsTheClassOwnVersion) {
  // Starting from -1, which no class here has as a version, shows up a call that writes nothing.
  long major = -1;
  long minor = -1;
  kivClassVersion(CtVersionedNewClass(0, 0), &major, &minor);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 3);
  kivClassVersion(CtBaseNewClass(0, 0), &major, &minor);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 1);
}

// An id is only a name, so one can be made for a class that was never registered; it is the lookup
// that comes back empty.
TEST(ClassLookupTest, UnknownNameAndNullIdFindNothing) {
  kivId unknown = kivMakeId("CtNeverMade");
  EXPECT_EQ(kivLookupClass(kivClassMgr(), unknown, 0, 0), nullptr);
  kivMemFree(const_cast<const char**>(unknown));
  EXPECT_EQ(kivLookupClass(kivClassMgr(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(kivLookupClassByName(nullptr), nullptr);
}

// The ids a and b hold equal text in separate storage, so their pointers differ while kivSameId
// must call them equal. "alphabet" begins with "alpha" and would expose a comparison that stopped
// at the shorter length.
TEST(IdTest, IdsAreEqualByTheirCharacters) {
  kivId a = kivMakeId("alpha");
  kivId b = kivMakeId("alpha");
  kivId c = kivMakeId("alphabet");
  static const char* const kStatic = "alpha";
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_STREQ(kivIdString(a), "alpha");
  EXPECT_TRUE(kivSameId(a, b));
  EXPECT_TRUE(kivSameId(a, &kStatic));
  EXPECT_FALSE(kivSameId(a, c));
  EXPECT_FALSE(kivSameId(a, nullptr));
  for (kivId id : {a, b, c}) kivMemFree(const_cast<const char**>(id));
}

// A class to make an instance of, and the trace its kivInit and kivUninit must leave.
struct InstanceCase {
  KIVClass* (*creator)(long, long);
  const char* className;
  const char* initTrace;
  const char* uninitTrace;
};

std::ostream& operator<<(std::ostream& out, const InstanceCase& c) { return out << c.className; }

class InstanceLifeTest : public ::testing::TestWithParam<InstanceCase> {
 protected:
  // Entries left by an earlier test would spoil the exact comparisons of the whole trace.
  void SetUp() override { traced.clear(); }
};

// CtGrand is expected to trace "derived", because it inherits describe() from CtDerived.
INSTANTIATE_TEST_SUITE_P(
    Classes, InstanceLifeTest,
    ::testing::Values(InstanceCase{CtBaseNewClass, "CtBase", "init:base", "uninit:base"},
                      InstanceCase{CtDerivedNewClass, "CtDerived", "init:derived",
                                   "uninit:derived"},
                      InstanceCase{CtGrandNewClass, "CtGrand", "init:derived", "uninit:derived"}));

// The whole trace is compared after creation and again after destruction, so a repeated kivInit or
// an early kivUninit fails the test as surely as a missing one.
TEST_P(InstanceLifeTest, InitAndUninitRunWithTheSubclassOverridesInPlace) {
  const InstanceCase& c = GetParam();
  KIVClass* cls = c.creator(2, 1);
  ASSERT_NE(cls, nullptr);
  KIVObject* object = kivCreateInstance(cls);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(traced, std::vector<std::string>{c.initTrace});
  EXPECT_EQ(kivClassOf(object), cls);
  EXPECT_STREQ(kivClassNameOf(object), c.className);

  kivDestroyObject(object);
  EXPECT_EQ(traced, (std::vector<std::string>{c.initTrace, c.uninitTrace}));
}

TEST(InstanceTest, CreateOfNullClassGivesNullAndDestroyOfNullIsHarmless) {
  EXPECT_EQ(kivCreateInstance(nullptr), nullptr);
  kivDestroyObject(nullptr);
  EXPECT_EQ(kivClassOf(nullptr), nullptr);
  // Null is of no class, not even of KIVObject, where the parent chains end.
  EXPECT_FALSE(kivIsOfClass(nullptr, KIVObjectNewClass(0, 0)));
}

TEST(InstanceTest, TypedCreateGivesTheInstanceAsItsCppType) {
  traced.clear();
  // The template argument sets the pointer type returned, while the class object decides what is
  // built; the two agree here.
  CtDerived* object = kivCreateInstanceOf<CtDerived>(CtDerivedNewClass(0, 0));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->describe(), "derived");
  kivDestroyObject(object);
}

// One question to kivIsOfClass. Each case sets one of classObjectOf and instanceOf and leaves the
// other null, which decides what kind of object is asked about.
struct IsOfCase {
  const char* description;
  KIVClass* (*classObjectOf)(long, long);  // the object asked about is this class object
  KIVClass* (*instanceOf)(long, long);     // or else a new instance of this class
  KIVClass* (*askedClass)(long, long);
  bool expected;
};

std::ostream& operator<<(std::ostream& out, const IsOfCase& c) { return out << c.description; }

class IsOfClassTest : public ::testing::TestWithParam<IsOfCase> {};

// The class object of CtBase has the class KIVClass, so its chain is KIVClass, then KIVObject, and
// does not meet CtBase. That of CtConfiguredGrand starts at M_CtSetting and climbs from there, so
// it does not meet M_CtOwnSetting, which lies below.
INSTANTIATE_TEST_SUITE_P(
    Chains, IsOfClassTest,
    ::testing::Values(
        IsOfCase{"grand is a grand", nullptr, CtGrandNewClass, CtGrandNewClass, true},
        IsOfCase{"grand is a derived", nullptr, CtGrandNewClass, CtDerivedNewClass, true},
        IsOfCase{"grand is a base", nullptr, CtGrandNewClass, CtBaseNewClass, true},
        IsOfCase{"grand is an object", nullptr, CtGrandNewClass, KIVObjectNewClass, true},
        IsOfCase{"base is no derived", nullptr, CtBaseNewClass, CtDerivedNewClass, false},
        IsOfCase{"grand is no sibling", nullptr, CtGrandNewClass, CtSiblingNewClass, false},
        IsOfCase{"an instance is no class", nullptr, CtBaseNewClass, KIVClassNewClass, false},
        IsOfCase{"a class object is a class", CtBaseNewClass, nullptr, KIVClassNewClass, true},
        IsOfCase{"a class object is an object", CtBaseNewClass, nullptr, KIVObjectNewClass, true},
        IsOfCase{"a class object is not of its own class", CtBaseNewClass, nullptr, CtBaseNewClass,
                 false},
        IsOfCase{"a class object is of its metaclass", CtConfiguredGrandNewClass, nullptr,
                 M_CtSettingNewClass, true},
        IsOfCase{"an inherited metaclass is no other metaclass", CtConfiguredGrandNewClass, nullptr,
                 M_CtOwnSettingNewClass, false}));

TEST_P(IsOfClassTest, FollowsTheParentChain) {
  const IsOfCase& c = GetParam();
  // Nothing here reads the trace; clearing it keeps it from growing from case to case.
  traced.clear();
  KIVObject* object =
      c.classObjectOf != nullptr ? c.classObjectOf(0, 0) : kivCreateInstance(c.instanceOf(0, 0));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(kivIsOfClass(object, c.askedClass(0, 0)), c.expected) << c.description;
  // Only an instance made here is destroyed. A class object belongs to the registry and is needed
  // by later cases.
  if (c.classObjectOf == nullptr) kivDestroyObject(object);
}

TEST(MetaclassTest, SubclassClassObjectIsAnInstanceOfTheParentsMetaclass) {
  KIVClass* metaclass = M_CtSettingNewClass(2, 1);
  // The first class names the metaclass, the second takes it from the first and the third from the
  // second, so the last case shows that it passes down more than one link.
  for (KIVClass* cls : {CtConfiguredNewClass(2, 1), CtConfiguredChildNewClass(2, 1),
                        CtConfiguredGrandNewClass(2, 1)}) {
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(kivClassOf(cls), metaclass) << cls->kivClassName();
    EXPECT_NE(dynamic_cast<M_CtSetting*>(cls), nullptr) << cls->kivClassName();
  }
  // A class without a metaclass of its own down a plain chain stays a KIVClass.
  EXPECT_EQ(kivClassOf(CtDerivedNewClass(2, 1)), KIVClassNewClass(0, 0));
}

TEST(MetaclassTest, SubclassThatNamesItsOwnMetaclassGetsThatOne) {
  KIVClass* own = CtConfiguredOwnNewClass(2, 1);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(kivClassOf(own), M_CtOwnSettingNewClass(2, 1));
  EXPECT_NE(dynamic_cast<M_CtOwnSetting*>(own), nullptr);
  // A metaclass named by a subclass does not reach upwards: the parent's class object keeps the
  // plain M_CtSetting.
  EXPECT_EQ(dynamic_cast<M_CtOwnSetting*>(CtConfiguredNewClass(2, 1)), nullptr);
}

// The setting is an ordinary member of each class object, so a write to one class goes neither
// down nor up the chain. With the parent at 7 the others still hold 5; with the child then at 9,
// the parent keeps 7 and the grandchild 5.
TEST(MetaclassTest, MetaclassDataBelongsToEachClassObjectAndIsNotInherited) {
  auto* parent = dynamic_cast<M_CtSetting*>(CtConfiguredNewClass(2, 1));
  auto* child = dynamic_cast<M_CtSetting*>(CtConfiguredChildNewClass(2, 1));
  auto* grand = dynamic_cast<M_CtSetting*>(CtConfiguredGrandNewClass(2, 1));
  auto* own = dynamic_cast<M_CtSetting*>(CtConfiguredOwnNewClass(2, 1));
  ASSERT_TRUE(parent && child && grand && own);
  // kivInit ran on every class object when it was made.
  for (M_CtSetting* cls : {parent, child, grand, own}) {
    EXPECT_EQ(cls->setting, kDefaultSetting) << cls->kivClassName();
  }

  parent->setting = 7;
  EXPECT_EQ(child->setting, kDefaultSetting);
  EXPECT_EQ(grand->setting, kDefaultSetting);
  EXPECT_EQ(own->setting, kDefaultSetting);
  child->setting = 9;
  EXPECT_EQ(parent->setting, 7);
  EXPECT_EQ(grand->setting, kDefaultSetting);

  // The class objects outlive the test and kivInit does not run on them again, so without this a
  // repeated run in the same process would find 7 and 9 where it expects 5.
  for (M_CtSetting* cls : {parent, child, grand, own}) cls->setting = kDefaultSetting;
}

// These three serve only as addresses to bind and compare; the tests do not call them.
void invokeFirst(KIVObject*, void*, va_list*) {}
void invokeSecond(KIVObject*, void*, va_list*) {}
void invokeThird(KIVObject*, void*, va_list*) {}

// A class and a method name to search from it, with the invoker to be found, or null when the name
// is bound neither there nor above.
struct MethodCase {
  KIVClass* (*cls)(long, long);
  const char* name;
  KIVMethodInvoker expected;
};

std::ostream& operator<<(std::ostream& out, const MethodCase& c) {
  // The creator makes the class if need be, so a case can be printed even before SetUp has run.
  return out << c.cls(0, 0)->kivClassName() << " " << c.name;
}

class MethodTableTest : public ::testing::TestWithParam<MethodCase> {
 protected:
  // A binds "shared" and "onlyA"; B overrides "shared" and adds "onlyB"; C binds nothing.
  // "rebound" is bound twice on A, the second binding replacing the first.
  void SetUp() override {
    // The tables belong to class objects that last beyond one case, so SetUp runs again over
    // filled tables. That is harmless, since each binding replaces the one of the same name and
    // "rebound" ends at invokeSecond again.
    KIVClass* a = CtMethodsANewClass(2, 1);
    KIVClass* b = CtMethodsBNewClass(2, 1);
    // C is made without bindings of its own, so whatever is found from it comes from B or A.
    ASSERT_NE(CtMethodsCNewClass(2, 1), nullptr);
    a->kivAddMethod("shared", invokeFirst);
    a->kivAddMethod("onlyA", invokeThird);
    a->kivAddMethod("rebound", invokeFirst);
    a->kivAddMethod("rebound", invokeSecond);
    b->kivAddMethod("shared", invokeSecond);
    b->kivAddMethod("onlyB", invokeThird);
  }
};

// From C, "shared" stops at B and gives invokeSecond, while "onlyA" goes on up to A. Asking A for
// "onlyB" gives null, because the search does not go down to subclasses, and "Shared" shows that
// case counts in names.
INSTANTIATE_TEST_SUITE_P(Bindings, MethodTableTest,
                         ::testing::Values(MethodCase{CtMethodsANewClass, "shared", invokeFirst},
                                           MethodCase{CtMethodsBNewClass, "shared", invokeSecond},
                                           MethodCase{CtMethodsCNewClass, "shared", invokeSecond},
                                           MethodCase{CtMethodsCNewClass, "onlyA", invokeThird},
                                           MethodCase{CtMethodsCNewClass, "onlyB", invokeThird},
                                           MethodCase{CtMethodsANewClass, "onlyB", nullptr},
                                           MethodCase{CtMethodsANewClass, "rebound", invokeSecond},
                                           MethodCase{CtMethodsCNewClass, "rebound", invokeSecond},
                                           MethodCase{CtMethodsCNewClass, "missing", nullptr},
                                           MethodCase{CtMethodsCNewClass, "Shared", nullptr}));

TEST_P(MethodTableTest, FindsTheNearestBindingAlongTheChain) {
  const MethodCase& c = GetParam();
  EXPECT_EQ(c.cls(0, 0)->kivFindMethod(c.name), c.expected) << c.name;
}

}  // namespace
