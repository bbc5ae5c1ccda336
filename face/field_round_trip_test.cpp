// Every field type the face maps, stored and read back from the file in both formats.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kivp/store.hpp"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

// 250 lies above 127, so a byte read back as signed would give -6 and fail the comparison.
enum class Shade : uint8_t { kLight = 1, kDark = 250 };
// 70000 needs more than 16 bits, so a plain enum stored in a narrower form would not come back.
enum Planet { kMercury, kVenus = 70000 };
enum class Signed16 : int16_t { kLow = -30000 };

struct Point {
  int32_t x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// Differs from the default mark of 0, so a restored object whose field was never read does not
// pass for the stored one.
constexpr int32_t kOtherMark = 41;

struct RoundTripOther : kivp::Persistent {
  int32_t mark = 0;
};

// A struct holding a string, a vector, a nested struct and a reference.
struct Label {
  std::string text;
  std::vector<int16_t> codes;
  Point at;
  // Not owned by the label: whoever ends the object holding the label must end this one too, as
  // DestroyWithReferences does.
  RoundTripOther* other = nullptr;
};

// The defaults below are part of the test: after each round trip the fields a case did not set are
// compared with those of a fresh object.
struct RoundTripAll : kivp::Persistent {
  bool flag = false;
  char letter = 0;
  int16_t small = 0;
  uint16_t usmall = 0;
  int32_t medium = 0;
  uint32_t umedium = 0;
  int64_t large = 0;
  uint64_t ularge = 0;
  float real = 0;
  double precise = 0;
  Shade shade = Shade::kLight;
  Planet planet = kMercury;
  Signed16 signed16 = Signed16::kLow;
  unsigned char byte = 0;
  std::string text;
  std::vector<int32_t> numbers;
  std::vector<bool> flags;
  std::vector<std::string> words;
  std::vector<std::vector<double>> grid;
  // The braces zero the elements; without them an untouched array would hold indeterminate values
  // and the comparison of defaults would mean nothing. The array of strings needs none, since
  // strings construct themselves empty.
  std::array<uint16_t, 3> triple{};
  std::array<std::string, 2> pair;
  Point point;
  std::vector<Point> points;
  Label label;
  std::vector<Label> labels;
  RoundTripOther* other = nullptr;
  std::vector<RoundTripOther*> others;
  std::array<int64_t, 2> wide{};
  int32_t scratch = 0;  // transient
};

// SetUp calls this before each test, but declarations last for the whole process, so the flag lets
// only the first call declare.
void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<RoundTripOther>("RoundTripOther").field("mark", &RoundTripOther::mark);
  kivp::Struct<Point>("RoundTripPoint").member("x", &Point::x).member("y", &Point::y);
  kivp::Struct<Label>("RoundTripLabel")
      .member("text", &Label::text)
      .member("codes", &Label::codes)
      .member("at", &Label::at)
      .member("other", &Label::other);
  using A = RoundTripAll;
  kivp::Class<A>("RoundTripAll")
      .field("flag", &A::flag)
      .field("letter", &A::letter)
      .field("small", &A::small)
      .field("usmall", &A::usmall)
      .field("medium", &A::medium)
      .field("umedium", &A::umedium)
      .field("large", &A::large)
      .field("ularge", &A::ularge)
      .field("real", &A::real)
      .field("precise", &A::precise)
      .field("shade", &A::shade)
      .field("planet", &A::planet)
      .field("signed16", &A::signed16)
      .field("byte", &A::byte)
      .field("text", &A::text)
      .field("numbers", &A::numbers)
      .field("flags", &A::flags)
      .field("words", &A::words)
      .field("grid", &A::grid)
      .field("triple", &A::triple)
      .field("pair", &A::pair)
      .field("point", &A::point)
      .field("points", &A::points)
      .field("label", &A::label)
      .field("labels", &A::labels)
      .field("other", &A::other)
      .field("others", &A::others)
      .field("wide", &A::wide)
      .field("scratch", &A::scratch, kivp::transient);
}

