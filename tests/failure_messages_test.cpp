// The main failure paths, each in both formats: the pair the error table gives and the
// message that says where, read through kivp::Error (which carries kivpPendingMessage).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "kivp/kivp.h"
#include "kivp/store.hpp"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

// Drives the library into its main refusals, by asking for what is not there or by changing the
// bytes of a stored group file, and compares each kivp::Error with an expected code and message.
// The fixture gives a test its own directory and a store in the format under test, and SavedPart
// puts one object there. A test that loads that object again destroys it first, so that the load
// has to read the file. The loads are handed to ExpectCases as lambdas, which run only after the
// damage is done.
struct MessagePart : kivp::Persistent {
  std::string label;
};
// The pointer makes a load of the holder go on to the part, which is how a load of one group comes
// to read another.
struct MessageHolder : kivp::Persistent {
  MessagePart* part = nullptr;
};

// SetUp calls this before each test of the process, so the flag keeps the two classes from being
// declared a second time.
void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<MessagePart>("MessagePart").field("label", &MessagePart::label);
  kivp::Class<MessageHolder>("MessageHolder").field("part", &MessageHolder::part);
}

// Binary mode keeps positions in the string equal to positions in the file. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so a load that follows sees the
// new bytes.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Replaces the first from in the file by to, of the same length.
void ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = ReadAll(path);
  size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  // A change of length would shift what follows and spoil positions stored in the file, and the
  // load might then fail for another reason than the one tested.
  ASSERT_EQ(from.size(), to.size());
  bytes.replace(at, from.size(), to);
  WriteAll(path, bytes);
}

// The format parameter decides both how store_ writes and how a test finds the bytes to damage.
class FailureMessagesTest : public ::testing::TestWithParam<kivp::Format> {
 protected:
  void SetUp() override { Declare(); }

  bool Text() const { return GetParam() == kivp::Format::text; }
  // The file of id's group as the library shows it.
  std::string FileOf(const kivp::Id& id) const {
    const std::string& name = id.group_name();
    // The group name has backslashes before its last part and the message shows slashes. Without a
    // backslash rfind gives npos, npos + 1 is 0, and the whole name is taken.
    return dir_.path() + "/" + name.substr(name.rfind('\\') + 1);
  }
  // Stores a part labelled "tag" alone in a new group; it stays in memory.
  MessagePart* SavedPart() {
    auto* part = kivp::make<MessagePart>();
    part->label = "tag";
    // After the save store_.id can name the part, which the tests ask for next. Destroying the
    // part is left to the caller.
    store_.save(part);
    return part;
  }
  // Byte position of the first TOC entry's flag field, and the header's T.
  int64_t FlagFieldPosition(const std::string& file) {
    std::string bytes = ReadAll(file);
    if (Text()) {
      // The header holds the table's position as twelve characters from byte 15. If they read 300,
      // the first entry starts at 300 + 188 = 488 and its flag field at 501.
      int64_t toc = std::stoll(bytes.substr(15, 12));
      return toc + 188 + 13;
    }
    int32_t toc = 0;
    // Here the position is a four-byte integer at byte 14, copied because that address need not be
    // aligned. A table at 100 puts the first entry at 108 and its flag at 112.
    std::memcpy(&toc, bytes.data() + 14, 4);
    return toc + 8 + 4;
  }

  // Declared before store_, whose initializer takes its path; the directory is therefore also
  // destroyed after the store.
  TemporaryDirectory dir_;
  kivp::Store store_{dir_.path(), GetParam()};
};

// The message is matched as a part of what(), so a case can stop before a value that depends on
// the layout, such as a byte position.
struct MessageCase {
  const char* label;
  std::function<void()> call;
  int32_t code;
  std::string message;  // found in what()
};

void ExpectCases(const std::vector<MessageCase>& cases) {
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.call();
      // Not a fatal failure, so the cases after this one still run.
      ADD_FAILURE() << "no exception";
    } catch (const kivp::Error& error) {
      EXPECT_EQ(error.category(), KIVP_FRAMEWORK_ERROR);
      EXPECT_EQ(error.code(), c.code);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      EXPECT_LT(std::strlen(error.what()), KIVP_EXCEPTION_MESSAGE_SIZE + 200);
    }
  }
}

