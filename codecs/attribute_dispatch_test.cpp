// Which attributes are persistent, how accessors are called and how a restored value
// reaches its setter.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_harness.h"
#include "codecs/modifier_list.h"
#include "kiv/dispatch.h"
#include "kiv/interface_registration.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kiv/repository.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/persistent_class.h"
#include "memory_file_media.h"
#include "text_medium.h"

namespace {

using P = Primitive;

TEST(ModifierListTest, NamesAreTokensBetweenBlanksAndCommas) {
  struct Case {
    const char* list;
    const char* name;
    bool member;
  };
  const Case cases[] = {
      {"count, label\tscore", "count", true},
      {"count, label\tscore", "label", true},
      {"count, label\tscore", "score", true},
      {"count,label", "label", true},
      {" \r\n count \n", "count", true},
      {",,count,,", "count", true},
      {"count, label", "Count", false},
      {"counter", "count", false},
      {"count", "counter", false},
      {"count label", "count label", false},
      {"", "count", false},
      {", \t", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kivpListHasName(c.list, c.name), c.member) << '"' << c.list << "\" / " << c.name;
  }
  EXPECT_FALSE(kivpListHasName(nullptr, "count"));
  EXPECT_FALSE(kivpListHasName("count", nullptr));
}

// One value behind every attribute: each "_get_<name>" returns it.
class Probe : public KIVPPersistentObject {
 public:
  int32_t value(Environment*) { return value_; }
  void setValue(Environment*, int32_t value) { value_ = value; }
  int32_t olderValue() { return value_; }
  void setOlderValue(int32_t value) { value_ = value; }
  int32_t value_ = 7;
};

using ProbePtr = KIVOwned<Probe>;

// A class named name whose interface is registered as given, with the IDL accessors of
// Probe bound for every attribute.
KIVClass* MakeProbeClass(const char* name, const char* parent, KIVClass* parentClass,
                         const std::vector<KIVModifierEntry>& modifiers,
                         const std::vector<KIVAttributeEntry>& attributes) {
  KIVLocalEnvironment ev;
  KIVClassDescription description{name,        1,       0,
                                  parentClass, nullptr, []() -> KIVObject* { return new Probe; }};
  KIVClass* cls = kivMakeClass(description, 0, 0);
  for (const KIVAttributeEntry& attribute : attributes) {
    kivBindAccessors<&Probe::value, &Probe::setValue>(cls, attribute.name);
  }
  EXPECT_TRUE(kivRegisterInterface(ev, name, parent, modifiers, attributes));
  return cls;
}

std::vector<std::string> NamesWritten(const std::vector<Primitive>& record) {
  std::vector<std::string> names;
  for (size_t i = 0; i < record.size(); i += 3) names.push_back(record[i].text());
  return names;
}

class PersistenceRuleTest : public testing::Test {
 protected:
  std::vector<std::string> RecordNames(KIVClass* cls) {
    ProbePtr probe(kivCreateInstanceOf<Probe>(cls));
    harness_.Write(ev_, probe.get());
    EXPECT_TRUE(NothingRaised(ev_));
    return NamesWritten(harness_.written());
  }
  KIVLocalEnvironment ev_;
  CodecHarness harness_;
};

TEST_F(PersistenceRuleTest, ClassListAndOwnModifierMarkExactlyTheirAttributes) {
  static KIVClass* cls =
      MakeProbeClass("CodecRuleThing", "KIVPPersistentObject", KIVPPersistentObjectNewClass(2, 1),
                     {{"persistent", "alpha, beta\tgamma nosuch Delta"}},
                     {{"alpha", TC_long, {}},
                      {"beta", TC_long, {}},
                      {"delta", TC_long, {}},
                      {"gamma", TC_long, {}},
                      {"epsilon", TC_long, {{"persistent", nullptr}}},
                      {"zeta", TC_long, {{"other", "x"}}}});
  EXPECT_EQ(RecordNames(cls),
            (std::vector<std::string>{"alpha", "beta", "gamma", "epsilon", "$_EOA_$"}));
}

TEST_F(PersistenceRuleTest, OnlyTheObjectsOwnClassListCounts) {
  static KIVClass* parent =
      MakeProbeClass("CodecRuleParent", "KIVPPersistentObject", KIVPPersistentObjectNewClass(2, 1),
                     {{"persistent", "listed"}},
                     {{"listed", TC_long, {}}, {"marked", TC_long, {{"persistent", ""}}}});
  static KIVClass* child =
      MakeProbeClass("CodecRuleChild", "CodecRuleParent", parent, {{"persistent", "own"}},
                     {{"own", TC_long, {}}, {"unlisted", TC_long, {}}});
  EXPECT_EQ(RecordNames(parent), (std::vector<std::string>{"listed", "marked", "$_EOA_$"}));
  // Inherited attributes come first; the parent's list does not reach the child.
  EXPECT_EQ(RecordNames(child), (std::vector<std::string>{"marked", "own", "$_EOA_$"}));
}

TEST(CallStyleTest, CallStyleIsIDLWhenAbsentOrBeginningWithLowerCaseI) {
  struct Case {
    const char* name;
    const char* style;  // null: no "callstyle" modifier
    bool idl;
  };
  const Case cases[] = {
      {"CodecStyleAbsent", nullptr, true}, {"CodecStyleIdl", "idl", true},
      {"CodecStyleI", "i", true},          {"CodecStyleOidl", "oidl", false},
      {"CodecStyleUpper", "IDL", false},   {"CodecStyleEmpty", "", false},
  };
  static bool registered = [&] {
    KIVLocalEnvironment ev;
    for (const Case& c : cases) {
      std::vector<KIVModifierEntry> modifiers;
      if (c.style != nullptr) modifiers.push_back({"callstyle", c.style});
      EXPECT_TRUE(kivRegisterInterface(ev, c.name, nullptr, modifiers, {}));
    }
    return true;
  }();
  ASSERT_TRUE(registered);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KIVClassDescription description{c.name,  1,
                                    0,       KIVPPersistentObjectNewClass(2, 1),
                                    nullptr, []() -> KIVObject* { return new Probe; }};
    ProbePtr probe(kivCreateInstanceOf<Probe>(kivMakeClass(description, 0, 0)));
    KIVLocalEnvironment ev;
    CodecHarness harness;
    harness.Write(ev, probe.get());  // the record's start sets the style
    ASSERT_TRUE(NothingRaised(ev));
    EXPECT_EQ(harness.codec()->kivpCallStyleIDL(ev, probe.get()), c.idl);
  }
}

