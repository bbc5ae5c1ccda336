// Values by type code: in-memory sizes against the C++ types, the exact primitives each
// kind is written as, and what a reader refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "codec_harness.h"
#include "codecs/value_layout.h"
#include "kiv/memory.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/errors.h"
#include "memory_file_media.h"
#include "text_medium.h"

// A subclass that changes how strings are written changes them inside aggregates too:
// every nested call goes through the method table.
class UpperCaseCodec : public KIVPAttrEncoderDecoder {
 public:
  // Changes strings and passes other types to the base method. When that one meets an aggregate,
  // its string members arrive here again, because the nested calls are virtual.
  void kivpStoreBuffer(Environment* ev, TypeCode type, const void* buffer,
                       KIVPPersistentObject* object) override {
    if (tcKind(type, ev) != tk_string) {
      KIVPAttrEncoderDecoder::kivpStoreBuffer(ev, type, buffer, object);
      return;
    }
    // The buffer of a string value is the address of the char pointer, not the characters
    // themselves.
    std::string text = *static_cast<char* const*>(buffer);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The base method also wants the address of a pointer, so the pointer needs a variable of its
    // own. It points into text, which lives until the call returns.
    const char* upper = text.c_str();
    KIVPAttrEncoderDecoder::kivpStoreBuffer(ev, type, &upper, object);
  }
};
KIV_DECLARE_CLASS(UpperCaseCodec)
KIV_DEFINE_CLASS(UpperCaseCodec, KIVPAttrEncoderDecoderNewClass(2, 1), nullptr)

namespace {

using P = Primitive;

// The C++ forms the aggregate type codes below describe.
struct CharLong {
  char c;
  // The long needs alignment 4, so three padding bytes follow the char and the struct has 8 bytes.
  int32_t l;
};
// The short ends at offset 2, but the union starts at 4 because of its long.
struct ShortUnionOfLong {
  int16_t d;
  union {
    int32_t l;
  } u;
};
// A union whose members differ in alignment: every member sits at the largest alignment.
struct ShortUnionOfCharsAndLong {
  // The chars could start at offset 2 by themselves, but the long moves the whole union to 4. Its
  // 5 bytes are rounded up to 8, which makes 12 in total.
  int16_t d;
  union {
    char c[5];
    int32_t l;
  } u;
};
// Small members alternate with wide ones, so padding is needed before the double, before the any
// and after the final bool. A size that merely added the members up would be too small.
struct Mixed {
  char c;
  double d;
  int16_t s;
  any a;
  KIVSequence<int32_t> q;
  char* text;
  bool b;
};
// The longest member is not the one with the strictest alignment: the array has 12 bytes, the
// double needs alignment 8. The union starts at 8 and is rounded up to 16, so the struct has 24
// bytes.
struct MixedUnion {
  int16_t d;
  union {
    char c;
    double x;
    int32_t a[3];
  } u;
};
// The last char leaves the struct at 9 bytes, rounded up to 12 so that the long of the next array
// element is aligned too. Three elements therefore take 36 bytes.
struct Element {
  char c;
  int32_t l;
  char e;
};
struct ArrayOfElements {
  Element e[3];
};
// Where pointers have 8 bytes, text starts at offset 8 with four padding bytes before it.
struct LongString {
  int32_t number;
  char* text;
};

class ValueTest : public testing::Test {
 protected:
  // Keeps the type code until the fixture is destroyed and hands it back, so that nested types can
  // be written as one expression. Every builder below goes through it, so a test has no type code
  // to release.
  TypeCode Own(TypeCode tc) {
    EXPECT_NE(tc, nullptr);
    // A deque adds at the end without moving its elements, so the holders need not be movable.
    held_.emplace_back(tc);
    return tc;
  }
  TypeCode Struct(std::initializer_list<KIVStructMember> members) {
    return Own(tcNewStruct(ev_, "S", members));
  }
  TypeCode Sequence(TypeCode element, int32_t bound = 0) {
    return Own(tcNewSequence(ev_, element, bound));
  }
  TypeCode Array(TypeCode element, int32_t length) { return Own(tcNewArray(ev_, element, length)); }
  TypeCode Union(TypeCode discriminator, std::initializer_list<KIVUnionMember> members) {
    return Own(tcNewUnion(ev_, "U", discriminator, members));
  }