TEST_P(FailureMessagesTest, MissingGroupsObjectsAndVariablesSayWhy) {
  MessagePart* part = SavedPart();
  kivp::Id id = store_.id(part);
  // Asked for with a backslash and expected with a slash: the message has to show the path of the
  // file, not the group name as given.
  kivp::Id absent = kivp::Id::of({id.manager(), dir_.path() + "\\nothing"}, 0);
  kivp::Id unset = kivp::Id::of({id.manager(), "\"KIVP_MESSAGES_UNSET\"/orders"}, 0);
  // The part is alone in its group at offset 0, so the group file is found and only the object is
  // lacking.
  kivp::Id elsewhere = kivp::Id::of(id.group(), 7);
  std::string suffix = " (2, " + std::to_string(KIVP_ERR_GROUP_MISSING) + ")";
  ExpectCases({
      {"missing group", [&] { store_.load<MessagePart>(absent); }, KIVP_ERR_GROUP_MISSING,
       "group file " + dir_.path() + "/nothing does not exist" + suffix},
      {"variable not set", [&] { store_.load<MessagePart>(unset); }, KIVP_ERR_GROUP_MISSING,
       "variable KIVP_MESSAGES_UNSET in group name \"KIVP_MESSAGES_UNSET\"/orders is not set"},
      {"object not in group", [&] { store_.load<MessagePart>(elsewhere); },
       KIVP_ERR_OBJECT_NOT_IN_GROUP, "no object at offset 7 in group file " + FileOf(id)},
  });
  // The part may stay in memory until here because none of the cases asks for it.
  kivp::destroy(part);
}

TEST_P(FailureMessagesTest, ConfinementNamesTheGroupFile) {
  MessagePart* part = SavedPart();
  kivp::Id id = store_.id(part);
  kivp::destroy(part);
  TemporaryDirectory allowed;
  // Set only after the save, so that the load alone meets the confinement, and put back when the
  // test ends.
  ScopedEnvironmentVariable confine("KIVP_CONFINE", allowed.path().c_str());
  ExpectCases({{"outside", [&] { store_.load<MessagePart>(id); },
                KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES,
                "group outside the allowed directories: " + FileOf(id)}});
}

TEST_P(FailureMessagesTest, DamagedTableOfContentsNamesFileEntryAndField) {
  MessagePart* part = SavedPart();
  kivp::Id id = store_.id(part);
  kivp::destroy(part);
  std::string file = FileOf(id);
  int64_t flag = FlagFieldPosition(file);
  std::string bytes = ReadAll(file);
  std::string expected = "damaged group file " + file + ": table of contents entry at byte ";
  if (Text()) {
    // Twelve characters for twelve, so nothing else moves. The field begins with a number, and a
    // reader that stopped after 327 would miss the rest.
    bytes.replace(static_cast<size_t>(flag), 12, "       327 0");
    expected += std::to_string(flag - 13) + ": flag field '       327 0' is not a number";
  } else {
    const int32_t odd = 327;
    // Any four bytes make an integer, so the binary reader has to refuse the value itself.
    bytes.replace(static_cast<size_t>(flag), 4, reinterpret_cast<const char*>(&odd), 4);
    expected += std::to_string(flag - 4) + ": flag 327 is neither live nor deleted";
  }
  WriteAll(file, bytes);
  // The load and the listing both go through the table of contents, so both must name the same
  // entry.
  ExpectCases(
      {{"flag", [&] { store_.load<MessagePart>(id); }, KIVP_ERR_DAMAGED_GROUP_FILE,
        expected + " (2, 45)"},
       {"listing", [&] { store_.ids_in(id.group()); }, KIVP_ERR_DAMAGED_GROUP_FILE, expected}});
}

