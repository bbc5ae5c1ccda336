/*
 * Checks the interface repository from registration through lookup to listing, description and
 * modifiers. Definitions added by kivRegisterInterface belong to no single Repository object: the
 * fixture registers its hierarchy once, and each test then finds it through a Repository of its
 * own. The registration tests add further names, which must differ because a name can be
 * registered only once. Buffers from kivContents are freed with kivMemFree, while descriptions go
 * back through their own release functions.
 */
#include "kiv/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/attribute_def.h"
#include "kiv/interface_def.h"
#include "kiv/interface_registration.h"
#include "kiv/memory.h"
#include "kiv/runtime_exceptions.h"
#include "kiv/typecode.h"

namespace {

// Leaves the list's buffer alone: the caller still owns it and frees it afterwards.
std::vector<std::string> namesOf(KIVSequence<Contained*> list) {
  std::vector<std::string> names;
  KIVLocalEnvironment ev;
  for (uint32_t i = 0; i < list._length; ++i) names.push_back(list._buffer[i]->kivName(ev));
  return names;
}

using ModifierList = std::vector<std::pair<std::string, std::optional<std::string>>>;

ModifierList modifiersOf(Contained* definition) {
  KIVLocalEnvironment ev;
  KIVSequence<KIVModifier> list = definition->kivModifiers(ev);
  ModifierList result;
  for (uint32_t i = 0; i < list._length; ++i) {
    const KIVModifier& m = list._buffer[i];
    // A null value becomes nullopt, since a std::string cannot be built from null and the tests
    // must tell null from an empty value.
    result.emplace_back(m.name, m.value ? std::optional<std::string>(m.value) : std::nullopt);
  }
  return result;
}

// A three-level hierarchy, registered child first: a parent is found by name when the
// contents are listed, so registration order does not matter.
class RepositoryTest : public ::testing::Test {
 protected:
  // Runs once for the suite rather than before each test, because registering a name a second time
  // is refused.
  static void SetUpTestSuite() {
    KIVLocalEnvironment ev;
    point_ = tcNewStruct(ev, "Point", {{"x", TC_long}, {"y", TC_long}});
    ASSERT_TRUE(kivRegisterInterface(
        ev, "RepoLeaf", "RepoMiddle", {{"persistent", "d"}, {"callstyle", "oidl"}},
        {{"d", TC_double, {}}, {"e", point_, {{"persistent", nullptr}}}}));
    ASSERT_TRUE(kivRegisterInterface(ev, "RepoMiddle", "RepoBase", {}, {{"c", TC_string, {}}}));
    ASSERT_TRUE(kivRegisterInterface(
        ev, "RepoBase", nullptr, {{"persistent", "a, b"}},
        {{"a", TC_short, {{"persistent", ""}, {"note", "first"}}}, {"b", TC_boolean, {}}}));
    tcRelease(point_);  // the repository keeps its own reference
  }

  void SetUp() override {
    repository_ = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
    ASSERT_NE(repository_, nullptr);
  }
  void TearDown() override { kivDestroyObject(repository_); }

  InterfaceDef* lookup(const char* name) { return repository_->kivLookupId(ev_, name); }

