// Every kind of attribute value, declared to the interface repository and written by the
// default encoder/decoder, goes through a real text group file and comes back equal in a
// process that never held it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "child_process.h"
#include "group_file_fixture.h"
#include "group_file_format.h"
#include "kiv/dispatch.h"
#include "kiv/interface_registration.h"
#include "kiv/memory.h"
#include "kiv/typecode.h"
#include "kiv/value_forms.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "text_group_file.h"
#include "text_medium.h"

namespace {

// Gives one persistent class an attribute for each kind of value, stores an instance and checks
// what a restore makes of it. RegisterEveryKind describes the attributes and binds each to a
// getter and a setter, through which the fields are read and written. FillIn supplies the values
// both to the stored object and to the expected one inside Compare, so the two sides cannot drift
// apart. RegisterEveryKind has to run before the rest, because the tests and Compare use the
// gChoiceType it makes. The second test reuses the same object to show that a lengthened record is
// refused.
struct Named {
  int32_t x;
  char* name;  // owned by the object holding the value
};

// Laid out as the union type code describes it: discriminator first, then the arms. Where double
// is aligned to 8, u starts at offset 8, not 4; RegisterEveryKind asserts that offset.
struct Choice {
  int32_t d;
  union {
    int32_t l;
    double x;
  } u;
};

using Shorts = std::array<int16_t, 3>;

// Fields need not have the form of their attribute: "a" is kept as the plain anyValue and "named"
// as namedX and namedName, and their accessors convert. Only tc is released by hand; the strings
// and the vector free themselves.
class EveryKind : public KIVPPersistentObject {
 public:
  int16_t s = 0;
  int32_t l = 0;
  uint16_t us = 0;
  uint32_t ul = 0;
  float f = 0;
  double d = 0;
  bool b = false;
  char c = 0;
  uint8_t o = 0;
  int32_t e = 0;
  int32_t anyValue = 0;      // what the any holds (a long)
  TypeCode tc = nullptr;     // owned
  KIVObject* obj = nullptr;  // not owned
  std::string str;
  int32_t namedX = 0;
  std::string namedName;
  Choice choice = {0, {0}};
  std::vector<int32_t> longs;
  Shorts shorts = {0, 0, 0};