TEST_P(FailureMessagesTest, RecordsNameClassAttributeOffsetAndFile) {
  MessagePart* part = SavedPart();
  kivp::Id id = store_.id(part);
  kivp::destroy(part);
  std::string file = FileOf(id);
  ReplaceInFile(file, "label", "lebal");
  ExpectCases(
      {{"unknown attribute", [&] { store_.load<MessagePart>(id); }, KIVP_ERR_NO_SUCH_ATTRIBUTE,
        "class MessagePart has no attribute 'lebal' (record of MessagePart at offset 0 "
        "of " +
            file + ")"}});
  // The name is put back so that the second damage is met alone.
  ReplaceInFile(file, "lebal", "label");
  if (Text()) {
    // The record's first number, the class name's length "11 ", made junk.
    ReplaceInFile(file, "11 MessagePart", "1x MessagePart");
    ExpectCases({{"number", [&] { store_.load<MessagePart>(id); }, KIVP_ERR_DAMAGED_GROUP_FILE,
                  "damaged group file " + file +
                      ": record of MessagePart at offset 0: '1x ' is not a number at byte "}});
  } else {
    // The class name's length made larger than the file.
    const int32_t eleven = 11;
    const int32_t huge = 1 << 30;
    // The four bytes are searched together with the name that follows them, so that another 11 in
    // the file is not hit. 1 << 30 is the 1073741824 expected in the message.
    ReplaceInFile(file, std::string(reinterpret_cast<const char*>(&eleven), 4) + "MessagePart",
                  std::string(reinterpret_cast<const char*>(&huge), 4) + "MessagePart");
    ExpectCases(
        {{"length", [&] { store_.load<MessagePart>(id); }, KIVP_ERR_DAMAGED_GROUP_FILE,
          "damaged group file " + file +
              ": record of MessagePart at offset 0: stored length 1073741824 beyond the "}});
  }
}

TEST_P(FailureMessagesTest, WrongFormatNamesTheHeaderAndTheFile) {
  MessagePart* part = SavedPart();
  kivp::Id id = store_.id(part);
  kivp::destroy(part);
  std::string other = Text() ? "KIVPBinary" : "KIVPAscii";
  // The same file under the other format's manager, so that each reader meets the other's header.
  kivp::Id foreign = kivp::Id::of({other, id.group_name()}, 0);
  // A file that is no group file at all, as a record's reference may name one: its bytes
  // stay out of the message.
  const std::string secret = "root:*:20228:0:99999:7:::\n";
  WriteAll(dir_.path() + "/shadow", secret + secret);
  kivp::Id outside = kivp::Id::of({id.manager(), dir_.path() + "\\shadow"}, 0);
  ExpectCases(
      {{"foreign", [&] { store_.load<MessagePart>(foreign); }, KIVP_ERR_WRONG_GROUP_FILE,
        "header is not a " + other + " header (in " + FileOf(id) + ")"},
       {"no group file", [&] { store_.load<MessagePart>(outside); }, KIVP_ERR_WRONG_GROUP_FILE,
        "header is not a " + id.manager() + " header (in " + dir_.path() + "/shadow)"}});
  // ExpectCases can only tell that a text is present, so the load is repeated to check that one is
  // absent. If it did not throw, the case above has already failed.
  try {
    store_.load<MessagePart>(outside);
  } catch (const kivp::Error& error) {
    EXPECT_EQ(std::string(error.what()).find("root"), std::string::npos) << error.what();
  }
}

// Damage in one group met while restoring an object of another names the damaged file.
TEST_P(FailureMessagesTest, DamageOfAReferencedGroupNamesItsFile) {
  MessagePart* part = SavedPart();
  kivp::Id partId = store_.id(part);
  auto* holder = kivp::make<MessageHolder>();
  holder->part = part;
  store_.place_new(holder);
  store_.save(holder);
  kivp::Id holderId = store_.id(holder);
  // In a shared group the damage would hit the holder's own file and show nothing about
  // references.
  ASSERT_NE(holderId.group_name(), partId.group_name());
  kivp::destroy(holder);
  kivp::destroy(part);
  std::string file = FileOf(partId);
  std::string bytes = ReadAll(file);
  WriteAll(file, bytes.substr(0, bytes.size() - 10));  // the TOC cut short
  ExpectCases({{"referenced", [&] { store_.load<MessageHolder>(holderId); },
                KIVP_ERR_DAMAGED_GROUP_FILE, "damaged group file " + file}});
}

INSTANTIATE_TEST_SUITE_P(Formats, FailureMessagesTest,
                         ::testing::Values(kivp::Format::text, kivp::Format::binary),
                         [](const auto& info) {
                           return info.param == kivp::Format::text ? "Text" : "Binary";
                         });

}  // namespace