  static TypeCode point_;
  KIVLocalEnvironment ev_;
  Repository* repository_ = nullptr;
};

// Holds no reference of its own once the suite is set up, so a test that needs the type builds an
// equal one.
TypeCode RepositoryTest::point_ = nullptr;

TEST_F(RepositoryTest, RepositoryIsARuntimeClassAtVersionTwoOne) {
  long major = 0;
  long minor = 0;
  kivClassVersion(RepositoryNewClass(2, 1), &major, &minor);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 1);
  // The check also holds for an ancestor class, not just for the object's own class.
  EXPECT_TRUE(kivIsOfClass(repository_, KIVObjectNewClass(1, 4)));
  InterfaceDef* leaf = lookup("RepoLeaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_STREQ(kivClassNameOf(leaf), "InterfaceDef");
  // The last argument leaves out inherited attributes, so only d and e remain of the five.
  KIVSequence<Contained*> contents = leaf->kivContents(ev_, "AttributeDef", true);
  ASSERT_EQ(contents._length, 2u);
  EXPECT_STREQ(kivClassNameOf(dynamic_cast<KIVObject*>(contents._buffer[0])), "AttributeDef");
  kivMemFree(contents._buffer);
}

TEST_F(RepositoryTest, LookupFindsRegisteredInterfacesOnly) {
  EXPECT_NE(lookup("RepoBase"), nullptr);
  EXPECT_EQ(lookup("RepoUnknown"), nullptr);
  // Names are matched with regard to case, so a lower-case spelling finds nothing.
  EXPECT_EQ(lookup("repobase"), nullptr);
  EXPECT_EQ(lookup(nullptr), nullptr);
  // A failed lookup, even one with a null name, is reported by the null result alone and raises no
  // exception.
  EXPECT_FALSE(kivEnvHasException(ev_));
  InterfaceDef* leaf = lookup("RepoLeaf");
  EXPECT_STREQ(leaf->kivName(ev_), "RepoLeaf");
  EXPECT_STREQ(leaf->kivBaseInterface(ev_), "RepoMiddle");
  // Comparing pointers works because repeated lookups of one name give the same definition object.
  EXPECT_EQ(leaf->kivBaseInterfaceDef(ev_), lookup("RepoMiddle"));
  // An interface registered without a parent reports null here, not an empty string.
  EXPECT_EQ(lookup("RepoBase")->kivBaseInterface(ev_), nullptr);
}

TEST_F(RepositoryTest, RegisteredInterfacesAreListedByName) {
  // Other tests in the same process may have registered names as well, so the test checks the
  // sorting and its own three names, not the full list.
  std::vector<std::string> names = kivRegisteredInterfaces(ev_);
  EXPECT_FALSE(kivEnvHasException(ev_));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"RepoBase", "RepoMiddle", "RepoLeaf"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
}

// For RepoLeaf the walk gives a and b from RepoBase, c from RepoMiddle, then its own d and e. A
// null limit type works like "all", and a type that no member has gives an empty list without an
// exception.
TEST_F(RepositoryTest, ContentsListAncestorsAttributesFirstThenTheClassesOwn) {
  struct Case {
    const char* interfaceName;
    bool excludeInherited;
    const char* limitType;
    std::vector<std::string> expected;
  } cases[] = {
      {"RepoLeaf", false, "AttributeDef", {"a", "b", "c", "d", "e"}},
      {"RepoLeaf", true, "AttributeDef", {"d", "e"}},
      {"RepoMiddle", false, "AttributeDef", {"a", "b", "c"}},
      {"RepoBase", false, "AttributeDef", {"a", "b"}},
      {"RepoLeaf", false, "all", {"a", "b", "c", "d", "e"}},
      {"RepoLeaf", false, nullptr, {"a", "b", "c", "d", "e"}},
      {"RepoLeaf", false, "InterfaceDef", {}},
      {"RepoLeaf", false, "OperationDef", {}},
  };
  for (const Case& c : cases) {
    // The null limit type is replaced by text first, because appending a null char pointer to a
    // std::string is undefined.
    SCOPED_TRACE(std::string(c.interfaceName) + " " + (c.limitType ? c.limitType : "null") +
                 (c.excludeInherited ? " own" : " inherited"));
    KIVSequence<Contained*> list =
        lookup(c.interfaceName)->kivContents(ev_, c.limitType, c.excludeInherited);
    EXPECT_EQ(namesOf(list), c.expected);
    // The buffer is expected to be exactly as large as its contents, with no spare capacity.
    EXPECT_EQ(list._maximum, list._length);
    kivMemFree(list._buffer);
    EXPECT_FALSE(kivEnvHasException(ev_));
  }
}

TEST_F(RepositoryTest, DescribeContentsGivesAttributeRecordsInTheSameOrder) {
  InterfaceDef* leaf = lookup("RepoLeaf");
  KIVSequence<Contained*> contents = leaf->kivContents(ev_, "AttributeDef", false);
  // A maximum of -1 means no limit, so all five attributes are described.
  KIVSequence<ContainerDescription> described =
      leaf->kivDescribeContents(ev_, "AttributeDef", false, -1);
  ASSERT_FALSE(kivEnvHasException(ev_));
  // The lengths must agree before the loop, which uses one index for both lists and for definedIn.
  ASSERT_EQ(described._length, contents._length);
  const char* definedIn[] = {"RepoBase", "RepoBase", "RepoMiddle", "RepoLeaf", "RepoLeaf"};
  for (uint32_t i = 0; i < described._length; ++i) {
    const ContainerDescription& d = described._buffer[i];
    // A description refers to the same attribute object that the plain listing returns, not to a
    // copy.
    EXPECT_EQ(d.containedObject, contents._buffer[i]);
    EXPECT_EQ(d.value._type, kivAttributeDescriptionTypeCode());
    // The record's first word is the attribute's name.
    EXPECT_STREQ(*static_cast<char**>(d.value._value), d.name);
    auto* record = static_cast<AttributeDescription*>(d.value._value);
    EXPECT_STREQ(record->definedIn, definedIn[i]);
    // The id joins the defining interface and the attribute name, so the first record has
    // RepoBase::a even though RepoLeaf was asked.
    EXPECT_EQ(std::string(record->id), std::string(definedIn[i]) + "::" + record->name);
    EXPECT_EQ(record->type, dynamic_cast<AttributeDef*>(d.containedObject)->kivType(ev_));
  }
  // Index 4 is e, the attribute that was registered with the Point struct type.
  auto* last = static_cast<AttributeDescription*>(described._buffer[4].value._value);
  KIVTypeCodeHolder point(tcNewStruct(ev_, "Point", {{"x", TC_long}, {"y", TC_long}}));
  // The typecode was built anew for this test, so it is compared by structure and not by pointer.
  EXPECT_TRUE(tcEqual(last->type, ev_, point));
  // Releasing also clears the buffer pointer in the caller's sequence, which is why the address is
  // passed.
  kivReleaseContainerDescriptions(&described);
  EXPECT_EQ(described._buffer, nullptr);
  kivMemFree(contents._buffer);

  // A maximum of 2 cuts the list after a and b, keeping the order of the full list.
  KIVSequence<ContainerDescription> limited =
      leaf->kivDescribeContents(ev_, "AttributeDef", false, 2);
  ASSERT_EQ(limited._length, 2u);
  EXPECT_STREQ(limited._buffer[1].name, "b");
  kivReleaseContainerDescriptions(&limited);
  // Zero really means no entries, unlike -1, and the empty result can be released like a filled
  // one.
  KIVSequence<ContainerDescription> none = leaf->kivDescribeContents(ev_, "AttributeDef", false, 0);
  EXPECT_EQ(none._length, 0u);
  kivReleaseContainerDescriptions(&none);
}

TEST_F(RepositoryTest, DescriptionRecordsMatchTheirTypeCodes) {
  KIVLocalEnvironment ev;
  TypeCode attribute = kivAttributeDescriptionTypeCode();
  TypeCode interface = kivInterfaceDescriptionTypeCode();
  ASSERT_NE(attribute, nullptr);
  ASSERT_NE(interface, nullptr);
  // The record is declared twice, as a C++ struct and as a typecode. A field added to just one of
  // them shows here if it changes the size.
  EXPECT_EQ(static_cast<size_t>(tcValueSize(attribute, ev)), sizeof(AttributeDescription));
  EXPECT_EQ(static_cast<size_t>(tcValueSize(interface, ev)), sizeof(InterfaceDescription));
  Description d = lookup("RepoLeaf")->kivDescribe(ev);
  EXPECT_STREQ(d.name, "RepoLeaf");
  EXPECT_EQ(d.value._type, interface);
  auto* record = static_cast<InterfaceDescription*>(d.value._value);
  EXPECT_STREQ(record->baseInterface, "RepoMiddle");
  // An interface is not defined inside another one here, so the field is an empty string, not
  // null.
  EXPECT_STREQ(record->definedIn, "");
  kivReleaseDescription(&d);
  // Release clears the value pointer, so the record must not be read after this call.
  EXPECT_EQ(d.value._value, nullptr);
}

TEST_F(RepositoryTest, ModifiersKeepOrderAndNullValues) {
  InterfaceDef* leaf = lookup("RepoLeaf");
  EXPECT_EQ(modifiersOf(leaf), (ModifierList{{"persistent", "d"}, {"callstyle", "oidl"}}));
  // An interface registered without modifiers gives an empty list.
  EXPECT_EQ(modifiersOf(lookup("RepoMiddle")), ModifierList{});
  KIVSequence<Contained*> contents = leaf->kivContents(ev_, "AttributeDef", false);
  ASSERT_EQ(contents._length, 5u);
  // Index 0 is a, inherited from RepoBase, whose first modifier has an empty value that must not
  // turn into null.
  EXPECT_EQ(modifiersOf(contents._buffer[0]),
            (ModifierList{{"persistent", ""}, {"note", "first"}}));
  // Index 4 is e, whose modifier was registered with a null value.
  EXPECT_EQ(modifiersOf(contents._buffer[4]), (ModifierList{{"persistent", std::nullopt}}));
  kivMemFree(contents._buffer);
}

TEST(RepositoryRegistrationTest, BadRegistrationsAreRefusedAndRegisterNothing) {
  KIVLocalEnvironment setup;
  // Takes the name in advance, so that the first case below fails as a duplicate.
  ASSERT_TRUE(kivRegisterInterface(setup, "RegTaken", nullptr, {}, {}));
  struct Case {
    const char* label;
    const char* className;
    std::vector<KIVModifierEntry> modifiers;
    std::vector<KIVAttributeEntry> attributes;
  } cases[] = {
      {"class already registered", "RegTaken", {}, {}},
      {"null class name", nullptr, {}, {}},
      {"empty class name", "", {}, {}},
      {"null modifier name", "RegBadModifier", {{nullptr, "x"}}, {}},
      {"attribute without type", "RegNoType", {}, {{"a", nullptr, {}}}},
      {"attribute without name", "RegNoName", {}, {{nullptr, TC_long, {}}}},
      {"attribute with empty name", "RegEmptyName", {}, {{"", TC_long, {}}}},
      {"two attributes of one name", "RegTwice", {}, {{"a", TC_long, {}}, {"a", TC_char, {}}}},
      {"attribute modifier without name",
       "RegBadAttributeModifier",
       {},
       {{"a", TC_long, {{nullptr, nullptr}}}}},
  };
  Repository* repository = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh environment for each case keeps an exception left by an earlier case from satisfying
    // the check.
    KIVLocalEnvironment ev;
    EXPECT_FALSE(kivRegisterInterface(ev, c.className, nullptr, c.modifiers, c.attributes));
    EXPECT_STREQ(kivEnvExceptionName(ev), KIV_EX_BAD_PARAM);
    // RegTaken is skipped because the setup registered it properly and it must still be found. For
    // the other names a lookup shows that a refused registration left nothing behind, even when
    // the fault was in an attribute.
    if (c.className != nullptr && std::strcmp(c.className, "RegTaken") != 0) {
      EXPECT_EQ(repository->kivLookupId(ev, c.className), nullptr);
    }
  }
  kivDestroyObject(repository);
}

