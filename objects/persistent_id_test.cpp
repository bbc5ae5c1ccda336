#include "kivp/persistent_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kivp/dict_key_char_pjw.h"
#include "kivp/errors.h"
#include "print_capture.h"

// An identifier whose getters and builder say something else than its parts, to show
// which methods go through the method table.
class ShadowPersistentId : public KIVPPersistentId {
 public:
  char* kivpGetIOGroupName(Environment*, char* buffer) override {
    return std::strcpy(buffer, "shadow");
  }
  int32_t kivpGetGroupOffset(Environment*) override { return 99; }
  const char* kivpBuildIdString(Environment*) override { return "S:built:5"; }
};

KIV_DECLARE_CLASS(ShadowPersistentId)
KIV_DEFINE_CLASS(ShadowPersistentId, KIVPPersistentIdNewClass(2, 1), nullptr)

namespace {

struct Parts {
  std::string manager;
  std::string group;
  int32_t offset;
};

class PersistentIdTest : public testing::Test {
 protected:
  ~PersistentIdTest() override {
    for (KIVObject* object : owned_) kivDestroyObject(object);
  }

  void TearDown() override { EXPECT_FALSE(kivEnvHasException(ev_)) << "unexpected exception"; }

  template <typename T = KIVPPersistentId>
  T* Make(KIVClass* cls) {
    T* object = kivCreateInstanceOf<T>(cls);
    EXPECT_NE(object, nullptr);
    owned_.push_back(object);
    return object;
  }

  KIVPPersistentId* NewId(const char* idString = nullptr) {
    KIVPPersistentId* id = Make(KIVPPersistentIdNewClass(2, 1));
    if (idString != nullptr) {
      EXPECT_EQ(id->kivutSetIdString(ev_, idString), 0) << idString;
    }
    return id;
  }

  std::string IdString(KIVPPersistentId* id) {
    char buffer[KIVP_ID_BUFFER_SIZE];
    return id->kivutGetIdString(ev_, buffer);
  }

  Parts PartsOf(KIVPPersistentId* id) {
    char manager[KIVP_ID_BUFFER_SIZE];
    char group[KIVP_ID_BUFFER_SIZE];
    return {id->kivpGetIOGroupMgrClassName(ev_, manager), id->kivpGetIOGroupName(ev_, group),
            id->kivpGetGroupOffset(ev_)};
  }

  void ExpectParts(KIVPPersistentId* id, const Parts& expected) {
    Parts parts = PartsOf(id);
    EXPECT_EQ(parts.manager, expected.manager);
    EXPECT_EQ(parts.group, expected.group);
    EXPECT_EQ(parts.offset, expected.offset);
    EXPECT_EQ(id->kivpGetIOGroupMgrClassNameLen(ev_),
              static_cast<int16_t>(expected.manager.size()));
    EXPECT_EQ(id->kivpGetIOGroupNameLen(ev_), static_cast<int16_t>(expected.group.size()));
  }

