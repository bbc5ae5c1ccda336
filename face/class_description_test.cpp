// The description of the process's classes for the kivp tool: every kind of type as the
// tool reads it, inheritance, the library's own classes, and writing the file whole, from
// several threads at once too.
#include "kivp/face/class_description.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiv/interface_registration.h"
#include "kiv/runtime_exceptions.h"
#include "kiv/typecode.h"
#include "kivp/class_description.h"
#include "kivp/errors.h"
#include "kivp/store.hpp"
#include "temporary_directory.h"

namespace {

// The int64_t and uint64_t fields here and in the subclass show how 64-bit values and sequences of
// them are described for classes declared through the face.
struct DescribedBase : kivp::Persistent {
  int64_t total = 0;
};
struct DescribedDerived : DescribedBase {
  std::vector<uint64_t> marks;
};

// The JSON object of class name in description, from its name to its closing brace.
std::string ClassBlock(const std::string& description, const std::string& name) {
  // The four leading spaces and the trailing brace belong to the search, so a class's own entry
  // matches and a mere mention of its name as a value does not.
  std::string head = "    \"" + name + "\": {";
  size_t start = description.find(head);
  if (start == std::string::npos) return "";
  // An empty class closes on its own line. Without this case the search below would run on to the
  // closing brace of some later class.
  if (description.compare(start + head.size(), 1, "}") == 0) return head + "}";
  size_t end = description.find("\n    }", start);
  // The closing mark is six characters long (a newline, four spaces and the brace), hence end + 6
  // to keep it in the result.
  return end == std::string::npos ? "" : description.substr(start, end + 6 - start);
}

// A file that cannot be opened reads as an empty string, so callers see a missing file as a
// mismatch and not as an error of its own.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each kind as the classic API registers it, and the text the description gives its type.
TEST(ClassDescriptionTest, EveryKindIsDescribedAsTheToolReadsIt) {
  KIVLocalEnvironment ev;
  TypeCode pair = tcNewStruct(ev, "DescribedPair", {{"x", TC_long}, {"label", TC_string}});
  TypeCode choice = tcNewUnion(ev, "DescribedChoice", TC_short,
                               {{1, "number", TC_long}, {-2, "text", TC_string}});
  // Labels as the encoder/decoder compares them with a stored discriminator (a long).
  TypeCode wideChoice = tcNewUnion(ev, "DescribedWideChoice", TC_ulong,
                                   {{4294967295, "all", TC_octet}, {0, "none", TC_boolean}});
  TypeCode color = tcNewEnum(ev, "DescribedColor", {"red", "green"});
  // A bound above 0 is expected in the text as "bound"; the sequence made with 0 below is
  // unbounded and has no such key.
  TypeCode bounded = tcNewSequence(ev, TC_string, 5);
  TypeCode unbounded = tcNewSequence(ev, TC_long, 0);
  TypeCode triple = tcNewArray(ev, TC_double, 3);
  TypeCode signed64 = kivp::detail::int64_type(true);
  TypeCode unsigned64 = kivp::detail::int64_type(false);
  // The same shape under another name is a plain struct.
  TypeCode lookalike = tcNewStruct(ev, "NotWide", {{"high", TC_long}, {"low", TC_ulong}});
  TypeCode wideSequence = tcNewSequence(ev, signed64, 0);
  ASSERT_FALSE(kivEnvHasException(ev));
  // Each row becomes one attribute of a single class. The label 4294967295 of wideChoice is
  // expected as -1, the same 32 bits read as a signed value.
  struct Case {
    const char* name;
    TypeCode type;
    const char* text;
  } cases[] = {
      {"s", TC_short, "\"short\""},
      {"l", TC_long, "\"long\""},
      {"us", TC_ushort, "\"unsigned short\""},
      {"ul", TC_ulong, "\"unsigned long\""},
      {"f", TC_float, "\"float\""},
      {"d", TC_double, "\"double\""},
      {"b", TC_boolean, "\"boolean\""},
      {"c", TC_char, "\"char\""},
      {"o", TC_octet, "\"octet\""},
      {"a", TC_any, "\"any\""},
      {"t", TC_TypeCode, "\"TypeCode\""},
      {"ref", TC_Object, "\"object\""},
      {"str", TC_string, "\"string\""},
      {"pair", pair,
       R"({"struct": "DescribedPair", "members": [{"name": "x", "type": "long"}, )"
       R"({"name": "label", "type": "string"}]})"},
      {"choice", choice,
       R"({"union": "DescribedChoice", "discriminator": "short", "members": [)"
       R"({"label": 1, "name": "number", "type": "long"}, )"
       R"({"label": -2, "name": "text", "type": "string"}]})"},
      {"wideChoice", wideChoice,
       R"({"union": "DescribedWideChoice", "discriminator": "unsigned long", "members": [)"
       R"({"label": -1, "name": "all", "type": "octet"}, )"
       R"({"label": 0, "name": "none", "type": "boolean"}]})"},
      {"color", color, R"({"enum": "DescribedColor", "enumerators": ["red", "green"]})"},
      {"bounded", bounded, R"({"sequence": "string", "bound": 5})"},
      {"unbounded", unbounded, R"({"sequence": "long"})"},
      {"triple", triple, R"({"array": "double", "length": 3})"},
      {"signed64", signed64, "\"long long\""},
      {"unsigned64", unsigned64, "\"unsigned long long\""},
      {"lookalike", lookalike,
       R"({"struct": "NotWide", "members": [{"name": "high", "type": "long"}, )"
       R"({"name": "low", "type": "unsigned long"}]})"},
      {"wideSequence", wideSequence, R"({"sequence": "long long"})"},
      {"quote\"d\\\n", TC_long, "\"long\""},
  };
  // The attributes and the expected text grow together from the one table, so the comparison also
  // checks that attributes are described in the order of their registration.
  std::vector<KIVAttributeEntry> attributes;
  std::string expected = "    \"DescribedKinds\": {";
  for (const Case& c : cases) {
    attributes.push_back({c.name, c.type, {}});
    // The size is read after the push, so the first attribute sees 1 and gets no comma before it.
    expected += attributes.size() > 1 ? ",\n      \"" : "\n      \"";
    for (const char* p = c.name; *p != 0; ++p) {
      if (*p == '"' || *p == '\\') expected += '\\';
      expected += *p == '\n' ? std::string("\\u000a") : std::string(1, *p);
    }
    expected += std::string("\": ") + c.text;
  }
  expected += "\n    }";
  ASSERT_TRUE(kivRegisterInterface(ev, "DescribedKinds", "KIVPPersistentObject", {}, attributes));
  ASSERT_TRUE(kivRegisterInterface(ev, "DescribedNothing", nullptr, {}, {}));
  // The types made above are released before the description is asked for, so it has to come from
  // what the registration keeps. The TC_ constants are not released here.
  for (TypeCode type : {pair, choice, wideChoice, color, bounded, unbounded, triple, signed64,
                        unsigned64, lookalike, wideSequence}) {
    tcRelease(type);
  }

  std::string description = kivp::class_description();
  // With position 0, rfind can match only at the very start, which makes this a test of the
  // prefix.
  EXPECT_EQ(description.rfind("{\n  \"classes\": {\n", 0), 0u) << description;
  EXPECT_EQ(ClassBlock(description, "DescribedKinds"), expected);
  EXPECT_EQ(ClassBlock(description, "DescribedNothing"), "    \"DescribedNothing\": {}");
}

TEST(ClassDescriptionTest, InheritedFieldsComeFirstAndTheLibrarysOwnClassesAreListed) {
  // A repeated run of the test in the same process skips the declarations.
  static bool declared = false;
  if (!declared) {
    declared = true;
    // The base is declared before its subclass; the other order is refused.
    kivp::Class<DescribedBase>("DescribedBase").field("total", &DescribedBase::total);
    kivp::Class<DescribedDerived, DescribedBase>("DescribedDerived")
        .field("marks", &DescribedDerived::marks);
  }
  std::string description = kivp::class_description();
  EXPECT_EQ(ClassBlock(description, "DescribedDerived"),
            "    \"DescribedDerived\": {\n"
            "      \"total\": \"long long\",\n"
            "      \"marks\": {\"sequence\": \"unsigned long long\"}\n"
            "    }");
  // No store has been opened in this test, and the roots' table is described all the same.
  EXPECT_NE(ClassBlock(description, "KIVPRootTable"), "");
}

TEST(ClassDescriptionTest, WritingReplacesTheFileWholeOrSaysWhyNot) {
  TemporaryDirectory directory;
  std::string path = directory.File("classes.json");
  // The temporary stream is closed at the end of this statement, so the old text is on disk before
  // the description replaces it.
  std::ofstream(path) << "an older description, longer than nothing at all";
  kivp::write_class_description(path);
  EXPECT_EQ(Read(path), kivp::class_description());

  std::string missing = directory.File("missing/classes.json");
  try {
    kivp::write_class_description(missing);
    ADD_FAILURE() << "wrote into a missing directory";
  } catch (const kivp::Error& error) {
    EXPECT_EQ(error.category(), KIVP_SYSTEM_ERROR);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
  }

  // The classic form raises what the face throws.
  KIVLocalEnvironment ev;
  // With the earlier file gone, the comparison below can succeed only if the classic call wrote
  // the file itself.
  std::filesystem::remove(path);
  kivpWriteClassDescription(ev, path.c_str());
  EXPECT_FALSE(kivEnvHasException(ev));
  EXPECT_EQ(Read(path), kivp::class_description());
  kivpWriteClassDescription(ev, missing.c_str());
  // The pending exception is examined before kivEnvClearException ends it, and clearing it lets
  // the next call start without one.
  const kivpException* raised = kivpPendingException(ev);
  ASSERT_NE(raised, nullptr);
  EXPECT_EQ(raised->category, KIVP_SYSTEM_ERROR);
  EXPECT_EQ(raised->code, ENOENT);
  EXPECT_NE(std::string(kivpPendingMessage(ev)).find(missing), std::string::npos);
  kivEnvClearException(ev);
  // A null path raises a named exception of the KIV runtime, so it is checked by name and not by
  // category and code.
  kivpWriteClassDescription(ev, nullptr);
  EXPECT_STREQ(kivEnvExceptionName(ev), KIV_EX_BAD_PARAM);
  kivEnvClearException(ev);

  // Nothing but the description is left in the directory.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"classes.json"});
}

// Writers of one path each write a file of their own and rename it over the path: a reader
// meanwhile finds one whole description every time.
TEST(ClassDescriptionTest, ConcurrentWritersOfOnePathLeaveOneWholeDescription) {
  TemporaryDirectory directory;
  std::string path = directory.File("classes.json");
  // Taken once, since no class is declared while the threads run and every write should therefore
  // produce this same text.
  std::string expected = kivp::class_description();
  // The file has to exist before the reader starts: a missing file reads as an empty string and
  // would be counted as torn.
  kivp::write_class_description(path);
  std::atomic<int> writing{2};
  std::vector<std::thread> threads;
  // One slot for each writer, so the threads need no lock; the slots are read only after both are
  // joined.
  std::vector<std::string> failures(2);
  for (int w = 0; w < 2; ++w) {
    // The index is captured by value because the loop changes it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      try {
        for (int i = 0; i < 40; ++i) kivp::write_class_description(path);
      } catch (const kivp::Error& error) {
        failures[w] = error.what();
      }
      // Outside the try block, so a writer that failed is counted as finished too. Otherwise the
      // reading loop would never end.
      writing.fetch_sub(1);
    });
  }
  int reads = 0;
  int torn = 0;
  // The second condition forces at least one read even when both writers finish before the loop
  // begins.
  while (writing.load() > 0 || reads == 0) {
    ++reads;
    if (Read(path) != expected) ++torn;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>(2));
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