TEST(RepositoryRegistrationTest, UnregisteredParentOrACycleEndsTheChain) {
  KIVLocalEnvironment ev;
  // A parent that is not registered does not make registration fail; the listing just stops there
  // and gives the class's own attribute o.
  ASSERT_TRUE(
      kivRegisterInterface(ev, "RegOrphan", "RegNeverRegistered", {}, {{"o", TC_long, {}}}));
  // RegCycleB does not exist yet at this point, so the cycle closes only with the next
  // registration.
  ASSERT_TRUE(kivRegisterInterface(ev, "RegCycleA", "RegCycleB", {}, {{"a", TC_long, {}}}));
  ASSERT_TRUE(kivRegisterInterface(ev, "RegCycleB", "RegCycleA", {}, {{"b", TC_long, {}}}));
  Repository* repository = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
  KIVSequence<Contained*> orphan =
      repository->kivLookupId(ev, "RegOrphan")->kivContents(ev, "AttributeDef", false);
  EXPECT_EQ(namesOf(orphan), std::vector<std::string>{"o"});
  kivMemFree(orphan._buffer);
  KIVSequence<Contained*> cycle =
      repository->kivLookupId(ev, "RegCycleA")->kivContents(ev, "AttributeDef", false);
  // From RegCycleA the walk reaches RegCycleB and stops when it would return to RegCycleA.
  // Ancestors come first, so b precedes a and neither appears twice.
  EXPECT_EQ(namesOf(cycle), (std::vector<std::string>{"b", "a"}));
  kivMemFree(cycle._buffer);
  kivDestroyObject(repository);
  EXPECT_FALSE(kivEnvHasException(ev));
}