  void kivUninit() override {
    tcRelease(tc);
    KIVPPersistentObject::kivUninit();
  }
};

KIV_DECLARE_CLASS(EveryKind)
KIV_DEFINE_CLASS(EveryKind, KIVPPersistentObjectNewClass(2, 1), nullptr)

// The values the test stores; the restoring process checks against the same.
void FillIn(EveryKind* k, KIVObject* other) {
  k->s = -12345;
  // The literal 2147483648 does not fit a 32-bit int, so the minimum is reached by subtracting 1
  // from -2147483647.
  k->l = -2147483647 - 1;
  k->us = 65535;
  k->ul = 4294967295u;
  // Neither this nor -1/3 is exact in binary, and Compare uses ==, so a decimal form must keep
  // enough digits: 9 significant ones suffice for a float, 17 for a double.
  k->f = 0.1f;
  k->d = -1.0 / 3.0;
  k->b = true;
  k->c = '\n';
  k->o = 255;
  k->e = 2;
  k->anyValue = 424242;
  k->obj = other;
  // The newline, the quotes and the five trailing spaces would be lost or cut by a reader that
  // splits at white space or trims.
  k->str = "a string with\nnewlines, \"quotes\" and 5 spaces     ";
  k->namedX = 77;
  k->namedName = "inner name";
  // 2 is the label of the double arm, so u.x is the member to set and to compare.
  k->choice.d = 2;
  k->choice.u.x = 2.5;
  k->longs = {1, -2, 3, 2147483647};
  k->shorts = {-1, 0, 32767};
}

// Release helpers for what setters receive.
std::string Take(char* value) {
  // Copies before freeing, and turns null into an empty string.
  std::string copy = value != nullptr ? value : "";
  kivMemFree(value);
  return copy;
}

// Accessors of values held as they are (scalars, references, plain aggregates).
template <auto Member>
auto Get(EveryKind* k, Environment*) {
  return k->*Member;
}
// The member expression has a reference type; stripping it makes the parameter a plain value, such
// as int16_t for s.
template <auto Member>
void Set(EveryKind* k, Environment*,
         std::remove_cvref_t<decltype(std::declval<EveryKind&>().*Member)> value) {
  k->*Member = value;
}
template <auto Member>
bool Bind(KIVClass* cls, const char* name) {
  return kivBindAccessors<&Get<Member>, &Set<Member>>(cls, name);
}

// The others; setters own what they are given.
any GetAny(EveryKind* k, Environment*) { return {TC_long, &k->anyValue}; }
// The number is copied out before its storage is freed. A null type or value leaves anyValue as it
// was, yet both pointers are still handed to the release calls.
void SetAny(EveryKind* k, Environment*, const any& value) {
  if (value._type != nullptr && value._value != nullptr) {
    k->anyValue = *static_cast<int32_t*>(value._value);
  }
  tcRelease(value._type);
  kivMemFree(value._value);
}
TypeCode GetTypeCode(EveryKind* k, Environment*) { return k->tc; }
// Takes over the given type code without duplicating it, so the one held before must be released
// first.
void SetTypeCode(EveryKind* k, Environment*, TypeCode value) {
  tcRelease(k->tc);
  k->tc = value;
}
char* GetString(EveryKind* k, Environment*) { return k->str.data(); }
void SetString(EveryKind* k, Environment*, char* value) { k->str = Take(value); }
// Builds the struct on each call; name points into namedName and is valid only until that string
// changes.
Named GetNamed(EveryKind* k, Environment*) { return {k->namedX, k->namedName.data()}; }
void SetNamed(EveryKind* k, Environment*, const Named& value) {
  k->namedX = value.x;
  k->namedName = Take(value.name);
}
// Lends the vector's own buffer, with its size as both counts: 4 and 4 for the list from FillIn.
KIVSequence<int32_t> GetLongs(EveryKind* k, Environment*) {
  auto n = static_cast<uint32_t>(k->longs.size());
  return {n, n, k->longs.data()};
}
void SetLongs(EveryKind* k, Environment*, const KIVSequence<int32_t>& value) {
  k->longs.assign(value._buffer, value._buffer + value._length);
  kivMemFree(value._buffer);
}

TypeCode gEnumType = nullptr;  // made once in RegisterEveryKind, on the test's main thread
TypeCode gChoiceType = nullptr;

// Returns void because the ASSERT macros need it. The flag is set before the work, so a later call
// returns at once, however far the first one got.
void RegisterEveryKind() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Environment ev;
  KIVClass* cls = EveryKindNewClass(2, 1);
  gEnumType = tcNewEnum(&ev, "Color", {"red", "green", "blue"});
  TypeCode named = tcNewStruct(&ev, "Named", {{"x", TC_long}, {"name", TC_string}});
  gChoiceType = tcNewUnion(&ev, "Choice", TC_long, {{1, "l", TC_long}, {2, "x", TC_double}});
  TypeCode longs = tcNewSequence(&ev, TC_long, 0);
  TypeCode shorts = tcNewArray(&ev, TC_short, 3);
  ASSERT_EQ(tcUnionMemberOffset(gChoiceType, &ev), static_cast<int32_t>(offsetof(Choice, u)));
  ASSERT_EQ(tcValueSize(named, &ev), static_cast<int32_t>(sizeof(Named)));
  // The 18 names in "persistent" match the 18 attributes below, and the same names are bound to
  // accessors further down.
  ASSERT_TRUE(kivRegisterInterface(
      &ev, "EveryKind", nullptr,
      {{"persistent", "s l us ul f d b c o e a tc obj str named choice longs shorts"}},
      {{"s", TC_short, {}},
       {"l", TC_long, {}},
       {"us", TC_ushort, {}},
       {"ul", TC_ulong, {}},
       {"f", TC_float, {}},
       {"d", TC_double, {}},
       {"b", TC_boolean, {}},
       {"c", TC_char, {}},
       {"o", TC_octet, {}},
       {"e", gEnumType, {}},
       {"a", TC_any, {}},
       {"tc", TC_TypeCode, {}},
       {"obj", TC_Object, {}},
       {"str", TC_string, {}},
       {"named", named, {}},
       {"choice", gChoiceType, {}},
       {"longs", longs, {}},
       {"shorts", shorts, {}}}));
  // gChoiceType is not released here, since it must outlive this call.
  tcRelease(named);
  tcRelease(longs);
  tcRelease(shorts);

