#include "kiv/dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "kiv/class_records.h"
#include "kiv/memory.h"
#include "kiv/typecode.h"

namespace {

enum Color : int32_t { kRed, kGreen, kBlue };
struct Pair {
  char c;
  int32_t l;
};
struct Tagged {  // union switch (short) { case 1: char c; case 2: long l; }
  int16_t _d;
  union {
    char c;
    int32_t l;
  } _u;
};

// One field per kind, with accessors in both call styles made from templates. The IDL
// accessors record the Environment they received; the older ones record null.
class DispatchSample : public KIVObject {
 public:
  int16_t s = 0;
  uint16_t us = 0;
  int32_t l = 0;
  uint32_t ul = 0;
  float f = 0;
  double d = 0;
  bool b = false;
  char c = 0;
  uint8_t o = 0;
  Color e = kRed;
  any a{};
  TypeCode tc = nullptr;
  DispatchSample* ref = nullptr;
  char* str = nullptr;
  Pair pair{};
  Tagged tagged{};
  KIVSequence<int16_t> seq{};
  int16_t arr[3]{};

  Environment* seenEv = reinterpret_cast<Environment*>(1);

  template <auto Field>
  using FieldType = std::remove_reference_t<decltype(std::declval<DispatchSample&>().*Field)>;
  // Scalars and pointers by value, aggregates by reference.
  template <auto Field>
  using ParameterType = std::conditional_t<std::is_scalar_v<FieldType<Field>>, FieldType<Field>,
                                           const FieldType<Field>&>;

  template <auto Field>
  const FieldType<Field>& get(Environment* ev) {
    seenEv = ev;
    return this->*Field;
  }
  template <auto Field>
  void set(Environment* ev, ParameterType<Field> value) {
    seenEv = ev;
    store<Field>(value);
  }
  template <auto Field>
  const FieldType<Field>& getOld() {
    seenEv = nullptr;
    return this->*Field;
  }
  template <auto Field>
  void setOld(ParameterType<Field> value) {
    seenEv = nullptr;
    store<Field>(value);
  }

  // By-value forms, as most applications write them.
  int16_t shortByValue(Environment*) const { return s; }
  void takePairByValue(Environment*, Pair value) { pair = value; }
  void takePairByPointer(const Pair* value) { pair = *value; }
  void takeSequenceByValue(Environment*, KIVSequence<int16_t> value) { seq = value; }
  int32_t throwing(Environment*) { throw std::runtime_error("accessor failed"); }
  int32_t outOfMemory(Environment*) { throw std::bad_alloc(); }

 private:
  template <auto Field>
  void store(ParameterType<Field> value) {
    if constexpr (std::is_array_v<FieldType<Field>>) {
      std::memcpy(this->*Field, value, sizeof(value));
    } else {
      this->*Field = value;
    }
  }
};

class DispatchOldSample : public DispatchSample {};
class DispatchStranger : public KIVObject {};

}  // namespace

KIV_DECLARE_CLASS(DispatchSample)
KIV_DECLARE_CLASS(DispatchOldSample)
KIV_DECLARE_CLASS(DispatchStranger)
KIV_DEFINE_CLASS(DispatchSample, KIVObjectNewClass(1, 4), nullptr)
KIV_DEFINE_CLASS(DispatchOldSample, DispatchSampleNewClass(2, 1), nullptr)
KIV_DEFINE_CLASS(DispatchStranger, KIVObjectNewClass(1, 4), nullptr)

