/*
 * Keeps a directory's named roots in memory as a cache of its group file. Lookups and changes take
 * the in-process mutex through Hold, then compare the file's version with the one last seen and
 * drop the cache when they differ; tables are then read one by one as they are needed. A change
 * also holds the lock file from before that comparison until after the store, so it merges into
 * the newest contents. A failure while changing or storing drops the cache, since memory may then
 * hold more than the file.
 */
#include "face/root_tables.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "face/file_coordination.h"
#include "face/framework_access.h"
#include "face/index_node.h"
#include "face/library_classes.h"
#include "face/root_table.h"
#include "framework/file_system.h"
#include "kiv/iterator.h"
#include "kivp/errors.h"
#include "kivp/face/class.hpp"
#include "kivp/face/error.hpp"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/store.hpp"
#include "kivp/system_services.h"

namespace kivp::detail {

namespace {

constexpr char kLockSuffix[] = ".lock";
constexpr char kLockMarker[] = "kivp: held while a process changes the named roots\n";

// Holds the framework mutex, which the groups of the name space want held.
struct CriticalSection {
  CriticalSection() { kivpStartCriticalSection(); }
  ~CriticalSection() { kivpEndCriticalSection(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
};

}  // namespace

void declare_library_classes() {
  declare_root_table();
  declare_index_node();
}

// Names the thread only after held_ has the mutex, and clears the name before held_ releases it,
// because a destructor's body runs ahead of its members' destructors. holder_ is thus written only
// under the mutex.
class RootTables::Hold {
 public:
  explicit Hold(RootTables& tables) : tables_(tables), held_(tables.lock_) {
    tables_.holder_ = std::this_thread::get_id();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { tables_.holder_ = std::thread::id(); }

 private:
  RootTables& tables_;
  std::lock_guard<std::mutex> held_;
};

RootTables& RootTables::of(const std::string& directory) {
  declare_root_table();
  // Guards the map. Tables are never destroyed: stores may end and begin in any order.
  static std::mutex registryLock;
  static auto* registry = new std::map<std::string, RootTables*>();
  std::lock_guard<std::mutex> hold(registryLock);
  RootTables*& tables = (*registry)[directory];
  if (tables == nullptr) tables = new RootTables(directory);
  return *tables;
}

// For directory "/data" the group is "/data\kivproots", the file "/data/kivproots" and the lock
// file "/data/kivproots.lock". lockPath_ is built from filePath_, so filePath_ must stay declared
// before it.
RootTables::RootTables(const std::string& directory)
    : group_{"KIVPAscii", directory + "\\" + kRootGroup},
      filePath_(directory + "/" + kRootGroup),
      lockPath_(filePath_ + kLockSuffix) {}

void RootTables::join() {
  Hold hold(*this);
  ++users_;
}

void RootTables::leave() noexcept {
  Hold hold(*this);
  if (--users_ == 0) Forget();
}

void RootTables::ExpectHeld() const { assert(holder_ == std::this_thread::get_id()); }

Id RootTables::IdAt(int32_t offset) const { return Id::of(group_, offset); }

void RootTables::Refresh() {
  ExpectHeld();
  // Taken before any table is read: a store that lands between this and a read shows as a
  // difference at the next Refresh, which then reads again.
  FileVersion now = VersionOf(filePath_);
  if (seen_ && *seen_ == now) return;
  Forget();
  seen_ = now;
}

void RootTables::Forget() noexcept {
  ExpectHeld();
  seen_.reset();
  singleRead_ = false;
  single_ = nullptr;
  listed_ = false;
  bucketsRead_.reset();
  buckets_.fill(nullptr);
  try {
    KIVOwned<KIVPPersistentId> id = persistent_id(IdAt(0));
    CallEnvironment ev;
    std::vector<KIVObject*> members;
    {
      CriticalSection hold;
      KIVPIOGroup* group = kivpNameSpaceMgr->kivpFindGroupById(ev, id.get());
      Iterator* iterator = group != nullptr ? group->kivpNewIterator(ev) : nullptr;
      if (iterator != nullptr) {
        members.reserve(static_cast<size_t>(group->kivpCount(ev)));
        while (KIVObject* member = group->kivpNextObjectInGroup(ev, iterator)) {
          members.push_back(member);
        }
        group->kivpFreeIterator(ev, iterator);
      }
    }
    // Ended only once the iteration is over and its iterator freed, so no member goes away under
    // the iterator.
    for (KIVObject* member : members) destroy(member);
  } catch (...) {
    // Out of memory: what stays in memory is read again all the same, since the next
    // read finds no version seen.
  }
}

RootTable* RootTables::Read(int32_t offset) {
  ExpectHeld();
  Id id = IdAt(offset);
  KIVOwned<KIVPPersistentId> persistent = persistent_id(id);
  CallEnvironment ev;
  KIVPPersistentObject* object =
      storage_manager()->kivpRestoreObjectWithoutChildren(ev, persistent.get());
  // A missing group or entry is an ordinary answer, null; other exceptions are left to the check
  // below.
  if (kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING) ||
      kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP)) {
    return nullptr;
  }
  ev.check("the root table " + id.str());
  auto* table = dynamic_cast<RootTable*>(object);
  if (table == nullptr) refuse_class(object, typeid(RootTable), "the root table " + id.str());
  table->Index(id);
  return table;
}

RootTable* RootTables::Single() {
  ExpectHeld();
  if (!singleRead_) {
    single_ = Read(0);
    // Set after the read, so a read that throws is tried again, while a null answer is remembered.
    singleRead_ = true;
  }
  return single_;
}

RootTable* RootTables::Bucket(uint32_t bucket, bool create) {
  ExpectHeld();
  if (!bucketsRead_[bucket]) {
    buckets_[bucket] = Read(static_cast<int32_t>(1 + bucket));
    bucketsRead_[bucket] = true;
  }
  if (buckets_[bucket] == nullptr && create) {
    Id id = IdAt(static_cast<int32_t>(1 + bucket));
    KIVOwned<KIVPPersistentId> persistent = persistent_id(id);
    auto* table = make<RootTable>();
    CallEnvironment ev;
    table->kivpInitGivenId(ev, persistent.get());
    // The new table is not in buckets_ yet, so it is destroyed here before the check throws.
    if (kivEnvHasException(ev)) destroy(table);
    ev.check("the root table " + id.str());
    buckets_[bucket] = table;
  }
  return buckets_[bucket];
}

void RootTables::set(std::string_view name, const std::string& target) {
  const std::string context = "set_root " + std::string(name);
  Hold hold(*this);
  LockFile file(lockPath_, kLockMarker, context);
  Refresh();
  try {
    bool changed = false;
    RootTable* single = Single();
    if (single != nullptr && !single->names.empty()) {
      // The single table of an old directory moves into the buckets with this store.
      for (size_t i = 0; i < single->names.size(); ++i) {
        // Put replaces an id the bucket already has, so the single table's value wins, as it does
        // in find.
        Bucket(root_bucket(single->names[i]), true)->Put(single->names[i], single->ids[i]);
      }
      single->Clear();
      changed = true;
    }
    RootTable* bucket = Bucket(root_bucket(name), true);
    // Put stands first so that || cannot skip it, and it follows the move so that target wins over
    // an old id for the same name.
    changed = bucket->Put(name, target) || changed;
    if (!changed) return;
    // One store writes every table changed above, in one version of the file.
    CallEnvironment ev;
    storage_manager()->kivpStoreObjectWithoutChildren(ev, bucket);
    release_scratch();
    ev.check(context);
  } catch (...) {
    // Memory may hold changes the file never got.
    Forget();
    throw;
  }
  // Records this call's own store while the lock file is still held, so the next Refresh does not
  // take it for another process's and read everything again.
  seen_ = VersionOf(filePath_);
}

std::string RootTables::find(std::string_view name) {
  Hold hold(*this);
  Refresh();
  if (RootTable* single = Single()) {
    if (const std::string* id = single->Find(name)) return *id;
  }
  RootTable* bucket = Bucket(root_bucket(name), false);
  const std::string* id = bucket != nullptr ? bucket->Find(name) : nullptr;
  return id != nullptr ? *id : std::string();
}

std::vector<std::string> RootTables::names() {
  Hold hold(*this);
  Refresh();
  std::vector<std::string> all;
  if (RootTable* single = Single()) all = single->names;
  if (!listed_) {
    // Which buckets the file holds, so that each is read once and the others are not
    // looked for.
    std::bitset<kRootBuckets> there;
    for (int32_t offset : live_offsets(group_, "root names").value_or(std::vector<int32_t>{})) {
      // Offset 0 is the single table and is left out; offset 1 is bit 0 and offset 256 is bit 255.
      if (offset >= 1 && offset <= static_cast<int32_t>(kRootBuckets)) there.set(offset - 1);
    }
    for (uint32_t b = 0; b < kRootBuckets; ++b) {
      // A bucket marked here without having been read keeps its null pointer, so Bucket answers
      // without going to the file.
      if (!there[b]) bucketsRead_.set(b);
    }
    listed_ = true;
  }
  for (uint32_t b = 0; b < kRootBuckets; ++b) {
    if (RootTable* bucket = Bucket(b, false)) {
      all.insert(all.end(), bucket->names.begin(), bucket->names.end());
    }
  }
  std::sort(all.begin(), all.end());
  // A name can stand in both the single table and a bucket; unique needs the sorted order to find
  // the pair.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace kivp::detail
