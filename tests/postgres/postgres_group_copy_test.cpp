// Copying groups between binary group files and the database: record for record, byte
// for byte, both ways.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "group_file_format.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "postgres_fixture.h"
#include "text_medium.h"

#ifdef KIVP_WITH_POSTGRES
#include "kivp/postgres_group_copy.h"
#endif

namespace {

class PostgresGroupCopyTest : public PostgresTest {
 protected:
  std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex;
  }
};

#ifdef KIVP_WITH_POSTGRES

TEST_F(PostgresGroupCopyTest, BinaryFileToDatabaseAndBackIsByteEqual) {
  const GroupFileFormat& binary = BinaryGroupFileFormat();
  const std::string zero = binary.ThingRecord(5, "zero", 0.5);
  const std::string gone = binary.ThingRecord(6, "deleted", 0);
  const std::string one = binary.ThingRecord(7, "one", -2.25, IdString("x", 3, kBinaryManager));
  // Offsets 0, 2 (deleted) and 1, in this order in the file's table of contents.
  ASSERT_TRUE(WriteFileBytes(GroupName("source"),
                             binary.Build({zero, gone, one}, {0, 2, 1}, 4, {0, 32768, 0})));
  const std::string group = GroupName("copied");
  kivpCopyGroupFileToPostgres(ev_, GroupName("source").c_str(), group.c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(postgres_->server()->Query(
                "SELECT group_offset, class_name, class_major, class_minor, encoder_decoder,"
                " encode(record, 'hex') FROM kivp_entries WHERE group_name = '" +
                group + "' ORDER BY group_offset"),
            "0|TestRecord|1|0|TestRecordCodec|" + Hex(zero) +
                "\n1|TestRecord|1|0|TestRecordCodec|" + Hex(one));
  auto* restored = dynamic_cast<TestRecord*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString("copied", 0).c_str()));
  kivEnvClearException(ev_);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->text, "zero");
  EXPECT_EQ(restored->real, 0.5);

  kivpCopyPostgresGroupToFile(ev_, group.c_str(), GroupName("back").c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  // Packed in the order of the offsets, the last assigned offset kept.
  EXPECT_EQ(Bytes("back"), binary.Build({zero, one}, {0, 1}, 4));
}

// A store through the database writes each entry's record exactly as a binary group file
// holds it.
TEST_F(PostgresGroupCopyTest, StoredRecordIsTheBinaryFileRecord) {
  TestRecord* thing = Make("g", 0, 42, "stored", 3.5);
  thing->link = Make("h", 1, 0, "", 0, kBinaryManager);
  kivpPersistentStorageMgr->kivpStoreObject(ev_, thing);
  ASSERT_TRUE(NothingRaised(ev_));
  EXPECT_EQ(postgres_->server()->Query("SELECT encode(record, 'hex') FROM kivp_entries"
                                       " WHERE group_name = '" +
                                       GroupName("g") + "'"),
            Hex(BinaryGroupFileFormat().ThingRecord(42, "stored", 3.5,
                                                    IdString("h", 1, kBinaryManager))));
}

TEST_F(PostgresGroupCopyTest, CopiesRefuseWhatTheyCannotCopyFaithfully) {
  struct Case {
    const char* what;
    std::function<void()> copy;
    int32_t category;
    int32_t code;
  };
  const GroupFileFormat& binary = BinaryGroupFileFormat();
  ASSERT_TRUE(
      WriteFileBytes(GroupName("binary"), binary.Build({binary.ThingRecord(1, "a", 0)}, {0}, 0)));
  ASSERT_TRUE(WriteFileBytes(
      GroupName("text"),
      TextGroupFileFormat().Build({TextGroupFileFormat().ThingRecord(1, "a", 0)}, {0}, 0)));
  const std::string group = GroupName("target");
  kivpCopyGroupFileToPostgres(ev_, GroupName("binary").c_str(), group.c_str());
  ASSERT_TRUE(NothingRaised(ev_));
  const Case cases[] = {
      {"a missing file", [&] { kivpCopyGroupFileToPostgres(ev_, GroupName("none").c_str(), "x"); },
       KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING},
      {"a text file", [&] { kivpCopyGroupFileToPostgres(ev_, GroupName("text").c_str(), "y"); },
       KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE},
      {"a group the database has",
       [&] { kivpCopyGroupFileToPostgres(ev_, GroupName("binary").c_str(), group.c_str()); },
       KIVP_SYSTEM_ERROR, EEXIST},
      {"a group the database lacks",
       [&] { kivpCopyPostgresGroupToFile(ev_, GroupName("none").c_str(), GroupName("z").c_str()); },
       KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING},
      {"a file that exists",
       [&] { kivpCopyPostgresGroupToFile(ev_, group.c_str(), GroupName("binary").c_str()); },
       KIVP_SYSTEM_ERROR, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.copy();
    EXPECT_TRUE(Raised(ev_, c.category, c.code));
    kivEnvClearException(ev_);
  }
  EXPECT_EQ(postgres_->server()->Query("SELECT count(*) FROM kivp_groups WHERE name IN ('x', 'y')"),
            "0");
}

#else

TEST_F(PostgresGroupCopyTest, BinaryFileToDatabaseAndBackIsByteEqual) {}

#endif

}  // namespace
