/*
 * Pins the byte format and the reading rules of the binary medium against real files. A test puts
 * chosen bytes into the fixture's file and opens the medium on it through OpenOn; then it either
 * writes values and compares the flushed bytes, or reads and compares the variables and the
 * exception left in the environment. Medium, environment and path are shared by all steps of a
 * test, so one that opens again closes the medium first, and one that expects an exception clears
 * it before the next step. Expected bytes stand as literals, so a writer and reader that agree on
 * a wrong format still fail.
 */
#include "kivp/binary_file_media.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "kiv/memory.h"
#include "kiv/typecode.h"
#include "kivp/errors.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_medium.h"

namespace {

using Medium = KIVPBinaryFileMedia;
using namespace std::string_literals;

// A binary medium on the file "g" of a fresh directory.
class BinaryMediumTest : public testing::Test {
 protected:
  BinaryMediumTest() : medium_(kivCreateInstanceOf<Medium>(KIVPBinaryFileMediaNewClass(2, 1))) {}
  // The body runs before the members are destroyed, so the medium goes while the directory and
  // both environment variables are still there.
  ~BinaryMediumTest() override { kivDestroyObject(medium_); }

  // Writes contents into the file, then opens the medium on it.
  void OpenOn(const std::string& contents) {
    // ASSERT macros return from this helper only; the calling test carries on after a failed one.
    ASSERT_TRUE(WriteFileBytes(path_, contents));
    medium_->kivpInitReadWrite(ev_, path_.c_str());
    medium_->kivpOpen(ev_);
    ASSERT_TRUE(NothingRaised(ev_));
  }
  // What the file holds once the medium has handed everything over.
  std::string Flushed() {
    medium_->kivpSync(ev_);
    // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(NothingRaised(ev_));
    return ReadFileBytes(path_);
  }