// Accessors of both styles get their arguments: a wrong style would hand the IDL setter
// its value as the Environment, or the older one the Environment as its value.
TEST(CallStyleTest, BothCallStylesReceiveTheirArguments) {
  static KIVClass* idl = [] {
    KIVLocalEnvironment ev;
    return KIVPClassDeclaration<Probe>("CodecIdlProbe")
        .persistent("value")
        .attribute<&Probe::value, &Probe::setValue>("value", TC_long)
        .declare(ev);
  }();
  static KIVClass* older = [] {
    KIVLocalEnvironment ev;
    return KIVPClassDeclaration<Probe>("CodecOlderProbe")
        .persistent("value")
        .attribute<&Probe::olderValue, &Probe::setOlderValue>("value", TC_long)
        .declare(ev);
  }();
  for (KIVClass* cls : {idl, older}) {
    ASSERT_NE(cls, nullptr);
    KIVLocalEnvironment ev;
    CodecHarness harness;
    ProbePtr probe(kivCreateInstanceOf<Probe>(cls));
    probe->value_ = -12;
    harness.Write(ev, probe.get());
    ASSERT_TRUE(NothingRaised(ev));
    EXPECT_EQ(harness.written()[2], P::Long(-12));
    ProbePtr copy(kivCreateInstanceOf<Probe>(cls));
    harness.Read(ev, copy.get());
    ASSERT_TRUE(NothingRaised(ev));
    EXPECT_EQ(copy->value_, -12);
  }
}

