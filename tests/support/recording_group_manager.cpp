/*
 * Keeps groups of stored objects in memory in place of a real storage medium, logs the calls made
 * to it and raises the failures a test has planned. Except for kivInit, the TestGroupMgr methods
 * first go through enter, which does the logging and failing, and only then touch the store.
 * Writing copies a group's TestItem values and references into records; reading first makes unread
 * shells and fills each one in a later call. The testGroups functions reset, fill and inspect the
 * same store, which outlives single managers and tests, so a test should begin with
 * testGroupsReset.
 */
#include "recording_group_manager.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include "kiv/iterator.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "kivp/system_services.h"

namespace {

struct StoredGroup {
  std::map<int32_t, TestStoredObject> objects;
  // Stays -1 while nothing is stored, so that even an object put at offset 0 raises it.
  int32_t lastOffset = -1;
};

// A planned failure, matched by method name and argument, where the argument "*" matches any. It
// is not used up when it fires, but strikes at each matching call until the reset.
struct Failure {
  std::string method;
  std::string argument;
  int32_t category;
  int32_t code;
};

struct TestGroupStore {
  std::mutex lock;  // guards the members below; never held while the framework is called
  std::map<std::string, StoredGroup> groups;
  std::vector<TestGroupCall> calls;
  std::vector<Failure> failures;
  int managersMade = 0;
};

// Made on first use and shared by all managers, so a group written through one can be read through
// another.
TestGroupStore& store() {
  static TestGroupStore instance;
  return instance;
}

using OwnedId = KIVOwned<KIVPPersistentId>;

OwnedId newId() {
  return OwnedId(kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
}

std::string idStringOf(Environment* ev, KIVPPersistentId* id) {
  if (id == nullptr) return std::string();
  char buffer[KIVP_ID_BUFFER_SIZE];
  return id->kivutGetIdString(ev, buffer);
}

// Gives an empty string for null and for an object that is not persistent, so callers need no
// check of their own.
std::string idStringOf(Environment* ev, KIVObject* object) {
  auto* po = dynamic_cast<KIVPPersistentObject*>(object);
  return po != nullptr ? idStringOf(ev, po->kivpGetPersistentId(ev)) : std::string();
}

// The -1 for an object without an id matches no record stored at a normal offset.
int32_t offsetOf(Environment* ev, KIVPPersistentObject* object) {
  KIVPPersistentId* id = object->kivpGetPersistentId(ev);
  return id != nullptr ? id->kivpGetGroupOffset(ev) : -1;
}

// The stored object at offset of the medium, copied out, if there is a live one.
std::optional<TestStoredObject> liveStored(const std::string& medium, int32_t offset) {
  std::lock_guard<std::mutex> hold(store().lock);
  auto group = store().groups.find(medium);
  if (group == store().groups.end()) return std::nullopt;
  auto found = group->second.objects.find(offset);
  // A deleted record is still in the map but counts as missing here.
  if (found == group->second.objects.end() || found->second.deleted) return std::nullopt;
  return found->second;
}

// The members of group, collected under the framework mutex.
std::vector<KIVPPersistentObject*> membersOf(Environment* ev, KIVPIOGroup* group) {
  // The list is complete before the critical section ends, so the caller can passivate members and
  // add to the write set without holding the framework mutex or an open iterator.
  std::vector<KIVPPersistentObject*> members;
  kivpStartCriticalSection();
  Iterator* iterator = group->kivpNewIterator(ev);
  for (KIVObject* m = group->kivpNextObjectInGroup(ev, iterator); m != nullptr;
       m = group->kivpNextObjectInGroup(ev, iterator)) {
    if (auto* po = dynamic_cast<KIVPPersistentObject*>(m)) members.push_back(po);
  }
  group->kivpFreeIterator(ev, iterator);
  kivpEndCriticalSection();
  return members;
}

}  // namespace

// Returns true when it has raised a planned failure, and the caller must then stop without doing
// its work. The first match in the order of planning wins.
bool TestGroupMgr::enter(Environment* ev, const char* method, const std::string& argument) {
  std::optional<Failure> failure;
  {
    std::lock_guard<std::mutex> hold(store().lock);
    // Logged before the failures are looked at, so a call that is made to fail shows in the log
    // too.
    store().calls.push_back({method, argument, current(), std::this_thread::get_id()});
    for (const Failure& f : store().failures) {
      if (f.method == method && (f.argument == "*" || f.argument == argument)) {
        // Copied out so that the exception can be raised after the lock is released.
        failure = f;
        break;
      }
    }
  }
  if (!failure) return false;
  kivpRaiseException(ev, failure->category, failure->code);
  return true;
}

void TestGroupMgr::kivInit() {
  KIVPIOGroupMgrAbstract::kivInit();
  std::lock_guard<std::mutex> hold(store().lock);
  ++store().managersMade;
}

void TestGroupMgr::kivpNewMediaInterface(Environment* ev, const char* mediumName) {
  std::string name = mediumName != nullptr ? mediumName : "";
  if (enter(ev, "kivpNewMediaInterface", name)) return;
  {
    std::lock_guard<std::mutex> hold(store().lock);
    // Makes an empty group when there is none and leaves an existing one as it is; from here on
    // kivpGroupExists reports the name.
    store().groups[name];
  }
  // media_ is used as a stack: kivpFreeMediaInterface drops the name added last, so nested uses
  // must end in reverse order.
  media_.push_back(name);
}

KIVPMediaInterfaceAbstract* TestGroupMgr::kivpGetMediaInterface(Environment* ev) {
  // The result of enter can be ignored, since null is returned either way.
  enter(ev, "kivpGetMediaInterface", "");
  return nullptr;
}

void TestGroupMgr::kivpFreeMediaInterface(Environment* ev) {
  if (enter(ev, "kivpFreeMediaInterface", current())) return;
  if (!media_.empty()) media_.pop_back();
}

KIVPMediaInterfaceAbstract* TestGroupMgr::kivpInstantiateMediaInterface(Environment* ev) {
  enter(ev, "kivpInstantiateMediaInterface", "");
  return nullptr;
}

// Stores each stable member of the object's group, not just the object itself. False means that it
// stopped before storing anything; an exception in the middle of the loop still returns true, with
// the earlier members already stored, so callers have to look at ev as well.
bool TestGroupMgr::kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) {
  if (enter(ev, "kivpWriteGroup", idStringOf(ev, object))) return false;
  std::string medium = current();
  if (medium.empty()) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EBADF);
    return false;
  }
  KIVPIOGroup* group = object->kivpGetIOGroup(ev);
  if (group == nullptr) return false;
  std::vector<KIVPPersistentObject*> members = membersOf(ev, group);
  if (members.empty()) {
    kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_EMPTY_GROUP);
    return false;
  }
  int32_t lastOffset = group->kivpGetLastOffset(ev);
  for (KIVPPersistentObject* member : members) {
    // An unread shell keeps the record it has.
    if (!member->kivpCheckState(ev, KIVP_STATE_STABLE)) continue;
    // Comes before the copying, because the passivate hook may still change the value or the
    // references that go into the record.
    member->kivpPassivate(ev);
    if (kivEnvHasException(ev)) return true;
    TestStoredObject stored;
    stored.className = kivClassNameOf(member);
    if (auto* item = dynamic_cast<TestItem*>(member)) {
      stored.value = item->value;
      for (KIVObject* reference : item->references) {
        // A null reference is stored as "0", which keeps its place in the list and is turned back
        // into null by kivpReadObjectData.
        if (reference == nullptr) {
          stored.references.push_back("0");
          continue;
        }
        // The referenced object joins the write set before its id is read for the record, so an id
        // it gets in that step is the one stored.
        kivpPersistentStorageMgr->kivpAddObjectToWriteSet(ev, reference);
        if (kivEnvHasException(ev)) return true;
        stored.references.push_back(idStringOf(ev, reference));
      }
    }
    int32_t offset = offsetOf(ev, member);
    member->kivpSetMIOffset(ev, offset);
    member->kivpClearState(ev, KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK);
    // Locked only now, for one member at a time, because the steps above call into the framework
    // and the test's hook.
    std::lock_guard<std::mutex> hold(store().lock);
    StoredGroup& file = store().groups[medium];
    file.objects[offset] = stored;
    file.lastOffset = lastOffset;
  }
  return true;
}