namespace {

// Free-function accessors, the form generated code often takes.
int32_t freeGetLong(DispatchSample* self, Environment*) { return self->l; }
void freeSetLong(DispatchSample* self, Environment*, int32_t value) { self->l = value; }
int32_t freeGetLongOld(DispatchSample* self) { return self->l; }

template <auto Field>
void bindField(const char* name) {
  ASSERT_TRUE((kivBindAccessors<&DispatchSample::get<Field>, &DispatchSample::set<Field>>(
      DispatchSampleNewClass(2, 1), name)));
  ASSERT_TRUE((kivBindAccessors<&DispatchSample::getOld<Field>, &DispatchSample::setOld<Field>>(
      DispatchOldSampleNewClass(2, 1), name)));
}

void bindEverything() {
  static bool done = false;
  if (done) return;
  done = true;
  bindField<&DispatchSample::s>("s");
  bindField<&DispatchSample::us>("us");
  bindField<&DispatchSample::l>("l");
  bindField<&DispatchSample::ul>("ul");
  bindField<&DispatchSample::f>("f");
  bindField<&DispatchSample::d>("d");
  bindField<&DispatchSample::b>("b");
  bindField<&DispatchSample::c>("c");
  bindField<&DispatchSample::o>("o");
  bindField<&DispatchSample::e>("e");
  bindField<&DispatchSample::a>("a");
  bindField<&DispatchSample::tc>("tc");
  bindField<&DispatchSample::ref>("ref");
  bindField<&DispatchSample::str>("str");
  bindField<&DispatchSample::pair>("pair");
  bindField<&DispatchSample::tagged>("tagged");
  bindField<&DispatchSample::seq>("seq");
  bindField<&DispatchSample::arr>("arr");
  KIVClass* idl = DispatchSampleNewClass(2, 1);
  ASSERT_TRUE(kivBindGetter<&DispatchSample::shortByValue>(idl, "shortByValue"));
  ASSERT_TRUE(kivBindSetter<&DispatchSample::takePairByValue>(idl, "pairByValue"));
  ASSERT_TRUE(kivBindSetter<&DispatchSample::takeSequenceByValue>(idl, "seqByValue"));
  ASSERT_TRUE(kivBindGetter<&DispatchSample::throwing>(idl, "throwing"));
  ASSERT_TRUE(kivBindGetter<&DispatchSample::outOfMemory>(idl, "outOfMemory"));
  ASSERT_TRUE((kivBindAccessors<&freeGetLong, &freeSetLong>(idl, "freeLong")));
  ASSERT_TRUE(kivBindSetter<&DispatchSample::takePairByPointer>(DispatchOldSampleNewClass(2, 1),
                                                                "pairByPointer"));
  ASSERT_TRUE(kivBindGetter<&freeGetLongOld>(DispatchOldSampleNewClass(2, 1), "freeLong"));
}

// A method id made for one call and released after it.
class MethodId {
 public:
  MethodId(const char* prefix, const std::string& attribute)
      : id_(kivMakeId((prefix + attribute).c_str())) {}
  ~MethodId() { kivMemFree(const_cast<void*>(static_cast<const void*>(id_))); }
  operator kivId() const { return id_; }