// One field: how a sample sets it and whether two objects agree on it.
struct FieldCase {
  const char* name;
  // Run twice per case, on the object to be stored and on the expectation, so it must give the
  // same values both times. The second argument is the object that reference fields point to.
  std::function<void(RoundTripAll&, RoundTripOther*)> set;
  // Takes the expectation first and the restored object second; the order matters for references,
  // where only the second may be followed.
  std::function<bool(const RoundTripAll&, const RoundTripAll&)> same;
};

// Taking the member as a template argument makes Same<&A::flag> an ordinary function that fits
// FieldCase::same. Floating-point members are compared exactly, so a text record must keep every
// digit that matters.
template <auto Member>
bool Same(const RoundTripAll& a, const RoundTripAll& b) {
  return a.*Member == b.*Member;
}

// a is the expectation (its object is gone by then), b the restored reference.
bool SameOther(const RoundTripOther* a, const RoundTripOther* b) {
  // Only a's nullness is looked at, never its target. Null against null passes, null against an
  // object fails either way round, and a restored object must also carry mark 41.
  return (a == nullptr) == (b == nullptr) && (b == nullptr || b->mark == kOtherMark);
}

// Label has no operator==, and a memberwise one would compare the addresses of other, which differ
// between the stored and the restored object.
bool SameLabel(const Label& a, const Label& b) {
  return a.text == b.text && a.codes == b.codes && a.at == b.at && SameOther(a.other, b.other);
}