// Makes a shell for every live record of the current group that is not yet in memory, and returns
// the object at the id's offset, or null if there is none. With records 0, 1 (deleted) and 2,
// object 0 in memory and an id at offset 2, only object 2 is made, and it is returned.
KIVPPersistentObject* TestGroupMgr::kivpReadGroup(Environment* ev, KIVPPersistentId* id) {
  if (enter(ev, "kivpReadGroup", idStringOf(ev, id))) return nullptr;
  StoredGroup file;
  {
    std::lock_guard<std::mutex> hold(store().lock);
    auto found = store().groups.find(current());
    if (found == store().groups.end()) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOENT);
      return nullptr;
    }
    // The group is copied so that the loop below can call the framework without the lock.
    file = found->second;
  }
  OwnedId working = newId();
  // The working id starts as a copy of the given one; after that only its offset changes from
  // record to record.
  working->kivutSetIdId(ev, id);
  KIVPPersistentObject* result = nullptr;
  KIVPPersistentObject* lastCreated = nullptr;
  for (const auto& [offset, stored] : file.objects) {
    working->kivpSetGroupOffset(ev, offset);
    // An object already in memory is kept, with whatever state it has, and not made a second time.
    KIVPPersistentObject* obj = kivpNameSpaceMgr->kivpFindPersistentObjectById(ev, working.get());
    if (obj == nullptr) {
      // A deleted record gets no new shell, though an object still in memory for it can be the
      // result.
      if (stored.deleted) continue;
      KIVClass* cls = kivLookupClassByName(stored.className.c_str());
      if (cls == nullptr) {
        kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_CLASS_NOT_FOUND);
        return nullptr;
      }
      obj = kivCreateInstanceOf<KIVPPersistentObject>(cls);
      obj->kivpInitGivenId(ev, working.get());
      if (kivEnvHasException(ev)) {
        // Only the object whose initialization failed is destroyed; shells made earlier in the
        // loop stay.
        kivDestroyObject(obj);
        return nullptr;
      }
      lastCreated = obj;
      obj->kivpSetMIOffset(ev, offset);
      // The shell is marked as not yet read. Without the stable state kivpWriteGroup passes over
      // it, so its empty contents can't replace the record.
      obj->kivpClearState(ev, KIVP_STATE_STABLE | KIVP_STATE_DIRTY);
      obj->kivpSetState(ev, KIVP_STATE_UNSTABLE);
    }
    if (result == nullptr && offset == id->kivpGetGroupOffset(ev)) result = obj;
  }
  // Any new shell leads to the group, so the last one made will do. When nothing was made, the
  // group's last offset is left alone.
  if (lastCreated != nullptr)
    lastCreated->kivpGetIOGroup(ev)->kivpSetLastOffset(ev, file.lastOffset);
  return result;
}

