/*
 * Keeps the named roots in a database group, spread over root tables that root_bucket chooses by
 * name. Setting, finding and listing each take lock_, get the bucket's one object in memory from
 * Table, and have Reread bring it up to date before its content counts. A lookup rereads at once,
 * while a set rereads through a hook that runs inside the store, so the name is merged into what
 * the database holds at that moment. Failures of the classic calls collect in a CallEnvironment
 * and are reported by its check.
 */
#include "face/database_roots.h"

#include <algorithm>
#include <cerrno>

#include "face/framework_access.h"
#include "face/root_table.h"
#include "framework/raise.h"
#include "kivp/errors.h"
#include "kivp/face/class.hpp"
#include "kivp/face/error.hpp"
#include "kivp/framework_entry.h"
#include "kivp/io_group_mgr_abstract.h"
#include "kivp/name_space_mgr.h"
#include "kivp/store.hpp"

namespace kivp::detail {

namespace {

constexpr char kDatabaseManager[] = "KIVPPostgres";

// Either the whole group is absent, as before the first root is set, or the group is there without
// this bucket.
bool Missing(Environment* ev) {
  return kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING) ||
         kivpExceptionPending(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP);
}

}  // namespace

DatabaseRoots& DatabaseRoots::of_process() {
  declare_root_table();
  static auto* roots = new DatabaseRoots();  // never ended: stores may end in any order
  return *roots;
}

DatabaseRoots::DatabaseRoots() : group_{kDatabaseManager, kRootGroup} {}

void DatabaseRoots::join() {}

void DatabaseRoots::leave() noexcept {}

// Bucket 0 lies at offset 1; names() reverses this with offset - 1.
Id DatabaseRoots::IdOf(uint32_t bucket) const {
  return Id::of(group_, static_cast<int32_t>(1 + bucket));
}

void DatabaseRoots::Reread(RootTable* table, const Id& id) {
  KIVOwned<KIVPPersistentId> persistent = persistent_id(id);
  CallEnvironment ev;
  KIVOwned<KIVPIOGroupMgrAbstract> manager(
      storage_manager()->kivpNewGroupMgr(ev, persistent.get()));
  ev.check("the root table " + id.str());
  manager->kivpNewMediaInterface(ev, kRootGroup);
  bool listed = !kivEnvHasException(ev) && manager->kivpObjectInGroup(ev, persistent.get());
  if (listed) manager->kivpReadObjectData(ev, table);
  {
    // The media interface is freed under an Environment of its own, so a failure pending in ev is
    // still there for the check that follows.
    CallEnvironment local;
    manager->kivpFreeMediaInterface(local);
  }
  ev.check("the root table " + id.str());
  // Reached only after the check, so a failed read is not mistaken for an absent bucket.
  if (!listed) {
    table->names.clear();
    table->ids.clear();
  }
  table->Index(id);
}

RootTable* DatabaseRoots::Table(uint32_t bucket, bool create) {
  Id id = IdOf(bucket);
  KIVOwned<KIVPPersistentId> persistent = persistent_id(id);
  CallEnvironment ev;
  KIVPPersistentObject* object =
      kivpNameSpaceMgr->kivpFindPersistentObjectById(ev, persistent.get());
  if (object == nullptr) {
    object = storage_manager()->kivpRestoreObjectWithoutChildren(ev, persistent.get());
    if (Missing(ev)) {
      if (!create) return nullptr;
      kivEnvClearException(ev);
      object = make<RootTable>();
      object->kivpInitGivenId(ev, persistent.get());
      // A half-initialised table is destroyed here, and the check below reports the failure before
      // the pointer is used.
      if (kivEnvHasException(ev)) destroy(object);
    }
    ev.check("the root table " + id.str());
  } else {
    ev.check("the root table " + id.str());
  }
  auto* table = dynamic_cast<RootTable*>(object);
  if (table == nullptr) refuse_class(object, typeid(RootTable), "the root table " + id.str());
  return table;
}

void DatabaseRoots::set(std::string_view name, const std::string& target) {
  const std::string context = "set_root " + std::string(name);
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t bucket = root_bucket(name);
  RootTable* table = Table(bucket, true);
  const std::string key(name);
  // Inside the store, which holds the group's row: the bucket as the database has it now,
  // with the name put in. A failure stays in the store's Environment.
  table->before_write = [&](Environment* ev) {
    // Errors are put into the store's Environment and do not pass through the classic store call
    // as C++ exceptions.
    try {
      Reread(table, IdOf(bucket));
      table->Put(key, target);
    } catch (const Error& error) {
      if (error.category() != 0) {
        kivpRaiseExceptionMessage(ev, error.category(), error.code(), error.what());
      } else {
        // Category 0 is no category of the classic interface, so such an error is raised as EIO
        // with its message kept.
        kivpRaiseExceptionMessage(ev, KIVP_SYSTEM_ERROR, EIO, error.what());
      }
    } catch (...) {
      kivpRaiseCaughtException(ev);
    }
  };
  // The hook refers to locals of this call, so it must be removed on every way out, exceptions
  // included.
  struct Unhook {
    RootTable* table;
    ~Unhook() { table->before_write = nullptr; }
  } unhook{table};
  table->Put(key, target);
  CallEnvironment ev;
  // Written even when memory holds the name already: memory may be behind the database.
  table->kivpSetDirty(ev);
  storage_manager()->kivpStoreObjectWithoutChildren(ev, table);
  // Comes before the check so that it also runs when the store failed.
  release_scratch();
  ev.check(context);
}

std::string DatabaseRoots::find(std::string_view name) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t bucket = root_bucket(name);
  RootTable* table = Table(bucket, false);
  if (table == nullptr) return std::string();
  Reread(table, IdOf(bucket));
  const std::string* id = table->Find(name);
  return id != nullptr ? *id : std::string();
}

std::vector<std::string> DatabaseRoots::names() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> all;
  for (int32_t offset : live_offsets(group_, "root names").value_or(std::vector<int32_t>{})) {
    // Also keeps the subtraction below in range: offset 0 would wrap to 4294967295.
    if (offset < 1 || offset > static_cast<int32_t>(kRootBuckets)) continue;
    const auto bucket = static_cast<uint32_t>(offset - 1);
    RootTable* table = Table(bucket, false);
    if (table == nullptr) continue;
    Reread(table, IdOf(bucket));
    all.insert(all.end(), table->names.begin(), table->names.end());
  }
  // Sorting comes first because std::unique drops only neighbouring duplicates.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace kivp::detail
