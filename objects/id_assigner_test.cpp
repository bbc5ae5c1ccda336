/*
 * Draws ids from real directories and checks the group names, the exceptions and the bytes left in
 * kivplast.id. Draw makes a fresh assigner for each call, so the counter survives only in the id
 * file and the next draw continues from there. The fixture points KIVP_PERSIST at a temporary
 * directory; tests change that setting or prepare files before they draw. Tables of cases cover
 * refused directories, links and counter values. Child processes serve where a resource limit must
 * not reach the test process and where several processes compete for one directory.
 */
#include "kivp/id_assigner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/system_services.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

using std::chrono::milliseconds;

// One minute, passed to each wait for a message or for a child's end, so a hung process fails the
// test instead of blocking it.
constexpr milliseconds kChildWait{60000};

// Spelled out instead of built by Record, so the format is also checked against a literal: 11
// blanks and the digit fill the 12 columns of the number.
constexpr char kFirstRecordAfterOneCall[] = "           1 is the next available ID\r\n";

// The record the id file holds for value.
std::string Record(uint32_t value) {
  // Right-aligns the number in 12 columns, as "%12u" does: 42 gets 10 blanks before it. A uint32_t
  // has at most 10 digits, so the subtraction cannot go below 2.
  std::string digits = std::to_string(value);
  return std::string(12 - digits.size(), ' ') + digits + " is the next available ID\r\n";
}

