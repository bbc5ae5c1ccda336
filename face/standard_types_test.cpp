// The standard library's types as fields: each comes back from the file in both formats,
// writes exactly the record of the classic mapping it is documented as, and (text) the
// bytes pinned here.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kivp/store.hpp"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

using namespace std::chrono_literals;

// The classic form of a map entry or a pair. Comparing vectors of these in Equal needs the
// defaulted ==.
struct IntText {
  int32_t first = 0;
  std::string second;
  bool operator==(const IntText&) const = default;
};
struct TextInt {
  std::string first;
  int32_t second = 0;
  bool operator==(const TextInt&) const = default;
};
struct PairOfTextAndInt {
  std::string first;
  int32_t second = 0;
};

void DeclareStructs() {
  // Runs for every record made, yet declares once; IntText answers for both structs, as the two
  // are declared together.
  if (kivp::declared<IntText>()) return;
  kivp::Struct<IntText>("IntText")
      .member("first", &IntText::first)
      .member("second", &IntText::second);
  kivp::Struct<TextInt>("TextInt")
      .member("first", &TextInt::first)
      .member("second", &TextInt::second);
}

template <typename T>
struct Holder : kivp::Persistent {
  T value{};
};

// Declares the class holding a T as the field "value", once.
template <typename T>
void DeclareHolder() {
  static std::deque<std::string> names;  // the declarations keep pointing at them
  if (kivp::declared<Holder<T>>()) return;
  names.push_back("Mapped" + std::to_string(names.size() + 1) + "_" +
                  std::to_string(typeid(T).hash_code() % 100000));
  // push_back on a deque leaves existing elements where they are, so the pointer given here stays
  // valid.
  kivp::Class<Holder<T>>(names.back().c_str()).field("value", &Holder<T>::value);
}

