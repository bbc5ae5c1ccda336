/*
 * Checks the byte form of type codes against bytes put together by hand, and the reader against
 * damaged input. The fixtures pair a way to build a type code with its expected bytes; one test
 * compares the writer's output with them, another reads that output back and compares the type
 * codes. Further tests truncate, extend or alter a valid nested buffer, or assemble inconsistent
 * ones from small pieces. These compare the live record count before and after, so a record left
 * behind by a refused read shows up as a failure.
 */
#include "kiv/typecode_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kiv/runtime_exceptions.h"
#include "kiv/typecode.h"
#include "runtime/typecode_record.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian pieces for writing fixtures by hand.
void u32(Bytes* out, uint32_t value) {
  // Kept separate from the Writer, so the expected bytes do not depend on the code under test.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void text(Bytes* out, const std::string& s) {
  u32(out, static_cast<uint32_t>(s.size()));
  out->insert(out->end(), s.begin(), s.end());
  out->push_back(0);
}
// Runs the parts in order on one buffer, which lets a fixture mix U, T and lambdas that append raw
// bytes.
Bytes concat(std::initializer_list<std::function<void(Bytes*)>> parts) {
  Bytes out;
  for (const auto& part : parts) part(&out);
  return out;
}
auto U(uint32_t value) {
  return [=](Bytes* out) { u32(out, value); };
}
auto T(const char* s) {
  // Captures only the pointer, so the text must outlive the concat call; string literals do.
  return [=](Bytes* out) { text(out, s); };
}

Bytes bufferOf(TypeCode tc) {
  KIVLocalEnvironment ev;
  Bytes out(getTypeCodeBufSize(tc, ev));
  // The number of bytes written must equal the size announced beforehand, or callers would
  // allocate the wrong amount.
  EXPECT_EQ(putTypeCodeInBuf(tc, ev, out.data(), static_cast<int32_t>(out.size())),
            static_cast<int32_t>(out.size()));
  EXPECT_FALSE(kivEnvHasException(ev));
  return out;
}

// Reads bytes back; null when the reader refuses them.
TypeCode readBack(const Bytes& bytes) {
  KIVLocalEnvironment ev;
  TypeCode out = TC_long;  // must be overwritten either way
  int ok = getTypeCodeFromBuf(ev, bytes.data(), static_cast<int32_t>(bytes.size()), &out);
  // A refusal must stay silent, so this holds for damaged input as much as for valid input.
  EXPECT_FALSE(kivEnvHasException(ev));
  EXPECT_EQ(ok != 0, out != nullptr);
  return out;
}

struct FixtureCase {
  const char* label;
  std::function<TypeCode(Environment*)> build;
  // Read only by the byte comparison; the nested case added for the round trip leaves it empty.
  Bytes expected;
};