 private:
  kivId id_;
};

// Dispatches a setter the way the encoder does: (object, Environment, value) in IDL
// style, (object, value) in the older one.
template <typename V>
bool dispatchSet(KIVObject* object, Environment* ev, bool idl, const char* attribute, V value) {
  MethodId id(kKIVSetterPrefix, attribute);
  return idl ? kivDispatchMethod(object, nullptr, id, object, ev, value)
             : kivDispatchMethod(object, nullptr, id, object, value);
}

bool dispatchGet(KIVObject* object, Environment* ev, bool idl, const char* attribute,
                 void* result) {
  MethodId id(kKIVGetterPrefix, attribute);
  return idl ? kivDispatchMethod(object, result, id, object, ev)
             : kivDispatchMethod(object, result, id, object);
}

template <typename T>
std::vector<unsigned char> bytesOf(const T& value) {
  const auto* raw = reinterpret_cast<const unsigned char*>(&value);
  return {raw, raw + sizeof(T)};
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { bindEverything(); }
};

struct AccessorCase {
  const char* attribute;
  TypeCode type;
  // Passes the value in the form the kind prescribes (null TypeCode: use built below).
  std::function<bool(KIVObject*, Environment*, bool)> set;
  std::vector<unsigned char> expected;  // the in-memory form the getter must deliver
};

int16_t kArrayValue[3] = {7, -8, 9};
int32_t kAnyValue = 42;
char kText[] = "hello";

TEST_F(DispatchTest, SettersReceiveEachKindAndGettersDeliverItsInMemoryForm) {
  KIVLocalEnvironment setup;
  KIVTypeCodeHolder pairType(tcNewStruct(setup, "Pair", {{"c", TC_char}, {"l", TC_long}}));
  KIVTypeCodeHolder taggedType(
      tcNewUnion(setup, "Tagged", TC_short, {{1, "c", TC_char}, {2, "l", TC_long}}));
  KIVTypeCodeHolder seqType(tcNewSequence(setup, TC_short, 0));
  KIVTypeCodeHolder arrType(tcNewArray(setup, TC_short, 3));
  KIVTypeCodeHolder colorType(tcNewEnum(setup, "Color", {"red", "green", "blue"}));
  DispatchSample* referenced = kivCreateInstanceOf<DispatchSample>(DispatchSampleNewClass(2, 1));

  any anyValue{TC_long, &kAnyValue};
  Pair pair{'p', -77};
  Tagged tagged{2, {}};
  tagged._u.l = 123456;
  KIVSequence<int16_t> seq{4, 3, kArrayValue};
  auto pass = [](const char* attribute, auto value) {
    return [=](KIVObject* object, Environment* ev, bool idl) {
      return dispatchSet(object, ev, idl, attribute, value);
    };
  };
  const AccessorCase cases[] = {
      // A short arrives as an int, sign-extended; so does an unsigned short.
      {"s", TC_short, pass("s", int16_t{-1}), bytesOf(int16_t{-1})},
      {"us", TC_ushort, pass("us", static_cast<int>(static_cast<int16_t>(0xFFFF))),
       bytesOf(uint16_t{0xFFFF})},
      {"l", TC_long, pass("l", INT32_MIN), bytesOf(INT32_MIN)},
      {"ul", TC_ulong, pass("ul", uint32_t{0xFFFFFFFF}), bytesOf(uint32_t{0xFFFFFFFF})},
      // A float arrives as a double.
      {"f", TC_float, pass("f", 1.5f), bytesOf(1.5f)},
      {"d", TC_double, pass("d", -2.25), bytesOf(-2.25)},
      // One-byte kinds arrive as ints, zero-extended.
      {"b", TC_boolean, pass("b", 1), bytesOf(true)},
      {"c", TC_char, pass("c", static_cast<int>(static_cast<unsigned char>('\xE9'))),
       bytesOf('\xE9')},
      {"o", TC_octet, pass("o", 255), bytesOf(uint8_t{255})},
      {"e", colorType, pass("e", int32_t{kBlue}), bytesOf(kBlue)},
      // Aggregates arrive by address.
      {"a", TC_any, pass("a", &anyValue), bytesOf(anyValue)},
      {"pair", pairType, pass("pair", &pair), bytesOf(pair)},
      {"tagged", taggedType, pass("tagged", &tagged), bytesOf(tagged)},
      {"seq", seqType, pass("seq", &seq), bytesOf(seq)},
      {"arr", arrType, pass("arr", &kArrayValue), bytesOf(kArrayValue)},
      // Pointer kinds arrive as the pointer.
      {"tc", TC_TypeCode, pass("tc", TC_double), bytesOf(TC_double)},
      {"ref", TC_Object, pass("ref", static_cast<KIVObject*>(referenced)), bytesOf(referenced)},
      {"str", TC_string, pass("str", kText), bytesOf(&kText[0])},
  };
  for (bool idl : {true, false}) {
    KIVClass* cls = idl ? DispatchSampleNewClass(2, 1) : DispatchOldSampleNewClass(2, 1);
    for (const AccessorCase& c : cases) {
      SCOPED_TRACE(std::string(c.attribute) + (idl ? " IDL" : " older style"));
      auto* object = kivCreateInstanceOf<DispatchSample>(cls);
      KIVLocalEnvironment ev;
      EXPECT_TRUE(c.set(object, ev, idl));
      EXPECT_EQ(object->seenEv, idl ? ev.get() : nullptr);
      // Exactly the in-memory size: a getter that wrote more would overflow the block.
      size_t size = static_cast<size_t>(tcValueSize(c.type, ev));
      ASSERT_EQ(size, c.expected.size());
      auto* buffer = static_cast<unsigned char*>(kivMemAllocZeroed(1, size));
      object->seenEv = reinterpret_cast<Environment*>(1);
      EXPECT_TRUE(dispatchGet(object, ev, idl, c.attribute, buffer));
      EXPECT_EQ(object->seenEv, idl ? ev.get() : nullptr);
      EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + size), c.expected);
      EXPECT_FALSE(kivEnvHasException(ev));
      kivMemFree(buffer);
      kivDestroyObject(object);
    }
  }
  kivDestroyObject(referenced);
}

// Records the raw arguments, to show what the variadic list carries.
struct RawArguments {
  KIVObject* self;
  Environment* ev;
  int shortValue;
  double floatValue;
  int booleanValue;
} recorded;

