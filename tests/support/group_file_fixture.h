// A fixture for tests of group files: a fresh directory for the group files, stores
// that do not force to the disk (KIVP_SYNC 0) and opens that are refused at once when
// another opener holds the file (KIVP_RETRY 0), TestRecord objects made in groups of that
// directory under the fixture's manager class (KIVPAscii unless the test names another),
// and group managers driven as the storage manager drives them. Every object of the
// groups used is destroyed at the end of the test.
#ifndef KIVP_TESTS_SUPPORT_GROUP_FILE_FIXTURE_H
#define KIVP_TESTS_SUPPORT_GROUP_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kiv/environment.h"
#include "kivp/ascii_group_mgr.h"
#include "kivp/persistent_id.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "test_record.h"
#include "text_medium.h"

inline constexpr char kTextManager[] = "KIVPAscii";
inline constexpr char kBinaryManager[] = "KIVPBinary";

// A group manager of class managerClass (KIVPAscii or a subclass) with the named group
// file as its current medium, for one scope.
class ManagedGroup {
 public:
  ManagedGroup(Environment* ev, const std::string& managerClass, const std::string& mediumName);
  ManagedGroup(const ManagedGroup&) = delete;
  ManagedGroup& operator=(const ManagedGroup&) = delete;
  ~ManagedGroup();  // frees the medium and destroys the manager

  KIVPAscii* get() const { return manager_; }
  KIVPAscii* operator->() const { return manager_; }

 private:
  KIVPAscii* manager_;
};

// A KIVPAscii with the named group file as its current medium, for one scope.
class OpenGroup : public ManagedGroup {
 public:
  OpenGroup(Environment* ev, const std::string& mediumName)
      : ManagedGroup(ev, kTextManager, mediumName) {}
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
  // manager: the group manager class that the identifiers of the test name unless a call
  // names another.
  explicit GroupFileTest(std::string manager = kTextManager);

  void SetUp() override;
  void TearDown() override;

  // The medium name (file path) of group file name in the test's directory.
  std::string GroupName(const std::string& name);
  // "<manager>:<group file>:<offset>", the fixture's manager when manager is "".
  std::string IdString(const std::string& group, int32_t offset,
                       const std::string& manager = std::string());
  TestRecord* Make(const std::string& group, int32_t offset, int32_t number,
                   const std::string& text = std::string(), double real = 0,
                   const std::string& manager = std::string());
  // The graph a0 -> b0 -> a1 -> (none), a0 and a1 in group "a", b0 in group "b" under
  // managerOfB (the fixture's manager when ""): made, and a0 returned.
  TestRecord* MakeGraph(const std::string& managerOfB = std::string());
  // Restores a0 of that graph, in a process that did not make it, and checks every value,
  // state and link: 0 when all hold, otherwise the number (11 to 15) of the check that failed.
  int CheckRestoredGraph(const std::string& managerOfB = std::string());
  // Writes the object's group with a fresh manager of the class its identifier names, as a
  // store does; what is raised stays in ev_.
  void WriteGroup(KIVPPersistentObject* object);
  // Reads the group's TOC into memory with a fresh manager (the fixture's when manager is
  // "") and returns the object at offset, its data read when readData; what is raised
  // stays in ev_.
  KIVPPersistentObject* ReadGroup(const std::string& group, int32_t offset, bool readData,
                                  const std::string& manager = std::string());
  // Reads one object's data with a fresh manager of the class its identifier names.
  void ReadData(KIVPPersistentObject* object);
  // Destroys the group's objects in memory.
  void Forget(const std::string& group) { ForgetGroup(GroupName(group)); }
  std::string Bytes(const std::string& group) { return ReadFileBytes(GroupName(group)); }
  // The names in the test's directory, sorted.
  std::vector<std::string> DirectoryNames();

  const std::string manager_;
  TemporaryDirectory dir_;
  ScopedEnvironmentVariable sync_{"KIVP_SYNC", "0"};
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  KIVLocalEnvironment ev_;
  std::set<std::string> groupsUsed_;
};

// The fixture with KIVPBinary as its manager.
class BinaryGroupFileTest : public GroupFileTest {
 protected:
  BinaryGroupFileTest() : GroupFileTest(kBinaryManager) {}
};

#endif