template <typename T>
bool Equal(const T& a, const T& b) {
  // Owning pointers compare by what they hold, since a loaded value has its own address: two nulls
  // are equal, a null and a value are not, and the null test stands before the dereference.
  if constexpr (kivp::detail::kIsOwningPointer<T>) {
    return (a == nullptr) == (b == nullptr) && (a == nullptr || *a == *b);
  } else {
    return a == b;
  }
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The record of the field "value": from its name (after its length) to the end of
// attributes marker. In text, kinds are numbers: 3 short, 4 long, 5 unsigned short,
// 6 unsigned long, 16 struct, 17 union, 19 string, 20 sequence.
std::string FieldRecord(const std::string& bytes) {
  // Starting at the field's name leaves out what stands before it in the file, so records from
  // differently named classes can be compared.
  std::size_t start = bytes.find("value");
  std::size_t end = bytes.find("$_EOA_$", start);
  if (start == std::string::npos || end == std::string::npos) return "(no record) " + bytes;
  // The marker has 7 characters, so the + 7 keeps it in the record.
  return bytes.substr(start, end + 7 - start);
}

// Saves a Holder<T> holding make(), checks that it comes back equal and returns its
// field's record.
template <typename T>
std::string StoredRecord(kivp::Store& store, const std::function<T()>& make) {
  DeclareStructs();
  DeclareHolder<T>();
  auto* holder = kivp::make<Holder<T>>();
  holder->value = make();
  store.save(holder);
  kivp::Id id = store.id(holder);
  // Destroyed before the load, so what comes back has to be built from the file.
  kivp::destroy(holder);
  const std::string group = id.group_name();
  // The part after the last backslash is the file's name: "/tmp/d\g" gives "g". With no backslash,
  // rfind's npos plus 1 is 0 and the whole name is used.
  std::string bytes = FileBytes(store.directory() + "/" + group.substr(group.rfind('\\') + 1));
  auto* back = store.load<Holder<T>>(id);
  // The expected value is made a second time instead of copied, which also works for types that
  // cannot be copied, such as unique_ptr.
  EXPECT_TRUE(Equal(back->value, make()));
  kivp::destroy(back);
  return FieldRecord(bytes);
}

struct MappingCase {
  const char* name;
  std::function<std::string(kivp::Store&)> record;
  std::function<std::string(kivp::Store&)> equivalent;  // the documented classic mapping
  const char* text;                                     // the text record, to the byte
};

template <typename T, typename U>
MappingCase Case(const char* name, std::function<T()> make, std::function<U()> classic,
                 const char* text) {
  return {name, [make](kivp::Store& store) { return StoredRecord<T>(store, make); },
          [classic](kivp::Store& store) { return StoredRecord<U>(store, classic); }, text};
}

const std::vector<MappingCase>& Cases() {
  using Days = std::chrono::sys_days;
  // Built on first use and shared by both formats. In the text records, "20 16 2 2" is a sequence
  // of structs with its element count given twice, and "16 2" opens a struct of two members. A
  // string is its length and its characters with no blank after them, hence "a16". An int64_t is a
  // struct of a signed upper and an unsigned lower half: -1500 gives -1 and 4294967296 - 1500 =
  // 4294965796, while 86401 gives 0 and 86401. The day 2024-01-02 is 19724 days after 1970-01-01.
  static const std::vector<MappingCase> cases = {
      Case<std::map<int32_t, std::string>, std::vector<IntText>>(
          "map",
          [] {
            // The map sorts its keys, so 1 comes first in the record although 2 is listed first
            // here.
            return std::map<int32_t, std::string>{{2, "b"}, {1, "a"}};
          },
          [] {
            return std::vector<IntText>{{1, "a"}, {2, "b"}};
          },
          "value20 16 2 2 16 2 4 1 19 1 a16 2 4 2 19 1 b7 $_EOA_$"),
      Case<std::unordered_map<std::string, int32_t>, std::vector<TextInt>>(
          "unordered map",
          [] {
            // One entry only: with more, the iteration order of an unordered container is
            // unspecified and the bytes could not be pinned.
            return std::unordered_map<std::string, int32_t>{{"k", -5}};
          },
          [] {
            return std::vector<TextInt>{{"k", -5}};
          },
          "value20 16 1 1 16 2 19 1 k4 -5 7 $_EOA_$"),
      Case<std::set<int16_t>, std::vector<int16_t>>(
          "set",
          [] {
            return std::set<int16_t>{3, 1};
          },
          [] {
            return std::vector<int16_t>{1, 3};
          },
          "value20 3 2 2 3 1 3 3 7 $_EOA_$"),
      Case<std::unordered_set<int32_t>, std::vector<int32_t>>(
          "unordered set", [] { return std::unordered_set<int32_t>{7}; },
          [] { return std::vector<int32_t>{7}; }, "value20 4 1 1 4 7 7 $_EOA_$"),
      Case<std::multiset<int32_t>, std::vector<int32_t>>(
          "multiset",
          [] {
            // Equal elements are both kept, so the count is 2.
            return std::multiset<int32_t>{7, 7};
          },
          [] {
            return std::vector<int32_t>{7, 7};
          },
          "value20 4 2 2 4 7 4 7 7 $_EOA_$"),
      Case<std::optional<int32_t>, std::vector<int32_t>>(
          "optional holding a value", [] { return std::optional<int32_t>(4); },
          [] { return std::vector<int32_t>{4}; }, "value20 4 1 1 4 4 7 $_EOA_$"),
      Case<std::optional<std::string>, std::vector<std::string>>(
          "empty optional", [] { return std::optional<std::string>(); },
          [] { return std::vector<std::string>{}; }, "value20 19 0 0 7 $_EOA_$"),
      Case<std::unique_ptr<IntText>, std::vector<IntText>>(
          "unique_ptr to a struct",
          [] {
            // An owning pointer is a sequence of at most one element: here one struct, and none in
            // the empty shared_ptr case below.
            return std::make_unique<IntText>(IntText{9, "n"});
          },
          [] {
            return std::vector<IntText>{{9, "n"}};
          },
          "value20 16 1 1 16 2 4 9 19 1 n7 $_EOA_$"),
      Case<std::shared_ptr<int32_t>, std::vector<int32_t>>(
          "empty shared_ptr to a value", [] { return std::shared_ptr<int32_t>(); },
          [] { return std::vector<int32_t>{}; }, "value20 4 0 0 7 $_EOA_$"),
      Case<std::pair<int32_t, std::string>, IntText>(
          "pair",
          [] {
            // A pair is the struct itself, with no sequence around it as in the optional cases.
            return std::pair<int32_t, std::string>{1, "x"};
          },
          [] {
            return IntText{1, "x"};
          },
          "value16 2 4 1 19 1 x7 $_EOA_$"),
      Case<std::tuple<std::string, int32_t>, TextInt>(
          "tuple",
          [] {
            return std::tuple<std::string, int32_t>{"y", 2};
          },
          [] {
            return TextInt{"y", 2};
          },
          "value16 2 19 1 y4 2 7 $_EOA_$"),
      Case<std::chrono::milliseconds, int64_t>(
          "milliseconds", [] { return std::chrono::milliseconds(-1500); },
          [] { return int64_t{-1500}; }, "value16 2 4 -1 6 4294965796 7 $_EOA_$"),
      Case<std::chrono::duration<double>, double>(
          "seconds counted in a double", [] { return std::chrono::duration<double>(0.5); },
          [] { return 0.5; }, nullptr),
      Case<Days, int64_t>(
          "sys_days", [] { return Days(std::chrono::year(2024) / 1 / 2); },
          [] { return int64_t{19724}; }, "value16 2 4 0 6 19724 7 $_EOA_$"),
      Case<std::chrono::sys_seconds, int64_t>(
          "sys_seconds", [] { return std::chrono::sys_seconds(86401s); },
          [] { return int64_t{86401}; }, "value16 2 4 0 6 86401 7 $_EOA_$"),
      Case<std::list<int32_t>, std::vector<int32_t>>(
          "list",
          [] {
            return std::list<int32_t>{1, 2};
          },
          [] {
            return std::vector<int32_t>{1, 2};
          },
          "value20 4 2 2 4 1 4 2 7 $_EOA_$"),
      Case<std::deque<std::string>, std::vector<std::string>>(
          "deque", [] { return std::deque<std::string>{"d"}; },
          [] { return std::vector<std::string>{"d"}; }, "value20 19 1 1 19 1 d7 $_EOA_$"),
      Case<std::wstring, std::vector<int32_t>>(
          "wstring", [] { return std::wstring(L"\u00e9\U0001F600"); },
          [] {
            // One number per code point, 233 and 128512. This holds where wchar_t has 32 bits;
            // with 16 bits the second character would be a surrogate pair.
            return std::vector<int32_t>{0xe9, 0x1F600};
          },
          "value20 4 2 2 4 233 4 128512 7 $_EOA_$"),
      Case<std::u8string, std::vector<unsigned char>>(
          "u8string", [] { return std::u8string(u8"\u00e9"); },
          [] {
            // The UTF-8 encoding of U+00E9 is these two bytes, so the sequence has two elements
            // for one character.
            return std::vector<unsigned char>{0xc3, 0xa9};
          },
          nullptr),
      Case<std::u16string, std::vector<uint16_t>>(
          "u16string", [] { return std::u16string(u"\u00e9\U0001F600"); },
          [] {
            // U+1F600 takes two units: 0x1F600 - 0x10000 is 0xF600, whose upper ten bits 0x3D give
            // 0xD83D and lower ten 0x200 give 0xDE00, in decimal 55357 and 56832.
            return std::vector<uint16_t>{0xe9, 0xd83d, 0xde00};
          },
          "value20 5 3 3 5 233 5 55357 5 56832 7 $_EOA_$"),
      Case<std::u32string, std::vector<uint32_t>>(
          "u32string", [] { return std::u32string(U"\U0001F600"); },
          [] { return std::vector<uint32_t>{0x1F600}; }, "value20 6 1 1 6 128512 7 $_EOA_$"),
      Case<std::variant<int32_t, std::string>, std::variant<int32_t, std::string>>(
          "variant", [] { return std::variant<int32_t, std::string>(std::string("v")); },
          [] { return std::variant<int32_t, std::string>(std::string("v")); },
          "value17 4 1 19 1 v7 $_EOA_$"),
      Case<std::vector<std::optional<std::pair<int16_t, bool>>>,
           std::vector<std::vector<std::pair<int16_t, bool>>>>(
          "nested",
          [] {
            // The first element is an empty optional and the second holds a pair, so the classic
            // form is an empty sequence followed by one of a single struct.
            return std::vector<std::optional<std::pair<int16_t, bool>>>{{}, {{-1, true}}};
          },
          [] {
            return std::vector<std::vector<std::pair<int16_t, bool>>>{{}, {{-1, true}}};
          },
          nullptr),
  };
  return cases;
}

class StandardTypesTest : public testing::TestWithParam<kivp::Format> {
 protected:
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
  TemporaryDirectory dir_;
};

TEST_P(StandardTypesTest, EachTypeWritesItsDocumentedMappingAndComesBack) {
  kivp::Store store(dir_.path(), GetParam());
  for (const MappingCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string record = c.record(store);
    // Must hold in both formats. Alone it would miss a change made to both mappings at once, which
    // the pinned text catches.
    EXPECT_EQ(record, c.equivalent(store));
    if (GetParam() == kivp::Format::text && c.text != nullptr) EXPECT_EQ(record, c.text);
  }
}

struct Target : kivp::Persistent {
  int32_t mark = 0;
};
// Puts a reference in three kinds of nesting: a map's value, a variant's alternative and a tuple
// inside an optional.
struct Referrer : kivp::Persistent {
  std::map<std::string, Target*> byName;
  std::variant<int32_t, Target*> either;
  std::optional<std::tuple<Target*, int32_t>> maybe;
};

// References inside the new mappings are followed by save and come back as objects.
TEST_P(StandardTypesTest, ReferencesInsideMappingsAreSavedAndRestored) {
  // The test runs once per format, possibly in one process, so the second run finds the classes
  // declared.
  if (!kivp::declared<Target>()) {
    kivp::Class<Target>("MappedTarget").field("mark", &Target::mark);
    kivp::Class<Referrer>("MappedReferrer")
        .field("byName", &Referrer::byName)
        .field("either", &Referrer::either)
        .field("maybe", &Referrer::maybe);
  }
  kivp::Store store(dir_.path(), GetParam());
  auto* referrer = kivp::make<Referrer>();
  std::vector<Target*> targets;
  for (int32_t mark : {1, 2, 3}) {
    targets.push_back(kivp::make<Target>());
    // Distinct marks tell the targets apart after loading: 1 in the map, 2 in the variant, 3 in
    // the tuple.
    targets.back()->mark = mark;
  }
  referrer->byName = {{"one", targets[0]}, {"none", nullptr}};
  referrer->either = targets[1];
  referrer->maybe = std::tuple<Target*, int32_t>{targets[2], 5};
  store.save(referrer);  // places and stores every target it reaches
  kivp::Id id = store.id(referrer);
  kivp::destroy(referrer);
  for (Target* target : targets) kivp::destroy(target);

  auto* back = store.load<Referrer>(id);
  ASSERT_EQ(back->byName.size(), 2u);
  EXPECT_EQ(back->byName.at("none"), nullptr);
  ASSERT_NE(back->byName.at("one"), nullptr);
  EXPECT_EQ(back->byName.at("one")->mark, 1);
  // This and the has_value assertion stop the test before std::get would throw on the wrong
  // alternative or an empty optional would be dereferenced.
  ASSERT_EQ(back->either.index(), 1u);
  EXPECT_EQ(std::get<1>(back->either)->mark, 2);
  ASSERT_TRUE(back->maybe.has_value());
  EXPECT_EQ(std::get<0>(*back->maybe)->mark, 3);
  EXPECT_EQ(std::get<1>(*back->maybe), 5);
  // Targets are plain pointers that the referrer's members do not delete, so each is destroyed
  // through back while back still exists.
  kivp::destroy(back->byName.at("one"));
  kivp::destroy(std::get<1>(back->either));
  kivp::destroy(std::get<0>(*back->maybe));
  kivp::destroy(back);
}

INSTANTIATE_TEST_SUITE_P(Formats, StandardTypesTest,
                         testing::Values(kivp::Format::text, kivp::Format::binary),
                         [](const auto& info) {
                           // Google Test adds this to the test's name, so the two must differ and
                           // hold only letters, digits or underscores.
                           return info.param == kivp::Format::text ? "Text" : "Binary";
                         });

}  // namespace
