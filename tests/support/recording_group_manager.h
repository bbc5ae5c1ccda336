// Test support for the storage manager's operations: TestGroupMgr, an IO group manager
// that keeps its groups "in files" in memory and records every call it receives, and
// TestItem, a tiny persistent class whose state is a number and a list of references.
//
// The stored groups and the call record are process-wide, guarded by a mutex of their
// own (never held while the framework is called), and reset with testGroupsReset().
// Identifiers naming the manager read "TestGroupMgr:g1:0".
#ifndef KIVP_TESTS_SUPPORT_RECORDING_GROUP_MANAGER_H
#define KIVP_TESTS_SUPPORT_RECORDING_GROUP_MANAGER_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/persistent_object.h"

// The manager. Like a real one it writes every stable object of the object's IO group to
// the current medium (a new medium is created by kivpNewMediaInterface), handing each
// non-null reference of a TestItem to kivpPersistentStorageMgr->kivpAddObjectToWriteSet
// and recording its id string (null as "0"); a reference that raises there ends the
// write with the exception pending. kivpReadGroup creates an unread shell (given the
// identifier, then UNSTABLE only) for every live entry not in memory; kivpReadObjectData
// reads the stored values and, for each stored reference, obtains the object with
// kivpRestoreObject and then schedules it with kivpAddIdToReadSet, as the media do.
class TestGroupMgr : public KIVPIOGroupMgrAbstract {
 public:
  void kivInit() override;
  void kivpNewMediaInterface(Environment* ev, const char* mediumName) override;
  KIVPMediaInterfaceAbstract* kivpGetMediaInterface(Environment* ev) override;
  void kivpFreeMediaInterface(Environment* ev) override;
  KIVPMediaInterfaceAbstract* kivpInstantiateMediaInterface(Environment* ev) override;
  bool kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) override;
  KIVPPersistentObject* kivpReadGroup(Environment* ev, KIVPPersistentId* id) override;
  void kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) override;
  bool kivpGroupExists(Environment* ev, const char* mediumName) override;
  bool kivpObjectInGroup(Environment* ev, KIVPPersistentId* id) override;
  bool kivpMediaFormatOk(Environment* ev, const char* formatName) override;
  void kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) override;

 private:
  // Records the call; true when a failure set with testGroupsFail raised for it.
  bool enter(Environment* ev, const char* method, const std::string& argument);
  std::string current() const { return media_.empty() ? std::string() : media_.back(); }

  std::vector<std::string> media_;  // the opened media, the current one last
};

KIV_DECLARE_CLASS(TestGroupMgr)

// A persistent object with one number and a list of references written as attributes.
class TestItem : public KIVPPersistentObject {
 public:
  // Counts activations, then does what every persistent object does.
  void kivpActivated(Environment* ev) override;
  // Runs onPassivate when set.
  void kivpPassivate(Environment* ev) override;

  int32_t value = 0;
  std::vector<KIVObject*> references;  // not owned; null entries allowed
  int activations = 0;
  std::function<void(Environment*)> onPassivate;
};

KIV_DECLARE_CLASS(TestItem)

// One call received by a TestGroupMgr.
struct TestGroupCall {
  std::string method;    // "kivpWriteGroup"
  std::string argument;  // a medium name, an id string, a format name, or empty
  std::string medium;    // the current medium when the call arrived, or empty
  std::thread::id thread;
};

// One object as a stored group holds it.
struct TestStoredObject {
  std::string className;
  int32_t value = 0;
  std::vector<std::string> references;  // id strings, "0" for null
  bool deleted = false;
};

// Forgets every stored group, recorded call and failure. Makes sure the classes exist.
void testGroupsReset();
// Every call received so far, in order.
std::vector<TestGroupCall> testGroupsCalls();
// The calls the calling thread made, as "method(argument)".
std::vector<std::string> testGroupsTrace();
// How many calls of method arrived while medium was current (any medium when empty).
int testGroupsCount(const std::string& method, const std::string& medium = "");
// How many managers were made since the last reset.
int testGroupsManagersMade();
// Makes every later call of method with argument ("*": any) raise (category, code).
void testGroupsFail(const std::string& method, const std::string& argument, int32_t category,
                    int32_t code);
// The object stored at offset of the group, if the group holds one (deleted or not).
std::optional<TestStoredObject> testGroupsStored(const std::string& group, int32_t offset);
// Whether the group exists in the store.
bool testGroupsHasGroup(const std::string& group);
// Puts an object into a stored group directly, as if an earlier process had written it.
void testGroupsPut(const std::string& group, int32_t offset, const TestStoredObject& object);
// The identifier strings ("TestGroupMgr:<group>:<offset>") of every stored object.
std::vector<std::string> testGroupsStoredIds();

// A new TestItem given the identifier idString (null with an exception on failure).
TestItem* makeTestItem(Environment* ev, const char* idString, int32_t value = 0);

#endif