// The list is built once and stays in place, which the round-trip test needs: it tells the case
// under test from the others by address.
const std::vector<FieldCase>& Cases() {
  using A = RoundTripAll;
  // Many values sit at the edge of their type: 65535 does not fit int16, 4000000000 does not fit
  // int32, and the 64-bit ones use both halves. The string holds quotes, a colon and a line break,
  // which a text format could mistake for its own syntax.
  static const std::vector<FieldCase> cases = {
      {"bool", [](A& a, auto) { a.flag = true; }, Same<&A::flag>},
      {"char", [](A& a, auto) { a.letter = '\xe9'; }, Same<&A::letter>},
      {"int16", [](A& a, auto) { a.small = std::numeric_limits<int16_t>::min(); }, Same<&A::small>},
      {"uint16", [](A& a, auto) { a.usmall = 65535; }, Same<&A::usmall>},
      {"int32", [](A& a, auto) { a.medium = std::numeric_limits<int32_t>::min(); },
       Same<&A::medium>},
      {"uint32", [](A& a, auto) { a.umedium = 4000000000u; }, Same<&A::umedium>},
      {"int64", [](A& a, auto) { a.large = -0x123456789abcdefLL; }, Same<&A::large>},
      {"uint64", [](A& a, auto) { a.ularge = 0xfedcba9876543210ULL; }, Same<&A::ularge>},
      {"float", [](A& a, auto) { a.real = -1.5e-7f; }, Same<&A::real>},
      {"double", [](A& a, auto) { a.precise = 6.02214076e23; }, Same<&A::precise>},
      {"enum class on a byte", [](A& a, auto) { a.shade = Shade::kDark; }, Same<&A::shade>},
      {"plain enum", [](A& a, auto) { a.planet = kVenus; }, Same<&A::planet>},
      {"enum on int16", [](A& a, auto) { a.signed16 = Signed16::kLow; }, Same<&A::signed16>},
      {"unsigned char", [](A& a, auto) { a.byte = 255; }, Same<&A::byte>},
      {"string", [](A& a, auto) { a.text = "tea: \"green\"\r\n and more"; }, Same<&A::text>},
      {"vector of int32",
       [](A& a, auto) {
         a.numbers = {1, -2, 3};
       },
       Same<&A::numbers>},
      {"vector of bool",
       [](A& a, auto) {
         a.flags = {true, false, true};
       },
       Same<&A::flags>},
      {"vector of strings",
       [](A& a, auto) {
         // An empty string and one with a space show that neither ends or splits an element in the
         // text format.
         a.words = {"", "two words", "x"};
       },
       Same<&A::words>},
      {"vector of vectors",
       [](A& a, auto) {
         // Rows of 1, 0 and 2 elements: each row needs its own length, and the empty one in the
         // middle must not vanish.
         a.grid = {{1.5}, {}, {2, 3}};
       },
       Same<&A::grid>},
      {"array of uint16",
       [](A& a, auto) {
         a.triple = {1, 2, 65535};
       },
       Same<&A::triple>},
      {"array of strings",
       [](A& a, auto) {
         a.pair = {"left", "right"};
       },
       Same<&A::pair>},
      {"struct",
       [](A& a, auto) {
         a.point = {-7, 0.25};
       },
       Same<&A::point>},
      {"vector of structs",
       [](A& a, auto) {
         a.points = {{1, 2}, {3, 4}};
       },
       Same<&A::points>},
      {"struct of everything",
       [](A& a, RoundTripOther* other) {
         a.label = {"name", {5, -6}, {8, 9.5}, other};
       },
       [](const A& a, const A& b) { return SameLabel(a.label, b.label); }},
      {"vector of structs with references",
       [](A& a, RoundTripOther* other) {
         // One label refers to an object and one to nothing, and the first has no codes, so empty
         // and filled parts stand side by side.
         a.labels = {{"a", {}, {}, other}, {"b", {1}, {}, nullptr}};
       },
       [](const A& a, const A& b) {
         // Sizes are compared first, so the indexing stays in range. Both lists are empty when
         // another case is under test; otherwise the setter made two labels.
         return a.labels.size() == b.labels.size() &&
                (a.labels.empty() ||
                 (SameLabel(a.labels[0], b.labels[0]) && SameLabel(a.labels[1], b.labels[1])));
       }},
      {"reference", [](A& a, RoundTripOther* other) { a.other = other; },
       [](const A& a, const A& b) { return SameOther(a.other, b.other); }},
      {"vector of references",
       [](A& a, RoundTripOther* other) {
         // The same object appears twice with a null between, to test identity and position as
         // well as content.
         a.others = {other, nullptr, other};
       },
       [](const A& a, const A& b) {
         if (a.others.size() != b.others.size()) return false;
         // Elements 0 and 2 must be one object again, not two equal copies, and the null must
         // still be at index 1.
         return a.others.empty() || (SameOther(a.others[0], b.others[0]) &&
                                     b.others[1] == nullptr && b.others[0] == b.others[2]);
       }},
      {"array of int64",
       [](A& a, auto) {
         // Split into 32-bit halves, the minimum is 0x80000000 and 0, the maximum 0x7fffffff and
         // 0xffffffff, so a sign error in either half shows.
         a.wide = {INT64_MIN, INT64_MAX};
       },
       Same<&A::wide>},
  };
  return cases;
}

// Ends object and every object its fields refer to.
void DestroyWithReferences(RoundTripAll* object) {
  // A set, because others can name one object twice and label.other can repeat it, yet each may be
  // destroyed only once. It is filled completely before the first destroy, as the pointers are
  // read from object's own fields.
  std::set<KIVObject*> reached{object, object->other, object->label.other};
  for (const Label& label : object->labels) reached.insert(label.other);
  reached.insert(object->others.begin(), object->others.end());
  for (KIVObject* each : reached) kivp::destroy(each);
}

class FieldRoundTripTest : public testing::TestWithParam<kivp::Format> {
 protected:
  void SetUp() override { Declare(); }
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
  // Outlives the stores, which are locals of the test bodies.
  TemporaryDirectory dir_;
};

