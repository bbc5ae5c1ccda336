/*
 * Checks that type codes describe C++ values as the compiler lays them out, and that references to
 * them are counted correctly. Compound type codes are built from the predefined constants, usually
 * owned by a KIVTypeCodeHolder, and read back through the tc functions; sizes, alignments and
 * offsets are compared with those of real C++ types. Errors come back as a named exception in the
 * environment, so tests that expect several failures use a separate environment for each. The
 * count of live records, taken before and compared after, shows whether anything leaked.
 */
#include "kiv/typecode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/object.h"
#include "kiv/runtime_exceptions.h"
#include "runtime/typecode_record.h"

namespace {

// Returns an empty string when nothing is pending, so a test that expected an exception fails on a
// plain text comparison instead of building a string from null.
std::string pendingName(Environment* ev) {
  const char* name = kivEnvExceptionName(ev);
  return name ? name : "";
}

// The parameter's value, read in the form tcParameter documents for its type.
std::string parameterText(TypeCode tc, int32_t index) {
  // The local environment keeps an exception raised here out of the caller's. The returned string
  // is a copy, so it stays valid after the type code is released.
  KIVLocalEnvironment ev;
  any p = tcParameter(tc, ev, index);
  EXPECT_EQ(p._type, TC_string);
  return *static_cast<char**>(p._value);
}
// Hands out the type code that the composite refers to without duplicating it. The caller must not
// release it and may use it only while tc is alive.
TypeCode parameterTypeCode(TypeCode tc, int32_t index) {
  KIVLocalEnvironment ev;
  any p = tcParameter(tc, ev, index);
  EXPECT_EQ(p._type, TC__TypeCode);
  return *static_cast<TypeCode*>(p._value);
}
// Reads a bound or an array length. Union labels need a read of their own, because their type is
// the discriminator's and not always TC_long.
int32_t parameterNumber(TypeCode tc, int32_t index) {
  KIVLocalEnvironment ev;
  any p = tcParameter(tc, ev, index);
  EXPECT_EQ(p._type, TC_long);
  return *static_cast<int32_t*>(p._value);
}

// One row for a type code without parameters: the kind it must report and the layout of the C++
// type that holds its values.
struct SimpleKindCase {
  const char* label;
  TypeCode tc;
  TCKind kind;
  size_t size;
  size_t alignment;
};

// Null and void have no value, so their size is 0, with alignment 1 as the neutral choice. The
// other rows take both numbers from the compiler, which keeps the table correct for any pointer
// width.
TEST(TypeCodeTest, SimpleKindsHaveTheirNumbersAndTheSizesOfTheirCxxForms) {
  const SimpleKindCase cases[] = {
      {"null", TC_null, tk_null, 0, 1},
      {"void", TC_void, tk_void, 0, 1},
      {"short", TC_short, tk_short, sizeof(int16_t), alignof(int16_t)},
      {"long", TC_long, tk_long, sizeof(int32_t), alignof(int32_t)},
      {"ushort", TC_ushort, tk_ushort, sizeof(uint16_t), alignof(uint16_t)},
      {"ulong", TC_ulong, tk_ulong, sizeof(uint32_t), alignof(uint32_t)},
      {"float", TC_float, tk_float, sizeof(float), alignof(float)},
      {"double", TC_double, tk_double, sizeof(double), alignof(double)},
      {"boolean", TC_boolean, tk_boolean, sizeof(bool), alignof(bool)},
      {"char", TC_char, tk_char, sizeof(char), alignof(char)},
      {"octet", TC_octet, tk_octet, sizeof(uint8_t), alignof(uint8_t)},
      {"any", TC_any, tk_any, sizeof(any), alignof(any)},
      {"TypeCode", TC_TypeCode, tk_TypeCode, sizeof(TypeCode), alignof(TypeCode)},
      {"Principal", TC_Principal, tk_Principal, sizeof(void*), alignof(void*)},
      {"Object", TC_Object, tk_objref, sizeof(KIVObject*), alignof(KIVObject*)},
      {"string", TC_string, tk_string, sizeof(char*), alignof(char*)},
  };
  // The four queries share one environment, so the check at the end of the body covers them all.
  for (const SimpleKindCase& c : cases) {
    SCOPED_TRACE(c.label);
    KIVLocalEnvironment ev;
    EXPECT_EQ(tcKind(c.tc, ev), c.kind);
    EXPECT_EQ(tcParmCount(c.tc, ev), 0);
    EXPECT_EQ(static_cast<size_t>(tcValueSize(c.tc, ev)), c.size);
    EXPECT_EQ(tcAlignment(c.tc, ev), c.alignment);
    EXPECT_FALSE(kivEnvHasException(ev));
  }
  // The two spellings must be the same handle, since tests compare parameter types by pointer. The
  // three kind numbers fix both ends of the range and the object reference in between.
  EXPECT_EQ(TC__TypeCode, TC_TypeCode);
  EXPECT_EQ(tk_null, 1);
  EXPECT_EQ(tk_objref, 15);
  EXPECT_EQ(tk_array, 21);
}

// The count is one name plus two parameters per member, here 1 + 2 * 2 = 5. Member i, counted from
// 0, has its name at 1 + 2i and its type at 2 + 2i.
TEST(TypeCodeTest, StructParametersAreNameThenMemberPairs) {
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder s(tcNewStruct(ev, "S", {{"c", TC_char}, {"l", TC_long}}));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(tcKind(s, ev), tk_struct);
  ASSERT_EQ(tcParmCount(s, ev), 5);
  EXPECT_EQ(parameterText(s, 0), "S");
  EXPECT_EQ(parameterText(s, 1), "c");
  EXPECT_EQ(parameterTypeCode(s, 2), TC_char);
  EXPECT_EQ(parameterText(s, 3), "l");
  EXPECT_EQ(parameterTypeCode(s, 4), TC_long);
}

// The name and the discriminator type come first, then three parameters per member: label, name
// and type. Two members give 2 + 2 * 3 = 8, and the label of member i is at 2 + 3i, so the second
// one is at 5.
TEST(TypeCodeTest, UnionParametersCarryLabelsInTheDiscriminatorsForm) {
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder u(
      tcNewUnion(ev, "U", TC_short, {{-1, "neg", TC_long}, {7, "seven", TC_string}}));
  ASSERT_NE(u.get(), nullptr);
  ASSERT_EQ(tcParmCount(u, ev), 8);
  EXPECT_EQ(parameterText(u, 0), "U");
  EXPECT_EQ(parameterTypeCode(u, 1), TC_short);
  // A label is typed and stored as the discriminator, so with TC_short it must be read as an
  // int16_t. The negative label shows that the sign survives this narrower form.
  any label = tcParameter(u, ev, 2);
  EXPECT_EQ(label._type, TC_short);
  EXPECT_EQ(*static_cast<int16_t*>(label._value), -1);
  EXPECT_EQ(parameterText(u, 3), "neg");
  EXPECT_EQ(parameterTypeCode(u, 4), TC_long);
  EXPECT_EQ(*static_cast<int16_t*>(tcParameter(u, ev, 5)._value), 7);
  EXPECT_EQ(parameterText(u, 6), "seven");
  EXPECT_EQ(parameterTypeCode(u, 7), TC_string);
  EXPECT_FALSE(kivEnvHasException(ev));
}

// A sequence or an array has two parameters, the element type and then the bound or length. A
// sequence bound of 0 means unbounded. An enum has its name followed by its enumerators, so two
// enumerators give three parameters.
TEST(TypeCodeTest, SequenceArrayAndEnumParameters) {
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder bounded(tcNewSequence(ev, TC_short, 5));
  KIVTypeCodeHolder unbounded(tcNewSequence(ev, TC_string, 0));
  KIVTypeCodeHolder array(tcNewArray(ev, TC_double, 3));
  KIVTypeCodeHolder color(tcNewEnum(ev, "Color", {"red", "green"}));
  ASSERT_FALSE(kivEnvHasException(ev));

  EXPECT_EQ(tcKind(bounded, ev), tk_sequence);
  ASSERT_EQ(tcParmCount(bounded, ev), 2);
  EXPECT_EQ(parameterTypeCode(bounded, 0), TC_short);
  EXPECT_EQ(parameterNumber(bounded, 1), 5);
  EXPECT_EQ(parameterNumber(unbounded, 1), 0);

  EXPECT_EQ(tcKind(array, ev), tk_array);
  EXPECT_EQ(parameterTypeCode(array, 0), TC_double);
  EXPECT_EQ(parameterNumber(array, 1), 3);

  EXPECT_EQ(tcKind(color, ev), tk_enum);
  ASSERT_EQ(tcParmCount(color, ev), 3);
  EXPECT_EQ(parameterText(color, 0), "Color");
  EXPECT_EQ(parameterText(color, 2), "green");
  // An enum value takes four bytes, however few enumerators there are.
  EXPECT_EQ(tcValueSize(color, ev), 4);
  EXPECT_EQ(tcAlignment(color, ev), 4);
}

// Three failures are told apart: a kind that has no parameters at all, an index outside those that
// exist, and a null type code. A sequence has the indexes 0 and 1, so 2 is the first one past the
// end.
TEST(TypeCodeTest, ParameterOutOfRangeOrOfAKindWithoutParametersIsRaised) {
  KIVLocalEnvironment setup;
  KIVTypeCodeHolder seq(tcNewSequence(setup, TC_long, 0));
  struct Case {
    TypeCode tc;
    int32_t index;
    const char* exception;
  } cases[] = {
      {TC_long, 0, KIV_EX_TYPECODE_BAD_KIND},
      {seq, 2, KIV_EX_TYPECODE_BOUNDS},
      {seq, -1, KIV_EX_TYPECODE_BOUNDS},
      {nullptr, 0, KIV_EX_BAD_PARAM},
  };
  for (const Case& c : cases) {
    KIVLocalEnvironment ev;
    any p = tcParameter(c.tc, ev, c.index);
    EXPECT_EQ(pendingName(ev), c.exception);
    // A failed call must return an any with both pointers null, so that the caller finds no
    // leftover value in it.
    EXPECT_EQ(p._type, nullptr);
    EXPECT_EQ(p._value, nullptr);
  }
  KIVLocalEnvironment ev;
  tcKind(nullptr, ev);
  EXPECT_EQ(pendingName(ev), KIV_EX_BAD_PARAM);
  // A second environment is needed because ev already holds the exception from tcKind.
  KIVLocalEnvironment other;
  tcUnionMemberOffset(TC_long, other);
  EXPECT_EQ(pendingName(other), KIV_EX_TYPECODE_BAD_KIND);
}

// C++ types for the layout checks below.
struct CharLong {
  // With a four-byte aligned long, three bytes of padding follow the char and the size is 8.
  char c;
  int32_t l;
};
// Has the same layout as CharLong but serves as a member of Mixed, where the whole struct has to
// be aligned like its strictest member.
struct Inner {
  char c;
  int32_t l;
};
// Small and large members alternate so that padding is needed in many places. Where double aligns
// to 8, d starts at 8, s at 16, inner at 20 (18 rounded up to 4) and b at 28.
struct Mixed {
  char c;
  double d;
  int16_t s;
  Inner inner;
  bool b;
  any a;
  uint8_t o;
  KIVSequence<int16_t> seq;
  char* text;
  float f;
};
struct ShortUnion {  // union U switch (short) { case 1: char c; case 2: long l; }
  int16_t _d;
  union {
    char c;
    int32_t l;
  } _u;
};
// The largest size and the strictest alignment come from different members. The union part starts
// at 2 because of the short, its three chars are padded to 4, and the total is 6.
struct OctetUnion {  // union switch (octet) { case 1: char c[3]; case 2: short s; }
  uint8_t _d;
  union {
    char c[3];
    int16_t s;
  } _u;
};
// The member part is aligned more strictly than the discriminator: where double aligns to 8, four
// bytes of padding follow _d and the size is 16.
struct LongUnionOfDouble {  // union switch (long) { case 0: double d; case 1: octet o; }
  int32_t _d;
  union {
    double d;
    uint8_t o;
  } _u;
};
struct CharShort {
  char c;
  int16_t s;
};
// The pairs start at 2 and end at 14, u starts at 16 and the shorts at 24. They end at 30, which
// is padded to 32 because the union makes the struct's alignment 4.
struct WithArrays {
  uint8_t o;
  CharShort pairs[3];
  ShortUnion u;
  int16_t shorts[3];
};

// The build function returns a reference that its caller owns; size and alignment come from the
// C++ type of the same shape.
struct LayoutCase {
  const char* label;
  std::function<TypeCode(Environment*)> build;
  size_t size;
  size_t alignment;
};

TEST(TypeCodeTest, ValueSizeAndAlignmentEqualThoseOfTheCxxTypes) {
  auto inner = [](Environment* ev) {
    return tcNewStruct(ev, "Inner", {{"c", TC_char}, {"l", TC_long}});
  };
  auto shortUnion = [](Environment* ev) {
    return tcNewUnion(ev, "ShortUnion", TC_short, {{1, "c", TC_char}, {2, "l", TC_long}});
  };
  auto charShort = [](Environment* ev) {
    return tcNewStruct(ev, "CharShort", {{"c", TC_char}, {"s", TC_short}});
  };
  const LayoutCase cases[] = {
      {"struct {char, long}", inner, sizeof(CharLong), alignof(CharLong)},
      {"struct of mixed members",
       [&](Environment* ev) {
         // The holders drop the builder's own references when the lambda returns. The finished
         // struct stays valid because it holds references to its members.
         KIVTypeCodeHolder in(inner(ev));
         KIVTypeCodeHolder seq(tcNewSequence(ev, TC_short, 0));
         return tcNewStruct(ev, "Mixed",
                            {{"c", TC_char},
                             {"d", TC_double},
                             {"s", TC_short},
                             {"inner", in},
                             {"b", TC_boolean},
                             {"a", TC_any},
                             {"o", TC_octet},
                             {"seq", seq},
                             {"text", TC_string},
                             {"f", TC_float}});
       },
       sizeof(Mixed), alignof(Mixed)},
      {"union with short discriminator", shortUnion, sizeof(ShortUnion), alignof(ShortUnion)},
      {"union whose members' alignments differ",
       [](Environment* ev) {
         KIVTypeCodeHolder chars(tcNewArray(ev, TC_char, 3));
         return tcNewUnion(ev, "OctetUnion", TC_octet, {{1, "c", chars}, {2, "s", TC_short}});
       },
       sizeof(OctetUnion), alignof(OctetUnion)},
      {"union of a double",
       [](Environment* ev) {
         return tcNewUnion(ev, "LongUnionOfDouble", TC_long,
                           {{0, "d", TC_double}, {1, "o", TC_octet}});
       },
       sizeof(LongUnionOfDouble), alignof(LongUnionOfDouble)},
      {"array of structs",
       [&](Environment* ev) {
         KIVTypeCodeHolder pair(charShort(ev));
         return tcNewArray(ev, pair, 3);
       },
       sizeof(CharShort[3]), alignof(CharShort[3])},
      {"struct with arrays and a union",
       [&](Environment* ev) {
         KIVTypeCodeHolder pair(charShort(ev));
         KIVTypeCodeHolder pairs(tcNewArray(ev, pair, 3));
         KIVTypeCodeHolder u(shortUnion(ev));
         KIVTypeCodeHolder shorts(tcNewArray(ev, TC_short, 3));
         return tcNewStruct(ev, "WithArrays",
                            {{"o", TC_octet}, {"pairs", pairs}, {"u", u}, {"shorts", shorts}});
       },
       sizeof(WithArrays), alignof(WithArrays)},
      {"sequence", [](Environment* ev) { return tcNewSequence(ev, TC_double, 4); },
       sizeof(KIVSequence<double>), alignof(KIVSequence<double>)},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    KIVLocalEnvironment ev;
    KIVTypeCodeHolder tc(c.build(ev));
    ASSERT_NE(tc.get(), nullptr);
    EXPECT_EQ(static_cast<size_t>(tcValueSize(tc, ev)), c.size);
    EXPECT_EQ(tcAlignment(tc, ev), c.alignment);
  }
}

// The offset is the discriminator's size rounded up to the strictest member alignment: 2 becomes 4
// for ShortUnion and 1 becomes 2 for OctetUnion. It is the same for all members, so the char array
// also starts at 2.
TEST(TypeCodeTest, UnionMembersStartWhereTheCompilerPutsThem) {
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder shortLong(
      tcNewUnion(ev, "ShortUnion", TC_short, {{1, "c", TC_char}, {2, "l", TC_long}}));
  EXPECT_EQ(static_cast<size_t>(tcUnionMemberOffset(shortLong, ev)), offsetof(ShortUnion, _u));
  KIVTypeCodeHolder chars(tcNewArray(ev, TC_char, 3));
  KIVTypeCodeHolder octet(
      tcNewUnion(ev, "OctetUnion", TC_octet, {{1, "c", chars}, {2, "s", TC_short}}));
  EXPECT_EQ(static_cast<size_t>(tcUnionMemberOffset(octet, ev)), offsetof(OctetUnion, _u));
  EXPECT_FALSE(kivEnvHasException(ev));
}

// A type code to compare with the reference one, and whether the two must be equal.
struct EqualityCase {
  const char* label;
  std::function<TypeCode(Environment*)> other;
  bool equal;
};

TEST(TypeCodeTest, EqualComparesEveryParameter) {
  // The sequence lies inside a union inside a struct, so a difference in its bound is found only
  // if the comparison descends through every level.
  auto reference = [](Environment* ev) {
    KIVTypeCodeHolder seq(tcNewSequence(ev, TC_long, 4));
    KIVTypeCodeHolder u(tcNewUnion(ev, "U", TC_short, {{-1, "a", TC_long}, {2, "b", seq}}));
    return tcNewStruct(ev, "S", {{"u", u}, {"t", TC_string}});
  };
  // Called with "S", 4, -1 and TC_string this would rebuild the reference. Each row below changes
  // exactly one of the four, so an unexpected result points to one parameter.
  auto variant = [](const char* structName, int32_t bound, int64_t label, TypeCode second) {
    // The arguments are captured by value because the lambda runs in the loop, after the call to
    // variant has returned.
    return [=](Environment* ev) {
      KIVTypeCodeHolder seq(tcNewSequence(ev, TC_long, bound));
      KIVTypeCodeHolder u(tcNewUnion(ev, "U", TC_short, {{label, "a", TC_long}, {2, "b", seq}}));
      return tcNewStruct(ev, structName, {{"u", u}, {"t", second}});
    };
  };
  const EqualityCase cases[] = {
      {"rebuilt the same", reference, true},
      {"another struct name", variant("T", 4, -1, TC_string), false},
      {"another bound deep inside", variant("S", 5, -1, TC_string), false},
      {"another label", variant("S", 4, 1, TC_string), false},
      {"another member type", variant("S", 4, -1, TC_char), false},
      {"another kind", [](Environment*) { return TC_long; }, false},
  };
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder base(reference(ev));
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.label);
    KIVTypeCodeHolder other(c.other(ev));
    ASSERT_NE(other.get(), nullptr);
    EXPECT_EQ(tcEqual(base, ev, other), c.equal);
    // The comparison is also made the other way round, since it must not depend on which side is
    // the receiver.
    EXPECT_EQ(tcEqual(other, ev, base), c.equal);
  }
  // Null is accepted here, unlike in the other queries: it equals only null and raises nothing.
  EXPECT_TRUE(tcEqual(nullptr, ev, nullptr));
  EXPECT_FALSE(tcEqual(base, ev, nullptr));
  EXPECT_FALSE(kivEnvHasException(ev));
}