TEST(RepositoryRegistrationTest, ConcurrentRegistrationsAndLookupsAllSucceed) {
  constexpr int kThreads = 4;
  constexpr int kClassesEach = 50;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector never grows, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::atomic<int> sharedWins{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures, &sharedWins] {
      KIVLocalEnvironment ev;
      Repository* repository = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
      for (int i = 0; i < kClassesEach; ++i) {
        std::string name = "RegThread" + std::to_string(t) + "_" + std::to_string(i);
        // Each class has the previous one of its thread as parent, and the first gets an empty
        // parent name, which must end the chain like null.
        std::string parent =
            i > 0 ? "RegThread" + std::to_string(t) + "_" + std::to_string(i - 1) : std::string();
        if (!kivRegisterInterface(ev, name.c_str(), parent.c_str(), {}, {{"v", TC_long, {}}})) {
          ++failures[t];
        }
        // Every thread also races to register one shared name: exactly one wins.
        if (kivRegisterInterface(ev, "RegShared", nullptr, {}, {})) ++sharedWins;
        // Losing the race for the shared name leaves an exception behind, which must not carry
        // over into the calls that follow.
        kivEnvClearException(ev);
        InterfaceDef* found = repository->kivLookupId(ev, name.c_str());
        KIVSequence<Contained*> list =
            found ? found->kivContents(ev, "AttributeDef", false) : KIVSequence<Contained*>{};
        // Every class in the chain adds one attribute v, so class i lists i + 1 of them: for i = 2
        // the list holds three. A failed lookup gives length 0 and is counted as a failure too.
        if (list._length != static_cast<uint32_t>(i + 1)) ++failures[t];
        kivMemFree(list._buffer);
      }
      kivDestroyObject(repository);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // The threads make 200 attempts on the shared name in total, and just one may succeed.
  EXPECT_EQ(sharedWins.load(), 1);
}

}  // namespace
