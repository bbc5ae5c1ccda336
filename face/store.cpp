#include "kivp/store.hpp"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "face/database_roots.h"
#include "face/framework_access.h"
#include "face/group_limit.h"
#include "face/library_classes.h"
#include "face/reachable.h"
#include "face/root_tables.h"
#include "face/store_variable.h"
#include "framework/settings.h"
#include "kiv/class.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "storage/storage_operations_common.h"

namespace kivp {

namespace {

// Group names hold at most 255 characters: the directory, "\" and "p" with 8 digits.
constexpr std::size_t kMaxDirectoryLength = 245;

constexpr char kDatabaseManager[] = "KIVPPostgres";
constexpr char kDatabaseAssigner[] = "KIVPPostgresIdAssigner";
// The setting whose value a store on a database gives for the process.
constexpr char kDatabaseSetting[] = "KIVP_PG";

const char* ManagerOf(Format format) {
  switch (format) {
    case Format::binary:
      return "KIVPBinary";
    case Format::database:
      return kDatabaseManager;
    case Format::text:
      break;
  }
  return "KIVPAscii";
}

std::string AbsoluteDirectory(std::string_view given) {
  std::string what = "store " + std::string(given);
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(given), error);
  if (error || given.empty()) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING, what);
  }
  std::string directory = path.lexically_normal().string();
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.find_first_of("\"\\") != std::string::npos ||
      directory.size() > kMaxDirectoryLength) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING, what);
  }
  std::filesystem::create_directories(directory, error);
  if (!std::filesystem::is_directory(directory, error)) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING, what);
  }
  return directory;
}

// The format of the group object was placed in.
Format FormatOf(KIVPPersistentObject* object) {
  detail::CallEnvironment ev;
  char manager[KIVP_ID_BUFFER_SIZE];
  object->kivpGetPersistentId(ev)->kivpGetIOGroupMgrClassName(ev, manager);
  for (Format format : {Format::binary, Format::database}) {
    if (std::strcmp(manager, ManagerOf(format)) == 0) return format;
  }
  return Format::text;
}

void Require(const void* object, std::string_view context) {
  if (object == nullptr)
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NOT_PERSISTENT_OBJECT, context);
}

// The object's id string for messages ("an object without a place" when it has none).
std::string Named(KIVPPersistentObject* object) {
  if (object == nullptr || detail::unplaced(object)) return "an object without a place";
  detail::CallEnvironment ev;
  char buffer[KIVP_ID_BUFFER_SIZE];
  return object->kivpGetPersistentIdString(ev, buffer);
}

}  // namespace

namespace detail {

void refuse_class(KIVObject* object, std::type_index wanted, std::string_view context) {
  if (object == nullptr) fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_NOT_IN_GROUP, context);
  fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_OBJECT_REFERENCE,
       std::string(context) + " is a " + kivClassNameOf(object) + ", not a " + class_name(wanted));
}

}  // namespace detail

struct Store::State {
  std::string directory;  // empty for a store on a database
  // Bound while the store lives; null for a store on a database.
  std::unique_ptr<detail::StoreVariable> variable;
  Format format;
  KIVOwned<KIVPIdAssigner> assigner;
  // Guards the assigner's use (its id file admits one opener at a time, also within a
  // process) and limit.
  mutable std::mutex lock;
  // The named roots, joined once the store is made.
  detail::Roots* roots = nullptr;
  // Guarded by lock; each save copies it as it begins.
  GroupLimit limit;
  // A store on a database holds a claim on the process's KIVP_PG.
  bool claimsSetting = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (roots != nullptr) roots->leave();
    if (claimsSetting) kivpReleaseProcessSetting(kDatabaseSetting);
  }
};

Store::Store(std::string_view directory, Format format) : state_(std::make_unique<State>()) {
  detail::storage_manager();
  detail::declare_library_classes();
  state_->directory = AbsoluteDirectory(directory);
  state_->variable = std::make_unique<detail::StoreVariable>(state_->directory);
  state_->format = format;
  state_->assigner.reset(kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
  Require(state_->assigner.get(), "store " + state_->directory);
  detail::CallEnvironment ev;
  // New groups are named through the store's variable, so that they move with the directory.
  state_->assigner->kivpSetPersistenceDirectory(ev, state_->variable->group_prefix().c_str());
  ev.check("store " + state_->directory);
  detail::Roots& roots = detail::RootTables::of(state_->directory);
  roots.join();
  state_->roots = &roots;
}

Store::Store(const Postgres& database) : state_(std::make_unique<State>()) {
  detail::storage_manager();
  detail::declare_library_classes();
  const std::string what = "store on a database";
  KIVClass* assigner = kivLookupClassByName(kDatabaseAssigner);
  if (kivLookupClassByName(kDatabaseManager) == nullptr || assigner == nullptr) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_GROUP_MANAGER,
                 what + " (the program does not link kivp::postgres)");
  }
  // Neither connection string is shown: either may hold a password.
  if (!kivpClaimProcessSetting(kDatabaseSetting, database.connection)) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_MALFORMED_SETTING,
                 what + " (a store of this process is open on another database)");
  }
  state_->claimsSetting = true;
  state_->format = Format::database;
  state_->assigner.reset(kivCreateInstanceOf<KIVPIdAssigner>(assigner));
  Require(state_->assigner.get(), what);
  detail::Roots& roots = detail::DatabaseRoots::of_process();
  roots.join();
  state_->roots = &roots;
  // Connecting now tells at once whether the database can be had.
  exists(Id::of(Group{kDatabaseManager, detail::kRootGroup}, 0));
}

