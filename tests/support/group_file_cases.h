// Tables of group files that each format has its own of (beside that format's other
// tests): files by another writer, foreign headers, damaged files and records; and the
// fixtures of the tests that apply every row the same way whatever the format
// (groups/group_file_manager_test.cpp, groups/group_file_damage_test.cpp). Instantiate a
// fixture over one format's table with that format's name as the prefix:
//
//   INSTANTIATE_TEST_SUITE_P(Text, DamagedGroupFileTest,
//                            testing::Combine(testing::Values(&TextGroupFileFormat()),
//                                             testing::ValuesIn(kDamages)),
//                            CaseName<GroupFileDamage>);
#ifndef KIVP_TESTS_SUPPORT_GROUP_FILE_CASES_H
#define KIVP_TESTS_SUPPORT_GROUP_FILE_CASES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "group_format_fixture.h"
#include "kivp/text_file_media.h"

// A file written from the format alone, as another writer would: offset 0 holds
// (42, "hello", 2.5) and offset 5 (-7, "", 0), behind them a deleted entry for offset 2
// (on offset 0's record) and last assigned offset 6; junk lies between the records, and an
// older TOC's tail behind the TOC.
struct FileByAnotherWriter {
  const char* name;
  std::string bytes;
};

// The start of a file that is not one of the format's: ReadTOCOffset refuses it as
// foreign, whatever follows, with message. A message quotes the file's bytes only when
// they are a group file's header.
struct ForeignHeader {
  const char* name;
  std::string header;
  const char* message;
};

// A change to a sound file of two objects (offsets 0 and 1, records (1, "a", 0.5) and
// (2, "bb", 1), last assigned offset 1) whose TOC lies at toc. The change keeps the
// file's length.
struct GroupFileDamage {
  const char* name;
  std::function<void(size_t toc, std::string* bytes)> change;
  int32_t tableCode;  // raised by every operation that reads the TOC; 0: none
  int32_t readCode;   // raised by reading the group
};

// A record, the first of a sound file, whose data does not fit it: reading its object's
// data raises code, when the TOC claims the record shortened bytes shorter than it is.
struct DamagedRecord {
  const char* name;
  std::string record;
  int32_t shortened;
  int32_t code;
};

// The TOC each format's test writes at offset 1000 through manager and syncs: 3 objects,
// last assigned offset 7, a live entry for offset 0, a deleted one for offset 5 and one for
// offset -7 with a length near the limit, their records at firstStart, firstStart + 10 and
// firstStart + 30.
inline void WriteThreeEntryToc(Environment* ev, KIVPAscii* manager, int32_t firstStart) {
  TOCMeta meta = {3, 7};
  manager->kivpWriteTOCMeta(ev, 1000, &meta);
  std::vector<TOCEntry> entries = {{0, 0, firstStart, 10},
                                   {5, KIVP_TOC_DELETED, firstStart + 10, 20},
                                   {-7, 0, firstStart + 30, 2000000000}};
  for (TOCEntry& entry : entries) manager->kivpWriteTOCEntry(ev, -1, &entry);
  dynamic_cast<KIVPAsciiMediaInterface*>(manager->kivpGetMediaInterface(ev))->kivpSync(ev);
}

// Reads back what WriteThreeEntryToc wrote: the counts, the third entry at thirdPosition
// and the deleted second at secondPosition.
inline void ExpectThreeEntryTocReadBack(Environment* ev, KIVPAscii* manager, int32_t firstStart,
                                        int32_t secondPosition, int32_t thirdPosition) {
  TOCMeta read = {};
  manager->kivpReadTOCMeta(ev, 1000, &read);
  EXPECT_EQ(read.objectCount, 3u);
  EXPECT_EQ(read.lastAssignedOffset, 7);
  TOCEntry entry = {};
  manager->kivpReadTOCEntry(ev, thirdPosition, &entry);
  ASSERT_TRUE(NothingRaised(ev));
  EXPECT_EQ(entry.num, -7);
  EXPECT_EQ(entry.start, firstStart + 30);
  EXPECT_EQ(entry.len, 2000000000);
  manager->kivpReadTOCEntry(ev, secondPosition, &entry);
  EXPECT_EQ(entry.flag, KIVP_TOC_DELETED);
  EXPECT_EQ(entry.num, 5);
}

inline void PrintTo(const FileByAnotherWriter& file, std::ostream* os) { *os << file.name; }
inline void PrintTo(const ForeignHeader& header, std::ostream* os) { *os << header.name; }
inline void PrintTo(const GroupFileDamage& damage, std::ostream* os) { *os << damage.name; }
inline void PrintTo(const DamagedRecord& record, std::ostream* os) { *os << record.name; }

class FileByAnotherWriterTest : public GroupFormatCaseTest<FileByAnotherWriter> {};
class ForeignHeaderTest : public GroupFormatCaseTest<ForeignHeader> {};
class DamagedGroupFileTest : public GroupFormatCaseTest<GroupFileDamage> {};
class DamagedRecordTest : public GroupFormatCaseTest<DamagedRecord> {};

#endif
