// A fixture for tests of text group files: a fresh directory for the group files, stores
// that do not force to the disk (KIVP_SYNC 0) and opens that are refused at once when
// another opener holds the file (KIVP_RETRY 0), GroupThing objects made in groups of that
// directory, and the group manager driven as the storage manager drives it. Every object
// of the groups used is destroyed at the end of the test.
#ifndef KIVP_TESTS_SUPPORT_GROUP_FILE_FIXTURE_H
#define KIVP_TESTS_SUPPORT_GROUP_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "group_thing.h"
#include "kiv/environment.h"
#include "kivp/ascii_group_mgr.h"
#include "kivp/persistent_id.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_medium.h"

// A KIVPAscii with the named group file as its current medium, for one scope.
class OpenGroup {
 public:
  OpenGroup(Environment* ev, const std::string& mediumName);
  OpenGroup(const OpenGroup&) = delete;
  OpenGroup& operator=(const OpenGroup&) = delete;
  ~OpenGroup();  // frees the medium and destroys the manager

  KIVPAscii* get() const { return manager_; }
  KIVPAscii* operator->() const { return manager_; }

 private:
  KIVPAscii* manager_;
};

// A KIVPPersistentId destroyed at the end of its scope.
class ScopedId {
 public:
  explicit ScopedId(const std::string& idString);
  ScopedId(const ScopedId&) = delete;
  ScopedId& operator=(const ScopedId&) = delete;
  ~ScopedId();
  KIVPPersistentId* get() const { return id_; }

 private:
  KIVPPersistentId* id_;
};

// The objects in memory of the named group (none when it is not registered).
std::vector<KIVPPersistentObject*> ObjectsInMemory(const std::string& groupName);
// Destroys every object in memory of the named group.
void ForgetGroup(const std::string& groupName);

class GroupFileTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The medium name (file path) of group file name in the test's directory.
  std::string GroupName(const std::string& name);
  std::string IdString(const std::string& group, int32_t offset);
  GroupThing* Make(const std::string& group, int32_t offset, int32_t number,
                   const std::string& text = std::string(), double real = 0);
  // Writes the object's group with a fresh manager, as a store does; what is raised
  // stays in ev_.
  void WriteGroup(KIVPPersistentObject* object);
  // Reads the group's TOC into memory with a fresh manager and returns the object at
  // offset, its data read when readData; what is raised stays in ev_.
  KIVPPersistentObject* ReadGroup(const std::string& group, int32_t offset, bool readData);
  // Reads one object's data with a fresh manager.
  void ReadData(KIVPPersistentObject* object);
  // Destroys the group's objects in memory.
  void Forget(const std::string& group) { ForgetGroup(GroupName(group)); }
  std::string Bytes(const std::string& group) { return ReadFileBytes(GroupName(group)); }
  // The names in the test's directory, sorted.
  std::vector<std::string> DirectoryNames();

  TemporaryDirectory dir_;
  ScopedEnvironmentVariable sync_{"KIVP_SYNC", "0"};
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  KIVLocalEnvironment ev_;
  std::set<std::string> groupsUsed_;
};

#endif