// Fills a shell from its record. The object turns stable only at the very end, so an exception on
// the way leaves it unstable, perhaps with part of its references.
void TestGroupMgr::kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) {
  if (enter(ev, "kivpReadObjectData", idStringOf(ev, object))) return;
  std::optional<TestStoredObject> stored = liveStored(current(), offsetOf(ev, object));
  if (!stored) {
    kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_HAS_NO_RECORD);
    return;
  }
  if (auto* item = dynamic_cast<TestItem*>(object)) {
    item->value = stored->value;
    // Emptied first, so that reading the same object again does not add the references twice.
    item->references.clear();
    for (const std::string& reference : stored->references) {
      if (reference == "0") {
        item->references.push_back(nullptr);
        continue;
      }
      OwnedId referenceId = newId();
      referenceId->kivutSetIdString(ev, reference.c_str());
      if (kivEnvHasException(ev)) return;
      KIVPPersistentObject* referenced =
          kivpPersistentStorageMgr->kivpRestoreObject(ev, referenceId.get());
      // Only an object that was really restored goes into the read set; a null result without an
      // exception is kept as a null reference.
      if (!kivEnvHasException(ev) && referenced != nullptr) {
        kivpPersistentStorageMgr->kivpAddIdToReadSet(ev, referenced->kivpGetPersistentId(ev));
      }
      if (kivEnvHasException(ev)) return;
      item->references.push_back(referenced);
    }
  }
  object->kivpClearState(ev, KIVP_STATE_UNSTABLE);
  object->kivpSetState(ev, KIVP_STATE_STABLE);
}

bool TestGroupMgr::kivpGroupExists(Environment* ev, const char* mediumName) {
  std::string name = mediumName != nullptr ? mediumName : "";
  if (enter(ev, "kivpGroupExists", name)) return false;
  std::lock_guard<std::mutex> hold(store().lock);
  return store().groups.count(name) != 0;
}

bool TestGroupMgr::kivpObjectInGroup(Environment* ev, KIVPPersistentId* id) {
  if (enter(ev, "kivpObjectInGroup", idStringOf(ev, id))) return false;
  // An object whose record is marked deleted is no longer in the group.
  return liveStored(current(), id->kivpGetGroupOffset(ev)).has_value();
}

bool TestGroupMgr::kivpMediaFormatOk(Environment* ev, const char* formatName) {
  std::string name = formatName != nullptr ? formatName : "";
  if (enter(ev, "kivpMediaFormatOk", name)) return false;
  // The only format accepted is this manager's own class name.
  return name == "TestGroupMgr";
}

