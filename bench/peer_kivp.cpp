// kivp: the parts as objects of the persistent class "Part", declared with its six
// attributes. Each group's first part gets a new group from the id assigner, the others
// join it; in the binary variants the first part's identifier names the manager class
// "KIVPBinary" (or "KIVPPostgres": the group lives in the database KIVP_PG names; or
// "KIVPRados": the group is an object of the pool KIVP_RADOS names) before the others
// join, so the whole group is kept that way. A store of part 0 reaches the rest through
// next. KIVP_PERSIST names the library's directory (for a database or a pool, a directory
// of the run's own inside it) and KIVP_SYNC is 0 or 1.
//
// The id assigner's counter starts at 0 in the fresh directory, so part i lives at offset
// i mod S of group "<dir>\p<i / S in 7 hex digits>"; store-all checks that of its first and
// last parts, and random-get restores by the id strings so computed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivp/kivp.h"
#include "peers.h"

namespace bench {

namespace {

class KivpPart : public KIVPPersistentObject {
 public:
  int32_t getId() { return id; }
  void setId(int32_t value) { id = value; }
  double getX() { return x; }
  void setX(double value) { x = value; }
  double getY() { return y; }
  void setY(double value) { y = value; }
  char* getName() { return name.data(); }
  // A restored string and a restored sequence's elements become the setter's to release.
  void setName(char* value) {
    name = value != nullptr ? value : "";
    kivMemFree(value);
  }
  KIVSequence<int32_t> getTags() {
    auto count = static_cast<uint32_t>(tags.size());
    return {count, count, tags.data()};
  }
  void setTags(const KIVSequence<int32_t>& value) {
    tags.assign(value._buffer, value._buffer + value._length);
    kivMemFree(value._buffer);
  }
  KIVObject* getNext() { return next; }
  void setNext(KIVObject* value) { next = value; }

  int32_t id = 0;
  double x = 0;
  double y = 0;
  std::string name;
  std::vector<int32_t> tags;
  KIVObject* next = nullptr;  // not owned
};

std::string Pending(Environment* ev, const char* what) {
  const kivpException* raised = kivpPendingException(ev);
  char text[KIVP_ERROR_TEXT_SIZE] = "an exception of the object runtime";
  if (raised != nullptr) kivpErrorText(raised->category, raised->code, text, sizeof text);
  char line[KIVP_ERROR_TEXT_SIZE + 128];
  std::snprintf(line, sizeof line, "kivp %s: (%d, %d) %s", what, raised ? raised->category : 0,
                raised ? raised->code : 0, text);
  return line;
}

// Starts the framework and declares "Part" (once per process: the benchmark's children
// are single-threaded, which guards the static).
std::string Start(Environment* ev, KIVClass** part_class) {
  static KIVClass* declared = nullptr;
  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  if (kivpInitPersistenceFW(&psm, &nsm) != 0) return "kivp: the framework did not start";
  if (declared == nullptr) {
    TypeCode longs = tcNewSequence(ev, TC_long, 0);
    if (kivEnvHasException(ev)) return Pending(ev, "making the type code of tags");
    KIVPClassDeclaration<KivpPart> declaration("Part");
    declared = declaration.persistent("id, x, y, name, tags, next")
                   .attribute<&KivpPart::getId, &KivpPart::setId>("id", TC_long)
                   .attribute<&KivpPart::getX, &KivpPart::setX>("x", TC_double)
                   .attribute<&KivpPart::getY, &KivpPart::setY>("y", TC_double)
                   .attribute<&KivpPart::getName, &KivpPart::setName>("name", TC_string)
                   .attribute<&KivpPart::getTags, &KivpPart::setTags>("tags", longs)
                   .attribute<&KivpPart::getNext, &KivpPart::setNext>("next", TC_Object)
                   .declare(ev);
    tcRelease(longs);
    if (declared == nullptr) {
      return Pending(ev, "declaring Part") + " (" + declaration.failure() + ")";
    }
  }
  *part_class = declared;
  return "";
}

// Where the groups are kept: the manager class named in the identifiers, the row name,
// and whether they are kept in files here (KIVP_SYNC then decides their durability) or
// in a server or cluster that decides its own.
struct Keeping {
  const char* manager;
  const char* name;
  bool inFiles;
};
constexpr Keeping kText = {"KIVPAscii", "text", true};
constexpr Keeping kBinary = {"KIVPBinary", "binary", true};
constexpr Keeping kPostgres = {"KIVPPostgres", "postgres", false};
constexpr Keeping kRados = {"KIVPRados", "rados", false};

// A database or a pool keeps its groups from one run to the next, and every run's groups
// would have the same names (the directory is made anew, so the id counter starts again),
// so that a store-all would add its parts behind those of the run before: each run's
// store-all names its groups in a directory of its own, made inside the library's, and
// leaves that directory's name for the workloads after it. KIVP_PERSIST then names it.
// Called before the framework starts.
std::string UseRunDirectory(const std::string& dir, bool fresh, std::string* groups) {
  const std::string file = dir + "/run-directory";
  if (fresh) {
    *groups = dir + "/run-" + std::to_string(getpid()) + "-" +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    std::error_code error;
    if (!std::filesystem::create_directory(*groups, error)) return "kivp: cannot make " + *groups;
    std::ofstream(file) << *groups << "\n";
  } else {
    std::ifstream(file) >> *groups;
  }
  if (groups->empty()) return "kivp: no directory for the run in " + file;
  if (setenv("KIVP_PERSIST", groups->c_str(), 1) != 0) return "kivp: cannot set KIVP_PERSIST";
  return "";
}

class KivpLibrary : public Library {
 public:
  KivpLibrary(const Keeping& keeping, bool sync) : keeping_(keeping), sync_(sync) {}

