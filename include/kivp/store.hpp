// The C++ face of kivp: a store handle over the classic API, exceptions in place of the
// Environment, fields bound without accessors, typed loads and named roots.
//
//   kivp::Class<Product>("Product").field("name", &Product::name);   // once, at start-up
//   kivp::Store store{"/data/shop"};               // or kivp::Postgres{"host=db dbname=shop"}
//   Product* p = kivp::make<Product>();
//   p->name = "tea";
//   store.save(p);                                 // p and everything it reaches
//   kivp::Id id = store.id(p);                     // "KIVPAscii:\"KIVPSTORE_…\"\p0000000:0"
//   Product* again = store.load<Product>(id);      // in any process
//   store.set_root("tea", p);  store.root<Product>("tea");
//
// A store writes the same group files (or database rows) as the classic API, and both APIs
// may be used in one program on the same objects. Objects live in the process's one name space: an
// object is in memory at most once whatever store loaded it, and stays there (owned by the
// application, ended with kivp::destroy) when the store ends. Every failure throws
// kivp::Error (kivp/face/error.hpp), whose codes are named in kivp/errors.h (KIVP_ERR_...). A store
// may be used by several threads at once; the objects one thread stores or restores must not be
// changed by another meanwhile.
#ifndef KIVP_STORE_HPP
#define KIVP_STORE_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv/export.h"
#include "kivp/errors.h"
#include "kivp/face/class.hpp"
#include "kivp/face/class_description.hpp"
#include "kivp/face/error.hpp"
#include "kivp/face/id.hpp"
#include "kivp/face/struct.hpp"
#include "kivp/face/value_codec.hpp"
#include "kivp/persistent_object.h"

namespace kivp {

// A PostgreSQL database for a Store: a libpq connection string, as the setting KIVP_PG takes
// it ("host=db.example dbname=shop user=app", "postgresql://app@db.example/shop"). Keep the
// password in ~/.pgpass rather than here; no message ever shows it. A program that opens a
// store on a database links kivp::postgres.
struct Postgres {
  std::string connection;
};

// How large a group may grow before save starts a new one for the objects it places: a
// group admits another reached object while it has handed out fewer than objects slots in
// this process and its file, as the save began, holds fewer than bytes bytes. The bound is
// soft: two threads or processes placing into one group at once may each add an object (or
// a save's worth) past it, and a group that place_near fills is never refused. Objects that
// overflow one group share new groups, filled to the limit in turn.
// GroupLimit::unbounded() puts everything a save reaches in the group that reaches it.
struct GroupLimit {
  std::uint64_t objects = 128;
  std::uint64_t bytes = 256 * 1024;
  static constexpr GroupLimit unbounded() { return {UINT64_MAX, UINT64_MAX}; }
};

// The variable through which a store's group names reach directory, and the value to give
// it: what a program that reads the directory's files without a Store (the kivp tool) sets
// in its environment to follow those names. Nothing when no store named groups so there.
// Reads one small file; KIVP_ERR_BAD_ID_STRING when it is damaged.
KIV_EXPORT std::optional<std::pair<std::string, std::string>> store_variable(
    std::string_view directory);

class KIV_EXPORT Store {
 public:
  // Opens the persistence directory (made absolute against the working directory,
  // created when missing) and brings the framework up. New groups are kept in format.
  // Throws Error KIVP_ERR_BAD_ID_STRING for a directory whose name holds a double quote or a
  // backslash (group names read those as variable references and separators) or is too long for
  // group names, KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING when it cannot be made or is no directory.
  // New groups are named through the store's own variable (kept in the directory's file
  // "kivpstore.name", made on first open), so the directory may be copied or moved; also
  // KIVP_ERR_BAD_ID_STRING when that file is damaged, or when the directory is a copy of one
  // a store of this process has open (both would give objects the same names).
  explicit Store(std::string_view directory, Format format = Format::text);
  // Opens a store whose groups are kept in the database (docs/scaling.md): new groups are
  // named by the database ("KIVPPostgres:p0000001:0", KIVPPostgresIdAssigner) and the
  // named roots are kept in its group "kivproots". While a store on a database exists, the
  // process's KIVPPostgres groups are in that database: its connection string stands for
  // KIVP_PG, whose other settings (KIVP_PG_REPLICA, the timeouts) apply. Throws Error
  // KIVP_ERR_NO_GROUP_MANAGER when the program has no KIVPPostgres (it does not link
  // kivp::postgres), KIVP_ERR_MALFORMED_SETTING when a store of the process is open on another
  // database, and what connecting raises: KIVP_ERR_SERVER_UNREACHABLE to
  // KIVP_ERR_MALFORMED_SETTING, KIVP_SYSTEM_ERROR ETIMEDOUT.
  explicit Store(const Postgres& database);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The persistence directory; empty for a store on a database.
  const std::string& directory() const;
  // Where new groups go: the given format, or Format::database.
  Format format() const;

