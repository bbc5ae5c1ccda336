// ManagerTest runs a test once with each group manager: the text and binary group files,
// the PostgreSQL database and the RADOS pool. The file managers' group names are files of
// the test's directory; the database's and the pool's are the same strings (unique to the
// test; the pool's in a namespace of the test's own). A manager that the build lacks, or
// whose server or cluster is not up, skips the test as its own fixture says.
#ifndef KIVP_TESTS_MANAGERS_MANAGER_FIXTURE_H
#define KIVP_TESTS_MANAGERS_MANAGER_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "group_file_fixture.h"
#include "group_file_format.h"
#include "postgres_fixture.h"
#include "rados_fixture.h"

class ManagerTest : public GroupFileTest, public testing::WithParamInterface<const char*> {
 protected:
  ManagerTest() : GroupFileTest(GetParam()) {}
  void SetUp() override;
  // Whether the group's bytes keep a deleted entry (files and the pool do; a copy of the
  // database's group leaves it out).
  bool KeepsDeletedEntries() const { return manager_ != kPostgresManager; }
  // The group as the bytes of a group file: its file, for the pool its object (copied
  // into a file), for the database a binary group file copied from it (empty when there
  // is none); StoredFormat() is their format.
  std::string StoredBytes(const std::string& group);
  const GroupFileFormat& StoredFormat() const;

  std::optional<PostgresSetting> postgres_;
  std::optional<RadosSetting> rados_;
};

// The managers a ManagerTest runs with, and their test names.
inline const char* const kAllManagers[] = {kTextManager, kBinaryManager, kPostgresManager,
                                           kRadosManager};
std::string ManagerName(const testing::TestParamInfo<const char*>& info);

#endif