  ASSERT_TRUE(Bind<&EveryKind::s>(cls, "s") && Bind<&EveryKind::l>(cls, "l") &&
              Bind<&EveryKind::us>(cls, "us") && Bind<&EveryKind::ul>(cls, "ul") &&
              Bind<&EveryKind::f>(cls, "f") && Bind<&EveryKind::d>(cls, "d") &&
              Bind<&EveryKind::b>(cls, "b") && Bind<&EveryKind::c>(cls, "c") &&
              Bind<&EveryKind::o>(cls, "o") && Bind<&EveryKind::e>(cls, "e") &&
              Bind<&EveryKind::obj>(cls, "obj") && Bind<&EveryKind::choice>(cls, "choice") &&
              Bind<&EveryKind::shorts>(cls, "shorts"));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ASSERT_TRUE((kivBindAccessors<&GetAny, &SetAny>(cls, "a")));
  ASSERT_TRUE((kivBindAccessors<&GetTypeCode, &SetTypeCode>(cls, "tc")));
  ASSERT_TRUE((kivBindAccessors<&GetString, &SetString>(cls, "str")));
  ASSERT_TRUE((kivBindAccessors<&GetNamed, &SetNamed>(cls, "named")));
  ASSERT_TRUE((kivBindAccessors<&GetLongs, &SetLongs>(cls, "longs")));
}

// 0 when restored matches what FillIn gives, else the number of the first mismatch.
int Compare(Environment* ev, EveryKind* k, KIVObject* other) {
  // FillIn does not set tc, so expected.tc stays null and the restored one is checked against
  // gChoiceType instead.
  EveryKind expected;
  FillIn(&expected, other);
  int n = 0;
  for (bool same :
       {k->s == expected.s, k->l == expected.l, k->us == expected.us, k->ul == expected.ul,
        k->f == expected.f, k->d == expected.d, k->b == expected.b, k->c == expected.c,
        k->o == expected.o, k->e == expected.e, k->anyValue == expected.anyValue,
        k->tc != nullptr && tcEqual(k->tc, ev, gChoiceType), k->obj == other,
        k->str == expected.str, k->namedX == expected.namedX, k->namedName == expected.namedName,
        k->choice.d == 2 && k->choice.u.x == 2.5, k->longs == expected.longs,
        k->shorts == expected.shorts}) {
    // Counts from 1 in list order: a wrong tc gives 12, a wrong shorts 19. These stay clear of the
    // child's own codes 100 to 102.
    ++n;
    if (!same) return n;
  }
  return 0;
}

using AttributeRoundTripTest = GroupFileTest;