std::vector<FixtureCase> fixtures() {
  return {
      {"long", [](Environment*) { return TC_long; }, {0x04, 0, 0, 0}},
      {"string", [](Environment*) { return TC_string; }, {0x13, 0, 0, 0}},
      {"struct P {long x; char c;}",
       [](Environment* ev) {
         return tcNewStruct(ev, "P", {{"x", TC_long}, {"c", TC_char}});
       },
       // clang-format off
       {0x10, 0, 0, 0,                 // kind struct
        0x01, 0, 0, 0, 'P', 0,         // name
        0x02, 0, 0, 0,                 // member count
        0x01, 0, 0, 0, 'x', 0,         // member name
        0x04, 0, 0, 0,                 // member type long
        0x01, 0, 0, 0, 'c', 0,         // member name
        0x0a, 0, 0, 0}},               // member type char
      // clang-format on
      {"sequence<short, 5>",
       [](Environment* ev) { return tcNewSequence(ev, TC_short, 5); },
       {0x14, 0, 0, 0, 0x03, 0, 0, 0, 0x05, 0, 0, 0}},
      {"long[3]", [](Environment* ev) { return tcNewArray(ev, TC_long, 3); },
       concat({U(21), U(4), U(3)})},
      {"enum E {a, bc}",
       [](Environment* ev) {
         return tcNewEnum(ev, "E", {"a", "bc"});
       },
       concat({U(18), T("E"), U(2), T("a"), T("bc")})},
      {"union U switch (short) {case -1: long n; case 2: string s;}",
       [](Environment* ev) {
         // The label -1 takes two bytes in memory but is expected as 0xFFFFFFFF, which pins down
         // the sign extension.
         return tcNewUnion(ev, "U", TC_short, {{-1, "n", TC_long}, {2, "s", TC_string}});
       },
       concat({U(17), T("U"), U(3), U(2), U(0xFFFFFFFF), T("n"), U(4), U(2), T("s"), U(19)})},
      {"union switch (unsigned short) with label 65535",
       [](Environment* ev) {
         // The counterpart of -1 under a short: the same two bytes FF FF must come out as 0xFFFF
         // without extension.
         return tcNewUnion(ev, "V", TC_ushort, {{65535, "m", TC_octet}});
       },
       concat({U(17), T("V"), U(5), U(1), U(0xFFFF), T("m"), U(11)})},
      {"struct with an empty name",
       [](Environment* ev) {
         // An empty name still takes five bytes, a zero length and the terminator.
         return tcNewStruct(ev, "", {{"a", TC_any}});
       },
       concat({U(16), T(""), U(1), T("a"), U(12)})},
  };
}

TEST(TypeCodeBufferTest, BufferFormIsExactlyTheDocumentedBytes) {
  for (const FixtureCase& c : fixtures()) {
    SCOPED_TRACE(c.label);
    KIVLocalEnvironment ev;
    KIVTypeCodeHolder tc(c.build(ev));  // constants ignore the holder's release
    ASSERT_NE(tc.get(), nullptr);
    // Checks the size computed by the builder on its own, before the bytes written with it are
    // compared.
    EXPECT_EQ(getTypeCodeBufSize(tc, ev), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(bufferOf(tc), c.expected);
  }
}

TEST(TypeCodeBufferTest, ReaderRebuildsAnEqualTypeCode) {
  std::vector<FixtureCase> cases = fixtures();
  cases.push_back(
      {"nested: struct of union of sequence of struct, enum discriminator",
       [](Environment* ev) {
         // The holders drop their references when the lambda returns; the outer struct stays whole
         // because each builder takes a reference of its own.
         KIVTypeCodeHolder inner(tcNewStruct(ev, "I", {{"d", TC_double}}));
         KIVTypeCodeHolder seq(tcNewSequence(ev, inner, 0));
         KIVTypeCodeHolder e(tcNewEnum(ev, "E", {"a", "b", "c"}));
         // Labels of an enum discriminator are positions, so 0 and 2 select a and c; b is left
         // without a member.
         KIVTypeCodeHolder u(tcNewUnion(ev, "U", e, {{0, "s", seq}, {2, "t", TC_TypeCode}}));
         KIVTypeCodeHolder arr(tcNewArray(ev, u, 2));
         return tcNewStruct(ev, "O", {{"arr", arr}, {"o", TC_Object}});
       },
       {}});
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.label);
    KIVLocalEnvironment ev;
    TypeCode built = c.build(ev);
    TypeCode read = readBack(bufferOf(built));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(tcEqual(read, ev, built));
    // tcEqual compares kinds and parameters but not the layout, so size and alignment are checked
    // separately.
    EXPECT_EQ(tcValueSize(read, ev), tcValueSize(built, ev));
    EXPECT_EQ(tcAlignment(read, ev), tcAlignment(built, ev));
    tcRelease(read);
    tcRelease(built);
  }
}

TEST(TypeCodeBufferTest, WriterRefusesABufferTooSmallAndWritesNothing) {
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder tc(tcNewSequence(ev, TC_short, 5));
  // The sequence needs 4 + 4 + 4 = 12 bytes and is offered 11. The fill pattern would reveal even
  // a partial write.
  Bytes out(12, 0xEE);
  EXPECT_EQ(putTypeCodeInBuf(tc, ev, out.data(), 11), 0);
  EXPECT_STREQ(kivEnvExceptionName(ev), KIV_EX_BAD_PARAM);
  EXPECT_EQ(out, Bytes(12, 0xEE));
}