  KIVLocalEnvironment ev_;
  std::vector<KIVObject*> owned_;
};

TEST_F(PersistentIdTest, ClassIsAStringIdentifierAtVersionTwoOne) {
  KIVClass* cls = KIVPPersistentIdNewClass(2, 1);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(KIVPPersistentIdNewClass(0, 0), cls);
  EXPECT_EQ(kivLookupClassByName("KIVPPersistentId"), cls);
  EXPECT_EQ(cls->kivParentClass(), KIVUTStringIdNewClass(0, 0));
  EXPECT_EQ(cls->kivMajorVersion(), 2);
  EXPECT_EQ(cls->kivMinorVersion(), 1);
  KIVPPersistentId* id = NewId();
  EXPECT_TRUE(kivIsOfClass(id, KIVUTStringIdNewClass(0, 0)));
  EXPECT_STREQ(kivClassNameOf(id), "KIVPPersistentId");
}

TEST_F(PersistentIdTest, FreshIdentifierHasTheDefaultManagerAndNoGroup) {
  KIVPPersistentId* id = NewId();
  ExpectParts(id, {"KIVPAscii", "", 0});
  EXPECT_EQ(IdString(id), "KIVPAscii::0");
  EXPECT_EQ(id->kivutGetIdStringLen(ev_), 12);
}

struct ParseCase {
  std::string idString;
  Parts parts;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << testing::PrintToString(c.idString); }

class ValidIdStringTest : public PersistentIdTest, public testing::WithParamInterface<ParseCase> {};

TEST_P(ValidIdStringTest, ParsesIntoThePartsAndKeepsTheTextAsGiven) {
  KIVPPersistentId* id = NewId();
  EXPECT_EQ(id->kivutSetIdString(ev_, GetParam().idString.c_str()), 0);
  ExpectParts(id, GetParam().parts);
  EXPECT_EQ(IdString(id), GetParam().idString);
  EXPECT_EQ(id->kivutGetIdStringLen(ev_), static_cast<long>(GetParam().idString.size()));
  EXPECT_TRUE(id->kivutEqualsString(ev_, GetParam().idString.c_str()));
}

// Splitting without an identifier accepts what the setter accepts and finds the same parts.
TEST_P(ValidIdStringTest, SplitsIntoTheSamePartsWithoutAnIdentifier) {
  KIVPIdStringParts parts;
  ASSERT_TRUE(kivpSplitIdString(GetParam().idString.c_str(), &parts));
  EXPECT_EQ(parts.managerClassName, GetParam().parts.manager);
  EXPECT_EQ(parts.groupName, GetParam().parts.group);
  EXPECT_EQ(parts.groupOffset, GetParam().parts.offset);
}

const std::string kLongGroup(255 - 4, 'g');

INSTANTIATE_TEST_SUITE_P(
    IdStrings, ValidIdStringTest,
    testing::Values(ParseCase{"KIVPAscii:.\\p0000000:0", {"KIVPAscii", ".\\p0000000", 0}},
                    ParseCase{"A::5", {"A", "", 5}}, ParseCase{"A:b:c:7", {"A", "b:c", 7}},
                    ParseCase{"KIVPAscii:D:\\data\\p0000001:3",
                              {"KIVPAscii", "D:\\data\\p0000001", 3}},
                    ParseCase{"A:g:12x", {"A", "g", 12}}, ParseCase{"A:g: 12", {"A", "g", 12}},
                    ParseCase{"A:g:+7", {"A", "g", 7}}, ParseCase{"A:g:-3", {"A", "g", -3}},
                    ParseCase{"A:g:2147483647", {"A", "g", 2147483647}},
                    ParseCase{"A:g:-2147483648", {"A", "g", -2147483647 - 1}},
                    ParseCase{"KIVPAscii:$RELATIVE:4", {"KIVPAscii", "$RELATIVE", 4}},
                    ParseCase{"A:" + kLongGroup + ":1", {"A", kLongGroup, 1}}));

class MalformedIdStringTest : public PersistentIdTest,
                              public testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(MalformedIdStringTest, IsRefusedWithTwentyAndChangesNothing) {
  KIVPPersistentId* id = NewId("B:h:9");
  const std::optional<std::string>& text = GetParam();
  EXPECT_EQ(id->kivutSetIdString(ev_, text ? text->c_str() : nullptr), 20);
  EXPECT_TRUE(kivpExceptionPending(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING));
  kivEnvClearException(ev_);
  ExpectParts(id, {"B", "h", 9});
  EXPECT_EQ(IdString(id), "B:h:9");
}

TEST_P(MalformedIdStringTest, IsRefusedBySplittingToo) {
  const std::optional<std::string>& text = GetParam();
  KIVPIdStringParts parts;
  EXPECT_FALSE(kivpSplitIdString(text ? text->c_str() : nullptr, &parts));
}

INSTANTIATE_TEST_SUITE_P(
    IdStrings, MalformedIdStringTest,
    testing::Values(std::optional<std::string>("A:g"), std::optional<std::string>(":g:1"),
                    std::optional<std::string>("A:g:"), std::optional<std::string>("A:g:x"),
                    std::optional<std::string>("A:g:00"), std::optional<std::string>("A:g:-0"),
                    std::optional<std::string>("A:g: 0"), std::optional<std::string>(""),
                    std::optional<std::string>("plain"), std::optional<std::string>("::"),
                    std::optional<std::string>("A:g:2147483648"),
                    std::optional<std::string>("A:g:-2147483649"),
                    std::optional<std::string>("A:g:4294967297"),
                    std::optional<std::string>("A:" + std::string(256 - 4, 'g') + ":1"),
                    std::optional<std::string>()));

struct SetterCase {
  const char* label;
  std::function<void(KIVPPersistentId*, Environment*)> change;
  const char* rebuilt;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.label; }

class SetterTest : public PersistentIdTest, public testing::WithParamInterface<SetterCase> {};

TEST_P(SetterTest, DiscardsTheCachedStringSoThatItIsRebuiltFromTheParts) {
  KIVPPersistentId* id = NewId("A:g: 12");
  GetParam().change(id, ev_);
  EXPECT_EQ(IdString(id), GetParam().rebuilt);
  EXPECT_EQ(id->kivutGetIdStringLen(ev_), static_cast<long>(std::strlen(GetParam().rebuilt)));
}

INSTANTIATE_TEST_SUITE_P(
    Setters, SetterTest,
    testing::Values(
        SetterCase{"Offset",
                   [](KIVPPersistentId* id, Environment* ev) { id->kivpSetGroupOffset(ev, 12); },
                   "A:g:12"},
        SetterCase{"NegativeOffset",
                   [](KIVPPersistentId* id, Environment* ev) { id->kivpSetGroupOffset(ev, -3); },
                   "A:g:-3"},
        SetterCase{"GroupName",
                   [](KIVPPersistentId* id, Environment* ev) { id->kivpSetIOGroupName(ev, "h"); },
                   "A:h:12"},
        SetterCase{
            "MissingGroupName",
            [](KIVPPersistentId* id, Environment* ev) { id->kivpSetIOGroupName(ev, nullptr); },
            "A::12"},
        SetterCase{"ManagerClassName",
                   [](KIVPPersistentId* id, Environment* ev) {
                     id->kivpSetIOGroupMgrClassName(ev, "KIVPBinary");
                   },
                   "KIVPBinary:g:12"},
        SetterCase{"MissingManagerClassName",
                   [](KIVPPersistentId* id, Environment* ev) {
                     id->kivpSetIOGroupMgrClassName(ev, nullptr);
                   },
                   ":g:12"}),
    [](const testing::TestParamInfo<SetterCase>& info) { return std::string(info.param.label); });

TEST_F(PersistentIdTest, NegativeOffsetParsesBack) {
  KIVPPersistentId* id = NewId("A:g:1");
  id->kivpSetGroupOffset(ev_, -3);
  KIVPPersistentId* copy = NewId(IdString(id).c_str());
  EXPECT_EQ(copy->kivpGetGroupOffset(ev_), -3);
}

TEST_F(PersistentIdTest, SetterAcceptsTheIdentifiersOwnString) {
  KIVPPersistentId* id = NewId("A:g:7");
  const char* own = id->kivpBuildIdString(ev_);
  id->kivpSetIOGroupName(ev_, own);
  EXPECT_EQ(IdString(id), "A:A:g:7:7");
  id->kivpSetIOGroupMgrClassName(ev_, id->kivpBuildIdString(ev_));
  ExpectParts(id, {"A:A:g:7:7", "A:g:7", 7});
}

TEST_F(PersistentIdTest, BuildIdStringRebuildsFromThePartsAndOwnsTheResult) {
  KIVPPersistentId* id = NewId("A:g:12x");
  const char* built = id->kivpBuildIdString(ev_);
  EXPECT_STREQ(built, "A:g:12");
  EXPECT_EQ(IdString(id), "A:g:12");
  EXPECT_STREQ(built, "A:g:12") << "still valid after a getter";
}

TEST_F(PersistentIdTest, EqualPartsWithDifferentTextsAreDifferentUntilRebuilt) {
  KIVPPersistentId* plain = NewId("A:g:7");
  KIVPPersistentId* signed_ = NewId("A:g:+7");
  EXPECT_FALSE(plain->kivutEqualsId(ev_, signed_));
  EXPECT_NE(plain->kivutCompareId(ev_, signed_), 0);
  EXPECT_TRUE(plain->kivpEqualsIOGroupName(ev_, signed_));
  signed_->kivpSetGroupOffset(ev_, 7);
  EXPECT_TRUE(plain->kivutEqualsId(ev_, signed_));
  EXPECT_EQ(plain->kivutCompareId(ev_, signed_), 0);
}

TEST_F(PersistentIdTest, GroupNamesCompareCaseSensitivelyAndMissingCountsAsEmpty) {
  KIVPPersistentId* id = NewId("A:Group:1");
  EXPECT_FALSE(id->kivpEqualsIOGroupName(ev_, NewId("A:group:1")));
  EXPECT_TRUE(id->kivpEqualsIOGroupName(ev_, NewId("B:Group:2")));
  EXPECT_TRUE(NewId()->kivpEqualsIOGroupName(ev_, NewId("A::1")));
  EXPECT_FALSE(id->kivpEqualsIOGroupName(ev_, nullptr));
}

struct CompareCase {
  const char* left;
  const char* right;
  long difference;
};

TEST_F(PersistentIdTest, ComparisonIsTheDifferenceOfTheFirstDifferingUnsignedBytes) {
  const CompareCase cases[] = {
      {"A:g:1", "A:g:1", 0},     {"A:g:1", "A:g:2", '1' - '2'},     {"A:g:10", "A:g:1", '0'},
      {"A:g:1", "A:g:10", -'0'}, {"A:\xe9:1", "A:e:1", 0xe9 - 'e'},
  };
  for (const CompareCase& c : cases) {
    KIVPPersistentId* left = NewId(c.left);
    EXPECT_EQ(left->kivutCompareId(ev_, NewId(c.right)), c.difference) << c.left << " " << c.right;
    EXPECT_EQ(left->kivutCompareString(ev_, c.right), c.difference) << c.left << " " << c.right;
    EXPECT_EQ(left->kivutEqualsString(ev_, c.right), c.difference == 0);
  }
  EXPECT_GT(NewId("A:g:1")->kivutCompareString(ev_, nullptr), 0);
  EXPECT_FALSE(NewId("A:g:1")->kivutEqualsString(ev_, nullptr));
}

TEST_F(PersistentIdTest, IdentifiersOfTheOtherStringClassCompareByTheirText) {
  auto* plain = Make<KIVUTStringId>(KIVUTStringIdNewClass(2, 1));
  plain->kivutSetIdString(ev_, "A:g:1");
  KIVPPersistentId* id = NewId("A:g:1");
  EXPECT_TRUE(id->kivutEqualsId(ev_, plain));
  EXPECT_EQ(id->kivutCompareId(ev_, plain), 0);
  std::string longText = "A:g:1" + std::string(300, '0');
  plain->kivutSetIdString(ev_, longText.c_str());
  EXPECT_FALSE(id->kivutEqualsId(ev_, plain));
  EXPECT_EQ(id->kivutCompareId(ev_, plain), -'0');
  EXPECT_FALSE(id->kivutEqualsId(ev_, nullptr));
}

TEST_F(PersistentIdTest, HashIsTheGroupOffsetAlone) {
  EXPECT_EQ(NewId("A:g1:4")->kivutHashId(ev_), 4u);
  EXPECT_EQ(NewId("B:g2:4")->kivutHashId(ev_), 4u);
  EXPECT_EQ(NewId("A:g:-1")->kivutHashId(ev_), 0xffffffffu);
}

TEST_F(PersistentIdTest, SetIdIdCopiesTheOtherIdentifiersParts) {
  KIVPPersistentId* id = NewId("A:g:1");
  id->kivutSetIdId(ev_, NewId("B:h:9"));
  ExpectParts(id, {"B", "h", 9});
  EXPECT_EQ(IdString(id), "B:h:9");
  id->kivutSetIdId(ev_, NewId("C:k:+2"));
  EXPECT_EQ(IdString(id), "C:k:2") << "rebuilt from the parts, not the other's text";
  id->kivutSetIdId(ev_, NewId());
  EXPECT_EQ(IdString(id), "KIVPAscii::0");
  id->kivutSetIdId(ev_, id);
  EXPECT_EQ(IdString(id), "KIVPAscii::0");
}

TEST_F(PersistentIdTest, SetIdIdParsesAnotherStringIdentifiersText) {
  auto* plain = Make<KIVUTStringId>(KIVUTStringIdNewClass(2, 1));
  plain->kivutSetIdString(ev_, "C:k:2");
  KIVPPersistentId* id = NewId("A:g:1");
  id->kivutSetIdId(ev_, plain);
  ExpectParts(id, {"C", "k", 2});
  plain->kivutSetIdString(ev_, "junk");
  id->kivutSetIdId(ev_, plain);
  EXPECT_TRUE(kivpExceptionPending(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING));
  kivEnvClearException(ev_);
  ExpectParts(id, {"C", "k", 2});
  id->kivutSetIdId(ev_, nullptr);
  ExpectParts(id, {"C", "k", 2});
}

TEST_F(PersistentIdTest, MethodsUseEachOtherThroughTheMethodTable) {
  auto* shadow = Make<ShadowPersistentId>(ShadowPersistentIdNewClass(2, 1));
  EXPECT_EQ(shadow->kivutHashId(ev_), 99u);
  char buffer[KIVP_ID_BUFFER_SIZE];
  EXPECT_STREQ(shadow->kivutGetIdString(ev_, buffer), "S:built:5");
  EXPECT_EQ(shadow->kivutGetIdStringLen(ev_), 9);
  EXPECT_TRUE(shadow->kivutEqualsString(ev_, "S:built:5"));
  EXPECT_TRUE(NewId("A:shadow:1")->kivpEqualsIOGroupName(ev_, shadow));
  EXPECT_TRUE(shadow->kivpEqualsIOGroupName(ev_, NewId("A:shadow:1")));
  KIVPPersistentId* id = NewId("A:g:1");
  id->kivutSetIdId(ev_, shadow);
  ExpectParts(id, {"KIVPAscii", "shadow", 99});
  EXPECT_TRUE(NewId("S:built:5")->kivutEqualsId(ev_, shadow));
}

TEST_F(PersistentIdTest, DumpPrintsTheIdStringAndANewline) {
  PrintCapture printed;
  NewId("A:g: 12")->kivDumpSelfInt(3);
  NewId()->kivDumpSelfInt(0);
  EXPECT_EQ(printed.text(), "A:g: 12\nKIVPAscii::0\n");
}

TEST_F(PersistentIdTest, RelativeGroupNameIsExported) {
  EXPECT_STREQ(kivpRelativeGroupName, "$RELATIVE");
}

// The setters take names of any length; no getter writes more than 256 bytes.
TEST_F(PersistentIdTest, GettersNeverWritePastTheFrameworksBuffer) {
  const std::string longName(300, 'x');
  KIVPPersistentId* id = NewId();
  id->kivpSetIOGroupName(ev_, longName.c_str());
  id->kivpSetIOGroupMgrClassName(ev_, longName.c_str());
  EXPECT_EQ(id->kivpGetIOGroupNameLen(ev_), 300);
  EXPECT_EQ(id->kivpGetIOGroupMgrClassNameLen(ev_), 300);
  EXPECT_EQ(id->kivutGetIdStringLen(ev_), 300 + 1 + 300 + 2);
  using Getter = std::function<char*(char*)>;
  const Getter getters[] = {
      [&](char* b) { return id->kivpGetIOGroupName(ev_, b); },
      [&](char* b) { return id->kivpGetIOGroupMgrClassName(ev_, b); },
      [&](char* b) { return id->kivutGetIdString(ev_, b); },
  };
  for (const Getter& get : getters) {
    char guarded[KIVP_ID_BUFFER_SIZE + 16];
    std::memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(get(guarded), guarded);
    EXPECT_EQ(std::strlen(guarded), KIVP_ID_BUFFER_SIZE - 1);
    EXPECT_EQ(std::string(guarded, 255), std::string(255, 'x'));
    EXPECT_EQ(guarded[KIVP_ID_BUFFER_SIZE], '#');
  }
  id->kivpSetIOGroupName(ev_, std::string(40000, 'y').c_str());
  EXPECT_EQ(id->kivpGetIOGroupNameLen(ev_), 32767);
}

}  // namespace