  // kivp-text-sync0 and the like; kivp-postgres, kivp-rados.
  std::string Name() const override {
    std::string name = std::string("kivp-") + keeping_.name;
    if (keeping_.inFiles) name += sync_ ? "-sync1" : "-sync0";
    return name;
  }
  Role role() const override { return Role::kKivp; }

  std::vector<std::pair<std::string, std::string>> ChildEnvironment(
      const std::string& dir) const override {
    return {{"KIVP_PERSIST", dir}, {"KIVP_SYNC", sync_ ? "1" : "0"}};
  }

  std::string StoreAll(const WorkloadShape& shape, const std::string& dir) override {
    KIVLocalEnvironment local;
    Environment* ev = local.get();
    KIVClass* part_class = nullptr;
    std::string groups;
    std::string fault = Begin(ev, dir, true, &groups, &part_class);
    if (!fault.empty()) return fault;
    auto* assigner = kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1));
    std::vector<KivpPart*> parts(shape.n, nullptr);
    KivpPart* first = nullptr;
    WorkloadShape fresh = shape;
    fresh.updated = false;
    for (int32_t i = 0; i < shape.n && fault.empty(); ++i) {
      KivpPart* part = kivCreateInstanceOf<KivpPart>(part_class);
      parts[i] = part;
      if (i % shape.s == 0) {
        part->kivpInitNextAvail(ev, assigner);
        if (&keeping_ != &kText && !kivEnvHasException(ev)) {
          part->kivpGetPersistentId(ev)->kivpSetIOGroupMgrClassName(ev, keeping_.manager);
        }
        first = part;
      } else {
        part->kivpInitNearObject(ev, first);
      }
      if (kivEnvHasException(ev)) fault = Pending(ev, "placing a part");
      part->id = i;
      part->x = ExpectedX(fresh, i);
      part->y = ExpectedY(i);
      part->name = ExpectedName(i);
      part->tags = {i, 2 * i, 3 * i, 4 * i};
    }
    if (fault.empty()) {
      for (int32_t i = 0; i < shape.n; ++i) parts[i]->next = parts[ExpectedNextId(shape, i)];
      for (int32_t i : {0, shape.n - 1}) {
        char buffer[KIVP_ID_BUFFER_SIZE];
        std::string got = parts[i]->kivpGetPersistentIdString(ev, buffer);
        if (got != IdString(shape, groups, i)) {
          fault = "kivp: part " + std::to_string(i) + " was given " + got + ", not " +
                  IdString(shape, groups, i) + " (was the directory fresh?)";
        }
      }
    }
    if (fault.empty()) {
      kivpPersistentStorageMgr->kivpStoreObject(ev, parts[0]);
      if (kivEnvHasException(ev)) fault = Pending(ev, "storing part 0");
    }
    for (KivpPart* part : parts) {
      if (part != nullptr) kivDestroyObject(part);
    }
    kivDestroyObject(assigner);
    return fault;
  }