void recordArguments(KIVObject*, void* result, va_list* args) {
  recorded.self = va_arg(*args, KIVObject*);
  recorded.ev = va_arg(*args, Environment*);
  recorded.shortValue = va_arg(*args, int);
  recorded.floatValue = va_arg(*args, double);
  recorded.booleanValue = va_arg(*args, int);
  if (result != nullptr) *static_cast<int32_t*>(result) = 99;
}

TEST_F(DispatchTest, ArgumentsArriveWithDefaultPromotionsAfterTheTargetAgain) {
  ASSERT_TRUE(kivBindMethod(DispatchSampleNewClass(2, 1), "_raw_", "record", &recordArguments));
  auto* object = kivCreateInstanceOf<DispatchSample>(DispatchSampleNewClass(2, 1));
  KIVLocalEnvironment ev;
  MethodId id("_raw_", "record");
  int32_t result = 0;
  int16_t shortValue = -1;
  float floatValue = 1.5f;
  bool booleanValue = true;
  EXPECT_TRUE(kivDispatchMethod(object, &result, id, object, ev.get(), shortValue, floatValue,
                                booleanValue));
  EXPECT_EQ(recorded.self, object);
  EXPECT_EQ(recorded.ev, ev.get());
  EXPECT_EQ(recorded.shortValue, -1);
  EXPECT_EQ(recorded.floatValue, 1.5);
  EXPECT_EQ(recorded.booleanValue, 1);
  EXPECT_EQ(result, 99);
  kivDestroyObject(object);
}

TEST_F(DispatchTest, AggregateSettersMayTakeTheValueByValueOrByPointer) {
  auto* idl = kivCreateInstanceOf<DispatchSample>(DispatchSampleNewClass(2, 1));
  auto* old = kivCreateInstanceOf<DispatchSample>(DispatchOldSampleNewClass(2, 1));
  KIVLocalEnvironment ev;
  Pair pair{'q', 5};
  EXPECT_TRUE(dispatchSet(idl, ev, true, "pairByValue", &pair));
  EXPECT_EQ(idl->pair.l, 5);
  EXPECT_TRUE(dispatchSet(old, ev, false, "pairByPointer", &pair));
  EXPECT_EQ(old->pair.c, 'q');
  int16_t elements[] = {1, 2};
  KIVSequence<int16_t> seq{2, 2, elements};
  EXPECT_TRUE(dispatchSet(idl, ev, true, "seqByValue", &seq));
  EXPECT_EQ(idl->seq._buffer, elements);
  int16_t value = 0;
  idl->s = -5;
  EXPECT_TRUE(dispatchGet(idl, ev, true, "shortByValue", &value));
  EXPECT_EQ(value, -5);
  // Free functions taking the object first, in both styles.
  EXPECT_TRUE(dispatchSet(idl, ev, true, "freeLong", 17));
  int32_t got = 0;
  EXPECT_TRUE(dispatchGet(idl, ev, true, "freeLong", &got));
  EXPECT_EQ(got, 17);
  old->l = 18;
  EXPECT_TRUE(dispatchGet(old, ev, false, "freeLong", &got));
  EXPECT_EQ(got, 18);
  EXPECT_FALSE(kivEnvHasException(ev));
  kivDestroyObject(idl);
  kivDestroyObject(old);
}

TEST_F(DispatchTest, LookupFollowsTheClassChainAndTheNearestBindingWins) {
  auto* object = kivCreateInstanceOf<DispatchSample>(DispatchOldSampleNewClass(2, 1));
  KIVLocalEnvironment ev;
  object->s = 12;
  int16_t value = 0;
  // Bound only on the parent class, in IDL style.
  EXPECT_TRUE(dispatchGet(object, ev, true, "shortByValue", &value));
  EXPECT_EQ(value, 12);
  // Bound on both; the subclass's older-style binding wins.
  value = 0;
  EXPECT_TRUE(dispatchGet(object, ev, false, "s", &value));
  EXPECT_EQ(value, 12);
  EXPECT_EQ(object->seenEv, nullptr);
  kivDestroyObject(object);
}