Store::~Store() = default;

const std::string& Store::directory() const { return state_->directory; }

Format Store::format() const { return state_->format; }

GroupLimit Store::group_limit() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->limit;
}

void Store::set_group_limit(const GroupLimit& limit) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->limit = limit;
}

void Store::save(KIVPPersistentObject* object) {
  Require(object, "save");
  if (detail::unplaced(object)) place_new(object);
  detail::GroupBudget budget(group_limit());
  detail::place_reachable(
      object, [this, &budget](KIVPPersistentObject* reached, KIVPPersistentObject* near) {
        if (KIVPPersistentObject* home = budget.home(near)) {
          place_near(reached, home);
        } else {
          // Overflow keeps the format of the group it overflows, where this store keeps it.
          Format format = FormatOf(near);
          if ((format == Format::database) != (state_->format == Format::database)) {
            format = state_->format;
          }
          place_new(reached, format);
          budget.started(near, reached);
        }
      });
  detail::CallEnvironment ev;
  detail::storage_manager()->kivpStoreObject(ev, object);
  detail::release_scratch();
  ev.check("save " + Named(object));
}

void Store::save_only(KIVPPersistentObject* object) {
  Require(object, "save_only");
  if (detail::unplaced(object)) place_new(object);
  detail::load_lazy_targets(object);
  detail::CallEnvironment ev;
  detail::storage_manager()->kivpStoreObjectWithoutChildren(ev, object);
  detail::release_scratch();
  ev.check("save_only " + Named(object));
}

KIVPPersistentObject* Store::load_object(const Id& id) {
  if (id.empty()) detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING, "the empty id");
  return detail::load_referenced(id.str());
}

bool Store::exists(const Id& id) {
  KIVOwned<KIVPPersistentId> persistent = detail::persistent_id(id);
  detail::CallEnvironment ev;
  bool found = detail::storage_manager()->kivpObjectExists(ev, persistent.get());
  ev.check("exists " + id.str());
  return found;
}

void Store::erase(const Id& id) {
  KIVOwned<KIVPPersistentId> persistent = detail::persistent_id(id);
  detail::CallEnvironment ev;
  KIVPPersistentStorageMgr* psm = detail::storage_manager();
  // The object in memory stays the application's, so that pointers to it held elsewhere
  // stay valid: it leaves its group first (the deletion then finds none to end) and is
  // left without a place, as a new object is.
  if (KIVPPersistentObject* object = kivpFindInMemory(kivpNameSpaceMgr, ev, persistent.get())) {
    object->kivpUnInitIOGroup(ev);
    object->kivpSetState(ev, KIVP_STATE_UNDEFINED);
    ev.check("erase " + id.str());
  }
  psm->kivpDeleteObject(ev, persistent.get());
  ev.check("erase " + id.str());
}

void Store::place_near(KIVPPersistentObject* object, KIVPPersistentObject* other) {
  Require(object, "place_near");
  Require(other, "place_near");
  if (detail::unplaced(other)) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_UNDEFINED, "place near " + Named(other));
  }
  detail::CallEnvironment ev;
  object->kivpInitNearObject(ev, other);
  ev.check("place near " + Named(other));
}

void Store::place_new(KIVPPersistentObject* object) { place_new(object, state_->format); }

void Store::place_new(KIVPPersistentObject* object, Format format) {
  Require(object, "place_new");
  // A store places new groups where it keeps them: in its directory or its database.
  if ((format == Format::database) != (state_->format == Format::database)) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM,
                 format == Format::database ? "place in the database of a store on a directory"
                                            : "place in a group file of a store on a database");
  }
  detail::CallEnvironment ev;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    object->kivpInitNextAvail(ev, state_->assigner.get());
  }
  const std::string where = state_->directory.empty() ? "the database" : state_->directory;
  ev.check("place in a new group of " + where);
  object->kivpGetPersistentId(ev)->kivpSetIOGroupMgrClassName(ev, ManagerOf(format));
  ev.check("place in a new group of " + where);
}

Id Store::id(KIVPPersistentObject* object) {
  Require(object, "id");
  if (detail::unplaced(object)) {
    detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_UNDEFINED, "id of an object");
  }
  return Id::parse(Named(object));
}

void Store::set_root(std::string_view name, KIVPPersistentObject* object) {
  Require(object, "set_root");
  save(object);
  state_->roots->set(name, id(object).str());
}

KIVPPersistentObject* Store::root_object(std::string_view name) {
  std::optional<Id> target = root_id(name);
  return target ? load_object(*target) : nullptr;
}

std::optional<Id> Store::root_id(std::string_view name) {
  std::string target = state_->roots->find(name);
  if (target.empty()) return std::nullopt;
  return Id::parse(target);
}

std::vector<std::string> Store::root_names() { return state_->roots->names(); }

std::vector<Id> Store::ids_in(const Group& group) {
  const std::string what = "ids in " + group.manager + ":" + group.name;
  std::optional<std::vector<int32_t>> offsets = detail::live_offsets(group, what);
  if (!offsets) detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING, what);
  std::vector<Id> ids;
  ids.reserve(offsets->size());
  for (int32_t offset : *offsets) ids.push_back(Id::of(group, offset));
  return ids;
}

}  // namespace kivp