// A file that cannot be opened gives no value, which keeps a missing file apart from an empty one.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the old content entirely, so a test knows every byte the assigner will find.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Looks at the name itself and not at what a link points to, so a dangling link counts as
// existing. A failed lookup gives false instead of an exception.
bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Changes the current directory for a scope.
class ScopedCurrentDirectory {
 public:
  // The old directory is saved in the initialiser list, before the body changes it. The current
  // directory belongs to the whole process, so relative paths everywhere follow the change until
  // the scope ends.
  explicit ScopedCurrentDirectory(const std::string& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCurrentDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// What one call of the assigner gave.
struct Drawn {
  // The category, code and message below mean something only when this is true.
  bool raised = false;
  int32_t category = 0;
  int32_t code = 0;
  std::string message;
  // True when the out pointer still holds the marker. It is separate from raised because a call
  // can raise and still hand out an id.
  bool outUntouched = false;
  std::string groupName;
  std::string managerClassName;
  // A new id has offset 0, so the start value -1 shows that no id was read.
  int32_t offset = -1;
};

// directory: the one the assigner is bound to (null: KIVP_PERSIST decides).
Drawn Draw(const char* directory = nullptr) {
  // Nothing carries over from an earlier draw but what the id file holds.
  KIVOwned<KIVPIdAssigner> assigner(
      kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
  Environment ev;
  if (directory != nullptr) assigner->kivpSetPersistenceDirectory(&ev, directory);
  // A marker the call must not replace when it fails.
  KIVOwned<KIVPPersistentId> marker(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  // A plain copy of the pointer: marker keeps the ownership, and a changed value means that the
  // call stored an id of its own.
  KIVPPersistentId* out = marker.get();
  assigner->kivpGetSystemAssignedId(&ev, &out);
  Drawn drawn;
  // The details are copied now because the pending exception is cleared below.
  if (const kivpException* pending = kivpPendingException(&ev)) {
    drawn.raised = true;
    drawn.category = pending->category;
    drawn.code = pending->code;
    drawn.message = kivpPendingMessage(&ev);
  }
  // The getters below need an environment without a pending exception, also when the call raised
  // and yet gave an id.
  kivEnvClearException(&ev);
  drawn.outUntouched = out == marker.get();
  // Only a new id is taken over and released here. Taking over the marker as well would release it
  // twice.
  if (!drawn.outUntouched && out != nullptr) {
    KIVOwned<KIVPPersistentId> id(out);
    // The three results can share one buffer because each name is copied into its string before
    // the next call.
    char buffer[KIVP_ID_BUFFER_SIZE];
    drawn.groupName = id->kivpGetIOGroupName(&ev, buffer);
    drawn.managerClassName = id->kivpGetIOGroupMgrClassName(&ev, buffer);
    drawn.offset = id->kivpGetGroupOffset(&ev);
  }
  return drawn;
}

class IdAssignerTest : public testing::Test {
 protected:
  std::string IdFile() const { return dir_.File("kivplast.id"); }

  // Must stay the first member: persist_ below is initialised from its path, and members are
  // destroyed in reverse order, so the directory outlives the setting.
  TemporaryDirectory dir_;
  ScopedEnvironmentVariable persist_{"KIVP_PERSIST", dir_.path().c_str()};
  // No retries, so an id file held by another opener is refused at once.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
};

TEST_F(IdAssignerTest, FirstCallsOnAnEmptyDirectoryNameGroupsFromZero) {
  Drawn first = Draw();
  ASSERT_FALSE(first.raised) << first.category << ", " << first.code;
  EXPECT_EQ(first.groupName, dir_.path() + "\\p0000000");
  EXPECT_EQ(first.managerClassName, "KIVPAscii");
  EXPECT_EQ(first.offset, 0);
  // The record holds the next number, not the one handed out: after p0000000 it reads 1.
  EXPECT_EQ(ReadFile(IdFile()), std::string(kFirstRecordAfterOneCall));
  // 12 columns for the number, 25 characters of text, then the carriage return and the line feed.
  EXPECT_EQ(ReadFile(IdFile())->size(), 39u);

  Drawn second = Draw();
  ASSERT_FALSE(second.raised);
  EXPECT_EQ(second.groupName, dir_.path() + "\\p0000001");
  EXPECT_EQ(ReadFile(IdFile()), Record(2));
}

TEST_F(IdAssignerTest, AssignerBoundToADirectoryIgnoresTheSetting) {
  TemporaryDirectory other;
  // KIVP_PERSIST still names dir_ here, so the group name shows which of the two directories won.
  Drawn bound = Draw(other.path().c_str());
  ASSERT_FALSE(bound.raised) << bound.category << ", " << bound.code;
  EXPECT_EQ(bound.groupName, other.path() + "\\p0000000");
  EXPECT_EQ(ReadFile(other.File("kivplast.id")), std::string(kFirstRecordAfterOneCall));
  EXPECT_FALSE(Exists(IdFile()));

  // A bound directory that is missing raises an error; there is no falling back to KIVP_PERSIST,
  // whose directory stays without an id file.
  Drawn refused = Draw((other.path() + "/missing").c_str());
  EXPECT_TRUE(refused.raised);
  EXPECT_EQ(refused.code, KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING);
  EXPECT_FALSE(Exists(IdFile()));
}

TEST_F(IdAssignerTest, AbstractAssignerLeavesTheOutParameterAlone) {
  KIVOwned<KIVPIdAssignerAbstract> assigner(
      kivCreateInstanceOf<KIVPIdAssignerAbstract>(KIVPIdAssignerAbstractNewClass(2, 1)));
  Environment ev;
  KIVPPersistentId* out = nullptr;
  assigner->kivpGetSystemAssignedId(&ev, &out);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(kivEnvHasException(&ev));
  EXPECT_FALSE(Exists(IdFile()));
}

// KIVP_PERSIST unset or empty: the current directory, named ".".
class CurrentDirectoryTest : public IdAssignerTest,
                             public testing::WithParamInterface<const char*> {};

TEST_P(CurrentDirectoryTest, UsesTheCurrentDirectory) {
  // Hides the fixture's setting for this test. A null parameter stands for an unset variable, ""
  // for one that is set but empty.
  ScopedEnvironmentVariable persist("KIVP_PERSIST", GetParam());
  ScopedCurrentDirectory here(dir_.path());
  Drawn first = Draw();
  ASSERT_FALSE(first.raised) << first.category << ", " << first.code;
  // The group name keeps the "." and is not turned into a full path, though the id file is found
  // in dir_.
  EXPECT_EQ(first.groupName, ".\\p0000000");
  EXPECT_EQ(Draw().groupName, ".\\p0000001");
  EXPECT_EQ(ReadFile(IdFile()), Record(2));
}

INSTANTIATE_TEST_SUITE_P(UnsetOrEmpty, CurrentDirectoryTest, testing::Values(nullptr, ""),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // The parameter can be null, so the case name comes from the null test
                           // and not from the text.
                           return std::string(info.param == nullptr ? "Unset" : "Empty");
                         });

struct RefusedDirectoryCase {
  const char* name;
  // A function and not a string, because the path depends on the temporary directory, which exists
  // only once the test's fixture does.
  std::string (*make)(const TemporaryDirectory& dir);  // the KIVP_PERSIST value
  int32_t code;
};

// GoogleTest finds this by its name and shows the case's name in a failure instead of the bytes of
// the struct.
void PrintTo(const RefusedDirectoryCase& c, std::ostream* os) { *os << c.name; }

class RefusedDirectoryTest : public IdAssignerTest,
                             public testing::WithParamInterface<RefusedDirectoryCase> {};

// A directory of exactly length characters, made under base.
std::string DirectoryOfLength(const TemporaryDirectory& dir, size_t length) {
  // Adds segments of at most 100 characters, short enough for file systems that limit a name to
  // 255. With a base of 20 characters and a length of 246, the path grows to 121, then 222, and a
  // last segment of 23 with its separator gives 246. The base must not be longer than length,
  // since nothing is cut down to it.
  std::string path = dir.path();
  while (path.size() < length) {
    size_t segment = std::min<size_t>(100, length - path.size() - 1);
    // One character short leaves room for the separator alone. Dropping a character and adding
    // "/d" gains exactly one: 245 becomes 244, then 246.
    if (segment == 0) segment = 1, path.pop_back();  // never end on a lone separator
    path += "/" + std::string(segment, 'd');
  }
  std::filesystem::create_directories(path);
  return path;
}

TEST_P(RefusedDirectoryTest, RaisesCreatesNoFileAndLeavesTheOutParameter) {
  const RefusedDirectoryCase& c = GetParam();
  std::string directory = c.make(dir_);
  ScopedEnvironmentVariable persist("KIVP_PERSIST", directory.c_str());
  Drawn drawn = Draw();
  EXPECT_TRUE(drawn.raised);
  EXPECT_EQ(drawn.category, 2);
  EXPECT_EQ(drawn.code, c.code);
  EXPECT_TRUE(drawn.outUntouched);
  // The directory that is too long does exist, so a missing id file there shows that the refusal
  // comes before the file is opened and created.
  EXPECT_FALSE(Exists(directory + "/kivplast.id"));
  EXPECT_FALSE(Exists(IdFile()));
}

// The codes are plain numbers: 11 for a path that is no directory, 20 for one that is too long. A
// changed value of either constant makes these cases fail.
INSTANTIATE_TEST_SUITE_P(
    Directories, RefusedDirectoryTest,
    testing::Values(
        RefusedDirectoryCase{"Missing",
                             [](const TemporaryDirectory& dir) { return dir.File("absent"); }, 11},
        RefusedDirectoryCase{"RegularFile",
                             [](const TemporaryDirectory& dir) {
                               WriteFile(dir.File("plain"), "x");
                               return dir.File("plain");
                             },
                             11},
        // 246 characters would give group names past 255; refused though it exists.
        RefusedDirectoryCase{
            "LongerThan245",
            [](const TemporaryDirectory& dir) { return DirectoryOfLength(dir, 246); }, 20}),
    [](const testing::TestParamInfo<RefusedDirectoryCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(IdAssignerTest, DirectoryOf245CharactersIsTaken) {
  // The longest directory accepted: 245 characters, the backslash, "p" and up to 8 digits make
  // 255.
  std::string directory = DirectoryOfLength(dir_, 245);
  ASSERT_EQ(directory.size(), 245u);
  ScopedEnvironmentVariable persist("KIVP_PERSIST", directory.c_str());
  Drawn drawn = Draw();
  ASSERT_FALSE(drawn.raised) << drawn.category << ", " << drawn.code;
  EXPECT_EQ(drawn.groupName, directory + "\\p0000000");
  EXPECT_EQ(ReadFile(directory + "/kivplast.id"), Record(1));
}

TEST_F(IdAssignerTest, BackslashInTheDirectoryIsASeparator) {
  std::filesystem::create_directory(dir_.File("sub"));
  std::string directory = dir_.path() + "\\sub";
  ScopedEnvironmentVariable persist("KIVP_PERSIST", directory.c_str());
  Drawn drawn = Draw();
  ASSERT_FALSE(drawn.raised) << drawn.category << ", " << drawn.code;
  // The name keeps the backslash as given, while the id file lies in the subdirectory, because
  // paths are translated only when a file is reached.
  EXPECT_EQ(drawn.groupName, directory + "\\p0000000");
  EXPECT_EQ(ReadFile(dir_.File("sub/kivplast.id")), Record(1));
}

TEST_F(IdAssignerTest, IdFileThatCannotBeOpenedRaisesTheSystemError) {
  // A directory already stands at the id file's name, so the open fails with a system error,
  // category 1, and not a framework error.
  std::filesystem::create_directory(IdFile());
  Drawn drawn = Draw();
  EXPECT_TRUE(drawn.raised);
  EXPECT_EQ(drawn.category, 1);
  EXPECT_EQ(drawn.code, EISDIR);
  EXPECT_TRUE(drawn.outUntouched);
}

TEST_F(IdAssignerTest, IdFileThatIsAFifoIsRefusedWithoutWaiting) {
  // Nobody writes to this FIFO, so a read from it would wait without end. The refusal must come
  // before the first read.
  ASSERT_EQ(mkfifo(IdFile().c_str(), 0600), 0);
  Drawn drawn = Draw();
  EXPECT_TRUE(drawn.raised);
  EXPECT_EQ(drawn.category, 1);
  EXPECT_EQ(drawn.code, EINVAL);
  EXPECT_TRUE(drawn.outUntouched);
}

// A symbolic link at the id file is never followed, confined or not: the record would be
// written into whatever file the link names.
struct LinkedIdFileCase {
  const char* name;
  const char* target;  // of the link at kivplast.id, in the test's directory
  bool confined;       // KIVP_CONFINE lists the persistence directory
  int32_t category, code;
  // Compared in full after the id file's path, so a changed wording in the assigner needs a change
  // here.
  const char* message;  // follows the id file's path
};

void PrintTo(const LinkedIdFileCase& c, std::ostream* os) { *os << c.name; }

class LinkedIdFileTest : public IdAssignerTest,
                         public testing::WithParamInterface<LinkedIdFileCase> {};

TEST_P(LinkedIdFileTest, IsRefusedWithItsReasonAndNothingIsWrittenThroughIt) {
  const LinkedIdFileCase& c = GetParam();
  const std::string victim = "root:*:20228:0:99999:7:::\n";
  WriteFile(dir_.File("victim"), victim);
  // The target is a path in the test's directory. For "missing" no such file exists, so the link
  // dangles and an open that followed it could create the target.
  ASSERT_EQ(symlink(dir_.File(c.target).c_str(), IdFile().c_str()), 0);
  // A null value leaves the confinement off.
  ScopedEnvironmentVariable confine("KIVP_CONFINE", c.confined ? dir_.path().c_str() : nullptr);
  Drawn drawn = Draw();
  EXPECT_TRUE(drawn.raised);
  EXPECT_EQ(drawn.category, c.category);
  EXPECT_EQ(drawn.code, c.code);
  EXPECT_EQ(drawn.message, std::string("id file ") + IdFile() + c.message);
  EXPECT_TRUE(drawn.outUntouched);
  EXPECT_EQ(ReadFile(dir_.File("victim")), victim);
  EXPECT_FALSE(Exists(dir_.File("missing")));
}

// The last case shows that the link itself is the reason: its target lies in an allowed directory,
// and the error is still ELOOP, not the one for files outside.
const LinkedIdFileCase kLinkedIdFiles[] = {
    {"ToAFile", "victim", false, 1, ELOOP, " is a symbolic link, which is never followed"},
    {"ToNothing", "missing", false, 1, ELOOP, " is a symbolic link, which is never followed"},
    {"ToAFileInsideTheAllowedDirectory", "victim", true, 1, ELOOP,
     " is a symbolic link, which is never followed"},
};

INSTANTIATE_TEST_SUITE_P(Links, LinkedIdFileTest, testing::ValuesIn(kLinkedIdFiles),
                         [](const testing::TestParamInfo<LinkedIdFileCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(IdAssignerTest, IdFileOutsideTheAllowedDirectoriesIsRefused) {
  TemporaryDirectory allowed;
  ScopedEnvironmentVariable confine("KIVP_CONFINE", allowed.path().c_str());
  Drawn drawn = Draw();
  EXPECT_TRUE(drawn.raised);
  EXPECT_EQ(drawn.category, KIVP_FRAMEWORK_ERROR);
  EXPECT_EQ(drawn.code, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES);
  EXPECT_EQ(drawn.message, "id file outside the allowed directories: " + IdFile());
  // The refusal must not leave an empty id file behind in the directory that is not allowed.
  EXPECT_FALSE(Exists(IdFile()));
  // Takes the place of the setting above. The list is separated by colons, and with dir_ in it the
  // same draw succeeds.
  ScopedEnvironmentVariable inside("KIVP_CONFINE", (allowed.path() + ":" + dir_.path()).c_str());
  EXPECT_FALSE(Draw().raised);
}

TEST_F(IdAssignerTest, IdFileHeldByAnotherOpenerIsRefusedAfterTheRetries) {
  WriteFile(IdFile(), Record(5));
  // This handle denies writing to others, while the assigner opens for reading and writing, so the
  // two conflict even within one process.
  int held = kivpFileOpen(IdFile().c_str(), KIVP_OPEN_READ, KIVP_SHARE_DENY_WRITE, 0);
  ASSERT_GE(held, 0);
  Drawn refused = Draw();
  close(held);
  EXPECT_TRUE(refused.raised);
  EXPECT_EQ(refused.category, 1);
  EXPECT_EQ(refused.code, EACCES);
  EXPECT_TRUE(refused.outUntouched);
  EXPECT_EQ(ReadFile(IdFile()), Record(5));
  // With the handle closed the draw gets 5: the refused call used up no number.
  EXPECT_EQ(Draw().groupName, dir_.path() + "\\p0000005");
}

// A record that cannot be written back is reported; the name read is still handed out.
TEST_F(IdAssignerTest, RecordThatCannotBeWrittenBackRaisesAndStillNames) {
  const std::string expectedName = dir_.path() + "\\p0000000";
  // The limit applies to a whole process, so it is set in a child. SIGXFSZ must be ignored there,
  // since its default action would end the process before the write could return EFBIG. The exit
  // status tells which step failed: 2 the limit, 3 the exception, 4 the name.
  ChildProcess child([&expectedName](const ProcessChannel&) {
    // Writes past 20 bytes fail with EFBIG in this process only.
    signal(SIGXFSZ, SIG_IGN);
    // The record takes 39 bytes and cannot fit in 20, while reading the new, empty file still
    // works and gives 0.
    rlimit limit{20, 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    Drawn drawn = Draw();
    if (!drawn.raised || drawn.category != 1 || drawn.code != EFBIG) return 3;
    // Both hold at once: the exception is pending and the out parameter has the new id.
    if (drawn.outUntouched || drawn.groupName != expectedName) return 4;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(kChildWait), 0);
}

struct CounterCase {
  const char* name;
  // No value and "" are different cases: the first makes the assigner create the file, the second
  // gives it a file without a number.
  std::optional<std::string> idFile;        // its content before the call; none: no file
  std::vector<std::string> existingGroups;  // files of the directory before the call
  std::string handedOut;                    // the group name after the directory and the backslash
  std::string idFileAfter;
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class CounterTest : public IdAssignerTest, public testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, HandsOutTheNameAndAdvancesTheFile) {
  const CounterCase& c = GetParam();
  if (c.idFile) WriteFile(IdFile(), *c.idFile);
  // The content is a mark: after the draw it must be unchanged, which shows that passing over a
  // group does not touch its file.
  for (const std::string& group : c.existingGroups) WriteFile(dir_.File(group), "group");
  Drawn drawn = Draw();
  ASSERT_FALSE(drawn.raised) << drawn.category << ", " << drawn.code;
  EXPECT_EQ(drawn.groupName, dir_.path() + "\\" + c.handedOut);
  EXPECT_EQ(ReadFile(IdFile()), c.idFileAfter);
  for (const std::string& group : c.existingGroups) EXPECT_EQ(ReadFile(dir_.File(group)), "group");
}

// The file counts in decimal and the names in hexadecimal: 41 gives p0000029, 26 gives p000001a.
// Seven digits are a minimum, so 0x12345678 takes eight. In SkipsAcrossTheWrap the names for
// 4294967295 and 0 are taken, so 1 is handed out and 2 recorded. The six digits of p000003 make it
// a different name from p0000003, so it blocks nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, CounterTest,
    testing::Values(
        CounterCase{"NoNumber", "no number here", {}, "p0000000", Record(1)},
        CounterCase{"EmptyFile", "", {}, "p0000000", Record(1)},
        CounterCase{"BlanksBeforeTheNumber", "   41 is what it says\n", {}, "p0000029", Record(42)},
        CounterCase{"HexadecimalName", Record(26), {}, "p000001a", Record(27)},
        CounterCase{"EightDigitName", Record(0x12345678), {}, "p12345678", Record(0x12345679)},
        // The record is rewritten in place; what follows it stays.
        CounterCase{"NothingTruncated", Record(7) + "tail", {}, "p0000007", Record(8) + "tail"},
        CounterCase{"WrapsAtTheTop", Record(4294967295u), {}, "pffffffff", Record(0)},
        // Names whose group file exists are passed over.
        CounterCase{"SkipsAnExistingGroup", std::nullopt, {"p0000000"}, "p0000001", Record(2)},
        CounterCase{
            "SkipsARunOfGroups", Record(5), {"p0000005", "p0000006"}, "p0000007", Record(8)},
        CounterCase{"IdFileDeletedWhileGroupsStayed",
                    std::nullopt,
                    {"p0000000", "p0000001", "p0000002"},
                    "p0000003",
                    Record(4)},
        CounterCase{"SkipsAcrossTheWrap",
                    Record(4294967295u),
                    {"pffffffff", "p0000000"},
                    "p0000001",
                    Record(2)},
        CounterCase{
            "OtherFilesDoNotCount", Record(3), {"p0000004", "p000003"}, "p0000003", Record(4)}),
    [](const testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

TEST_F(IdAssignerTest, GroupNameWithAVariableIsTestedWhereItsFileLies) {
  // KIVP_PERSIST is a variable reference that names a directory as it stands and another
  // one once the group managers expand it; the group file of p0000000 lies in the latter.
  ScopedCurrentDirectory here(dir_.path());
  // The quotes are part of this directory's name. It holds no group file, so a test of the
  // unexpanded name would find p0000000 free and hand it out.
  std::filesystem::create_directory(dir_.File("\"KIVP_ID_TEST_DIR\""));
  std::filesystem::create_directory(dir_.File("real"));
  WriteFile(dir_.File("real/p0000000"), "group");
  ScopedEnvironmentVariable target("KIVP_ID_TEST_DIR", dir_.File("real").c_str());
  ScopedEnvironmentVariable persist("KIVP_PERSIST", "\"KIVP_ID_TEST_DIR\"");
  Drawn drawn = Draw();
  ASSERT_FALSE(drawn.raised) << drawn.category << ", " << drawn.code;
  // Number 0 is passed over because real/p0000000 exists, yet the name handed out keeps the
  // variable reference unexpanded.
  EXPECT_EQ(drawn.groupName, "\"KIVP_ID_TEST_DIR\"\\p0000001");
}

// Several real processes draw names from one directory at the same moment, starting without
// an id file: every name is handed out once and the counter ends at the number drawn.
struct RaceCase {
  const char* name;
  int processes;
  int drawsEach;
  // Each round starts in a new directory, so the creation of the id file is contested again.
  int rounds;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class ProcessRaceTest : public testing::TestWithParam<RaceCase> {};

TEST_P(ProcessRaceTest, ProcessesSharingADirectoryGetDistinctNames) {
  const RaceCase& c = GetParam();
  // Retries without pauses, enough of them to outlast the other processes' turns.
  ScopedEnvironmentVariable retry("KIVP_RETRY", "10000000");
  ScopedEnvironmentVariable interval("KIVP_RETRYI", "-1");
  for (int round = 0; round < c.rounds; ++round) {
    TemporaryDirectory dir;
    // Set before the children start, so that they draw from this round's directory.
    ScopedEnvironmentVariable persist("KIVP_PERSIST", dir.path().c_str());
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int p = 0; p < c.processes; ++p) {
      // The list lies beside the id file, but its name has not the form of a group name, so no
      // draw passes over a number because of it. The child captures the path by value, since this
      // variable ends with the loop step.
      std::string output = dir.File("names-" + std::to_string(p));
      children.push_back(
          std::make_unique<ChildProcess>([&c, output](const ProcessChannel& channel) {
            // The child reports that it is ready and then waits for the start signal, so the time
            // taken to start a process does not spread out the draws.
            if (!channel.Send('r')) return 2;
            if (channel.Receive(kChildWait) != 'g') return 3;
            std::string names;
            for (int n = 0; n < c.drawsEach; ++n) {
              Drawn drawn = Draw();
              // Gives a status from 10 to 109, apart from 2 and 3 above and within the range of an
              // exit status. An error code of 13 ends the child with 23.
              if (drawn.raised) return 10 + drawn.code % 100;
              names += drawn.groupName + "\n";
            }
            WriteFile(output, names);
            return 0;
          }));
      ASSERT_TRUE(children.back()->started());
    }
    // Three separate loops: all children are ready before the first gets its signal, and all have
    // theirs before the first is waited for. In a single loop they would run one after another.
    for (auto& child : children) ASSERT_EQ(child->channel().Receive(kChildWait), 'r');
    for (auto& child : children) ASSERT_TRUE(child->channel().Send('g'));
    for (auto& child : children) ASSERT_EQ(child->Wait(kChildWait), 0);

    const int total = c.processes * c.drawsEach;
    std::set<std::string> names;
    for (int p = 0; p < c.processes; ++p) {
      // A missing list counts as empty, and the comparison of sizes below then fails.
      std::istringstream lines(ReadFile(dir.File("names-" + std::to_string(p))).value_or(""));
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(names.insert(line).second) << "handed out twice: " << line;
      }
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(total));
    std::set<std::string> expected;
    char suffix[16];
    // The names must be exactly the first ones, without a gap, so a lost number is found as well
    // as a double one. With 6 processes of 40 draws they run from p0000000 to p00000ef, and the
    // record ends at 240.
    for (int n = 0; n < total; ++n) {
      std::snprintf(suffix, sizeof suffix, "\\p%07x", n);
      expected.insert(dir.path() + suffix);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadFile(dir.File("kivplast.id")), Record(static_cast<uint32_t>(total)));
  }
}

// The first case repeats the moment of creation ten times with one draw for each process; the
// second keeps six processes competing for the counter through 240 draws.
INSTANTIATE_TEST_SUITE_P(Processes, ProcessRaceTest,
                         testing::Values(RaceCase{"CreatingTheIdFile", 4, 1, 10},
                                         RaceCase{"ManyDraws", 6, 40, 1}),
                         [](const testing::TestParamInfo<RaceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