  // The order of declaration matters: path_ is built from dir_, and both variables are set before
  // the constructor creates the medium.
  TemporaryDirectory dir_;
  ScopedEnvironmentVariable sync_{"KIVP_SYNC", "0"};
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  std::string path_ = dir_.File("g");
  KIVLocalEnvironment ev_;
  Medium* medium_;
};

// One value: how it is written, its bytes, and whether reading them gives it back.
struct Encoding {
  // Becomes part of the test's name, so it must be unique in the table and hold letters, digits
  // and underscores only.
  const char* name;
  std::function<void(Medium*, Environment*)> write;
  // A literal with zero bytes needs the s suffix; without it the conversion from a C string would
  // stop at the first zero.
  std::string bytes;
  std::function<bool(Medium*, Environment*)> readsBack;
};

// googletest finds this by argument-dependent lookup and prints the name for a parameter, where it
// would otherwise dump the raw bytes of the struct.
void PrintTo(const Encoding& encoding, std::ostream* os) { *os << encoding.name; }

// Builds a check that reads one value and compares its bytes with the expected ones. With == a
// reader that left the zeroed variable alone would pass for -0.0, since -0.0 == 0.0; memcmp sees
// the differing sign bit.
template <typename T>
std::function<bool(Medium*, Environment*)> ReadsBack(void (Medium::*read)(Environment*, T*),
                                                     T expected) {
  return [read, expected](Medium* m, Environment* ev) {
    T value{};
    (m->*read)(ev, &value);
    return std::memcmp(&value, &expected, sizeof(T)) == 0;
  };
}

// The pointer starts as null, so a reader that delivers nothing fails even where the empty string
// is expected. The string that was read belongs to the caller, who frees it with kivMemFree.
std::function<bool(Medium*, Environment*)> ReadsBackString(const std::string& expected) {
  return [expected](Medium* m, Environment* ev) {
    char* value = nullptr;
    m->kivpReadString(ev, &value);
    bool same = value != nullptr && value == expected;
    kivMemFree(value);
    return same;
  };
}

// Numbers stand low byte first: 1000 is 0x3e8 and gives e8 03 00 00, and the double 1.5 is
// 0x3ff8000000000000 and ends in f8 3f. A float takes its own 4 bytes, 0.1f being 0x3dcccccd. A
// string is a 4-byte length and its characters without a closing zero, so "abc" takes 7 bytes, and
// a null string cannot be told from an empty one afterwards.
const Encoding kEncodings[] = {
    {"Octet255", [](Medium* m, Environment* ev) { m->kivpWriteOctet(ev, 255); }, "\xff",
     ReadsBack<uint8_t>(&Medium::kivpReadOctet, 255)},
    {"ShortMinusOne", [](Medium* m, Environment* ev) { m->kivpWriteShort(ev, -1); }, "\xff\xff",
     ReadsBack<int16_t>(&Medium::kivpReadShort, -1)},
    {"ShortLowByteFirst", [](Medium* m, Environment* ev) { m->kivpWriteShort(ev, 0x1234); },
     "\x34\x12", ReadsBack<int16_t>(&Medium::kivpReadShort, 0x1234)},
    {"UnsignedShortMax",
     [](Medium* m, Environment* ev) { m->kivpWriteUnsignedShort(ev, UINT16_MAX); }, "\xff\xff",
     ReadsBack<uint16_t>(&Medium::kivpReadUnsignedShort, UINT16_MAX)},
    {"Long1000", [](Medium* m, Environment* ev) { m->kivpWriteLong(ev, 1000); }, "\xe8\x03\0\0"s,
     ReadsBack<int32_t>(&Medium::kivpReadLong, 1000)},
    {"LongMin", [](Medium* m, Environment* ev) { m->kivpWriteLong(ev, INT32_MIN); }, "\0\0\0\x80"s,
     ReadsBack<int32_t>(&Medium::kivpReadLong, INT32_MIN)},
    {"UnsignedLongMax",
     [](Medium* m, Environment* ev) { m->kivpWriteUnsignedLong(ev, UINT32_MAX); },
     "\xff\xff\xff\xff", ReadsBack<uint32_t>(&Medium::kivpReadUnsignedLong, UINT32_MAX)},
    {"Double1Point5", [](Medium* m, Environment* ev) { m->kivpWriteDouble(ev, 1.5); },
     "\0\0\0\0\0\0\xf8\x3f"s, ReadsBack<double>(&Medium::kivpReadDouble, 1.5)},
    {"DoubleNegativeZero", [](Medium* m, Environment* ev) { m->kivpWriteDouble(ev, -0.0); },
     "\0\0\0\0\0\0\0\x80"s, ReadsBack<double>(&Medium::kivpReadDouble, -0.0)},
    {"Float1Point5", [](Medium* m, Environment* ev) { m->kivpWriteFloat(ev, 1.5f); },
     "\0\0\xc0\x3f"s, ReadsBack<float>(&Medium::kivpReadFloat, 1.5f)},
    {"FloatNotWidened", [](Medium* m, Environment* ev) { m->kivpWriteFloat(ev, 0.1f); },
     "\xcd\xcc\xcc\x3d", ReadsBack<float>(&Medium::kivpReadFloat, 0.1f)},
    {"EmptyString", [](Medium* m, Environment* ev) { m->kivpWriteString(ev, ""); }, "\0\0\0\0"s,
     ReadsBackString("")},
    {"NullStringAsEmpty", [](Medium* m, Environment* ev) { m->kivpWriteString(ev, nullptr); },
     "\0\0\0\0"s, ReadsBackString("")},
    {"StringAbc", [](Medium* m, Environment* ev) { m->kivpWriteString(ev, "abc"); },
     "\x03\0\0\0abc"s, ReadsBackString("abc")},
    {"NullReference",
     [](Medium* m, Environment* ev) { m->kivpWriteKivobject(ev, nullptr, nullptr); }, "\x30",
     [](Medium* m, Environment* ev) {
       // Starts as a non-null pointer, so that the check passes only if the reader itself stores
       // null.
       KIVObject* read = reinterpret_cast<KIVObject*>(m);
       m->kivpReadKivobject(ev, &read);
       return read == nullptr;
     }},
};

class BinaryEncodingTest : public BinaryMediumTest, public testing::WithParamInterface<Encoding> {};

// The offset at the end must equal the number of bytes written, 7 for "abc", which shows that the
// reader consumes exactly what the writer produced. A reader that stopped early could still return
// the right value.
TEST_P(BinaryEncodingTest, IsExactlyTheseBytesAndReadsBack) {
  OpenOn("");
  GetParam().write(medium_, ev_);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Flushed(), GetParam().bytes);
  medium_->kivpSeekPosition(ev_, 0);
  EXPECT_TRUE(GetParam().readsBack(medium_, ev_));
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(medium_->kivpGetOffset(ev_), static_cast<int32_t>(GetParam().bytes.size()));
}

// Makes one test of each table entry and names it after the entry, so that a failure tells which
// value broke.
INSTANTIATE_TEST_SUITE_P(Values, BinaryEncodingTest, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding>& info) {
                           return info.param.name;
                         });