// The hash kept with the id string is the PJW hash of what kivutGetIdString copies out,
// after parsing, after each setter's rebuild, past the copied length, and for a subclass
// whose builder keeps its string elsewhere.
TEST_F(PersistentIdTest, IdStringHashIsThePjwHashOfTheCopiedIdString) {
  auto expectHashOfCopy = [this](KIVPPersistentId* id) {
    size_t length = 0;
    uint32_t hash = 0;
    const char* text = id->kivpIdStringWithHash(ev_, &length, &hash);
    std::string copied = IdString(id);
    EXPECT_EQ(std::string(text, length), copied);
    EXPECT_EQ(hash, kivpPjwHash(copied.c_str())) << copied;
  };
  KIVPPersistentId* id = NewId("KIVPBinary:.\\p0000003:41");
  expectHashOfCopy(id);
  id->kivpSetGroupOffset(ev_, 42);
  expectHashOfCopy(id);
  id->kivpSetIOGroupName(ev_, "other");
  expectHashOfCopy(id);
  id->kivpSetIOGroupMgrClassName(ev_, "KIVPAscii");
  expectHashOfCopy(id);
  id->kivpSetIOGroupName(ev_, std::string(300, 'g').c_str());
  expectHashOfCopy(id);
  expectHashOfCopy(Make<ShadowPersistentId>(ShadowPersistentIdNewClass(2, 1)));
}