// What a setter receives, taken off the argument list as the conventions promise it: the
// object again, the Environment (IDL style), then the value.
struct Received {
  Environment* ev = nullptr;
  int integer = 0;
  double real = 0;
  void* pointer = nullptr;
};
Received gReceived;  // written by the invokers below; tests run on one thread

void TakeInteger(KIVObject*, void*, va_list* args) {
  (void)va_arg(*args, KIVObject*);
  gReceived.ev = va_arg(*args, Environment*);
  gReceived.integer = va_arg(*args, int);
}
void TakeReal(KIVObject*, void*, va_list* args) {
  (void)va_arg(*args, KIVObject*);
  gReceived.ev = va_arg(*args, Environment*);
  gReceived.real = va_arg(*args, double);
}
void TakePointer(KIVObject*, void*, va_list* args) {
  (void)va_arg(*args, KIVObject*);
  gReceived.ev = va_arg(*args, Environment*);
  gReceived.pointer = va_arg(*args, void*);
}

TEST(DispatchSetTest, ValuesArePassedByTheirKind) {
  static KIVClass* cls = [] {
    KIVClassDescription description{
        "CodecSetterProbe", 1, 0, KIVPPersistentObjectNewClass(2, 1), nullptr, []() -> KIVObject* {
          return new Probe;
        }};
    KIVClass* made = kivMakeClass(description, 0, 0);
    kivBindMethod(made, "_set_", "integer", &TakeInteger);
    kivBindMethod(made, "_set_", "real", &TakeReal);
    kivBindMethod(made, "_set_", "pointer", &TakePointer);
    return made;
  }();
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder pair(tcNewStruct(ev, "Pair", {{"a", TC_long}, {"b", TC_long}}));
  KIVTypeCodeHolder longs(tcNewSequence(ev, TC_long, 0));
  KIVTypeCodeHolder cells(tcNewArray(ev, TC_long, 2));
  ProbePtr probe(kivCreateInstanceOf<Probe>(cls));
  CodecHarness harness;

  alignas(16) unsigned char buffer[16];
  auto put = [&](const auto& value) {
    std::memset(buffer, 0xEE, sizeof buffer);
    std::memcpy(buffer, &value, sizeof value);
  };
  auto set = [&](TypeCode type, const char* setter) {
    gReceived = Received{};
    const char* name = setter;
    harness.codec()->kivpDispatchSet(ev, type, buffer, 0, probe.get(), &name);
    EXPECT_EQ(gReceived.ev, ev.get());
  };
  struct IntegerCase {
    const char* name;
    TypeCode type;
    std::vector<unsigned char> bytes;
    int passed;
  };
  const IntegerCase integers[] = {
      {"short -1", TC_short, {0xFF, 0xFF}, -1},
      {"unsigned short 65535 (sign copied)", TC_ushort, {0xFF, 0xFF}, -1},
      {"long", TC_long, {0x01, 0x00, 0x01, 0x80}, static_cast<int>(0x80010001u)},
      {"unsigned long", TC_ulong, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {"boolean TRUE", TC_boolean, {0x01}, 1},
      {"char 0xE9 (zeros)", TC_char, {0xE9}, 0xE9},
      {"octet", TC_octet, {0x80}, 0x80},
  };
  for (const IntegerCase& c : integers) {
    SCOPED_TRACE(c.name);
    std::memset(buffer, 0xEE, sizeof buffer);
    std::memcpy(buffer, c.bytes.data(), c.bytes.size());
    gReceived = Received{};
    const char* name = "_set_integer";
    harness.codec()->kivpDispatchSet(ev, c.type, buffer, 0, probe.get(), &name);
    EXPECT_EQ(gReceived.ev, ev.get());
    EXPECT_EQ(gReceived.integer, c.passed);
  }

  put(1.5f);
  set(TC_float, "_set_real");
  EXPECT_EQ(gReceived.real, 1.5);
  put(-0.25);
  set(TC_double, "_set_real");
  EXPECT_EQ(gReceived.real, -0.25);

  // Aggregates, arrays included, by address; pointer kinds as the pointer held.
  for (TypeCode aggregate : {TC_any, pair.get(), longs.get(), cells.get()}) {
    set(aggregate, "_set_pointer");
    EXPECT_EQ(gReceived.pointer, static_cast<void*>(buffer));
  }
  const char* text = "t";
  for (TypeCode held : {TC_string, TC_Object, TC_TypeCode}) {
    put(text);
    set(held, "_set_pointer");
    EXPECT_EQ(gReceived.pointer, static_cast<const void*>(text));
  }
  EXPECT_TRUE(NothingRaised(ev));
}

TEST(DispatchSetTest, ValueForAMissingSetterIsReleased) {
  KIVLocalEnvironment ev;
  CodecHarness harness;
  KIVOwned<KIVPPersistentObject> probe(
      kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1)));
  char* text = kivMemStrdup("nobody takes me");
  const char* name = "_set_nothing";
  harness.codec()->kivpDispatchSet(ev, TC_string, &text, 8, probe.get(), &name);
  EXPECT_TRUE(NothingRaised(ev));
  EXPECT_EQ(text, nullptr);
}