// A valid nested fixture and its buffer, for damaging.
Bytes nestedBuffer() {
  // The result is 84 bytes: 54 for the union form, which includes 12 for the sequence, and 30 for
  // the rest of the struct.
  KIVLocalEnvironment ev;
  KIVTypeCodeHolder seq(tcNewSequence(ev, TC_string, 3));
  KIVTypeCodeHolder u(tcNewUnion(ev, "U", TC_char, {{'a', "x", seq}, {'b', "y", TC_float}}));
  KIVTypeCodeHolder s(tcNewStruct(ev, "S", {{"u", u}, {"n", TC_ulong}}));
  return bufferOf(s);
}

TEST(TypeCodeBufferTest, EveryTruncationAndTrailingByteIsRefused) {
  Bytes whole = nestedBuffer();
  // Shows first that the undamaged buffer is accepted; otherwise the refusals below would prove
  // nothing.
  TypeCode valid = readBack(whole);
  ASSERT_NE(valid, nullptr);
  tcRelease(valid);
  int64_t live = kivTypeCodeLiveCount();
  // Starts at length 0, so the empty buffer is covered as well.
  for (size_t length = 0; length < whole.size(); ++length) {
    Bytes cut(whole.begin(), whole.begin() + length);
    EXPECT_EQ(readBack(cut), nullptr) << "length " << length;
  }
  Bytes longer = whole;
  // The type code itself is complete here and is built before the extra byte is noticed, so this
  // also covers releasing it.
  longer.push_back(0);
  EXPECT_EQ(readBack(longer), nullptr);
  EXPECT_EQ(kivTypeCodeLiveCount(), live);
}

struct DamagedCase {
  const char* label;
  Bytes bytes;
};