struct RefusedCase {
  const char* label;
  std::function<TypeCode(Environment*)> build;
};

TEST(TypeCodeTest, BuildersRefuseBadInputWithBadParamAndLeaveNothingBehind) {
  // C++ has no arrays of length zero, so one name is stored and the row passes a count of 0. Being
  // static, the array can be used in the lambda without a capture.
  static const char* const noEnumerators[] = {"x"};
  const RefusedCase cases[] = {
      {"struct without members", [](Environment* ev) { return tcNewStruct(ev, "S", nullptr, 0); }},
      {"struct with a null name",
       [](Environment* ev) {
         return tcNewStruct(ev, nullptr, {{"a", TC_long}});
       }},
      {"struct member of null type",
       [](Environment* ev) {
         return tcNewStruct(ev, "S", {{"a", TC_long}, {"b", nullptr}});
       }},
      {"struct member of kind void",
       [](Environment* ev) {
         return tcNewStruct(ev, "S", {{"a", TC_long}, {"b", TC_void}});
       }},
      {"struct member without a name",
       [](Environment* ev) {
         return tcNewStruct(ev, "S", {{"a", TC_long}, {nullptr, TC_long}});
       }},
      {"struct members of the same name",
       [](Environment* ev) {
         return tcNewStruct(ev, "S", {{"a", TC_long}, {"a", TC_char}});
       }},
      {"union with a string discriminator",
       [](Environment* ev) {
         return tcNewUnion(ev, "U", TC_string, {{0, "a", TC_long}});
       }},
      {"union label out of the short range",
       [](Environment* ev) {
         return tcNewUnion(ev, "U", TC_short, {{40000, "a", TC_long}});
       }},
      {"union label out of the boolean range",
       [](Environment* ev) {
         return tcNewUnion(ev, "U", TC_boolean, {{2, "a", TC_long}});
       }},
      {"union label negative for unsigned long",
       [](Environment* ev) {
         return tcNewUnion(ev, "U", TC_ulong, {{-1, "a", TC_long}});
       }},
      {"union label past the enumerators",
       [](Environment* ev) {
         // Two enumerators allow the labels 0 and 1, so 2 is the first one refused.
         KIVTypeCodeHolder e(tcNewEnum(ev, "E", {"a", "b"}));
         return tcNewUnion(ev, "U", e, {{2, "a", TC_long}});
       }},
      {"union labels repeated",
       [](Environment* ev) {
         return tcNewUnion(ev, "U", TC_long, {{3, "a", TC_long}, {3, "b", TC_char}});
       }},
      {"enum without enumerators",
       [](Environment* ev) { return tcNewEnum(ev, "E", noEnumerators, 0); }},
      {"enum with a repeated enumerator",
       [](Environment* ev) {
         return tcNewEnum(ev, "E", {"a", "a"});
       }},
      {"sequence with a negative bound",
       [](Environment* ev) { return tcNewSequence(ev, TC_long, -1); }},
      {"sequence of null", [](Environment* ev) { return tcNewSequence(ev, TC_null, 0); }},
      {"array of length 0", [](Environment* ev) { return tcNewArray(ev, TC_long, 0); }},
      {"array larger than 2 GiB",
       [](Environment* ev) { return tcNewArray(ev, TC_double, INT32_MAX / 4); }},
  };
  int64_t live = kivTypeCodeLiveCount();
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.label);
    KIVLocalEnvironment ev;
    EXPECT_EQ(c.build(ev), nullptr);
    EXPECT_EQ(pendingName(ev), KIV_EX_BAD_PARAM);
    // A refused build must also give back what it had put together so far. A type code that the
    // row built itself is already released by its holder at this point.
    EXPECT_EQ(kivTypeCodeLiveCount(), live);
  }
}