// The file must hold 7 bytes of string, 4 of long, 1 of octet and 1 of character, 13 in all. Any
// tag or padding between them would show in the comparison, and the reads depend on the same order
// as the writes.
TEST_F(BinaryMediumTest, ValuesFollowOneAnotherWithNothingBetween) {
  OpenOn("");
  medium_->kivpWriteString(ev_, "abc");
  medium_->kivpWriteLong(ev_, 5);
  medium_->kivpWriteOctet(ev_, 7);
  medium_->kivpWriteCharacter(ev_, 'z');
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Flushed(), "\x03\0\0\0abc\x05\0\0\0\x07z"s);
  medium_->kivpSeekPosition(ev_, 0);
  char text[8];
  int32_t number = 0;
  uint8_t octet = 0;
  char character = 0;
  medium_->kivpReadStringToBuffer(ev_, text, sizeof text);
  medium_->kivpReadLong(ev_, &number);
  medium_->kivpReadOctet(ev_, &octet);
  medium_->kivpReadCharacter(ev_, &character);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(number, 5);
  EXPECT_EQ(octet, 7);
  EXPECT_EQ(character, 'z');
}

// The values are ones that a conversion through text or another width would spoil: the smallest
// denormals, the largest finite numbers, infinities, and NaNs whose low bits carry 0x123.
TEST_F(BinaryMediumTest, FloatingPointValuesReadBackBitForBit) {
  const double doubles[] = {std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::infinity(),
                            std::bit_cast<double>(uint64_t{0x7ff8000000000123}),
                            0.1,
                            -1e-300};
  const float floats[] = {std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                          std::bit_cast<float>(uint32_t{0x7fc00123}), 1.0f / 3};
  OpenOn("");
  for (double value : doubles) medium_->kivpWriteDouble(ev_, value);
  for (float value : floats) medium_->kivpWriteFloat(ev_, value);
  ASSERT_TRUE(NothingRaised(ev_));
  // 6 doubles of 8 bytes and 5 floats of 4 make 68 bytes.
  EXPECT_EQ(Flushed().size(), sizeof doubles + sizeof floats);
  medium_->kivpSeekPosition(ev_, 0);
  for (double value : doubles) {
    double read = 0;
    medium_->kivpReadDouble(ev_, &read);
    // Compared as integers, because a NaN is unequal even to itself and == would not check its
    // payload.
    EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(value));
  }
  for (float value : floats) {
    float read = 0;
    medium_->kivpReadFloat(ev_, &read);
    EXPECT_EQ(std::bit_cast<uint32_t>(read), std::bit_cast<uint32_t>(value));
  }
  EXPECT_TRUE(NothingRaised(ev_));
}

// Each reader, given a variable that holds a marker: whether the marker is still there.
struct Reader {
  const char* what;
  std::function<bool(Medium*, Environment*)> readKeepsMarker;
};

// Pairs a typed reader with a marker of the same type. The markers passed in are not zero, so a
// reader that clears its variable before it fails is caught too.
template <typename T>
Reader MarkerReader(const char* what, void (Medium::*read)(Environment*, T*), T marker) {
  return {what, [read, marker](Medium* m, Environment* ev) {
            T value = marker;
            (m->*read)(ev, &value);
            return std::memcmp(&value, &marker, sizeof(T)) == 0;
          }};
}

// Here the end comes before the first byte, which is a system error with 0. A string length that
// breaks off after some bytes is a different case, expected as KIVP_ERR_DAMAGED_GROUP_FILE further
// down.
TEST_F(BinaryMediumTest, ReadAtTheEndRaisesAndLeavesTheVariableAsItWas) {
  const Reader readers[] = {
      MarkerReader<uint8_t>("octet", &Medium::kivpReadOctet, 0x5a),
      MarkerReader<int16_t>("short", &Medium::kivpReadShort, -77),
      MarkerReader<uint16_t>("unsigned short", &Medium::kivpReadUnsignedShort, 777),
      MarkerReader<int32_t>("long", &Medium::kivpReadLong, -77777),
      MarkerReader<uint32_t>("unsigned long", &Medium::kivpReadUnsignedLong, 77777),
      MarkerReader<double>("double", &Medium::kivpReadDouble, 7.25),
      MarkerReader<float>("float", &Medium::kivpReadFloat, -7.5f),
      {"string",
       [](Medium* m, Environment* ev) {
         // The medium's own address serves as a marker that no newly allocated string can have; it
         // is compared and not freed.
         char* marker = reinterpret_cast<char*>(m);
         char* value = marker;
         m->kivpReadString(ev, &value);
         return value == marker;
       }},
      {"string to buffer",
       [](Medium* m, Environment* ev) {
         char buffer[4] = {'x', 'x', 'x', 'x'};
         m->kivpReadStringToBuffer(ev, buffer, sizeof buffer);
         return std::string(buffer, 4) == "xxxx";
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.what);
    OpenOn("\x01\x02"s);
    // Offset 2 is the end of the two-byte file, so no reader gets even one byte.
    medium_->kivpSeekPosition(ev_, 2);
    EXPECT_TRUE(reader.readKeepsMarker(medium_, ev_));
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, 0));
    // The next round's OpenOn asserts that nothing is raised, so the exception must be gone by
    // then.
    kivEnvClearException(ev_);
    medium_->kivpClose(ev_);
  }
}