  std::string RestoreAll(const WorkloadShape& shape, const std::string& dir) override {
    KIVLocalEnvironment local;
    Environment* ev = local.get();
    KIVClass* part_class = nullptr;
    std::string groups;
    std::string fault = Begin(ev, dir, false, &groups, &part_class);
    if (!fault.empty()) return fault;
    const std::string root_id = IdString(shape, groups, 0);
    KIVPPersistentObject* root =
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, root_id.c_str());
    if (kivEnvHasException(ev)) return Pending(ev, "restoring part 0");
    std::vector<KivpPart*> parts;
    parts.reserve(shape.n);
    KIVObject* p = root;
    for (int32_t i = 0; i < shape.n && fault.empty(); ++i) {
      auto* part = dynamic_cast<KivpPart*>(p);
      auto* next = part != nullptr ? dynamic_cast<KivpPart*>(part->next) : nullptr;
      if (part == nullptr || next == nullptr) {
        fault = "kivp: the cycle breaks at part " + std::to_string(i);
      } else if (part->kivpCheckState(ev, KIVP_STATE_UNSTABLE | KIVP_STATE_UNDEFINED)) {
        fault = "kivp: part " + std::to_string(i) + " was not read";
      } else {
        fault = CheckFields(shape, i, part->id, part->x, part->y, part->name, part->tags, next->id);
        parts.push_back(part);
        p = next;
      }
    }
    if (fault.empty() && p != root) fault = "kivp: the cycle does not return to part 0";
    for (KivpPart* part : parts) kivDestroyObject(part);
    return fault;
  }

  std::string RandomGet(const WorkloadShape& shape, const std::string& dir,
                        std::span<const int32_t> ids) override {
    return WithIdentifier(dir,
                          [&](Environment* ev, KIVPPersistentId* pid, const std::string& groups) {
                            std::string fault;
                            for (size_t i = 0; fault.empty() && i < ids.size(); ++i) {
                              KivpPart* part = nullptr;
                              fault = RestoreOne(ev, shape, groups, ids[i], pid, &part);
                              if (!fault.empty()) break;
                              int32_t next_id = -1;
                              fault = PartIdOf(ev, shape, part->next, &next_id);
                              if (fault.empty()) {
                                fault = CheckFields(shape, ids[i], part->id, part->x, part->y,
                                                    part->name, part->tags, next_id);
                              }
                            }
                            return fault;
                          });
  }

  std::string UpdateParts(const WorkloadShape& shape, const std::string& dir,
                          std::span<const int32_t> ids) override {
    return WithIdentifier(dir,
                          [&](Environment* ev, KIVPPersistentId* pid, const std::string& groups) {
                            std::string fault;
                            for (int32_t id : ids) {
                              KivpPart* part = nullptr;
                              fault = RestoreOne(ev, shape, groups, id, pid, &part);
                              if (!fault.empty()) break;
                              part->x = kUpdatedX;
                              kivpPersistentStorageMgr->kivpStoreObjectWithoutChildren(ev, part);
                              if (kivEnvHasException(ev)) {
                                fault = Pending(ev, "storing the changed part");
                                break;
                              }
                            }
                            return fault;
                          });
  }

 private:
  // What every workload does first: *groups is the directory the run's groups are named
  // in (for a database or a pool, the run's own, which a store-all makes: fresh), then
  // the framework's start.
  std::string Begin(Environment* ev, const std::string& dir, bool fresh, std::string* groups,
                    KIVClass** part_class) const {
    *groups = dir;
    if (!keeping_.inFiles) {
      std::string fault = UseRunDirectory(dir, fresh, groups);
      if (!fault.empty()) return fault;
    }
    return Start(ev, part_class);
  }

  // Begins and runs body with a fresh environment, one identifier that body may reuse for
  // every restore and the directory the groups are named in; body's fault is the result.
  template <typename Body>
  std::string WithIdentifier(const std::string& dir, Body body) const {
    KIVLocalEnvironment local;
    Environment* ev = local.get();
    KIVClass* part_class = nullptr;
    std::string groups;
    std::string fault = Begin(ev, dir, false, &groups, &part_class);
    if (!fault.empty()) return fault;
    auto* pid = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
    fault = body(ev, pid, groups);
    kivDestroyObject(pid);
    return fault;
  }

  std::string IdString(const WorkloadShape& shape, const std::string& dir, int32_t id) const {
    char group[16];
    std::snprintf(group, sizeof group, "p%07x", static_cast<unsigned>(id / shape.s));
    return std::string(keeping_.manager) + ":" + dir + "\\" + group + ":" +
           std::to_string(id % shape.s);
  }

  // Restores part `id` without children through `pid` and checks that its data was read.
  std::string RestoreOne(Environment* ev, const WorkloadShape& shape, const std::string& dir,
                         int32_t id, KIVPPersistentId* pid, KivpPart** part) const {
    pid->kivutSetIdString(ev, IdString(shape, dir, id).c_str());
    if (kivEnvHasException(ev)) return Pending(ev, "parsing an id string");
    KIVPPersistentObject* object =
        kivpPersistentStorageMgr->kivpRestoreObjectWithoutChildren(ev, pid);
    if (kivEnvHasException(ev)) return Pending(ev, "restoring a part");
    *part = dynamic_cast<KivpPart*>(object);
    if (*part == nullptr) return "kivp: part " + std::to_string(id) + " did not come back";
    if ((*part)->kivpCheckState(ev, KIVP_STATE_UNSTABLE | KIVP_STATE_UNDEFINED)) {
      return "kivp: part " + std::to_string(id) + " was not read";
    }
    return "";
  }

  // The part id that `object`'s identifier stands for (its data may be unread): group g,
  // offset o is part g * S + o.
  static std::string PartIdOf(Environment* ev, const WorkloadShape& shape, KIVObject* object,
                              int32_t* id) {
    auto* part = dynamic_cast<KivpPart*>(object);
    KIVPPersistentId* pid = part != nullptr ? part->kivpGetPersistentId(ev) : nullptr;
    if (pid == nullptr) return "kivp: a next reference is not a placed part";
    char buffer[KIVP_ID_BUFFER_SIZE];
    std::string group = pid->kivpGetIOGroupName(ev, buffer);
    size_t slash = group.find_last_of('\\');
    unsigned g = 0;
    if (slash == std::string::npos || std::sscanf(group.c_str() + slash + 1, "p%x", &g) != 1) {
      return "kivp: a next reference names the group " + group;
    }
    *id = static_cast<int32_t>(g) * shape.s + pid->kivpGetGroupOffset(ev);
    return "";
  }

  const Keeping& keeping_;
  bool sync_;
};

}  // namespace

void AddKivpLibraries(LibraryList* libraries) {
  for (const Keeping* keeping : {&kText, &kBinary}) {
    for (bool sync : {false, true})
      libraries->push_back(std::make_unique<KivpLibrary>(*keeping, sync));
  }
  // In builds with the PostgreSQL or the RADOS group manager, against the server KIVP_PG
  // or the cluster KIVP_RADOS names (the benchmark scripts start private ones).
  const std::pair<const Keeping*, const char*> remotes[] = {{&kPostgres, "KIVP_PG"},
                                                            {&kRados, "KIVP_RADOS"}};
  for (const auto& [keeping, variable] : remotes) {
    const char* setting = std::getenv(variable);
    if (kivLookupClassByName(keeping->manager) != nullptr && setting != nullptr && *setting != 0) {
      libraries->push_back(std::make_unique<KivpLibrary>(*keeping, false));
    }
  }
}

}  // namespace bench
