// The kivp tool end to end: the built program run on files the library writes and on
// hand-built fixtures of both formats.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "group_file_builder.h"
#include "kivp_tool_fixture.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A text file as another writer may lay it out: offset 5's record first, junk, then
// offset 0's record, which a deleted entry for offset 2 shares; sparse offsets.
std::string SmallTextFixture() {
  // The fixture supplies the starts and sizes that the show and ls tests expect. The records begin
  // at byte 29: offset 5's 87 bytes end at 116, JUNK's 4 end at 120, and offset 0's 66 end at 186,
  // where the TOC starts. Changing a value here shifts the numbers in both tests.
  GroupFileBuilder text(false);
  std::string five = text.Record(
      {{"x", text.LongValue(-7)}, {"next", text.ReferenceValue("KIVPAscii:$RELATIVE:0")}});
  std::string zero = text.Record({{"x", text.LongValue(3)}, {"label", text.StringValue("ab")}});
  int64_t fiveAt = text.Add(five);
  text.Add("JUNK");
  int64_t zeroAt = text.Add(zero);
  text.List(0, zeroAt, static_cast<int64_t>(zero.size()));
  text.List(5, fiveAt, static_cast<int64_t>(five.size()));
  // The flag 32768 marks the entry deleted. It names the same start and length as offset 0's live
  // entry, so those 66 bytes stay in use and are not among the 57 dead ones.
  text.List(2, zeroAt, static_cast<int64_t>(zero.size()), 32768);
  return text.File(6);
}