// An object a reference made anew (a persistent one without an identifier yet), which
// tells when it ends.
bool gMadeAnewEnded = false;
struct MadeAnew : KIVPPersistentObject {
  ~MadeAnew() override { gMadeAnewEnded = true; }
};

TEST(DispatchSetTest, ValueForAMissingSetterEndsWhatItsReferencesMadeAnew) {
  static KIVClass* cls = [] {
    KIVClassDescription description{"CodecMadeAnewProbe", 1, 0, KIVPPersistentObjectNewClass(2, 1),
                                    nullptr,
                                    []() -> KIVObject* { return new MadeAnew; }};
    return kivMakeClass(description, 0, 0);
  }();
  KIVLocalEnvironment ev;
  CodecHarness harness;
  KIVOwned<KIVPPersistentObject> probe(
      kivCreateInstanceOf<KIVPPersistentObject>(KIVPPersistentObjectNewClass(2, 1)));
  KIVTypeCodeHolder links(tcNewSequence(ev, TC_Object, 0));
  auto* elements = static_cast<KIVObject**>(kivMemAllocZeroed(2, sizeof(KIVObject*)));
  ASSERT_NE(elements, nullptr);
  elements[0] = kivCreateInstance(cls);
  KIVGenericSequence sequence{2, 2, elements};  // the second element: null
  gMadeAnewEnded = false;
  const char* name = "_set_nothing";
  harness.codec()->kivpDispatchSet(ev, links.get(), &sequence, 0, probe.get(), &name);
  EXPECT_TRUE(NothingRaised(ev));
  EXPECT_TRUE(gMadeAnewEnded);
  EXPECT_EQ(sequence._buffer, nullptr);
}

TEST(LookupModifierTest, ValueIsACopyEmptyWithoutValueAndNullWhenAbsent) {
  static bool registered = [] {
    KIVLocalEnvironment ev;
    return kivRegisterInterface(ev, "CodecModifierThing", nullptr,
                                {{"flag", nullptr}, {"list", "a b"}, {"list", "second"}}, {});
  }();
  ASSERT_TRUE(registered);
  KIVLocalEnvironment ev;
  auto* repository = kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1));
  InterfaceDef* definition = repository->kivLookupId(ev, "CodecModifierThing");
  ASSERT_NE(definition, nullptr);
  CodecHarness harness;
  KIVOwnedMemory<char> flag(harness.codec()->kivpLookupModifier(ev, definition, "flag"));
  KIVOwnedMemory<char> list(harness.codec()->kivpLookupModifier(ev, definition, "list"));
  KIVOwnedMemory<char> none(harness.codec()->kivpLookupModifier(ev, definition, "List"));
  EXPECT_STREQ(flag.get(), "");
  EXPECT_STREQ(list.get(), "a b");  // the first of that name
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(NothingRaised(ev));
  kivDestroyObject(repository);
}

}  // namespace