// A simple type has depth 1 and each sequence adds one, so the loop ends with a type code of
// exactly the maximum depth. One more level must be refused, whether it is a sequence or a struct.
TEST(TypeCodeTest, NestingStopsAtTheMaximumDepth) {
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder tc(tcDuplicate(TC_long));
  for (int32_t depth = 2; depth <= kTypeCodeMaxDepth; ++depth) {
    // The new sequence takes its own reference to the old type code before reset releases the
    // holder's, so the chain stays alive.
    tc.reset(tcNewSequence(ev, tc, 0));
    ASSERT_NE(tc.get(), nullptr) << depth;
  }
  EXPECT_EQ(tcNewSequence(ev, tc, 0), nullptr);
  EXPECT_EQ(pendingName(ev), KIV_EX_BAD_PARAM);
  KIVLocalEnvironment other;
  EXPECT_EQ(tcNewStruct(other, "S", {{"deep", tc}}), nullptr);
  EXPECT_EQ(pendingName(other), KIV_EX_BAD_PARAM);
}

TEST(TypeCodeTest, BuiltTypeCodeKeepsItsMembersAliveAfterTheCallerReleasesThem) {
  KIVLocalEnvironment ev;
  TypeCode element = tcNewEnum(ev, "E", {"a", "b"});
  TypeCode sequence = tcNewSequence(ev, element, 0);
  tcRelease(element);
  // This reference is borrowed from the sequence and therefore is not released below.
  TypeCode member = parameterTypeCode(sequence, 0);
  EXPECT_EQ(tcKind(member, ev), tk_enum);
  EXPECT_EQ(parameterText(member, 2), "b");
  TypeCode second = tcDuplicate(sequence);
  // Duplicating returns the same handle and only raises the count, so two releases are needed in
  // total.
  EXPECT_EQ(second, sequence);
  tcRelease(sequence);
  EXPECT_EQ(tcKind(second, ev), tk_sequence);  // still alive through the second reference
  tcRelease(second);
  tcRelease(TC_long);  // constants ignore releases
  EXPECT_EQ(tcKind(TC_long, ev), tk_long);
}

