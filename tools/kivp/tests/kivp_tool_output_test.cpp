// What a file brings along cannot change the tool's output: names, class and attribute
// names and id strings holding newlines, escape sequences or direction marks print
// escaped in text (no forged row, no forged "FILE:OFFSET: RULE:" line, nothing reaching
// the terminal), and every name round-trips through the JSON output, UTF-8 or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "group_file_builder.h"
#include "kivp_tool_fixture.h"

namespace {

using nlohmann::json;

// A newline, a carriage return, an escape sequence that clears the screen, a terminal
// title sequence, a C1 control and a right-to-left override.
const std::string kHostile =
    "a\nb\rc\x1b[2Jd\x1b]0;t\x07"
    "e\xc2\x9b"
    "f\xe2\x80\xae"
    "g";
const std::string kHostileShown =
    "a\\x0ab\\x0dc\\x1b[2Jd\\x1b]0;t\\x07e\\xc2\\x9bf\\xe2\\x80\\xaeg";

// Whether text holds a control character other than the newlines that end its lines, or
// one of the characters Printable escapes.
bool HoldsUnprintable(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      return true;
    }
    if (text.compare(i, 3, "\xe2\x80\xae") == 0) return true;
  }
  return false;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FromBase64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(kDigits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>(bits >> count & 0xff));
    }
  }
  return bytes;
}

// A record of class className with an attribute named attribute holding a string and one
// holding a reference to id.
std::string HostileRecord(bool binary, const std::string& className, const std::string& attribute,
                          const std::string& text, const std::string& id) {
  GroupFileBuilder b(binary);
  std::string record = b.String(className) + b.Long(1) + b.Long(0) +
                       b.String("KIVPAttrEncoderDecoder") + b.String(attribute) +
                       b.StringValue(text) + b.String("o") + b.ReferenceValue(id) +
                       b.String("$_EOA_$");
  b.List(0, b.Add(record), static_cast<int64_t>(record.size()));
  return b.File(0);
}

struct InjectionCase {
  const char* name;
  std::vector<std::string> command;
  size_t lines;           // of the text output
  const char* shownPart;  // the output holds this escaped form
};

// Text output: each case's command on a directory holding a file named kHostile (a group
// file) and the group g, whose class name, attribute name and reference hold kHostile.
TEST_F(KivpToolTest, TextOutputEscapesWhatFilesBringAlong) {
  std::string reference = "KIVPAscii:missing" + kHostile + ":0";
  Write("g", HostileRecord(false, "P" + kHostile, "x" + kHostile, kHostile, reference));
  Write(kHostile, OneRecord(false, {{"x", GroupFileBuilder(false).LongValue(1)}}));
  const InjectionCase cases[] = {
      // The header, one row a file, the id file's line.
      {"ListNames", {"ls"}, 4, "a\\x0ab\\x0dc"},
      // The head (5 lines), the entries (2), the record (3) and the blank lines between.
      {"ShowNames", {"show", "g"}, 12, ""},
      // The finding of the missing group, the closing count.
      {"VerifyReferenceId", {"verify", "--references", "g"}, 2, ""},
  };
  for (const InjectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = Kivp(c.command);
    EXPECT_FALSE(HoldsUnprintable(run.out)) << run.out;
    EXPECT_FALSE(HoldsUnprintable(run.err)) << run.err;
    EXPECT_EQ(Lines(run.out).size(), c.lines) << run.out;
    EXPECT_NE(run.out.find(std::string(c.shownPart).empty() ? kHostileShown : c.shownPart),
              std::string::npos)
        << run.out;
  }
}

// A reference whose id string holds a line of verify's own form forges no finding: every
// line verify prints is one finding of the file or the closing count.
TEST_F(KivpToolTest, AnIdStringCannotForgeAFindingLine) {
  GroupFileBuilder b(false);
  std::string forged = "\ng:999: record: forged damage\nforged:1: entry: x";
  Write("g", OneRecord(false, {{"a", b.ReferenceValue("KIVPAscii:missing" + forged + ":0")},
                               {"b", b.ReferenceValue("KIVPAscii:$RELATIVE" + forged + ":0")},
                               {"c", b.ReferenceValue("bad" + forged)}}));
  ToolRun run = Kivp({"verify", "--references", "g"});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  const std::regex finding("g:[0-9]+: (record|reference): .*");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], finding)) << lines[i];
    EXPECT_NE(lines[i].rfind("g:999:", 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines.back(), "1 file(s) checked, 1 damaged");
}

// JSON keeps every name: a string that is UTF-8 as it is, any other shown with \xNN and
// given exactly in base64 beside it.
TEST_F(KivpToolTest, JsonOutputRoundTripsEveryName) {
  const std::string className = "Pt\xff\xfe";
  const std::string attribute = "caf\xc3\xa9";  // UTF-8
  const std::string text =
      "\x80"
      "abc\n";
  const std::string file = "g\xff";
  Write(file, HostileRecord(true, className, attribute, text, "KIVPBinary:$RELATIVE:0"));

  json list = KivpJson({"ls"}, 0);
  ASSERT_EQ(list.at("groups").size(), 1u);
  const json& group = list["groups"][0];
  EXPECT_EQ(group.at("name"), "g\\xff");
  EXPECT_EQ(FromBase64(group.at("nameBase64")), file);

  json show = KivpJson({"show", file}, 0);
  EXPECT_EQ(FromBase64(show.at("fileBase64")), file);
  const json& record = show.at("records")[0];
  EXPECT_EQ(record.at("class"), "Pt\\xff\\xfe");
  EXPECT_EQ(FromBase64(record.at("classBase64")), className);
  EXPECT_FALSE(record.contains("encoderDecoderBase64"));
  const json& name = record.at("attributes")[0];
  EXPECT_EQ(name.at("name"), attribute);
  EXPECT_FALSE(name.contains("nameBase64"));
  EXPECT_EQ(name.at("value"), "\\x80abc\n");
  EXPECT_EQ(FromBase64(name.at("valueBase64")), text);

  // The paths of skipped files come with an array as long, null where a path is UTF-8.
  Write("notes\xfe", "not a group file");
  json verify = KivpJson({"verify", directory_}, 0);
  const json& skipped = verify.at("skipped");
  const json& exact = verify.at("skippedBase64");
  ASSERT_EQ(skipped.size(), exact.size());
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(FromBase64(exact[0]), directory_ + "/notes\xfe");
}

}  // namespace
