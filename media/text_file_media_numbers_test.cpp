/*
 * Checks the exact bytes the text medium writes for numbers, characters, strings and type codes,
 * and what its readers make of well-formed, odd, cut-off and damaged input. Write tests compare
 * the flushed bytes with a literal; read tests open the medium on a literal and look at the value,
 * the exception in ev_ and sometimes the offset. Round trips write, seek back to 0 and read in the
 * same order, because the stored tokens carry no type. Cases within a test share ev_ and medium_,
 * so a loop that expects an exception clears it and closes the medium before the next case.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kiv/memory.h"
#include "kiv/typecode.h"
#include "kivp/errors.h"
#include "text_medium.h"

namespace {

using Medium = KIVPAsciiMediaInterface;
using namespace std::string_literals;

class TextNumbersTest : public TextMediumTest {};

// One call sequence and the whole file content it must leave. The bytes are a std::string, not a C
// string, because some expected contents hold zero bytes.
struct WriteCase {
  const char* what;
  std::function<void(Medium*, Environment*)> write;
  std::string bytes;
};

TEST_F(TextNumbersTest, WritersProduceExactlyTheseBytes) {
  // The doubles have 17 digits after the point, which is why 1e300 ends in 5 and 0.1f, widened to
  // double before it is formatted, shows the digits of the nearest float instead of 0.1.
  const WriteCase cases[] = {
      {"octet 255", [](Medium* m, Environment* ev) { m->kivpWriteOctet(ev, 255); }, "255 "},
      {"octet 0", [](Medium* m, Environment* ev) { m->kivpWriteOctet(ev, 0); }, "0 "},
      {"short -2", [](Medium* m, Environment* ev) { m->kivpWriteShort(ev, -2); }, "-2 "},
      {"short min", [](Medium* m, Environment* ev) { m->kivpWriteShort(ev, INT16_MIN); },
       "-32768 "},
      {"ushort max", [](Medium* m, Environment* ev) { m->kivpWriteUnsignedShort(ev, UINT16_MAX); },
       "65535 "},
      {"long min", [](Medium* m, Environment* ev) { m->kivpWriteLong(ev, INT32_MIN); },
       "-2147483648 "},
      {"long max", [](Medium* m, Environment* ev) { m->kivpWriteLong(ev, INT32_MAX); },
       "2147483647 "},
      {"ulong max", [](Medium* m, Environment* ev) { m->kivpWriteUnsignedLong(ev, UINT32_MAX); },
       "4294967295 "},
      {"double 1.5", [](Medium* m, Environment* ev) { m->kivpWriteDouble(ev, 1.5); },
       "1.50000000000000000e+00 "},
      {"double -0", [](Medium* m, Environment* ev) { m->kivpWriteDouble(ev, -0.0); },
       "-0.00000000000000000e+00 "},
      {"double 1e300", [](Medium* m, Environment* ev) { m->kivpWriteDouble(ev, 1e300); },
       "1.00000000000000005e+300 "},
      {"double denormal",
       [](Medium* m, Environment* ev) {
         m->kivpWriteDouble(ev, std::numeric_limits<double>::denorm_min());
       },
       "4.94065645841246544e-324 "},
      {"float 0.1 widened", [](Medium* m, Environment* ev) { m->kivpWriteFloat(ev, 0.1f); },
       "1.00000001490116119e-01 "},
      {"string then long",
       [](Medium* m, Environment* ev) {
         // A string gets no blank after its characters, so the number that follows starts right
         // behind them: "3 abc" and "5 " give "3 abc5 ".
         m->kivpWriteString(ev, "abc");
         m->kivpWriteLong(ev, 5);
       },
       "3 abc5 "},
      {"empty string", [](Medium* m, Environment* ev) { m->kivpWriteString(ev, ""); }, "0 "},
      {"null string", [](Medium* m, Environment* ev) { m->kivpWriteString(ev, nullptr); }, "0 "},
      {"string with blank and newline",
       [](Medium* m, Environment* ev) { m->kivpWriteString(ev, "a b\n"); }, "4 a b\n"},
      {"characters",
       [](Medium* m, Environment* ev) {
         // Characters go out as single raw bytes with neither length nor blank. The s suffix on
         // the expected literal keeps the zero byte, at which a C string would end.
         m->kivpWriteCharacter(ev, 'x');
         m->kivpWriteCharacter(ev, '\0');
         m->kivpWriteCharacter(ev, '\xff');
       },
       "x\0\xff"s},
      {"line as it is", [](Medium* m, Environment* ev) { m->kivpWriteLine(ev, "one\n\r"); },
       "one\n\r"},
      {"type code long", [](Medium* m, Environment* ev) { m->kivpWriteTypeCode(ev, TC_long); },
       "4 \x04\0\0\0"s},
  };
  int index = 0;
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file name for each case, so that the bytes compared below come from this case alone.
    path_ = dir_.File("case" + std::to_string(index++));
    Open();
    c.write(medium_.get(), ev_);
    ASSERT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(Flushed(), c.bytes);
    medium_->kivpClose(ev_);
  }
}

enum class IntegerReader { kOctet, kShort, kUnsignedShort, kLong, kUnsignedLong };

// Reads with the reader into a value that starts at sentinel; returns the value.
int64_t ReadInteger(Medium* medium, Environment* ev, IntegerReader reader, int64_t sentinel) {
  // The sentinel is cast to the reader's own type and must fit it to come back unchanged; 77 fits
  // all five. Since a reader assigns its out value only after a good token, getting the sentinel
  // back means that nothing was stored. The result is widened to 64 bits, which keeps a signed -1
  // apart from an unsigned 4294967295.
  switch (reader) {
    case IntegerReader::kOctet: {
      auto value = static_cast<uint8_t>(sentinel);
      medium->kivpReadOctet(ev, &value);
      return value;
    }
    case IntegerReader::kShort: {
      auto value = static_cast<int16_t>(sentinel);
      medium->kivpReadShort(ev, &value);
      return value;
    }
    case IntegerReader::kUnsignedShort: {
      auto value = static_cast<uint16_t>(sentinel);
      medium->kivpReadUnsignedShort(ev, &value);
      return value;
    }
    case IntegerReader::kLong: {
      auto value = static_cast<int32_t>(sentinel);
      medium->kivpReadLong(ev, &value);
      return value;
    }
    case IntegerReader::kUnsignedLong: {
      auto value = static_cast<uint32_t>(sentinel);
      medium->kivpReadUnsignedLong(ev, &value);
      return value;
    }
  }
  // Reached only for a value that is none of the enumerators, as each case above returns.
  return sentinel;
}

struct IntegerReadCase {
  std::string bytes;
  IntegerReader reader;
  // Wide enough for both the negative results and the largest unsigned 32-bit one.
  int64_t expected;
  int32_t offsetAfter;  // the token, its blank included, is consumed
};

TEST_F(TextNumbersTest, IntegerTokensConvertWithWrappingArithmetic) {
  // The digits are accumulated modulo 2^32 and then cut to the reader's width. 99999999999 less 23
  // times 4294967296 leaves 1215752191; -5 becomes 2^32 - 5, whose low 16 bits are 65531. In
  // "12\n34 " the token runs on to the blank, so six bytes are consumed, while the conversion
  // stops at the newline and the 34 is dropped.
  const IntegerReadCase cases[] = {
      {"300 ", IntegerReader::kOctet, 44, 4},
      {"255 ", IntegerReader::kOctet, 255, 4},
      {"-1 ", IntegerReader::kOctet, 255, 3},
      {"4294967295 ", IntegerReader::kLong, -1, 11},
      {"4294967295 ", IntegerReader::kUnsignedLong, 4294967295, 11},
      {"-2147483648 ", IntegerReader::kLong, INT32_MIN, 12},
      {"4294967296 ", IntegerReader::kLong, 0, 11},
      {"99999999999 ", IntegerReader::kUnsignedLong, 1215752191, 12},
      {"12\n34 ", IntegerReader::kLong, 12, 6},
      {"65536 ", IntegerReader::kShort, 0, 6},
      {"-2 ", IntegerReader::kShort, -2, 3},
      {"-5 ", IntegerReader::kUnsignedShort, 65531, 3},
      {"\t+7 ", IntegerReader::kLong, 7, 4},
      {"x ", IntegerReader::kLong, 0, 2},
      {" 9 ", IntegerReader::kLong, 0, 1},  // a lone blank is a token without digits
  };
  for (const IntegerReadCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    OpenOn(c.bytes);
    // No case expects 77, so a reader that left its value alone would fail here.
    EXPECT_EQ(ReadInteger(medium_.get(), ev_, c.reader, 77), c.expected);
    EXPECT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(medium_->kivpGetOffset(ev_), c.offsetAfter);
    medium_->kivpClose(ev_);
  }
}

// A number followed by anything but white space before its blank is damage: its numeric
// prefix is never taken for the value.
TEST_F(TextNumbersTest, NumberFollowedByJunkIsRefusedAsDamage) {
  // In each token at least one digit is read before the conversion meets a character that is not
  // white space: "0x10 " stops at the x after the digit 0, and "1e3 " at the e, because integers
  // have no exponent. Without any digit, as in "x " above, the result would be 0 and no exception.
  const char* integerTokens[] = {"12x ", "-3- ", "7.5 ", "1e3 ", "0x10 ", "327+ "};
  for (const char* bytes : integerTokens) {
    SCOPED_TRACE(bytes);
    OpenOn(bytes);
    EXPECT_EQ(ReadInteger(medium_.get(), ev_, IntegerReader::kLong, 77), 77);
    EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_DAMAGED_GROUP_FILE));
    // The next round uses the same environment, where a leftover exception would be taken for its
    // own.
    kivEnvClearException(ev_);
    medium_->kivpClose(ev_);
  }
  // strtod takes the longest valid prefix and the check looks at what follows it. "2e " is read as
  // 2, because an exponent without digits does not count, and stops at the e; "1.0.0 " stops at
  // the second point.
  const char* doubleTokens[] = {"1.5x ", "2e ", "1.0.0 ", "3- "};
  for (const char* bytes : doubleTokens) {
    SCOPED_TRACE(bytes);
    OpenOn(bytes);
    double value = 2.5;
    medium_->kivpReadDouble(ev_, &value);
    EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_DAMAGED_GROUP_FILE));
    // The conversion stores its prefix before it reports the junk, but into a local of the reader,
    // so the caller's value must still be the one set above.
    EXPECT_EQ(value, 2.5);
    kivEnvClearException(ev_);
    medium_->kivpClose(ev_);
  }
}

// What other writers may put around a number stays accepted.
TEST_F(TextNumbersTest, LenientDoubleTokensStillRead) {
  // strtod skips the leading white space itself. For "3.5\nrest " it stops at the newline, which
  // is accepted, although the token runs to the blank and "rest" is consumed with it. For "x " it
  // converts nothing, which gives 0 without an exception.
  const std::pair<const char*, double> cases[] = {
      {"\n\t-1.5 ", -1.5}, {"+2.25 ", 2.25}, {"3.5\nrest ", 3.5}, {"4\t ", 4}, {"x ", 0}};
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    OpenOn(bytes);
    double value = 77;
    medium_->kivpReadDouble(ev_, &value);
    EXPECT_TRUE(NothingRaised(ev_));
    EXPECT_EQ(value, expected);
    medium_->kivpClose(ev_);
  }
}

TEST_F(TextNumbersTest, EveryIntegerWrittenReadsBackUnchanged) {
  Open();
  const int64_t longs[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  // 2147483648 is the first value beyond the signed range, so it would show a writer or reader
  // that went through a signed 32-bit number.
  const int64_t unsignedLongs[] = {0, 1, 2147483648u, UINT32_MAX};
  for (int64_t v : longs) medium_->kivpWriteLong(ev_, static_cast<int32_t>(v));
  for (int64_t v : unsignedLongs) medium_->kivpWriteUnsignedLong(ev_, static_cast<uint32_t>(v));
  medium_->kivpWriteShort(ev_, INT16_MIN);
  medium_->kivpWriteUnsignedShort(ev_, UINT16_MAX);
  medium_->kivpWriteOctet(ev_, 255);
  medium_->kivpSeekPosition(ev_, 0);
  // These reads must keep the order of the writes above: a token read with another reader would be
  // converted to that reader's type without complaint.
  for (int64_t v : longs) EXPECT_EQ(ReadInteger(medium_.get(), ev_, IntegerReader::kLong, 0), v);
  for (int64_t v : unsignedLongs) {
    EXPECT_EQ(ReadInteger(medium_.get(), ev_, IntegerReader::kUnsignedLong, 0), v);
  }
  EXPECT_EQ(ReadInteger(medium_.get(), ev_, IntegerReader::kShort, 0), INT16_MIN);
  EXPECT_EQ(ReadInteger(medium_.get(), ev_, IntegerReader::kUnsignedShort, 0), UINT16_MAX);
  EXPECT_EQ(ReadInteger(medium_.get(), ev_, IntegerReader::kOctet, 0), 255);
  EXPECT_TRUE(NothingRaised(ev_));
}

// Returns the special values followed by 2000 finite ones made from random bit patterns, which
// spread over the whole exponent range as evenly drawn numbers would not. T and Bits must have the
// same size, because the memcpy copies sizeof(T) bytes out of a Bits.
template <typename T, typename Bits>
std::vector<T> FloatingSample(std::initializer_list<T> special) {
  std::vector<T> values(special);
  // The fixed seed gives the same sample on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  while (values.size() < special.size() + 2000) {
    auto bits = static_cast<Bits>(random());
    T value;
    std::memcpy(&value, &bits, sizeof value);
    // Patterns for infinities and NaNs are dropped and do not count towards the 2000.
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

// Compares representations, because == would accept 0.0 for -0.0 and so miss a lost sign.
template <typename T>
bool SameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One digit before the point and 17 after it make 18 significant digits; 17 are enough to identify
// any double, so reading the text back must restore the same bits.
TEST_F(TextNumbersTest, EveryFiniteDoubleReadsBackUnchanged) {
  using L = std::numeric_limits<double>;
  std::vector<double> values = FloatingSample<double, uint64_t>(
      {0.0, -0.0, 1.5, 0.1, L::denorm_min(), -L::denorm_min(), L::min(), L::max(), L::lowest(),
       L::epsilon(), -1e-310, 3.141592653589793});
  Open();
  for (double v : values) medium_->kivpWriteDouble(ev_, v);
  medium_->kivpSeekPosition(ev_, 0);
  for (double v : values) {
    double read = 42;
    medium_->kivpReadDouble(ev_, &read);
    // Stops at the first mismatch, as one lost token would shift the values read after it.
    ASSERT_TRUE(SameBits(read, v)) << v << " read as " << read;
  }
  EXPECT_TRUE(NothingRaised(ev_));
}

// Widening a float to double is exact and the double's text restores that double, so narrowing it
// again must give the float it came from.
TEST_F(TextNumbersTest, EveryFiniteFloatReadsBackUnchanged) {
  using L = std::numeric_limits<float>;
  std::vector<float> values = FloatingSample<float, uint32_t>(
      {0.0f, -0.0f, 0.1f, L::denorm_min(), L::min(), L::max(), L::lowest(), L::epsilon()});
  Open();
  for (float v : values) medium_->kivpWriteFloat(ev_, v);
  medium_->kivpSeekPosition(ev_, 0);
  for (float v : values) {
    float read = 42;
    medium_->kivpReadFloat(ev_, &read);
    ASSERT_TRUE(SameBits(read, v)) << v << " read as " << read;
  }
  EXPECT_TRUE(NothingRaised(ev_));
}

TEST_F(TextNumbersTest, NumberTextIgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the text that the pointer refers to.
  std::string saved = previous != nullptr ? previous : "C";
  // A null result means that the locale is not installed, and the current one then stays in force,
  // so there is nothing to restore before skipping.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma on this machine";
  }
  Open();
  medium_->kivpWriteDouble(ev_, 1.5);
  medium_->kivpSeekPosition(ev_, 0);
  double read = 0;
  // A conversion that followed this locale would stop at the point in "1.50000000000000000e+00 ",
  // find it is not white space and refuse the token, leaving read at 0.
  medium_->kivpReadDouble(ev_, &read);
  // The locale belongs to the whole process, so it is put back before the checks and before other
  // tests run.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(read, 1.5);
  EXPECT_EQ(Flushed(), "1.50000000000000000e+00 ");
}

TEST_F(TextNumbersTest, EndOfFileRaisesZeroAndLeavesTheValueUnchanged) {
  // None of these holds a blank, and a token ends only at one: the reader meets the end of the
  // file first, even after complete digits or a newline.
  for (const char* contents : {"", "12", "12\n34"}) {
    SCOPED_TRACE(contents);
    OpenOn(contents);
    for (IntegerReader reader :
         {IntegerReader::kOctet, IntegerReader::kShort, IntegerReader::kUnsignedShort,
          IntegerReader::kLong, IntegerReader::kUnsignedLong}) {
      // The previous reader consumed the bytes up to the end, so each one has to start from the
      // beginning again.
      medium_->kivpSeekPosition(ev_, 0);
      EXPECT_EQ(ReadInteger(medium_.get(), ev_, reader, 77), 77);
      EXPECT_TRUE(Raised(ev_, 1, 0));
      kivEnvClearException(ev_);
    }
    medium_->kivpSeekPosition(ev_, 0);
    double d = 2.5;
    medium_->kivpReadDouble(ev_, &d);
    EXPECT_TRUE(Raised(ev_, 1, 0));
    EXPECT_EQ(d, 2.5);
    kivEnvClearException(ev_);
    medium_->kivpClose(ev_);
  }
}

TEST_F(TextNumbersTest, TokenLongerThanItsBufferIsRefusedAsDamage) {
  // The token buffer has 256 bytes, one of them for the terminator, so the reader gives up once it
  // holds 255 characters without a blank, well before the end of these 300 digits.
  OpenOn(std::string(300, '1') + " ");
  int32_t value = 77;
  medium_->kivpReadLong(ev_, &value);
  EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_DAMAGED_GROUP_FILE));
  EXPECT_EQ(value, 77);
}

TEST_F(TextNumbersTest, TokenOf255CharactersWithItsBlankIsRead) {
  // The longest token accepted: 253 zeros, the 7 and the blank make 255 characters, and the
  // terminator fills the buffer. One more digit would be refused.
  OpenOn(std::string(253, '0') + "7 ");
  int32_t value = 0;
  medium_->kivpReadLong(ev_, &value);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(value, 7);
}

TEST_F(TextNumbersTest, StringCutToItsBufferLeavesTheRestUnread) {
  OpenOn("5 hello");
  // Filled with x so that the terminator seen below must come from the reader. With a size of 3
  // the length is cut from 5 to 2, and the next read starts at byte 4, the first l.
  char buffer[3] = {'x', 'x', 'x'};
  medium_->kivpReadStringToBuffer(ev_, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "he");
  char next = 0;
  medium_->kivpReadCharacter(ev_, &next);
  EXPECT_EQ(next, 'l');
  EXPECT_TRUE(NothingRaised(ev_));
}

TEST_F(TextNumbersTest, StringsReadBackAsWritten) {
  // Four items without separators between them: "5 hello", the empty string "0 ", "3 abc" and the
  // number "5 ". Each read has to stop exactly at its end for the next one to find its length.
  OpenOn("5 hello0 3 abc5 ");
  char* first = nullptr;
  medium_->kivpReadString(ev_, &first);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_STREQ(first, "hello");
  // The string was allocated for the caller, who has to free it.
  kivMemFree(first);
  char empty[8] = "xxxxxxx";
  medium_->kivpReadStringToBuffer(ev_, empty, sizeof empty);
  EXPECT_STREQ(empty, "");
  char abc[8];
  medium_->kivpReadStringToBuffer(ev_, abc, sizeof abc);
  EXPECT_STREQ(abc, "abc");
  int32_t five = 0;
  medium_->kivpReadLong(ev_, &five);
  EXPECT_EQ(five, 5);
  EXPECT_TRUE(NothingRaised(ev_));
}

// No writer puts a zero byte in a string, and the C string a reader hands out would end
// there: such a string is damage, refused by every string reader, never read cut short.
TEST_F(TextNumbersTest, AStringHoldingAZeroByteIsRefusedAsDamage) {
  enum class Reader { kString, kStringToBuffer, kStringInto };
  for (Reader reader : {Reader::kString, Reader::kStringToBuffer, Reader::kStringInto}) {
    SCOPED_TRACE(static_cast<int>(reader));
    // The s suffix keeps the zero byte in the input. After the read the offset is 5; less the
    // length 3, plus the zero's index 1 in the string, that gives the byte 3 named in the message.
    OpenOn("3 a\0b"s);
    char* read = nullptr;
    char buffer[8] = {};
    std::string into;
    switch (reader) {
      case Reader::kString:
        medium_->kivpReadString(ev_, &read);
        EXPECT_EQ(read, nullptr);
        break;
      case Reader::kStringToBuffer:
        // This reader and the next fill the caller's own storage before they look for a zero byte,
        // so the exception is what tells the caller not to use the content.
        medium_->kivpReadStringToBuffer(ev_, buffer, sizeof buffer);
        break;
      case Reader::kStringInto:
        medium_->kivpReadStringInto(ev_, &into);
        break;
    }
    EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_DAMAGED_GROUP_FILE));
    EXPECT_NE(std::string(kivpPendingMessage(ev_)).find("zero byte at byte 3"), std::string::npos)
        << kivpPendingMessage(ev_);
    kivEnvClearException(ev_);
    medium_->kivpClose(ev_);
  }
}

enum class LengthReader { kString, kStringToBuffer, kTypeCode };

struct DamagedLengthCase {
  std::string bytes;
  const char* why;
};

TEST_F(TextNumbersTest, DamagedLengthsAreRefusedBeforeAnythingIsAllocated) {
  // Each length must be refused from the number alone. "6 hello" has five bytes left after its
  // blank, and 99999999999 wraps to 1215752191, which is positive but far more than the file
  // holds.
  const DamagedLengthCase cases[] = {
      {"-1 x", "negative"},
      {"6 hello", "one byte past the end"},
      {"2147483647 abc", "the largest length"},
      {"99999999999 abc", "a length that wraps to a large one"},
  };
  for (const DamagedLengthCase& c : cases) {
    for (LengthReader reader :
         {LengthReader::kString, LengthReader::kStringToBuffer, LengthReader::kTypeCode}) {
      SCOPED_TRACE(std::string(c.why) + ", reader " + std::to_string(static_cast<int>(reader)));
      OpenOn(c.bytes);
      // The variable's own address serves as a non-null pointer that no read could have produced;
      // it is only compared, never freed.
      char* marker = reinterpret_cast<char*>(&marker);
      char* string = marker;
      char buffer[4] = {'x', 'x', 'x', 'x'};
      TypeCode typeCode = TC_long;
      switch (reader) {
        case LengthReader::kString:
          medium_->kivpReadString(ev_, &string);
          EXPECT_EQ(string, marker);
          break;
        case LengthReader::kStringToBuffer:
          medium_->kivpReadStringToBuffer(ev_, buffer, sizeof buffer);
          // The buffer has no terminator here, so exactly four characters are taken. They are
          // unchanged because the length is checked before the buffer is cleared.
          EXPECT_EQ(std::string(buffer, 4), "xxxx");
          break;
        case LengthReader::kTypeCode:
          medium_->kivpReadTypeCode(ev_, &typeCode);
          // Unlike the string readers, this one sets its out value to null before it reads the
          // length, so the TC_long set above must be gone.
          EXPECT_EQ(typeCode, nullptr);
          break;
      }
      EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_DAMAGED_GROUP_FILE));
      kivEnvClearException(ev_);
      medium_->kivpClose(ev_);
    }
  }
}

TEST_F(TextNumbersTest, TypeCodesAreRebuiltEqual) {
  KIVTypeCodeHolder point(tcNewStruct(ev_, "P", {{"x", TC_long}, {"c", TC_char}}));
  KIVTypeCodeHolder shorts(tcNewSequence(ev_, TC_short, 5));
  ASSERT_TRUE(NothingRaised(ev_));
  const TypeCode written[] = {TC_long, TC_string, point, shorts};
  Open();
  for (TypeCode tc : written) medium_->kivpWriteTypeCode(ev_, tc);
  ASSERT_TRUE(NothingRaised(ev_));
  // The decimal size counts the raw bytes after its blank, and nothing separates one type code
  // from the next. The s suffixes are needed because those bytes hold zeros.
  EXPECT_EQ(
      Flushed(),
      "4 \x04\0\0\0"s + "4 \x13\0\0\0"s +
          "34 \x10\0\0\0\x01\0\0\0P\0\x02\0\0\0\x01\0\0\0x\0\x04\0\0\0\x01\0\0\0c\0\x0a\0\0\0"s +
          "12 \x14\0\0\0\x03\0\0\0\x05\0\0\0"s);
  medium_->kivpSeekPosition(ev_, 0);
  for (TypeCode tc : written) {
    TypeCode read = nullptr;
    medium_->kivpReadTypeCode(ev_, &read);
    // Must pass before the comparison: after a failed read the type code is null.
    ASSERT_TRUE(NothingRaised(ev_));
    KIVTypeCodeHolder holder(read);
    EXPECT_TRUE(tcEqual(read, ev_, tc));
  }
}

TEST_F(TextNumbersTest, TypeCodeWhoseBytesDoNotRebuildRaises33) {
  // These lengths all agree with the file, so the refusal comes from rebuilding: unusable bytes,
  // no bytes at all, and the four bytes of TC_long with one too many behind them.
  for (std::string bytes : {"4 \xff\0\0\0"s, "0 "s, "5 \x04\0\0\0\0"s}) {
    SCOPED_TRACE(bytes);
    OpenOn(bytes);
    TypeCode read = TC_long;
    medium_->kivpReadTypeCode(ev_, &read);
    EXPECT_TRUE(Raised(ev_, 2, KIVP_ERR_BAD_STORED_TYPE_CODE));
    EXPECT_EQ(read, nullptr);
    kivEnvClearException(ev_);
    medium_->kivpClose(ev_);
  }
}

}  // namespace