TEST(TypeCodeBufferTest, InconsistentBuffersAreRefused) {
  // Sequence nesting n deep around a long: depth n + 1.
  auto nestedSequences = [](int n) {
    Bytes out;
    // The kinds come first, then the innermost element, then the bounds from the inside out: n = 2
    // gives 20, 20, 4, 0, 0.
    for (int i = 0; i < n; ++i) u32(&out, 20);
    u32(&out, 4);
    for (int i = 0; i < n; ++i) u32(&out, 0);
    return out;
  };
  Bytes noTerminator = concat({U(16), U(1), [](Bytes* out) { out->push_back('S'); }});
  Bytes textPastEnd = concat({U(16), U(100), T("S")});
  Bytes embeddedZero = concat({U(16), U(3),
                               [](Bytes* out) {
                                 // The length of 3 and the final zero are consistent, so only the
                                 // zero after 'a' can cause the refusal.
                                 const unsigned char raw[] = {'a', 0, 'b', 0};
                                 out->insert(out->end(), raw, raw + 4);
                               },
                               U(1), T("m"), U(4)});
  // Some cases break the layout and are stopped by the reader itself. Others are well-formed bytes
  // for types that the builders refuse, such as repeated names or labels. The large array needs 8
  // * 0x10000000 = 2147483648 bytes, one more than INT32_MAX.
  const DamagedCase cases[] = {
      {"kind 0", concat({U(0)})},
      {"kind 22", concat({U(22)})},
      {"kind with high bits", concat({U(0x80000004)})},
      {"text without its terminator", noTerminator},
      {"text longer than the buffer", textPastEnd},
      {"text with a zero inside", embeddedZero},
      {"struct count past the buffer", concat({U(16), T("S"), U(0xFFFFFFFF), T("a"), U(4)})},
      {"struct count one more than present", concat({U(16), T("S"), U(2), T("a"), U(4)})},
      {"struct without members", concat({U(16), T("S"), U(0)})},
      {"struct member of kind void", concat({U(16), T("S"), U(1), T("a"), U(2)})},
      {"struct members of the same name",
       concat({U(16), T("S"), U(2), T("a"), U(4), T("a"), U(3)})},
      {"union with a string discriminator",
       concat({U(17), T("U"), U(19), U(1), U(0), T("a"), U(4)})},
      {"union label past the short range",
       concat({U(17), T("U"), U(3), U(1), U(0x8000), T("a"), U(4)})},
      {"union label of a char above 255",
       concat({U(17), T("U"), U(10), U(1), U(0x100), T("a"), U(4)})},
      {"union labels repeated",
       concat({U(17), T("U"), U(4), U(2), U(7), T("a"), U(4), U(7), T("b"), U(3)})},
      {"union count past the buffer",
       concat({U(17), T("U"), U(4), U(0x10000000), U(7), T("a"), U(4)})},
      {"enum without enumerators", concat({U(18), T("E"), U(0)})},
      {"enum count past the buffer", concat({U(18), T("E"), U(1000), T("a")})},
      {"sequence bound above INT32_MAX", concat({U(20), U(4), U(0x80000000)})},
      {"array of length 0", concat({U(21), U(4), U(0)})},
      {"array of 2 GiB", concat({U(21), U(8), U(0x10000000)})},
      {"sequence of void", concat({U(20), U(2), U(0)})},
      {"two type codes in one buffer", concat({U(4), U(4)})},
      {"nesting one deeper than the maximum", nestedSequences(kTypeCodeMaxDepth)},
      {"nesting far deeper than the maximum", nestedSequences(10000)},
  };
  int64_t live = kivTypeCodeLiveCount();
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(readBack(c.bytes), nullptr);
    // Checked inside the loop so that the trace names the case that leaked.
    EXPECT_EQ(kivTypeCodeLiveCount(), live);
  }
  // One sequence fewer reaches exactly the maximum depth and must be accepted, which fixes the
  // limit from both sides.
  TypeCode deepest = readBack(nestedSequences(kTypeCodeMaxDepth - 1));
  EXPECT_NE(deepest, nullptr);
  tcRelease(deepest);
}

TEST(TypeCodeBufferTest, NullEmptyOrNegativeInputIsRefused) {
  Bytes valid = concat({U(4)});
  KIVLocalEnvironment ev;
  // Starts as a real type code so that the check after the first call proves it was cleared.
  TypeCode out = TC_long;
  EXPECT_EQ(getTypeCodeFromBuf(ev, nullptr, 4, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getTypeCodeFromBuf(ev, valid.data(), 0, &out), 0);
  EXPECT_EQ(getTypeCodeFromBuf(ev, valid.data(), -4, &out), 0);
  EXPECT_EQ(getTypeCodeFromBuf(ev, valid.data(), 4, nullptr), 0);
  // Has to come before the size query below, which raises an exception on the same environment.
  EXPECT_FALSE(kivEnvHasException(ev));
  EXPECT_EQ(getTypeCodeBufSize(nullptr, ev), 0);
  EXPECT_STREQ(kivEnvExceptionName(ev), KIV_EX_BAD_PARAM);
}

TEST(TypeCodeBufferTest, AnySingleByteDamageIsReadSafely) {
  Bytes whole = nestedBuffer();
  int64_t live = kivTypeCodeLiveCount();
  // The values include zero, small numbers and both sides of the sign bit, so they hit lengths,
  // counts, kinds and terminators in different ways. With 84 positions this makes 84 * 7 = 588
  // reads.
  const unsigned char values[] = {0x00, 0x01, 0x02, 0x10, 0x7F, 0x80, 0xFF};
  for (size_t at = 0; at < whole.size(); ++at) {
    for (unsigned char value : values) {
      Bytes damaged = whole;
      damaged[at] = value;
      // A refused read gives null, which tcRelease ignores, so both outcomes take the same path.
      tcRelease(readBack(damaged));  // accepted or refused, never a crash or a leak
    }
  }
  EXPECT_EQ(kivTypeCodeLiveCount(), live);
}

}  // namespace