void TestGroupMgr::kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) {
  if (enter(ev, "kivpDeleteObjectFromGroup", idStringOf(ev, id))) return;
  int32_t offset = id->kivpGetGroupOffset(ev);
  bool deleted = false;
  {
    std::lock_guard<std::mutex> hold(store().lock);
    auto group = store().groups.find(current());
    if (group != store().groups.end()) {
      auto found = group->second.objects.find(offset);
      if (found != group->second.objects.end() && !found->second.deleted) {
        // The record is marked, not erased, so a test can still look at it with testGroupsStored.
        found->second.deleted = true;
        deleted = true;
      }
    }
  }
  // Raised after the lock is released. A missing group, a missing record and a second deletion all
  // end here.
  if (!deleted) kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP);
}

KIV_DEFINE_CLASS(TestGroupMgr, KIVPIOGroupMgrAbstractNewClass(2, 1), nullptr)

void TestItem::kivpActivated(Environment* ev) {
  ++activations;
  KIVPPersistentObject::kivpActivated(ev);
}

void TestItem::kivpPassivate(Environment* ev) {
  // The hook is optional. It runs just before the item is copied into its record, so a test can
  // change the item or raise an exception at that moment.
  if (onPassivate) onPassivate(ev);
}

KIV_DEFINE_CLASS(TestItem, KIVPPersistentObjectNewClass(2, 1), nullptr)

void testGroupsReset() {
  // The classes are made before the store is locked, which keeps these framework calls outside the
  // lock.
  TestGroupMgrNewClass(2, 1);
  TestItemNewClass(2, 1);
  std::lock_guard<std::mutex> hold(store().lock);
  store().groups.clear();
  store().calls.clear();
  store().failures.clear();
  store().managersMade = 0;
}

std::vector<TestGroupCall> testGroupsCalls() {
  std::lock_guard<std::mutex> hold(store().lock);
  return store().calls;
}

std::vector<std::string> testGroupsTrace() {
  std::vector<std::string> trace;
  for (const TestGroupCall& call : testGroupsCalls()) {
    // Only calls from the asking thread are listed, so work on other threads can't disturb the
    // expected order.
    if (call.thread == std::this_thread::get_id()) {
      trace.push_back(call.method + "(" + call.argument + ")");
    }
  }
  return trace;
}

int testGroupsCount(const std::string& method, const std::string& medium) {
  int count = 0;
  for (const TestGroupCall& call : testGroupsCalls()) {
    // An empty medium counts calls on every medium.
    if (call.method == method && (medium.empty() || call.medium == medium)) ++count;
  }
  return count;
}

int testGroupsManagersMade() {
  std::lock_guard<std::mutex> hold(store().lock);
  return store().managersMade;
}

void testGroupsFail(const std::string& method, const std::string& argument, int32_t category,
                    int32_t code) {
  std::lock_guard<std::mutex> hold(store().lock);
  store().failures.push_back({method, argument, category, code});
}

std::optional<TestStoredObject> testGroupsStored(const std::string& group, int32_t offset) {
  std::lock_guard<std::mutex> hold(store().lock);
  auto found = store().groups.find(group);
  if (found == store().groups.end()) return std::nullopt;
  auto object = found->second.objects.find(offset);
  // Unlike liveStored, this also returns a record marked as deleted.
  if (object == found->second.objects.end()) return std::nullopt;
  return object->second;
}

bool testGroupsHasGroup(const std::string& group) {
  std::lock_guard<std::mutex> hold(store().lock);
  return store().groups.count(group) != 0;
}

void testGroupsPut(const std::string& group, int32_t offset, const TestStoredObject& object) {
  std::lock_guard<std::mutex> hold(store().lock);
  StoredGroup& file = store().groups[group];
  file.objects[offset] = object;
  // The last offset only grows: putting objects at 5 and then at 2 leaves it at 5.
  if (offset > file.lastOffset) file.lastOffset = offset;
}

// Sorted by group name and then by offset, deleted records included; offset 3 of group "a" gives
// "TestGroupMgr:a:3".
std::vector<std::string> testGroupsStoredIds() {
  std::vector<std::string> ids;
  std::lock_guard<std::mutex> hold(store().lock);
  for (const auto& [name, file] : store().groups) {
    for (const auto& entry : file.objects) {
      ids.push_back("TestGroupMgr:" + name + ":" + std::to_string(entry.first));
    }
  }
  return ids;
}

// Returns null with the exception left in ev when the id string is refused or the item can't be
// initialized with it; in the second case the half-made item is destroyed first.
TestItem* makeTestItem(Environment* ev, const char* idString, int32_t value) {
  OwnedId id = newId();
  id->kivutSetIdString(ev, idString);
  if (kivEnvHasException(ev)) return nullptr;
  auto* item = kivCreateInstanceOf<TestItem>(TestItemNewClass(2, 1));
  item->kivpInitGivenId(ev, id.get());
  if (kivEnvHasException(ev)) {
    kivDestroyObject(item);
    return nullptr;
  }
  item->value = value;
  return item;
}