// The whole output is compared, so column widths, blank lines and order count too. Entries come in
// the order the file lists them (0, 5, 2), not by offset, and the deleted one gets no record
// section. The dead share is 57 of 533 bytes, 10.69 percent, printed as 10.7.
TEST_F(KivpToolTest, ShowPrintsASmallTextFixtureExactly) {
  Write("g", SmallTextFixture());
  ToolRun run = Kivp({"show", "g"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "file     g\n"
            "format   text\n"
            "header   KIVPAscii, TOC at 186\n"
            "entries  3 (2 live, 1 deleted), last assigned offset 6\n"
            "bytes    533, 57 dead (10.7%)\n"
            "\n"
            "ENTRY  OFFSET  FLAG     START  LENGTH\n"
            "    0       0  live       120      66\n"
            "    1       5  live        29      87\n"
            "    2       2  deleted    120      66\n"
            "\n"
            "offset 0: Point 1.0, KIVPAttrEncoderDecoder, 66 bytes at 120\n"
            "  x      long    3\n"
            "  label  string  \"ab\"\n"
            "\n"
            "offset 5: Point 1.0, KIVPAttrEncoderDecoder, 87 bytes at 29\n"
            "  x     long    -7\n"
            "  next  object  KIVPAscii:$RELATIVE:0\n");
  EXPECT_EQ(run.err, "");
}

// Rows are sorted by name: g is written first, yet b is expected above it. A file that is no group
// gets no row, and the number in kivplast.id becomes the closing line, where 2 gives the next
// group name p0000002.
TEST_F(KivpToolTest, ListPrintsAlignedSortedColumns) {
  Write("g", SmallTextFixture());
  GroupFileBuilder binary(true);
  std::string record = binary.Record({{"x", binary.LongValue(1)}});
  binary.List(0, binary.Add(record), static_cast<int64_t>(record.size()));
  Write("b", binary.File(0));
  Write("notes.txt", "not a group file");
  Write("kivplast.id", "           2 is the next available ID\r\n");
  ToolRun run = Kivp({"ls"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "NAME  FORMAT  LIVE  DELETED  BYTES  DEAD  DEAD%  LAST  STATE\n"
            "b     binary     1        0    121     0    0.0     0  ok\n"
            "g     text       2        1    533    57   10.7     6  ok\n"
            "id counter: 2 (next group p0000002)\n");
}

struct Layout {
  const char* name;
  bool binary;
  // Builds the complete bytes of one group file in the format asked for. A lambda converts to this
  // plain function pointer only as long as it captures nothing.
  std::string (*build)(bool binary);
};

// Layouts the formats allow and the library's writer never makes.
const Layout kForeignLayouts[] = {
    {"DeadBytesBetweenRecords", false,
     [](bool binary) {
       GroupFileBuilder b(binary);
       std::string r = b.Record({{"x", b.LongValue(1)}});
       b.List(0, b.Add(r), static_cast<int64_t>(r.size()));
       // No entry covers these 40 bytes, so they are dead. Dead bytes alone are no damage.
       b.Add(std::string(40, '#'));
       b.List(1, b.Add(r), static_cast<int64_t>(r.size()));
       return b.File(1);
     }},
    {"RecordsOutOfOrderAndSparseOffsets", false,
     [](bool binary) {
       GroupFileBuilder b(binary);
       std::string r = b.Record({{"y", b.Long(8) + b.Double(2.5)}});
       int64_t first = b.Add(r);
       int64_t second = b.Add(r);
       // The record placed second is listed first, and the offsets 900 and 7 are neither ascending
       // nor adjacent. The last assigned offset, 1000, lies above both, so a reader may not derive
       // it from the entries.
       b.List(900, second, static_cast<int64_t>(r.size()));
       b.List(7, first, static_cast<int64_t>(r.size()));
       return b.File(1000);
     }},
    {"NoObjects", false, [](bool binary) { return GroupFileBuilder(binary).File(-1); }},
    // Other writers leave an entry above the last assigned offset; the library reads it
    // and lifts the group's last offset over it.
    {"OffsetAboveTheLastAssigned", false,
     [](bool binary) {
       GroupFileBuilder b(binary);
       std::string r = b.Record({{"x", b.LongValue(1)}});
       // Entry 3 lies above the last assigned offset, 2, which is given to File below.
       b.List(3, b.Add(r), static_cast<int64_t>(r.size()));
       return b.File(2);
     }},
};

// Each layout is built in both formats under the same name, so every round overwrites the file
// before it. Matching the exact closing line also rules out a finding that is printed without
// changing the exit code.
TEST_F(KivpToolTest, ForeignLayoutsOfBothFormatsVerifyClean) {
  for (bool binary : {false, true}) {
    for (const Layout& layout : kForeignLayouts) {
      SCOPED_TRACE(std::string(layout.name) + (binary ? " binary" : " text"));
      Write("g", layout.build(binary));
      ToolRun run = Kivp({"verify", "g"});
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_EQ(run.out, "1 file(s) checked, 0 damaged\n");
    }
  }
}

struct Damage {
  const char* name;
  std::string (*build)(bool binary);
  // The rule expected of the first finding; a damage may lead to further findings, which the test
  // does not compare.
  const char* rule;
  // Set where the damage exists only in the text format, so that the binary round skips the case.
  bool textOnly;
};

// Damages that the library's reader lets through, and others it refuses.
const Damage kDamages[] = {
    {"FlagNeitherLiveNorDeleted",
     [](bool binary) {
       // 65536 is neither the flag of a live entry nor 32768, the one shown as deleted. The record
       // itself is sound, so the finding falls under the entry rule.
       GroupFileBuilder b(binary);
       return OneRecord(binary, {{"x", b.LongValue(1)}}, 65536);
     },
     "entry", false},
    {"JunkAfterANumber",
     [](bool) {
       // The value is written as raw text because LongValue could only produce a well-formed
       // number. The x directly behind 12 is the junk, and a reader that stops at the first
       // non-digit would still get 12.
       return OneRecord(false, {{"x", "4 12x "}});
     },
     "record", true},
    {"TwoLiveEntriesShareARecord",
     [](bool binary) {
       GroupFileBuilder b(binary);
       std::string r = b.Record({{"x", b.LongValue(1)}});
       // Both live entries name the same start and length. Equal records at two different places
       // are fine, as the layout with sparse offsets shows; it is the shared place that counts as
       // damage here.
       int64_t at = b.Add(r);
       b.List(0, at, static_cast<int64_t>(r.size()));
       b.List(1, at, static_cast<int64_t>(r.size()));
       return b.File(1);
     },
     "record", false},
    {"OffsetLiveTwice",
     [](bool binary) {
       GroupFileBuilder b(binary);
       std::string r = b.Record({{"x", b.LongValue(1)}});
       // Each entry gets its own copy of the record, so the repeated offset 0 is the damage and
       // not a shared record.
       b.List(0, b.Add(r), static_cast<int64_t>(r.size()));
       b.List(0, b.Add(r), static_cast<int64_t>(r.size()));
       return b.File(0);
     },
     "entry", false},
    {"UnknownReferenceTag",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // A reference value opens with 15 and then a tag; Q stands where the tag is read and
       // matches none that the tool knows.
       return OneRecord(binary, {{"o", b.Long(15) + "Q"}});
     },
     "record", false},
    {"ReferenceToAMissingGroup",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // The doubled backslash puts one backslash into the id, between the directory and the group
       // nothere. It is not a newline.
       return OneRecord(binary, {{"o", b.ReferenceValue("KIVPAscii:.\\nothere:0")}});
     },
     "reference", false},
    {"ReferenceToAMissingEntry",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // The reference points into its own group, which exists, but a file of a single record has
       // no entry 4. The id names the text format, and the case runs on the text file only.
       return OneRecord(binary, {{"o", b.ReferenceValue("KIVPAscii:$RELATIVE:4")}});
     },
     "reference", true},
    {"SequenceElementOfAnotherKind",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // The sequence announces elements of kind 4, the kind of a long, with a maximum and a
       // length of 1, and then brings a string.
       return OneRecord(
           binary, {{"s", b.Long(20) + b.Long(4) + b.Long(1) + b.Long(1) + b.StringValue("a")}});
     },
     "record", false},
    {"SequenceLongerThanItsMaximum",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // The numbers differ from the case above in the maximum: it is 0 while the length is 1. The
       // element itself is a proper long, so only the bound is broken.
       return OneRecord(binary,
                        {{"s", b.Long(20) + b.Long(4) + b.Long(0) + b.Long(1) + b.LongValue(1)}});
     },
     "record", false},
    {"BytesBehindTheEndMarker",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // The two bytes are appended before the size is taken, so the entry's length includes them.
       // Added after the record instead, they would be plain dead bytes, which verify accepts.
       std::string r = b.Record({{"x", b.LongValue(1)}}) + "zz";
       b.List(0, b.Add(r), static_cast<int64_t>(r.size()));
       return b.File(0);
     },
     "record", false},
    {"RecordWithoutItsEndMarker",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // The record is put together by hand, field by field, to leave out the closing $_EOA_$. The
       // entry's length fits what is there, so the missing marker is the only damage.
       std::string r = b.String("Point") + b.Long(1) + b.Long(0) +
                       b.String("KIVPAttrEncoderDecoder") + b.String("x") + b.LongValue(1);
       b.List(0, b.Add(r), static_cast<int64_t>(r.size()));
       return b.File(0);
     },
     "record", false},
    {"StringHoldingAZeroByte",
     [](bool binary) {
       GroupFileBuilder b(binary);
       // The length 3 has to be given: built from the literal alone, the string would end at the
       // zero byte and hold just a, and the file would have no damage.
       return OneRecord(binary, {{"s", b.StringValue(std::string("a\0b", 3))}});
     },
     "record", false},
};