// A number cut short counts as read as long as one byte arrived. 0x11223344 lies in memory as 44
// 33 22 11; the bytes aa bb replace the first two, which leaves aa bb 22 11, or 0x1122bbaa. In the
// double the three bytes 01 02 03 replace the lowest three in the same way.
TEST_F(BinaryMediumTest, ShortReadAtTheEndFillsTheBytesItGotAndRaisesNothing) {
  OpenOn("\xaa\xbb"s);
  int32_t number = 0x11223344;
  medium_->kivpReadLong(ev_, &number);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(static_cast<uint32_t>(number), 0x1122bbaau);

  medium_->kivpClose(ev_);
  OpenOn("\x01\x02\x03"s);
  double real = std::bit_cast<double>(uint64_t{0xf0f0f0f0f0f0f0f0});
  medium_->kivpReadDouble(ev_, &real);
  EXPECT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(std::bit_cast<uint64_t>(real), uint64_t{0xf0f0f0f0f0030201});
}

// The length of a string in the file, and what follows it, cannot be a string that the
// file holds.
struct DamagedLength {
  const char* why;
  std::string bytes;
};

TEST_F(BinaryMediumTest, StringLengthsTheFileCannotHoldAreRefusedBeforeAnythingIsAllocated) {
  // The literals before "abc" are split because a hex escape takes in all hex digits after it, and
  // a, b and c are such digits. The lengths are -1, INT32_MIN, 6 with only 5 bytes left, and
  // INT32_MAX. In the last case the two bytes 00 00 would pass for an empty string if the missing
  // half of the length were taken as zeros.
  const DamagedLength cases[] = {
      {"negative",
       "\xff\xff\xff\xff"
       "abc"s},
      {"the smallest",
       "\0\0\0\x80"
       "abc"s},
      {"one byte past the end", "\x06\0\0\0hello"s},
      {"the largest",
       "\xff\xff\xff\x7f"
       "abc"s},
      {"cut short by the end of the file", "\x03\0"s},
      {"cut short where it reads as 0", "\0\0"s},
  };
  for (const DamagedLength& c : cases) {
    // Both string readers must refuse the same lengths and leave what the caller handed in
    // untouched.
    for (bool toBuffer : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (toBuffer ? ", into a buffer" : ", allocated"));
      OpenOn(c.bytes);
      if (toBuffer) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        medium_->kivpReadStringToBuffer(ev_, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, 4), "xxxx");
      } else {
        // The variable's own address is a pointer no reader would store, so an unchanged value
        // shows that nothing was assigned.
        char* marker = reinterpret_cast<char*>(&marker);
        char* string = marker;
        medium_->kivpReadString(ev_, &string);
        EXPECT_EQ(string, marker);
      }
      EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
      kivEnvClearException(ev_);
      medium_->kivpClose(ev_);
    }
  }
}

// The length says 0x40, or 64, while 4 bytes follow. Those 4 are the ones that TC_long is written
// as, so the length alone is what gets refused.
TEST_F(BinaryMediumTest, TypeCodeLengthTheFileCannotHoldIsRefused) {
  OpenOn("\x40\0\0\0\x04\0\0\0"s);
  // Starts as a real type code to show that a refused read sets the variable to null, unlike the
  // string readers, which leave theirs alone.
  TypeCode read = TC_long;
  medium_->kivpReadTypeCode(ev_, &read);
  EXPECT_TRUE(Raised(ev_, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE));
  EXPECT_EQ(read, nullptr);
}