  // The size goes in as the starting point and comes out as the total. Starting from a value other
  // than 0 shows the padding in front of the type.
  int32_t SizeOf(TypeCode tc, int32_t from = 0) {
    int32_t size = from;
    codec()->kivpAttributeSize(ev_, tc, &size);
    return size;
  }
  // There is no persistent object here, so null goes in its place; the harness's codec and media
  // do the rest.
  void Store(TypeCode tc, const void* buffer) {
    codec()->kivpStoreBuffer(ev_, tc, buffer, nullptr);
  }
  // Rewinds before it reads, so a Restore right after a Store or Load begins with the first
  // primitive. To read several values in a row, a test must call the codec directly.
  void Restore(TypeCode tc, void* buffer) {
    harness_.media()->kivpSeekPosition(ev_, 0);
    codec()->kivpRestoreBuffer(ev_, tc, buffer, nullptr);
  }
  KIVPAttrEncoderDecoder* codec() { return harness_.codec(); }
  const std::vector<Primitive>& Written() { return harness_.written(); }

  // Members are destroyed in reverse order, so the harness goes before the type codes and the
  // environment goes last.
  KIVLocalEnvironment ev_;
  std::deque<KIVTypeCodeHolder> held_;
  CodecHarness harness_;
};

// The compiler's sizeof is the reference. A restored value is used as the C++ type, so a
// difference of one byte would put later members or array elements in the wrong place.
TEST_F(ValueTest, SizesEqualTheCppTypes) {
  TypeCode color = Own(tcNewEnum(ev_, "Color", {"red", "green"}));
  TypeCode charLong = Struct({{"c", TC_char}, {"l", TC_long}});
  TypeCode mixed = Struct({{"c", TC_char},
                           {"d", TC_double},
                           {"s", TC_short},
                           {"a", TC_any},
                           {"q", Sequence(TC_long)},
                           {"text", TC_string},
                           {"b", TC_boolean}});
  TypeCode element = Struct({{"c", TC_char}, {"l", TC_long}, {"e", TC_char}});
  struct Case {
    const char* name;
    TypeCode type;
    size_t size;
  };
  const Case cases[] = {
      {"null", TC_null, 0},
      {"void", TC_void, 0},
      {"short", TC_short, sizeof(int16_t)},
      {"long", TC_long, sizeof(int32_t)},
      {"unsigned short", TC_ushort, sizeof(uint16_t)},
      {"unsigned long", TC_ulong, sizeof(uint32_t)},
      {"float", TC_float, sizeof(float)},
      {"double", TC_double, sizeof(double)},
      {"boolean", TC_boolean, sizeof(bool)},
      {"char", TC_char, sizeof(char)},
      {"octet", TC_octet, sizeof(uint8_t)},
      {"any", TC_any, sizeof(any)},
      {"TypeCode", TC_TypeCode, sizeof(TypeCode)},
      {"Principal", TC_Principal, sizeof(void*)},
      {"object reference", TC_Object, sizeof(KIVObject*)},
      {"struct {char, long}", charLong, sizeof(CharLong)},
      {"union (short) {long}", Union(TC_short, {{1, "l", TC_long}}), sizeof(ShortUnionOfLong)},
      {"enum", color, sizeof(int32_t)},
      {"string", TC_string, sizeof(char*)},
      {"sequence", Sequence(TC_short), sizeof(KIVSequence<int16_t>)},
      {"array of 5 chars", Array(TC_char, 5), 5},
      {"mixed struct", mixed, sizeof(Mixed)},
      {"union of chars and a long",
       Union(TC_short, {{1, "c", Array(TC_char, 5)}, {2, "l", TC_long}}),
       sizeof(ShortUnionOfCharsAndLong)},
      {"mixed union",
       Union(TC_short, {{1, "c", TC_char}, {2, "x", TC_double}, {3, "a", Array(TC_long, 3)}}),
       sizeof(MixedUnion)},
      {"array of mixed structs", Array(element, 3), sizeof(ArrayOfElements)},
  };
  for (const Case& c : cases) {
    // Names the table row in the output when a check inside the loop fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SizeOf(c.type), static_cast<int32_t>(c.size));
    // The type code library computes its own size and has to agree with the codec.
    EXPECT_EQ(tcValueSize(c.type, ev_), static_cast<int32_t>(c.size));
    EXPECT_TRUE(NothingRaised(ev_));
  }
}

// Scalars are simply added: 1 + 4 is 5 and 3 + 8 is 11. Aggregates are padded first: the struct
// goes from 1 to 4 and then adds 8, the array from 2 to 4 and then adds 8, and both end at 12.
// Chars have alignment 1, so 1 + 3 stays 4.
TEST_F(ValueTest, SizesPadFromTheStartingSize) {
  TypeCode charLong = Struct({{"c", TC_char}, {"l", TC_long}});
  struct Case {
    const char* name;
    TypeCode type;
    int32_t from;
    int32_t size;
  };
  const Case cases[] = {
      {"a scalar is not padded before", TC_long, 1, 5},
      {"a double is not padded before", TC_double, 3, 11},
      {"a struct is padded to its alignment", charLong, 1, 12},
      {"an array is padded to its element's alignment", Array(TC_long, 2), 2, 12},
      {"an array of chars needs no padding", Array(TC_char, 3), 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SizeOf(c.type, c.from), c.size);
  }
}

// Covers sizes that move and sizes that are multiples already: 5 becomes 8 for a long, while 8
// stays. The string from 12 to 16 shows a pointer aligned to 8. For the null type there is nothing
// to align to, and 3 remains.
TEST_F(ValueTest, PadSizeRoundsUpToTheAlignment) {
  struct Case {
    TypeCode type;
    int32_t size;
    int32_t padded;
  };
  const Case cases[] = {
      {TC_long, 5, 8},  {TC_long, 8, 8},     {TC_double, 1, 8}, {TC_char, 7, 7},
      {TC_short, 3, 4}, {TC_string, 12, 16}, {TC_null, 3, 3},
  };
  for (const Case& c : cases) {
    int32_t size = c.size;
    // The result is returned and also written through the pointer, so both are checked.
    EXPECT_EQ(codec()->kivpPadSize(ev_, c.type, &size), c.padded) << c.size;
    EXPECT_EQ(size, c.padded);
  }
}

// The value is built byte by byte, so that it is the codec and not the compiler that has to find
// the long at offset 4. The stream is 16, 2, then 10 and 'x', then 4 and 9: bytes 1 to 3, the
// padding, do not appear in it.
TEST_F(ValueTest, StructOfCharAndLongPlacesTheLongAtOffsetFour) {
  TypeCode tc = Struct({{"c", TC_char}, {"l", TC_long}});
  ASSERT_EQ(offsetof(CharLong, l), 4u);
  unsigned char bytes[8];
  std::memset(bytes, 0xAA, sizeof bytes);  // the padding holds anything
  bytes[0] = 'x';
  int32_t nine = 9;
  std::memcpy(bytes + 4, &nine, sizeof nine);
  Store(tc, bytes);
  EXPECT_EQ(Written(), (std::vector<P>{P::Long(16), P::Long(2), P::Long(10), P::Character('x'),
                                       P::Long(4), P::Long(9)}));
  CharLong restored{};
  Restore(tc, &restored);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(restored.c, 'x');
  EXPECT_EQ(restored.l, 9);
}

// Kind 16 and member count 2 lead, then each member brings its own kind: 4 with 7, and 19 with
// "abc". Member names are not part of the stream.
TEST_F(ValueTest, StructIsItsCountThenEachMember) {
  TypeCode tc = Struct({{"number", TC_long}, {"text", TC_string}});
  char abc[] = "abc";
  LongString value{7, abc};
  Store(tc, &value);
  EXPECT_EQ(Written(), (std::vector<P>{P::Long(16), P::Long(2), P::Long(4), P::Long(7), P::Long(19),
                                       P::String("abc")}));
  LongString restored{};
  Restore(tc, &restored);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(restored.number, 7);
  EXPECT_STREQ(restored.text, "abc");
  // The restored string is a separate allocation owned by the value. The release frees it and
  // clears the pointer.
  kivpReleaseValue(tc, &restored);
  EXPECT_EQ(restored.text, nullptr);
}

// The header is 20, element kind 3, maximum 4, length 2. Just two elements follow, since the
// unused room is recorded as a number and not as data.
TEST_F(ValueTest, SequenceIsElementKindMaximumLengthThenElements) {
  TypeCode tc = Sequence(TC_short);
  int16_t elements[4] = {1, 2, 0, 0};
  KIVSequence<int16_t> value{4, 2, elements};
  Store(tc, &value);
  EXPECT_EQ(Written(), (std::vector<P>{P::Long(20), P::Long(3), P::Long(4), P::Long(2), P::Long(3),
                                       P::Short(1), P::Long(3), P::Short(2)}));
}

TEST_F(ValueTest, SequenceRestoresRoomForItsMaximumAndReadsItsLength) {
  TypeCode tc = Sequence(TC_long);
  int32_t elements[10] = {5, 6, 7};
  KIVSequence<int32_t> value{10, 3, elements};
  Store(tc, &value);
  // Four primitives for the header and two, a kind and a value, for each of the three elements:
  // ten in all, although the maximum is 10 as well.
  EXPECT_EQ(Written().size(), 4u + 3 * 2);
  KIVSequence<int32_t> restored{};
  Restore(tc, &restored);
  ASSERT_TRUE(NothingRaised(ev_));
  // The buffer is made for the stored maximum, so a caller can append up to ten elements without
  // allocating again.
  EXPECT_EQ(restored._maximum, 10u);
  EXPECT_EQ(restored._length, 3u);
  ASSERT_NE(restored._buffer, nullptr);
  EXPECT_EQ(restored._buffer[2], 7);
  EXPECT_EQ(restored._buffer[9], 0);  // room for ten, zeroed
  kivpReleaseValue(tc, &restored);
}

// The element kind 16 in the header does not replace the kind of the elements. Each struct repeats
// 16 and its count 2 before its members, so an element takes 6 primitives and the stream has 4 + 2
// * 6 = 16.
TEST_F(ValueTest, SequenceOfStructsGivesEveryElementItsKindAndCount) {
  TypeCode point = Struct({{"c", TC_char}, {"l", TC_long}});
  TypeCode tc = Sequence(point);
  CharLong elements[2] = {{'a', 1}, {'b', 2}};
  KIVSequence<CharLong> value{2, 2, elements};
  Store(tc, &value);
  EXPECT_EQ(Written(), (std::vector<P>{P::Long(20), P::Long(16), P::Long(2), P::Long(2),
                                       P::Long(16), P::Long(2), P::Long(10), P::Character('a'),
                                       P::Long(4), P::Long(1), P::Long(16), P::Long(2), P::Long(10),
                                       P::Character('b'), P::Long(4), P::Long(2)}));
  KIVSequence<CharLong> restored{};
  Restore(tc, &restored);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(restored._buffer[1].c, 'b');
  EXPECT_EQ(restored._buffer[1].l, 2);
  kivpReleaseValue(tc, &restored);
}

// The type code is stored as a value of its own, with kind 13 in front. A reader thus learns the
// type before it needs storage for the content. Here that gives 12, 13, the type code, 4, 5.
TEST_F(ValueTest, AnyIsItsTypeCodeThenItsValue) {
  int32_t five = 5;
  any value{TC_long, &five};
  Store(TC_any, &value);
  EXPECT_EQ(Written(), (std::vector<P>{P::Long(12), P::Long(13), P::TypeCodeOf(TC_long), P::Long(4),
                                       P::Long(5)}));
  any restored{};
  Restore(TC_any, &restored);
  ASSERT_TRUE(NothingRaised(ev_));
  // The restored type code need not be the same object as TC_long, so the comparison is by
  // content.
  EXPECT_TRUE(tcEqual(restored._type, ev_, TC_long));
  ASSERT_NE(restored._value, nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(restored._value), 5);
  kivpReleaseValue(TC_any, &restored);
  EXPECT_EQ(restored._value, nullptr);
}

// The stream holds 17, the discriminator's kind 3, its value 1, then the kind and value of the
// selected member, 4 and -3. Members that are not selected leave no trace.
TEST_F(ValueTest, UnionWithShortDiscriminatorKeepsItsMemberAtOffsetFour) {
  TypeCode tc = Union(TC_short, {{1, "l", TC_long}, {2, "m", TC_long}});
  ASSERT_EQ(offsetof(ShortUnionOfLong, u), 4u);
  ShortUnionOfLong value{1, {-3}};
  Store(tc, &value);
  EXPECT_EQ(Written(),
            (std::vector<P>{P::Long(17), P::Long(3), P::Long(1), P::Long(4), P::Long(-3)}));
  ShortUnionOfLong restored{};
  Restore(tc, &restored);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(restored.d, 1);
  EXPECT_EQ(restored.u.l, -3);
}

// A discriminator of 7 matches none of the labels 1 to 3, so the string, the last member, is
// stored and restored. The discriminator itself stays 7 and is not changed to 3.
TEST_F(ValueTest, UnionSelectsByLabelAndFallsBackToTheLastMember) {
  TypeCode tc = Union(TC_long, {{1, "s", TC_short}, {2, "d", TC_double}, {3, "text", TC_string}});
  struct Value {
    int32_t d;
    union {
      int16_t s;
      double x;
      char* text;
    } u;
  };
  char text[] = "t";
  struct Case {
    int32_t discriminator;
    Primitive member;
  };
  const Case cases[] = {
      {1, P::Short(4)},
      {2, P::Double(2.5)},
      {3, P::String("t")},
      {7, P::String("t")},  // no label: the last member
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.discriminator);
    Value value{c.discriminator, {}};
    // Fills the union member that the row expects, so one loop can serve three types.
    if (c.member.type() == P::Type::kShort) value.u.s = 4;
    if (c.member.type() == P::Type::kDouble) value.u.x = 2.5;
    if (c.member.type() == P::Type::kString) value.u.text = text;
    // Without this the next case would be appended, and the fixed positions checked below would
    // belong to the first one.
    harness_.media()->clear();
    Store(tc, &value);
    ASSERT_TRUE(NothingRaised(ev_));
    // The five are 17, the discriminator's kind, its value, the member's kind and the member.
    // Positions 2 and 4 are the ones that differ between cases.
    ASSERT_EQ(Written().size(), 5u);
    EXPECT_EQ(Written()[2], P::Long(c.discriminator));
    EXPECT_EQ(Written()[4], c.member);
    Value restored{};
    Restore(tc, &restored);
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(restored.d, c.discriminator);
    // Needed for the two string cases, where the restored value owns its text.
    kivpReleaseValue(tc, &restored);
  }
}