  // The limit save keeps the groups it fills under (GroupLimit's defaults until set).
  GroupLimit group_limit() const;
  void set_group_limit(const GroupLimit& limit);

  // Stores object with every object it reaches (references and registered persistent
  // pointers). A reached object without a place joins the group of the object that first
  // reaches it while that group is under the group limit, and starts a new group
  // (place_new) otherwise; object itself, when it has none, gets a new group.
  void save(KIVPPersistentObject* object);
  // Stores object alone (a new group when it has no place). Its references must have a
  // place: KIVP_ERR_OBJECT_UNDEFINED otherwise.
  void save_only(KIVPPersistentObject* object);
  // The object id names, read with the objects it refers to (the object in memory when
  // it is there already). KIVP_ERR_BAD_OBJECT_REFERENCE when it is no T; KIVP_ERR_GROUP_MISSING or
  // KIVP_ERR_OBJECT_NOT_IN_GROUP when there is no such object; KIVP_ERR_DAMAGED_GROUP_FILE for a
  // damaged file; KIVP_ERR_CLASS_NOT_FOUND for a class the process does not know.
  template <typename T>
  T* load(const Id& id) {
    KIVPPersistentObject* object = load_object(id);
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) detail::refuse_class(object, typeid(T), "load " + id.str());
    return typed;
  }
  // Whether id's group file exists and lists a live object at id's offset. Throws for a
  // damaged file.
  bool exists(const Id& id);
  // Marks the object deleted in its group file. The object in memory, if it is there,
  // stays the application's (ended with kivp::destroy), so that pointers to it stay valid;
  // it is left without a place, as a new object is, and a later save that reaches it
  // stores it again as a new object. KIVP_ERR_OBJECT_NOT_IN_GROUP when the file does not
  // list it.
  void erase(const Id& id);

  // Gives object a place: in the group of other (which needs one), or in a new group of
  // this store's directory (or database), in the store's format or the one given (a file
  // format for a store on a directory, Format::database for one on a database;
  // KIVP_ERR_NO_TARGET_MEDIUM otherwise). An object that has a place moves: the next save writes it
  // at the new place; its old record stays.
  void place_near(KIVPPersistentObject* object, KIVPPersistentObject* other);
  void place_new(KIVPPersistentObject* object);
  void place_new(KIVPPersistentObject* object, Format format);
  // The object's id; KIVP_ERR_OBJECT_UNDEFINED when it has no place.
  Id id(KIVPPersistentObject* object);

  // Named roots: a table of names and ids kept in the group "<directory>\kivproots" of
  // the directory (text format), shared by every process. (A store on a database keeps
  // them in its group "kivproots": set_root merges its name into the table as the database
  // has it while the store that writes it holds the group's row, and root and root_names
  // read the table afresh; no lock file.) set_root saves object (as save
  // does), then, holding the lock file "<directory>/kivproots.lock" (waiting for it as
  // KIVP_RETRY and KIVP_RETRYI say; KIVP_SYSTEM_ERROR EACCES when it stays held), reads the table
  // afresh when another process changed it, adds or replaces the name and writes the part of the
  // table that holds it. root<T> loads the object named (nullptr when no root has that name;
  // KIVP_ERR_BAD_OBJECT_REFERENCE when it is no T); root_names lists every name in byte order. Both
  // see what other processes set: they read the table again when its file's status changed since
  // it was read, and read nothing otherwise.
  void set_root(std::string_view name, KIVPPersistentObject* object);
  template <typename T>
  T* root(std::string_view name) {
    KIVPPersistentObject* object = root_object(name);
    if (object == nullptr) return nullptr;
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) detail::refuse_class(object, typeid(T), "root " + std::string(name));
    return typed;
  }
  std::vector<std::string> root_names();
  // The id the root name names, or nothing; reads none of the roots.
  std::optional<Id> root_id(std::string_view name);

  // The ids of the live objects that group's table of contents lists, in its order,
  // read through the group's manager without bringing any object into memory.
  // KIVP_ERR_GROUP_MISSING when the group file does not exist; KIVP_ERR_DAMAGED_GROUP_FILE for a
  // damaged file.
  std::vector<Id> ids_in(const Group& group);

 private:
  KIVPPersistentObject* load_object(const Id& id);
  KIVPPersistentObject* root_object(std::string_view name);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kivp

#endif