// The accepted side of the boundary: length 3 with exactly 3 bytes left reads, where length 6 with
// 5 left is refused above.
TEST_F(BinaryMediumTest, StringReachingExactlyToTheEndOfTheFileReads) {
  OpenOn("\x03\0\0\0abc"s);
  char* read = nullptr;
  medium_->kivpReadString(ev_, &read);
  ASSERT_TRUE(NothingRaised(ev_));
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read, "abc");
  kivMemFree(read);
}

TEST_F(BinaryMediumTest, StringCutToTheBufferLeavesItsOtherCharactersUnread) {
  OpenOn("\x05\0\0\0hello"s);
  char buffer[6] = {'#', '#', '#', '#', '#', '#'};
  // The reader is told of 3 bytes although the array has 6, so that the # marks behind them reveal
  // a write too far. It stores "he" and a zero and stops at offset 4 + 2 = 6, where the first l
  // stands.
  medium_->kivpReadStringToBuffer(ev_, buffer, 3);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(std::string(buffer, 6), "he\0###"s);  // nothing written past the 3 bytes
  char next = 0;
  medium_->kivpReadCharacter(ev_, &next);
  EXPECT_EQ(next, 'l');

  medium_->kivpClose(ev_);
  OpenOn("\x05\0\0\0hello"s);
  // A size of 1 has room for the closing zero only. The e at index 1 is left over from the first
  // half of the test.
  medium_->kivpReadStringToBuffer(ev_, buffer, 1);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'e');
}

TEST_F(BinaryMediumTest, NullOutParametersAndBuffersAreRefused) {
  const std::function<void(Medium*, Environment*)> calls[] = {
      [](Medium* m, Environment* ev) { m->kivpReadOctet(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadShort(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadUnsignedShort(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadLong(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadUnsignedLong(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadDouble(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadFloat(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadString(ev, nullptr); },
      [](Medium* m, Environment* ev) { m->kivpReadStringToBuffer(ev, nullptr, 4); },
      [](Medium* m, Environment* ev) {
        char buffer[1];
        m->kivpReadStringToBuffer(ev, buffer, 0);
      },
  };
  // The 15 bytes are enough for any of these reads from offset 0, so a refusal comes from the
  // argument and not from the end of the file.
  OpenOn("\x03\0\0\0abc\x01\x02\x03\x04\x05\x06\x07\x08"s);
  for (const auto& call : calls) {
    call(medium_, ev_);
    EXPECT_TRUE(Raised(ev_, KIVP_SYSTEM_ERROR, EINVAL));
    kivEnvClearException(ev_);
    // An unmoved offset shows that the argument is checked before any byte is taken, and it lets
    // the next call start from the same place.
    EXPECT_EQ(medium_->kivpGetOffset(ev_), 0);  // nothing consumed
  }
}

// A 4-byte length goes before each type code. The struct's is 0x22, or 34: kind 4, name length 4,
// "P" and a zero 2, member count 4, then 10 for each of the two members (name length 4, name and
// zero 2, type 4). Names inside a type code do carry a closing zero, which their length of 1
// leaves out.
TEST_F(BinaryMediumTest, TypeCodesAreFramedByABinaryLengthAndRebuiltEqual) {
  KIVTypeCodeHolder point(tcNewStruct(ev_, "P", {{"x", TC_long}, {"c", TC_char}}));
  ASSERT_TRUE(NothingRaised(ev_));
  OpenOn("");
  medium_->kivpWriteTypeCode(ev_, TC_long);
  medium_->kivpWriteTypeCode(ev_, point);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(Flushed(),
            "\x04\0\0\0\x04\0\0\0"s + "\x22\0\0\0"s +
                "\x10\0\0\0\x01\0\0\0P\0\x02\0\0\0\x01\0\0\0x\0\x04\0\0\0\x01\0\0\0c\0\x0a\0\0\0"s);
  medium_->kivpSeekPosition(ev_, 0);
  // The casts give both elements one type, which a braced list in a range-for needs.
  for (TypeCode expected : {static_cast<TypeCode>(TC_long), static_cast<TypeCode>(point)}) {
    TypeCode read = nullptr;
    medium_->kivpReadTypeCode(ev_, &read);
    ASSERT_TRUE(NothingRaised(ev_));
    KIVTypeCodeHolder holder(read);
    EXPECT_TRUE(tcEqual(read, ev_, expected));
  }
}

}  // namespace