// Unlike a sequence, an array has one count and no maximum: 21, 4, 3, then a kind and a value for
// each element.
TEST_F(ValueTest, ArrayIsElementKindLengthThenElements) {
  TypeCode tc = Array(TC_long, 3);
  int32_t value[3] = {1, 2, 3};
  Store(tc, value);
  EXPECT_EQ(Written(), (std::vector<P>{P::Long(21), P::Long(4), P::Long(3), P::Long(4), P::Long(1),
                                       P::Long(4), P::Long(2), P::Long(4), P::Long(3)}));
}

// Three stored longs fit the declared four, so they are read and the fourth element keeps its 99.
TEST_F(ValueTest, ArrayRestoresTheStoredCountAndLeavesTheRest) {
  TypeCode tc = Array(TC_long, 4);
  harness_.Load({P::Long(21), P::Long(4), P::Long(3), P::Long(4), P::Long(1), P::Long(4),
                 P::Long(2), P::Long(4), P::Long(3)});
  int32_t restored[4] = {0, 0, 0, 99};
  Restore(tc, restored);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(restored[2], 3);
  EXPECT_EQ(restored[3], 99);

  // Five elements do not fit into four. The stream ends right after the count, so code 35 shows
  // that the count is refused before any element is read.
  harness_.Load({P::Long(21), P::Long(4), P::Long(5)});
  Restore(tc, restored);
  EXPECT_TRUE(Raised(ev_, 2, 35));
}