TEST_F(AttributeRoundTripTest, EveryKindOfValueComesBackFromAGroupFileInAFreshProcess) {
  RegisterEveryKind();
  std::string kindsId = IdString("kinds", 0);
  std::string otherId = IdString("other", 0);
  // Started before the objects are made. The child waits for 'g', which is sent only once the file
  // is written, and its return value tells which step failed.
  ChildProcess child([&](const ProcessChannel& channel) {
    if (channel.Receive(std::chrono::seconds(30)) != 'g') return 100;
    Environment ev;
    auto* restored = dynamic_cast<EveryKind*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, kindsId.c_str()));
    if (kivEnvHasException(&ev) || restored == nullptr) return 101;
    // Only kinds was asked for; other must have come along through the obj reference, from its own
    // group file.
    KIVPPersistentObject* other = FindInMemory(otherId);
    if (other == nullptr || !other->kivpCheckState(&ev, KIVP_STATE_STABLE)) return 102;
    return Compare(&ev, restored, other);
  });
  ASSERT_TRUE(child.started());

  auto* other = NewTestRecord(ev_, otherId, 5, "referred to");
  ASSERT_NE(other, nullptr);
  ScopedId id(kindsId);
  auto* kinds = kivCreateInstanceOf<EveryKind>(EveryKindNewClass(2, 1));
  kinds->kivpInitGivenId(ev_, id.get());
  FillIn(kinds, other);
  // The object needs a duplicate of its own, because kivUninit releases tc while Compare still
  // needs gChoiceType.
  kinds->tc = tcDuplicate(gChoiceType);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, kinds);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Compare(ev_, kinds, other), 0);  // storing changes nothing in memory

  // The file is a sound text group file, the record ending with the end marker.
  std::string bytes = Bytes("kinds");
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->entries.size(), 1u);
  const TextGroupEntry& entry = file->entries[0];
  std::string record =
      bytes.substr(static_cast<size_t>(entry.start), static_cast<size_t>(entry.len));
  // Strings are preceded by their length: "EveryKind" has 9 characters. The marker has 7, which
  // with the digit and the space makes the 9 bytes cut off below.
  EXPECT_EQ(record.rfind("9 EveryKind", 0), 0u);
  EXPECT_EQ(record.substr(record.size() - 9), "7 $_EOA_$");
  ASSERT_TRUE(ParseTextGroupFile(Bytes("other")).has_value());

  ASSERT_TRUE(child.channel().Send('g'));
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);
}

// The default encoder/decoder's writer puts the end marker at the very end of a record: an
// entry whose length reaches past the marker is damage, KIVP_ERR_DAMAGED_GROUP_FILE, never an
// object made of what came before it (which could lack what the rest of the record held).
TEST_F(AttributeRoundTripTest, BytesBehindTheEndMarkerAreDamage) {
  RegisterEveryKind();
  auto* other = NewTestRecord(ev_, IdString("other", 0), 5, "referred to");
  ASSERT_NE(other, nullptr);
  ScopedId id(IdString("kinds", 0));
  auto* kinds = kivCreateInstanceOf<EveryKind>(EveryKindNewClass(2, 1));
  kinds->kivpInitGivenId(ev_, id.get());
  FillIn(kinds, other);
  kinds->tc = tcDuplicate(gChoiceType);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, kinds);
  ASSERT_TRUE(NothingRaised(ev_));
  std::string bytes = Bytes("kinds");
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes);
  ASSERT_TRUE(file.has_value());
  const TextGroupEntry& entry = file->entries.at(0);
  std::string record =
      bytes.substr(static_cast<size_t>(entry.start), static_cast<size_t>(entry.len));
  // The empty suffix is the control: the rebuilt file must restore in full, so the failure with "3
  // abc" comes from those 5 bytes alone.
  for (const char* behind : {"", "3 abc"}) {
    SCOPED_TRACE(behind);
    // Both groups must leave memory, or the restore could answer with the objects already held
    // instead of reading the file.
    Forget("kinds");
    Forget("other");
    ASSERT_TRUE(
        WriteFileBytes(GroupName("kinds"), TextGroupFileFormat().Build({record + behind}, {0}, 0)));
    auto* restored = dynamic_cast<EveryKind*>(
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("kinds", 0).c_str()));
    if (*behind == '\0') {
      ASSERT_TRUE(NothingRaised(ev_));
      ASSERT_NE(restored, nullptr);
      EXPECT_EQ(Compare(ev_, restored, FindInMemory(IdString("other", 0))), 0);
    } else {
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
      EXPECT_NE(std::string(kivpPendingMessage(ev_)).find("5 bytes behind the end-of-attributes"),
                std::string::npos)
          << kivpPendingMessage(ev_);
      // Cleared so that the expected error does not linger in ev_ after the check.
      kivEnvClearException(ev_);
    }
  }
}

}  // namespace