TEST_P(FieldRoundTripTest, EveryFieldTypeComesBackFromTheFile) {
  kivp::Store store(dir_.path(), GetParam());
  for (const FieldCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto* other = kivp::make<RoundTripOther>();
    other->mark = kOtherMark;
    auto* stored = kivp::make<RoundTripAll>();
    c.set(*stored, other);
    store.save(stored);
    // Taken while the object lives; afterwards the id is the only way back to the record.
    kivp::Id id = store.id(stored);
    EXPECT_EQ(id.manager(), GetParam() == kivp::Format::binary ? "KIVPBinary" : "KIVPAscii");
    RoundTripAll expected;  // not a runtime object: only compared
    c.set(expected, other);
    // Both objects go before the load, so the values compared below must come from the file and
    // not from objects still in memory.
    kivp::destroy(stored);
    kivp::destroy(other);

    auto* restored = store.load<RoundTripAll>(id);
    EXPECT_TRUE(c.same(expected, *restored));
    // The other fields kept their defaults.
    RoundTripAll untouched;
    for (const FieldCase& d : Cases()) {
      // Catches a field that spills into a neighbour: with only medium set, for instance, large
      // must still be 0 and words still empty.
      if (&d != &c) EXPECT_TRUE(d.same(untouched, *restored)) << "and " << d.name;
    }
    // The load made its own referenced objects, which are ended together with the restored one.
    DestroyWithReferences(restored);
  }
}

TEST_P(FieldRoundTripTest, TransientFieldIsNotStored) {
  kivp::Store store(dir_.path(), GetParam());
  auto* stored = kivp::make<RoundTripAll>();
  stored->scratch = 5;
  // The control: 6 coming back proves that the record was written and read, so the 0 in scratch
  // means that field alone was left out.
  stored->medium = 6;
  store.save(stored);
  kivp::Id id = store.id(stored);
  kivp::destroy(stored);
  auto* restored = store.load<RoundTripAll>(id);
  EXPECT_EQ(restored->scratch, 0);
  EXPECT_EQ(restored->medium, 6);
  kivp::destroy(restored);
}

// Runs each test of the fixture once per format, with Text or Binary ending the test's name.
INSTANTIATE_TEST_SUITE_P(Formats, FieldRoundTripTest,
                         testing::Values(kivp::Format::text, kivp::Format::binary),
                         [](const auto& info) {
                           return info.param == kivp::Format::text ? "Text" : "Binary";
                         });

}  // namespace

namespace {

struct WideNumber : kivp::Persistent {
  int64_t value = 0;
};

// The record a 64-bit field makes in a text file: a struct of two 32-bit halves, so that
// any reader of the format reads it.
TEST(FieldFormatTest, Int64IsAStructOfTwoHalvesHighFirst) {
  kivp::Class<WideNumber>("WideNumber").field("value", &WideNumber::value);
  TemporaryDirectory dir;
  kivp::Store store(dir.path());
  auto* number = kivp::make<WideNumber>();
  // The halves share their bits but not their sign: -2 * 4294967296 + 4294967294 gives
  // -4294967298, the value stored. Swapped halves or a wrong signedness would change the text
  // searched for below.
  number->value = -0x100000002LL;  // high half 0xfffffffe (-2), low half 0xfffffffe
  store.save(number);
  // Read before the object is destroyed, since the store is asked by object.
  std::string group = store.id(number).group_name();
  kivp::destroy(number);
  // Keeps what follows the last backslash; with none, npos + 1 wraps to 0 and the whole name is
  // used. Binary mode leaves the bytes as written.
  std::ifstream in(dir.path() + "/" + group.substr(group.rfind('\\') + 1), std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The record: class, version, encoder/decoder, then the attribute "value" as a struct
  // (kind 16) of 2 members, a long (4) -2 and an unsigned long (6) 4294967294.
  EXPECT_NE(bytes.find("10 WideNumber1 0 22 KIVPAttrEncoderDecoder"
                       "5 value16 2 4 -2 6 4294967294 7 $_EOA_$"),
            std::string::npos)
      << bytes;
}

}  // namespace