// The numbers are picked to expose a wrong width or sign: -70000 does not fit in 16 bits, and
// 65535 and 4000000000 do not fit in the signed types of the same size.
TEST_F(ValueTest, EveryScalarKindRoundTrips) {
  TypeCode color = Own(tcNewEnum(ev_, "Color", {"red", "green", "blue"}));
  // Any live object will do as a reference, and the codec is at hand.
  KIVObject* someObject = codec();
  struct Case {
    const char* name;
    TypeCode type;
    Primitive data;
    std::vector<unsigned char> bytes;
  };
  // Values are compared as raw bytes, so that one table can hold types of different size.
  auto bytesOf = [](const auto& value) {
    const auto* at = reinterpret_cast<const unsigned char*>(&value);
    return std::vector<unsigned char>(at, at + sizeof value);
  };
  const Case cases[] = {
      {"short", TC_short, P::Short(-1), bytesOf(int16_t{-1})},
      {"long", TC_long, P::Long(-70000), bytesOf(int32_t{-70000})},
      {"unsigned short", TC_ushort, P::UnsignedShort(65535), bytesOf(uint16_t{65535})},
      {"unsigned long", TC_ulong, P::UnsignedLong(4000000000u), bytesOf(uint32_t{4000000000u})},
      {"float", TC_float, P::Float(1.5f), bytesOf(1.5f)},
      {"double", TC_double, P::Double(-2.25), bytesOf(-2.25)},
      {"boolean", TC_boolean, P::Octet(1), bytesOf(true)},
      {"char", TC_char, P::Character('q'), bytesOf('q')},
      {"octet", TC_octet, P::Octet(200), bytesOf(uint8_t{200})},
      {"enum", color, P::Long(2), bytesOf(int32_t{2})},
      {"object reference", TC_Object, P::Object(someObject), bytesOf(someObject)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.media()->clear();
    Store(c.type, c.bytes.data());
    ASSERT_TRUE(NothingRaised(ev_));
    // A scalar is exactly two primitives, its kind and its data. Booleans travel as octets and
    // enums as longs, but each keeps its own kind in front.
    EXPECT_EQ(Written(), (std::vector<P>{P::Long(tcKind(c.type, ev_)), c.data}));
    std::vector<unsigned char> restored(c.bytes.size(), 0);
    Restore(c.type, restored.data());
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(restored, c.bytes);
  }
}

// Two values are written one after the other and read back in the same order. The null string
// comes back as an allocated empty one, so it has to be released like any other.
TEST_F(ValueTest, StringAndTypeCodeRoundTripAndBelongToTheValue) {
  TypeCode sequence = Sequence(TC_string, 3);
  char* text = nullptr;
  Store(TC_string, &text);  // a null string is the empty one
  TypeCode type = sequence;
  Store(TC_TypeCode, &type);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Written(),
            (std::vector<P>{P::Long(19), P::String(""), P::Long(13), P::TypeCodeOf(sequence)}));

  // One rewind for both values. The Restore helper would rewind again before the second.
  harness_.media()->kivpSeekPosition(ev_, 0);
  char* restoredText = nullptr;
  TypeCode restoredType = nullptr;
  codec()->kivpRestoreBuffer(ev_, TC_string, &restoredText, nullptr);
  codec()->kivpRestoreBuffer(ev_, TC_TypeCode, &restoredType, nullptr);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_STREQ(restoredText, "");
  EXPECT_TRUE(tcEqual(restoredType, ev_, sequence));
  kivpReleaseValue(TC_string, &restoredText);
  kivpReleaseValue(TC_TypeCode, &restoredType);
}