TEST(TypeCodeTest, BuildingAndReleasingInALoopKeepsMemoryFlat) {
  int64_t live = kivTypeCodeLiveCount();
  for (int i = 0; i < 10000; ++i) {
    KIVLocalEnvironment ev;
    KIVTypeCodeHolder e(tcNewEnum(ev, "E", {"a", "b", "c"}));
    KIVTypeCodeHolder seq(tcNewSequence(ev, e, 8));
    // The enum is both the discriminator here and the element type of the sequence, so its record
    // is freed only after several owners have let go. Labels 0 and 2 also show that enumerators
    // may be skipped.
    KIVTypeCodeHolder u(tcNewUnion(ev, "U", e, {{0, "x", seq}, {2, "y", TC_string}}));
    KIVTypeCodeHolder s(tcNewStruct(ev, "S", {{"u", u}, {"arr", TC_long}}));
    TypeCode copy = tcDuplicate(s);
    tcRelease(copy);
    ASSERT_FALSE(kivEnvHasException(ev));
  }
  // Each pass builds four records, so a single missed release per pass would leave the count 10000
  // too high.
  EXPECT_EQ(kivTypeCodeLiveCount(), live);
}

TEST(TypeCodeTest, ReferencesCountCorrectlyAcrossThreads) {
  KIVLocalEnvironment ev;
  int64_t live = kivTypeCodeLiveCount();
  TypeCode shared = tcNewSequence(ev, TC_long, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([shared] {
      // Every thread leaves the count as it found it. A lost increment could free the record too
      // early, and a lost decrement would keep it alive after the last release.
      for (int i = 0; i < 10000; ++i) tcRelease(tcDuplicate(shared));
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Exactly one record remains, held by the reference from tcNewSequence; releasing that one must
  // free it.
  EXPECT_EQ(kivTypeCodeLiveCount(), live + 1);
  tcRelease(shared);
  EXPECT_EQ(kivTypeCodeLiveCount(), live);
}

}  // namespace