// The second argument of KivpJson is the exit code the run must have: 1 stands for damage found.
// The references option is passed for every case, since two of them expect the reference rule.
TEST_F(KivpToolTest, VerifyReportsEachDamageWithItsRuleAndExitsOne) {
  for (bool binary : {false, true}) {
    for (const Damage& damage : kDamages) {
      if (binary && damage.textOnly) continue;
      SCOPED_TRACE(std::string(damage.name) + (binary ? " binary" : " text"));
      Write("g", damage.build(binary));
      json output = KivpJson({"verify", "--references", "g"}, 1);
      ASSERT_EQ(output.at("files").size(), 1u);
      const json& findings = output["files"][0].at("findings");
      // This has to stop the test, because the checks below index the first finding.
      ASSERT_FALSE(findings.empty());
      EXPECT_EQ(findings[0].at("rule"), damage.rule) << findings.dump();
      EXPECT_TRUE(findings[0].at("offset").is_number_integer());
      EXPECT_EQ(findings[0].at("file"), "g");
      EXPECT_TRUE(findings[0].at("message").is_string());
    }
  }
}

// Exit code 2 means that the command could not do its work: a missing file, an unknown command or
// a missing argument. It stays distinct from 1, which reports damage or a refused object.
TEST_F(KivpToolTest, ExitCodesHelpAndVersion) {
  EXPECT_EQ(Kivp({"verify", "missing"}).exitCode, 2);
  EXPECT_EQ(Kivp({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(Kivp({"verify"}).exitCode, 2);
  EXPECT_EQ(Kivp({"get", "KIVPAscii:g:0"}).exitCode, 2);  // needs the classes
  ToolRun help = Kivp({"verify", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
  ToolRun version = Kivp({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Finding the prefix at position 0 checks the program's name and leaves the version number open,
  // so a new version does not break the test.
  EXPECT_EQ(version.out.rfind("kivp ", 0), 0u) << version.out;
  // A failed run with JSON output still prints a JSON object, which carries the message under
  // error.
  json error = KivpJson({"show", "missing"}, 2);
  EXPECT_TRUE(error.at("error").is_string());
}

// Follows files of the real library through the reading commands. Of the ids returned, ids[1] is a
// DemoAuthor and ids[2] a DemoBook; of the groups, p0000000 is binary and p0000001 is text with
// one deleted entry. Other tests build on the same content.
TEST_F(KivpToolTest, FilesTheLibraryWroteListVerifyShowAndGetAsJson) {
  std::vector<std::string> ids = WriteThroughTheLibrary();
  ASSERT_EQ(ids.size(), 5u);
  json list = KivpJson({"ls"}, 0);
  ASSERT_EQ(list.at("groups").size(), 2u);
  for (const json& group : list["groups"]) {
    for (const char* key : {"live", "deleted", "bytes", "deadBytes", "lastAssignedOffset"}) {
      EXPECT_TRUE(group.at(key).is_number_integer()) << key;
    }
    EXPECT_TRUE(group.at("deadShare").is_number());
    EXPECT_FALSE(group.at("damaged").get<bool>());
    // The library leaves dead bytes in both groups. The compact test depends on this when it
    // expects each file to shrink.
    EXPECT_GT(group.at("deadBytes").get<int64_t>(), 0);
  }
  EXPECT_EQ(list["groups"][0].at("format"), "binary");
  EXPECT_EQ(list["groups"][1].at("format"), "text");
  EXPECT_EQ(list["groups"][1].at("deleted"), 1);
  EXPECT_EQ(list.at("idCounter"), 2);

  json verify = KivpJson({"verify", directory_}, 0);
  EXPECT_FALSE(verify.at("damaged").get<bool>());

  json show = KivpJson({"show", "p0000001"}, 0);
  EXPECT_EQ(show.at("format"), "text");
  ASSERT_EQ(show.at("records").size(), 3u);
  const json& book = show["records"][1];
  EXPECT_EQ(book.at("class"), "DemoBook");
  EXPECT_EQ(book.at("attributes")[0].at("name"), "title");
  EXPECT_EQ(book.at("attributes")[0].at("value"), "The Cyberiad");
  EXPECT_EQ(book.at("attributes")[1].at("value"), 1965);

  // Only DemoAuthor is described, on purpose: the last check needs a book whose class is unknown.
  // The members of born stand in their stored order, and their names come from this description,
  // so value[1] is found as month.
  Write("classes.json", R"({"classes": {"DemoAuthor": {"name": "string",
      "born": {"struct": "DemoDate", "members": [{"name": "year", "type": "long"},
               {"name": "month", "type": "short"}, {"name": "day", "type": "short"}]}}}})");
  json get = KivpJson({"get", ids[1], "--classes", "classes.json"}, 0);
  EXPECT_EQ(get.at("object").at("attributes")[0].at("value"), "Stanislaw Herman Lem");
  EXPECT_EQ(get.at("object").at("attributes")[1].at("value")[1].at("name"), "month");
  // A book is not described: the reader of a program with these classes refuses it.
  EXPECT_EQ(Kivp({"get", ids[2], "--classes", "classes.json"}).exitCode, 1);
}

// The reading commands open group files as the library's readers do: beside another
// reader at once (the runs make one attempt: KIVP_RETRY 0), never while a writer holds one.
TEST_F(KivpToolTest, ReadingCommandsShareGroupFilesWithReadersButNotWithAWriter) {
  std::vector<std::string> ids = WriteThroughTheLibrary();
  ASSERT_EQ(ids.size(), 5u);
  // A flock belongs to the open file description, not to the process. The tool opens the files
  // anew, so it meets these locks as a stranger's, even though it is started by this process.
  // LOCK_NB makes a conflict fail here at once where the test would otherwise hang.
  auto holdGroups = [&](int flags, int lock) {
    std::vector<int> held;
    for (const char* name : {"p0000000", "p0000001"}) {
      held.push_back(open((directory_ + "/" + name).c_str(), flags));
      EXPECT_EQ(flock(held.back(), lock | LOCK_NB), 0) << name;
    }
    return held;
  };
  Write("classes.json", R"({"classes": {"DemoAuthor": {"name": "string",
      "born": {"struct": "DemoDate", "members": [{"name": "year", "type": "long"},
               {"name": "month", "type": "short"}, {"name": "day", "type": "short"}]}}}})");
  const std::vector<std::vector<std::string>> commands = {
      {"ls"},
      {"verify", directory_},
      {"show", "p0000001"},
      {"get", ids[1], "--classes", "classes.json"}};
  std::vector<int> readers = holdGroups(O_RDONLY, LOCK_SH);
  for (const std::vector<std::string>& command : commands) {
    ToolRun run = Kivp(command);
    EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.err;
  }
  // The shared locks must be gone before the exclusive ones are taken. Even within one process, a
  // lock through another open of the same file conflicts, and the non-blocking flock in holdGroups
  // would fail.
  for (int fd : readers) close(fd);

  std::vector<int> writers = holdGroups(O_RDWR, LOCK_EX);
  // Only ls and show run against the writer; the commands are picked by their place in the list
  // above.
  for (const std::vector<std::string>& command : {commands[0], commands[2]}) {
    ToolRun run = Kivp(command);
    EXPECT_EQ(run.exitCode, 2) << command[0];
    EXPECT_NE(run.err.find("another process holds it (waited 0.0 s)"), std::string::npos)
        << run.err;
  }
  for (int fd : writers) close(fd);
}

// The program that wrote the files describes its classes itself: verify checks every file
// of the directory against the description, get and show print 64-bit fields as numbers.
TEST_F(KivpToolTest, TheWritingProgramsDescriptionChecksAndShowsItsFiles) {
  std::vector<std::string> ids = WriteThroughTheLibrary();
  std::string counters = StoreCounters();
  RunWriter({"describe", "classes.json"});
  json verify = KivpJson({"verify", directory_, "--classes", "classes.json"}, 0);
  EXPECT_EQ(verify.at("files").size(), 4u);  // two demo groups, the counters, the roots

  json get = KivpJson({"get", counters, "--classes", "classes.json"}, 0);
  const json& attributes = get.at("object").at("attributes");
  struct Expected {
    const char* name;
    const char* kind;
    // The extremes of both 64-bit kinds and a negative number beyond 32 bits stand beside an
    // ordinary long, which must keep its own kind.
    json value;
  } expected[] = {
      {"smallest", "long long", std::numeric_limits<int64_t>::min()},
      {"debt", "long long", int64_t{-5'000'000'000}},
      {"largest", "unsigned long long", std::numeric_limits<uint64_t>::max()},
      {"plain", "long", 7},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    // Looks each attribute up by name, so the table above need not follow the stored order. The
    // history check below does rely on position: it must stay the fourth attribute.
    auto found = std::find_if(attributes.begin(), attributes.end(),
                              [&](const json& a) { return a.at("name") == e.name; });
    ASSERT_NE(found, attributes.end());
    EXPECT_EQ(found->at("kind"), e.kind);
    EXPECT_EQ(found->at("value"), e.value);
  }
  const json& history = attributes[3];
  EXPECT_EQ(history.at("elementKind"), "long long");
  EXPECT_EQ(history.at("value")[1].at("value"), -1);
  EXPECT_EQ(history.at("value")[2].at("value"), int64_t{1} << 40);

  std::string text = Kivp({"get", counters, "--classes", "classes.json"}).out;
  EXPECT_NE(text.find("  debt      long long            -5000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  history   sequence<long long>  [1, -1, 1099511627776]\n"),
            std::string::npos)
      << text;
  // Without the classes the stored halves are all the file tells.
  std::string group = counters.substr(counters.find(':') + 1);
  group = group.substr(group.rfind('\\') + 1, group.rfind(':') - group.rfind('\\') - 1);
  // The halves make up the number: -2 * 4294967296 + 3589934592 = -5000000000. The high half
  // carries the sign and the low half is unsigned.
  EXPECT_NE(Kivp({"show", group}).out.find("  debt      struct            {-2, 3589934592}\n"),
            std::string::npos);

  json book = KivpJson({"get", ids[2], "--classes", "classes.json"}, 0);
  EXPECT_EQ(book.at("object").at("attributes")[0].at("value"), "Solaris");
}

// A description without the library's own classes: the tool knows them, while the
// application's classes still have to be described.
TEST_F(KivpToolTest, TheLibrarysOwnClassesNeedNoDescription) {
  std::string counters = StoreCounters();
  RunWriter({"describe", "classes.json"});
  json described = json::parse(Read("classes.json"));
  // The count of 1 proves that the writer's description did hold the class; otherwise the runs
  // below would show nothing about the tool's own knowledge.
  ASSERT_EQ(described.at("classes").erase("KIVPRootTable"), 1u);
  Write("without-roots.json", described.dump());
  json verify = KivpJson({"verify", directory_, "--classes", "without-roots.json"}, 0);
  // The two descriptions, the roots' lock file, the store's name file.
  EXPECT_EQ(verify.at("skipped").size(), 4u);
  // The one root lives in the bucket its name falls in: the table's one live entry.
  json table = KivpJson({"show", directory_ + "/kivproots"}, 0);
  ASSERT_EQ(table.at("entries").size(), 1u);
  // The offset depends on the root's name, so it is read from the table and not written down here.
  int offset = table.at("entries")[0].at("offset");
  json roots = KivpJson({"get", "KIVPAscii:" + directory_ + "\\kivproots:" + std::to_string(offset),
                         "--classes", "without-roots.json"},
                        0);
  EXPECT_EQ(roots.at("object").at("attributes")[0].at("value")[0].at("value"), "counters");

  // Now both classes are missing from the description, but only Counters may be reported. The
  // findings of all files are joined, so the test need not know which file holds the object.
  ASSERT_EQ(described.at("classes").erase("Counters"), 1u);
  Write("neither.json", described.dump());
  json damaged = KivpJson({"verify", directory_, "--classes", "neither.json"}, 1);
  std::string findings;
  for (const json& file : damaged.at("files")) findings += file.at("findings").dump();
  EXPECT_NE(findings.find("the class Counters is not described"), std::string::npos) << findings;
  EXPECT_EQ(findings.find("KIVPRootTable"), std::string::npos) << findings;
}

// Records the state before compacting in three ways: what the library reads back, what show tells,
// and the raw bytes. All three must be taken first, since compact replaces the files and moves the
// records within them.
TEST_F(KivpToolTest, CompactKeepsEveryLiveObjectByteEqualAndMakesFilesNoLarger) {
  std::vector<std::string> ids = WriteThroughTheLibrary();
  std::vector<std::string> restore = {"read"};
  restore.insert(restore.end(), ids.begin(), ids.end());
  ToolRun before = RunProgram(GROUP_WRITER_PATH, restore, directory_);
  ASSERT_EQ(before.exitCode, 0) << before.err;
  std::map<std::string, json> shown;
  std::map<std::string, std::string> bytes;
  for (const char* group : {"p0000000", "p0000001"}) {
    shown[group] = KivpJson({"show", group}, 0);
    bytes[group] = Read(group);
  }

  json compact = KivpJson({"compact", directory_}, 0);
  ASSERT_EQ(compact.at("files").size(), 2u);
  for (const json& file : compact["files"]) {
    EXPECT_EQ(file.at("state"), "compacted");
    // Strictly smaller, because both groups start out with dead bytes.
    EXPECT_LT(file.at("bytesAfter").get<int64_t>(), file.at("bytesBefore").get<int64_t>());
  }
  for (const char* group : {"p0000000", "p0000001"}) {
    SCOPED_TRACE(group);
    std::string after = Read(group);
    EXPECT_LE(after.size(), bytes[group].size());
    json now = KivpJson({"show", group}, 0);
    EXPECT_EQ(now.at("deadBytes"), 0);
    // The last assigned offset survives although deleted entries are dropped; it cannot be
    // recomputed from the live entries alone.
    EXPECT_EQ(now.at("lastAssignedOffset"), shown[group].at("lastAssignedOffset"));
    size_t live = 0;
    for (const json& entry : shown[group].at("entries")) {
      if (!entry.at("live").get<bool>()) continue;
      ++live;
      bool found = false;
      for (const json& moved : now.at("entries")) {
        // Entries are paired by offset, the part an object's id refers to. Their start may change,
        // so each side cuts the record out of its own file with its own start and length.
        if (moved.at("offset") != entry.at("offset")) continue;
        found = true;
        EXPECT_EQ(
            after.substr(moved.at("start").get<size_t>(), moved.at("length").get<size_t>()),
            bytes[group].substr(entry.at("start").get<size_t>(), entry.at("length").get<size_t>()));
      }
      EXPECT_TRUE(found) << entry.dump();
    }
    // Together with the search above, this shows that the deleted entries are gone and none were
    // added.
    EXPECT_EQ(now.at("entries").size(), live);
  }
  // The library itself must read the same objects through the old ids.
  EXPECT_EQ(RunProgram(GROUP_WRITER_PATH, restore, directory_).out, before.out);
  // Nothing is left to compact; no replacement file stays behind.
  json again = KivpJson({"compact", directory_}, 0);
  for (const json& file : again["files"]) EXPECT_EQ(file.at("state"), "unchanged");
  EXPECT_TRUE(KivpJson({"ls"}, 0).at("replacements").empty());
}

// The number 12x is the damage that verify reports under the record rule. Compact has to notice it
// before replacing anything: it exits with 1 and the file keeps every byte, even the ones behind
// its end.
TEST_F(KivpToolTest, CompactLeavesADamagedFileAlone) {
  GroupFileBuilder b(false);
  Write("g", OneRecord(false, {{"x", "4 12x "}}) + "dead");
  std::string damaged = Read("g");
  json output = KivpJson({"compact", "g"}, 1);
  EXPECT_EQ(output["files"][0].at("state"), "damaged");
  EXPECT_EQ(Read("g"), damaged);
}

// Returns the id of a process that has already ended. The wait matters: until it is reaped, an
// ended child still occupies its id and would look alive. The child leaves through _exit so that
// it does not flush the test's buffers or run its exit handlers.
pid_t ExitedProcess() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(KivpToolTest, SweepRemovesOnlyStrayReplacementFiles) {
  WriteThroughTheLibrary();
  // The names follow the pattern group.kivp-tmp.process.number. The first two come from an ended
  // process, one beside an existing group and one without a group, and must go. The third belongs
  // to this living process and the fourth to a group under lock; each has one reason to stay.
  std::string gone = std::to_string(ExitedProcess());
  std::string stray = "p0000001.kivp-tmp." + gone + ".1";
  std::string strayOfNoGroup = "p0000009.kivp-tmp." + gone + ".2";
  std::string running = "p0000001.kivp-tmp." + std::to_string(getpid()) + ".3";
  std::string heldGroup = "p0000000.kivp-tmp." + gone + ".4";
  for (const std::string& name : {stray, strayOfNoGroup, running, heldGroup}) Write(name, "x");
  // A writer holds group p0000000 as a store does.
  int held = open((directory_ + "/p0000000").c_str(), O_RDWR);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  // The dry run sorts the files as the real one does, two to remove and two to keep, but the stray
  // must still exist afterwards.
  json dry = KivpJson({"sweep", "--dry-run"}, 0);
  EXPECT_EQ(dry.at("removed").size(), 2u);
  EXPECT_EQ(dry.at("kept").size(), 2u);
  EXPECT_TRUE(fs::exists(directory_ + "/" + stray));

  ToolRun run = Kivp({"sweep", "--quiet"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The lock must last through the sweep, or the fourth file would be removed too. It must be
  // released before the closing verify, which could not read the group otherwise.
  close(held);
  EXPECT_FALSE(fs::exists(directory_ + "/" + stray));
  EXPECT_FALSE(fs::exists(directory_ + "/" + strayOfNoGroup));
  EXPECT_TRUE(fs::exists(directory_ + "/" + running));
  EXPECT_TRUE(fs::exists(directory_ + "/" + heldGroup));
  EXPECT_NE(run.out.find("kept " + directory_ + "/" + heldGroup + ": its group is being written"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(directory_ + "/p0000000"));
  EXPECT_TRUE(fs::exists(directory_ + "/p0000001"));
  EXPECT_EQ(Kivp({"verify", directory_}).exitCode, 0);
}

// The second argument runs the tool on a terminal. There both output streams arrive together in
// err, so the bar is searched for in err; without a terminal err must stay empty.
TEST_F(KivpToolTest, ProgressBarAppearsOnlyOnATerminal) {
  WriteThroughTheLibrary();
  EXPECT_NE(Kivp({"verify", directory_}, true).err.find("[###"), std::string::npos);
  EXPECT_EQ(Kivp({"verify", directory_, "--quiet"}, true).err.find("[#"), std::string::npos);
  ToolRun piped = Kivp({"verify", directory_});
  EXPECT_EQ(piped.err, "");
  // A single file is no directory command.
  EXPECT_EQ(Kivp({"verify", "p0000001"}, true).err.find("[#"), std::string::npos);
}

}  // namespace