// The kind 14 is in the media before the refusal with code 36. Restoring reads that same 14, finds
// it equal to the declared kind and then fails with code 19, because this kind cannot be restored.
TEST_F(ValueTest, PrincipalIsRefusedAfterItsKindWasWritten) {
  void* principal = nullptr;
  Store(TC_Principal, &principal);
  EXPECT_TRUE(Raised(ev_, 2, 36));
  EXPECT_EQ(Written(), std::vector<P>{P::Long(14)});

  kivEnvClearException(ev_);
  Restore(TC_Principal, &principal);
  EXPECT_TRUE(Raised(ev_, 2, 19));
}

// A length of 2 in a maximum of 1 is found after the header has been written, so the caller has to
// treat the media as incomplete after the error.
TEST_F(ValueTest, SequenceLongerThanItsMaximumIsNotStored) {
  int32_t elements[2] = {1, 2};
  KIVSequence<int32_t> value{1, 2, elements};
  Store(Sequence(TC_long), &value);
  EXPECT_TRUE(Raised(ev_, 2, 35));
  EXPECT_EQ(Written().size(), 4u);  // kind, element kind, maximum, length; no element
}

// What a reader refuses, each from a stream a damaged or hostile file could hold.
TEST_F(ValueTest, RestoreRefusesWhatTheTypeCodeDoesNotAllow) {
  TypeCode charLong = Struct({{"c", TC_char}, {"l", TC_long}});
  struct Case {
    const char* name;
    TypeCode type;
    std::vector<Primitive> stream;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"a long where a short is declared", TC_short, {P::Long(4), P::Long(7)}, 34},
      {"a struct with another member count", charLong, {P::Long(16), P::Long(3)}, 31},
      {"a sequence of another element kind",
       Sequence(TC_long),
       {P::Long(20), P::Long(3), P::Long(1), P::Long(1)},
       31},
      {"an array of another element kind",
       Array(TC_long, 2),
       {P::Long(21), P::Long(3), P::Long(1)},
       31},
      {"a bounded sequence over its bound",
       Sequence(TC_short, 5),
       {P::Long(20), P::Long(3), P::Long(6), P::Long(1), P::Long(3), P::Short(1)},
       35},
      {"a sequence longer than its maximum",
       Sequence(TC_long),
       {P::Long(20), P::Long(4), P::Long(2), P::Long(3), P::Long(4), P::Long(1)},
       35},
      {"a negative length",
       Sequence(TC_long),
       {P::Long(20), P::Long(4), P::Long(1), P::Long(-1)},
       35},
      {"an array count below zero", Array(TC_long, 2), {P::Long(21), P::Long(4), P::Long(-1)}, 35},
      {"a sequence that claims more elements than memory allows",
       Sequence(TC_double),
       {P::Long(20), P::Long(8), P::Long(0x7fffffff), P::Long(0x7fffffff)},
       45},
      {"an any whose type is too large for the record",
       TC_any,
       {P::Long(12), P::Long(13), P::TypeCodeOf(Array(TC_double, 0x0fffffff))},
       45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case raised, so a case that raises nothing cannot pass on an old
    // exception.
    kivEnvClearException(ev_);
    harness_.Load(c.stream);
    // Aligned and large enough for each type in the table. It is zeroed because the release below
    // also runs after a refusal and must find null pointers where nothing was restored.
    alignas(16) unsigned char buffer[64] = {};
    Restore(c.type, buffer);
    EXPECT_TRUE(Raised(ev_, 2, c.code));
    // A failed restore has to leave a value that can be released, and the call checks this for
    // every row.
    kivpReleaseValue(c.type, buffer);
  }
}

