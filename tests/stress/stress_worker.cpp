// A worker process: several threads storing, restoring, testing and deleting StressItem
// objects until the deadline, each logging what it does.
//
// Within the process one gate orders the work the way an application must: stores run
// side by side (shared), while changing an object's values, deleting one, and bringing
// another process's object into memory to look at it run alone (exclusive). A store keeps
// the file's entry of an object that memory holds unchanged, but writes anew one whose
// entry the file no longer lists, so a look at another process's object ends by forgetting
// it before any store could bring back an object its owner deleted.
#include <dirent.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>

#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/id_assigner.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "stress.h"

namespace {

double Now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

std::string Describe(Environment* ev) {
  const kivpException* raised = kivpPendingException(ev);
  if (raised == nullptr) return kivEnvHasException(ev) ? "runtime" : "";
  return "(" + std::to_string(raised->category) + "," + std::to_string(raised->code) + ")";
}

using IdHolder = KIVOwned<KIVPPersistentId>;

IdHolder NewId(const std::string& idString) {
  IdHolder id(kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  KIVLocalEnvironment ev;
  id->kivutSetIdString(ev, idString.c_str());
  return id;
}

// One object a thread owns, with what it knows of the object's state on disk.
struct Owned {
  std::string id;
  StressItem* item = nullptr;  // null when it is not in memory
  int32_t nextVersion = 1;
  StressState definite;
  std::vector<StressState> maybe;

  bool Acceptable(const StressState& state) const {
    if (state == definite) return true;
    for (const StressState& m : maybe) {
      if (m == state) return true;
    }
    return false;
  }
  void Settle(const StressState& state, bool ok) {
    if (ok) {
      definite = state;
      maybe.clear();
    } else {
      maybe.push_back(state);
    }
  }
};

class Worker {
 public:
  Worker(const StressConfig& config, int index, double deadline)
      : config_(config), index_(index), deadline_(deadline) {}

  int Run() {
    KIVPNameSpaceMgr* nsm = nullptr;
    kivpInitPersistenceFW(&psm_, &nsm);
    KIVLocalEnvironment ev;
    classes_ = DeclareStressItems(ev);
    if (classes_.empty() || psm_ == nullptr) return 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < config_.threads; ++t) threads.emplace_back([this, t] { Thread(t); });
    for (std::thread& thread : threads) thread.join();
    return violations_.load() == 0 ? 0 : 1;
  }

 private:
  void Thread(int t) {
    StressLog log(config_.directory + "/logs/w" + std::to_string(index_) + "-t" +
                  std::to_string(t) + ".log");
    std::mt19937 random(config_.seed * 7919u + static_cast<uint32_t>(index_ * 131 + t));
    std::vector<Owned> owned;
    int32_t base = (index_ * 16 + t + 1) * 100000;
    int32_t next = 0;
    while (Now() < deadline_) {
      int roll = static_cast<int>(random() % 100);
      if (owned.empty() || (roll < 12 && owned.size() < 6)) {
        if (random() % 6 == 0) {
          Draw(&log, &owned, random());
        } else {
          Create(&log, &owned, CreationGroup(random()) + ":" + std::to_string(base + next++),
                 random());
        }
      } else if (roll < 50) {
        Update(&log, &owned[random() % owned.size()]);
      } else if (roll < 58) {
        size_t which = random() % owned.size();
        Delete(&log, &owned[which]);
        owned.erase(owned.begin() + static_cast<long>(which));
      } else if (roll < 72) {
        size_t which = random() % owned.size();
        if (!Verify(&log, &owned[which])) owned.erase(owned.begin() + static_cast<long>(which));
      } else if (roll < 92) {
        LookElsewhere(&log, &random);
      } else {
        Exists(&log, owned[random() % owned.size()]);
      }
    }
    std::unique_lock<std::shared_mutex> alone(gate_);
    for (Owned& o : owned) kivDestroyObject(o.item);
  }

  // Where a new object goes: a shared group or, one time in four, a fresh group: the
  // thread waits for the next tenth of a second and creates in that tenth's group, so
  // that every thread of every process that chose a fresh group then makes the group's
  // first store at the same moment, before its file exists.
  std::string CreationGroup(uint32_t pick) const {
    if (pick % 4 == 0) {
      auto tenth = static_cast<int64_t>(Now() * 10) + 1;
      std::this_thread::sleep_until(
          std::chrono::system_clock::time_point(std::chrono::milliseconds(tenth * 100)));
      const char* manager = tenth % 2 == 0 ? "KIVPAscii" : "KIVPBinary";
      return std::string(manager) + ":" + config_.directory + "\\fresh" + std::to_string(tenth);
    }
    const SharedGroup& group = kSharedGroups[(pick / 4) % kSharedGroups.size()];
    return std::string(group.manager) + ":" + config_.directory + "\\" + group.name;
  }

  void Violation(StressLog* log, const std::string& what) {
    log->Line("V\t" + what);
    ++violations_;
  }

  // Stores o's object at its next version; the gate is not held. A new object (made) is
  // given its identity and first values in one step, so that no store of another thread
  // writes it before it has them.
  void Store(StressLog* log, Owned* o, const std::function<bool(Environment*)>& make = nullptr) {
    int32_t version = o->nextVersion++;
    log->Line("B\tstore\t" + o->id + "\t" + std::to_string(version));
    KIVLocalEnvironment ev;
    {
      std::unique_lock<std::shared_mutex> alone(gate_);
      if (make && !make(ev)) {
        log->Line("E\tstore\t" + o->id + "\t" + std::to_string(version) + "\tfail\t" +
                  Describe(ev));
        return;
      }
      o->item->Become(ev, version);
    }
    {
      std::shared_lock<std::shared_mutex> shared(gate_);
      psm_->kivpStoreObject(ev, o->item);
    }
    bool ok = !kivEnvHasException(ev);
    log->Line("E\tstore\t" + o->id + "\t" + std::to_string(version) + "\t" + (ok ? "ok" : "fail") +
              "\t" + Describe(ev));
    o->Settle({true, version}, ok);
  }

  // Every StressItem is made with the gate held alone: until it is marked owned, a look
  // at another process's objects would take it for one of them.
  StressItem* NewItem(uint32_t pick) {
    auto* item = kivCreateInstanceOf<StressItem>(classes_[pick % classes_.size()]);
    if (item != nullptr) item->owned = true;
    return item;
  }

  void Create(StressLog* log, std::vector<Owned>* owned, const std::string& idString,
              uint32_t pick) {
    IdHolder id = NewId(idString);
    Owned o{idString, nullptr, 1, {}, {}};
    bool made = false;
    Store(log, &o, [&](Environment* ev) {
      o.item = NewItem(pick);
      o.item->kivpInitGivenId(ev, id.get());
      made = !kivEnvHasException(ev);
      return made;
    });
    if (!made) {
      Violation(log, "cannot make " + idString);
      kivDestroyObject(o.item);
      return;
    }
    owned->push_back(o);
  }

  void Draw(StressLog* log, std::vector<Owned>* owned, uint32_t pick) {
    KIVLocalEnvironment ev;
    KIVOwned<KIVPIdAssigner> assigner(
        kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1)));
    StressItem* item = nullptr;
    {
      // Nobody else has objects in the new group, so no store writes it before it has
      // its first values.
      std::unique_lock<std::shared_mutex> alone(gate_);
      item = NewItem(pick);
      item->kivpInitNextAvail(ev, assigner.get());
      if (kivEnvHasException(ev)) {
        kivDestroyObject(item);
        item = nullptr;
      }
    }
    if (item == nullptr) {
      log->Line("F\tdraw\t" + Describe(ev));  // no name was handed out
      return;
    }
    char buffer[256];
    KIVPPersistentId* id = item->kivpGetPersistentId(ev);
    std::string group = id->kivpGetIOGroupName(ev, buffer);
    log->Line("D\t" + group);
    owned->push_back(Owned{id->kivutGetIdString(ev, buffer), item, 1, {}, {}});
    Store(log, &owned->back());
  }

  void Update(StressLog* log, Owned* o) {
    if (o->item == nullptr) return;
    Store(log, o);
  }

  void Delete(StressLog* log, Owned* o) {
    KIVLocalEnvironment ev;
    log->Line("B\tdelete\t" + o->id + "\t0");
    IdHolder id = NewId(o->id);
    std::unique_lock<std::shared_mutex> alone(gate_);
    psm_->kivpDeleteObject(ev, id.get());
    bool ok = !kivEnvHasException(ev);
    log->Line("E\tdelete\t" + o->id + "\t0\t" + (ok ? "ok" : "fail") + "\t" + Describe(ev));
    KIVLocalEnvironment look;
    if (KIVPPersistentObject* left =
            kivpNameSpaceMgr->kivpFindPersistentObjectById(look, id.get())) {
      if (ok) Violation(log, "a deleted object stays in memory: " + o->id);
      kivDestroyObject(left);
    }
  }

  // Forgets o's object and restores it: it must come back in a state its operations
  // allow. False when it is not there (and may not be): o is then given up.
  bool Verify(StressLog* log, Owned* o) {
    KIVLocalEnvironment ev;
    std::unique_lock<std::shared_mutex> alone(gate_);
    kivDestroyObject(o->item);
    o->item = nullptr;
    IdHolder id = NewId(o->id);
    KIVPPersistentObject* restored = psm_->kivpRestoreObject(ev, id.get());
    auto* item = dynamic_cast<StressItem*>(restored);
    std::string raised = Describe(ev);
    if (kivEnvHasException(ev) || item == nullptr) {
      if (!o->Acceptable({false, 0})) Violation(log, "lost " + o->id + " " + raised);
      if (restored != nullptr) kivDestroyObject(restored);
      ForgetForeign();
      return false;
    }
    item->owned = true;
    o->item = item;
    StressState state{true, item->getVersion(ev)};
    if (!item->Intact(ev)) Violation(log, "damaged " + o->id);
    if (!o->Acceptable(state)) {
      Violation(log, "changed " + o->id + " to version " + std::to_string(state.version));
    }
    o->Settle(state, true);
    ForgetForeign();
    return true;
  }

  // Restores an object another process has stored (found in its log), checks it and
  // forgets it again.
  void LookElsewhere(StressLog* log, std::mt19937* random) {
    std::string logPath;
    std::string idString = ForeignId(random, &logPath);
    if (idString.empty()) return;
    KIVLocalEnvironment ev;
    IdHolder id = NewId(idString);
    std::unique_lock<std::shared_mutex> alone(gate_);
    KIVPPersistentObject* restored = psm_->kivpRestoreObject(ev, id.get());
    if (auto* item = dynamic_cast<StressItem*>(restored);
        item != nullptr && !kivEnvHasException(ev)) {
      int32_t version = item->getVersion(ev);
      if (!item->Intact(ev)) Violation(log, "damaged foreign " + idString);
      if (!StressVersionBegun(logPath, idString, version)) {
        Violation(
            log, "foreign " + idString + " has a version never stored: " + std::to_string(version));
      }
    }
    ForgetForeign();
  }

  void Exists(StressLog* log, const Owned& o) {
    KIVLocalEnvironment ev;
    IdHolder id = NewId(o.id);
    bool exists;
    {
      std::shared_lock<std::shared_mutex> shared(gate_);
      exists = psm_->kivpObjectExists(ev, id.get());
    }
    if (kivEnvHasException(ev)) return;
    bool certain = o.maybe.empty();
    if (certain && o.definite.exists != exists) {
      Violation(log,
                "kivpObjectExists says " + std::string(exists ? "yes" : "no") + " for " + o.id);
    }
  }

  // The id of an object some other worker began to store, from its log.
  std::string ForeignId(std::mt19937* random, std::string* logPath) {
    std::vector<std::string> logs;
    std::string directory = config_.directory + "/logs";
    std::string own = "w" + std::to_string(index_) + "-";
    if (DIR* dir = opendir(directory.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(0, own.size(), own) != 0 && name[0] == 'w') {
          logs.push_back(directory + "/" + name);
        }
      }
      closedir(dir);
    }
    if (logs.empty()) return "";
    *logPath = logs[(*random)() % logs.size()];
    std::ifstream in(*logPath);
    std::vector<std::string> ids;
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, 8, "B\tstore\t") != 0) continue;
      size_t end = line.rfind('\t');
      if (end > 8) ids.push_back(line.substr(8, end - 8));
    }
    return ids.empty() ? "" : ids[(*random)() % ids.size()];
  }

  const StressConfig& config_;
  int index_;
  double deadline_;
  KIVPPersistentStorageMgr* psm_ = nullptr;
  std::vector<KIVClass*> classes_;
  std::shared_mutex gate_;
  std::atomic<int> violations_{0};

  // Called with the gate held alone.
  static void ForgetForeign() { ForgetForeignStressItems(); }
};

}  // namespace

int RunStressWorker(const StressConfig& config, int index, double deadline) {
  Worker worker(config, index, deadline);
  return worker.Run();
}