TEST_F(DispatchTest, UnknownMethodIsReportedAsNotFoundAndTouchesNothing) {
  auto* object = kivCreateInstanceOf<DispatchSample>(DispatchSampleNewClass(2, 1));
  KIVLocalEnvironment ev;
  int32_t result = 1234;
  EXPECT_FALSE(dispatchGet(object, ev, true, "noSuchAttribute", &result));
  EXPECT_EQ(result, 1234);
  MethodId id(kKIVGetterPrefix, "l");
  EXPECT_FALSE(kivDispatchMethod(nullptr, &result, id, nullptr, ev.get()));
  EXPECT_FALSE(kivDispatchMethod(object, &result, nullptr, object, ev.get()));
  EXPECT_FALSE(kivEnvHasException(ev));
  EXPECT_FALSE(kivBindMethod(nullptr, kKIVGetterPrefix, "x", &recordArguments));
  EXPECT_FALSE(
      kivBindMethod(DispatchSampleNewClass(2, 1), kKIVGetterPrefix, nullptr, &recordArguments));
  kivDestroyObject(object);
}

TEST_F(DispatchTest, FailedAccessorCallsAreReportedAsNotCalled) {
  // An accessor bound on a class whose instances are not of the accessor's class.
  ASSERT_TRUE(kivBindGetter<&DispatchSample::shortByValue>(DispatchStrangerNewClass(2, 1), "s"));
  KIVObject* stranger = kivCreateInstance(DispatchStrangerNewClass(2, 1));
  auto* object = kivCreateInstanceOf<DispatchSample>(DispatchSampleNewClass(2, 1));
  struct Case {
    const char* label;
    std::function<bool(Environment*)> call;
    const char* exception;
  } cases[] = {
      {"target of another class",
       [&](Environment* ev) {
         int16_t value = 0;
         return dispatchGet(stranger, ev, true, "s", &value);
       },
       KIV_EX_BAD_OPERATION},
      {"referenced object of another class",
       [&](Environment* ev) { return dispatchSet(object, ev, true, "ref", stranger); },
       KIV_EX_BAD_PARAM},
      {"accessor throwing",
       [&](Environment* ev) {
         int32_t value = 0;
         return dispatchGet(object, ev, true, "throwing", &value);
       },
       KIV_EX_UNKNOWN},
      {"accessor running out of memory",
       [&](Environment* ev) {
         int32_t value = 0;
         return dispatchGet(object, ev, true, "outOfMemory", &value);
       },
       KIV_EX_NO_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KIVLocalEnvironment ev;
    EXPECT_FALSE(c.call(ev));
    EXPECT_STREQ(kivEnvExceptionName(ev), c.exception);
  }
  EXPECT_EQ(object->ref, nullptr);
  kivDestroyObject(object);
  kivDestroyObject(stranger);
}

// A bound invoker reads the member its data names: one invoker serves several methods.
void getMember(const void* data, KIVObject* target, void* result, va_list* args) {
  (void)va_arg(*args, KIVObject*);
  auto member = *static_cast<const int32_t DispatchSample::*const*>(data);
  int32_t value = static_cast<DispatchSample*>(target)->*member;
  std::memcpy(result, &value, sizeof value);
}

TEST_F(DispatchTest, BoundInvokersReceiveTheirDataAndOverrideAlongTheChain) {
  static constexpr int32_t DispatchSample::*kLong = &DispatchSample::l;
  KIVClass* old = DispatchOldSampleNewClass(2, 1);
  ASSERT_TRUE(kivBindBoundMethod(old, kKIVGetterPrefix, "boundLong", &getMember, &kLong));
  // Bound plainly on the parent, with data on the subclass: the subclass's binding wins.
  ASSERT_TRUE(kivBindBoundMethod(old, kKIVGetterPrefix, "freeLong", &getMember, &kLong));
  EXPECT_FALSE(kivBindBoundMethod(old, kKIVGetterPrefix, "x", nullptr, &kLong));
  EXPECT_EQ(old->kivFindMethod("_get_boundLong"), nullptr);
  EXPECT_TRUE(static_cast<bool>(old->kivFindBinding("_get_boundLong")));
  EXPECT_EQ(old->kivFindBinding("_get_boundLong").data, &kLong);

  auto* object = kivCreateInstanceOf<DispatchSample>(old);
  object->l = 77;
  KIVLocalEnvironment ev;
  for (const char* name : {"boundLong", "freeLong"}) {
    int32_t value = 0;
    EXPECT_TRUE(dispatchGet(object, ev, false, name, &value)) << name;
    EXPECT_EQ(value, 77) << name;
  }
  kivDestroyObject(object);
}

}  // namespace