// Read as unsigned, the maximum of -1 is 4294967295 elements. The length of 2 is modest and its
// data is present, so the value is accepted with a maximum of 2. Room is negotiable, a length is
// not: the earlier case with both numbers huge fails with code 45.
TEST_F(ValueTest, SpareRoomBeyondTheBudgetIsRestoredAsTheLength) {
  harness_.Load({P::Long(20), P::Long(4), P::Long(-1), P::Long(2), P::Long(4), P::Long(8),
                 P::Long(4), P::Long(9)});
  KIVSequence<int32_t> restored{};
  Restore(Sequence(TC_long), &restored);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(restored._maximum, 2u);
  EXPECT_EQ(restored._length, 2u);
  EXPECT_EQ(restored._buffer[1], 9);
  kivpReleaseValue(Sequence(TC_long), &restored);
}

TEST_F(ValueTest, AnysNestedBeyondTheLimitAreRefused) {
  std::vector<Primitive> stream;
  // The loop runs one time more than the limit, so the stream holds one any too many, each with
  // the type any and so announcing another inside it.
  for (int i = 0; i <= KIVP_MAX_VALUE_NESTING; ++i) {
    stream.insert(stream.end(), {P::Long(12), P::Long(13), P::TypeCodeOf(TC_any)});
  }
  harness_.Load(stream);
  any restored{};
  Restore(TC_any, &restored);
  EXPECT_TRUE(Raised(ev_, 2, 45));
  // The outer levels were built before the refusal, so there is a partial chain to free.
  kivpReleaseValue(TC_any, &restored);

  // An any that holds itself cannot be written either.
  kivEnvClearException(ev_);
  any loop{TC_any, nullptr};
  // The value points to itself, so following it has no natural end and just the nesting limit
  // stops the store. It lives on the stack and is not released.
  loop._value = &loop;
  Store(TC_any, &loop);
  EXPECT_TRUE(Raised(ev_, 2, 36));
}

// Both values announce content that is not there: an any of type long without a value, and a
// sequence of length 3 without a buffer. Each gives code 36 instead of a read through null.
TEST_F(ValueTest, ValueWithoutStorageIsNotStored) {
  any empty{TC_long, nullptr};
  Store(TC_any, &empty);
  EXPECT_TRUE(Raised(ev_, 2, 36));
  kivEnvClearException(ev_);
  KIVSequence<int32_t> hollow{3, 3, nullptr};
  Store(Sequence(TC_long), &hollow);
  EXPECT_TRUE(Raised(ev_, 2, 36));
}

// A value read or written whole under the framework mutex must reach no object at any
// level: an object reference (or an any, which may hold one) runs the storage manager and
// the object's class.
TEST_F(ValueTest, ValuesReachAnObjectOnlyThroughAReferenceOrAnAny) {
  // The answer depends on the type alone, without a value. An any counts as reaching an object
  // whatever it holds at the moment.
  struct Case {
    const char* what;
    TypeCode type;
    bool reachesNoObject;
  };
  // The harmless member comes first in the struct and the union, so stopping after one member
  // would give the wrong answer. The nested sequences and the array of structs do the same for
  // depth.
  const Case cases[] = {
      {"long", TC_long, true},
      {"double", TC_double, true},
      {"string", TC_string, true},
      {"type code", TC__TypeCode, true},
      {"object reference", TC_Object, false},
      {"any", TC_any, false},
      {"sequence of longs", Sequence(TC_long), true},
      {"sequence of references", Sequence(TC_Object), false},
      {"sequence of sequences of anys", Sequence(Sequence(TC_any)), false},
      {"struct of long and string", Struct({{"n", TC_long}, {"t", TC_string}}), true},
      {"struct with a reference last", Struct({{"n", TC_long}, {"o", TC_Object}}), false},
      {"union of numbers", Union(TC_short, {{1, "l", TC_long}, {2, "d", TC_double}}), true},
      {"union with a reference behind the first member",
       Union(TC_short, {{1, "l", TC_long}, {2, "o", TC_Object}}), false},
      {"array of longs", Array(TC_long, 3), true},
      {"array of structs holding an any", Array(Struct({{"a", TC_any}}), 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kivp_values::ReachesNoObject(c.type, ev_), c.reachesNoObject) << c.what;
    EXPECT_TRUE(NothingRaised(ev_)) << c.what;
  }
}

// The string sits two levels down, in a struct inside a sequence, so the override is reached only
// if both levels call back through the codec. The harness is built with the subclass, which is why
// this test does not use the fixture.
TEST(ValueOverrideTest, OverriddenStoreBufferChangesNestedValues) {
  KIVLocalEnvironment ev;
  CodecHarness harness(UpperCaseCodecNewClass(2, 1));
  KIVTypeCodeHolder pair(tcNewStruct(ev, "Pair", {{"number", TC_long}, {"text", TC_string}}));
  KIVTypeCodeHolder pairs(tcNewSequence(ev, pair, 0));
  char abc[] = "abc";
  LongString elements[1] = {{1, abc}};
  KIVSequence<LongString> value{1, 1, elements};
  harness.codec()->kivpStoreBuffer(ev, pairs, &value, nullptr);
  ASSERT_TRUE(NothingRaised(ev));
  // The text is the last member of the one element, so it is the last primitive written.
  EXPECT_EQ(harness.written().back(), P::String("ABC"));
}

}  // namespace
