// kivp_memory_loop: stores a group of AllKinds objects (every kind of attribute, objects
// referring to each other) in a long loop, then restores and destroys it in a long loop,
// in a text and in a binary group file. After a warm-up the heap in use must stop
// growing: what it holds at the end may not exceed what it held after the warm-up by
// more than a small slack. Every restore must give back what was stored last.
//
//   kivp_memory_loop [--iterations N]
//
// Run it under valgrind --leak-check=full (or in an AddressSanitizer build, whose
// LeakSanitizer checks at exit) so that a leak shows too. Nothing is timed.
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_all_kinds.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVP_LOOP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KIVP_LOOP_ASAN 1
#endif
#ifdef KIVP_LOOP_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

constexpr int kObjects = 4;
// What the heap may grow by after the warm-up: far less than one iteration's turnover.
constexpr size_t kSlackBytes = 64 * 1024;

size_t HeapInUse() {
#ifdef KIVP_LOOP_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

KIVOwned<KIVPPersistentId> NewId(const std::string& idString) {
  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  KIVLocalEnvironment ev;
  id->kivutSetIdString(ev, idString.c_str());
  return id;
}

std::string Pending(Environment* ev) {
  const kivpException* raised = kivpPendingException(ev);
  return raised == nullptr
             ? ""
             : "(" + std::to_string(raised->category) + ", " + std::to_string(raised->code) + ")";
}

void ForgetGroup(const std::string& idString) {
  auto id = NewId(idString);
  KIVLocalEnvironment ev;
  KIVPIOGroup* group = kivpNameSpaceMgr->kivpFindGroupById(ev, id.get());
  if (group == nullptr) return;
  std::vector<KIVObject*> members;
  Iterator* iterator = group->kivpNewIterator(ev);
  while (KIVObject* member = group->kivpNextObjectInGroup(ev, iterator)) members.push_back(member);
  group->kivpFreeIterator(ev, iterator);
  for (KIVObject* member : members) kivDestroyObject(member);
}

class Loop {
 public:
  Loop(KIVPPersistentStorageMgr* psm, KIVClass* cls, std::string manager, std::string group)
      : psm_(psm), cls_(cls), manager_(std::move(manager)), group_(std::move(group)) {}

  std::string Id(int offset) const {
    return manager_ + ":" + group_ + ":" + std::to_string(offset);
  }

  // Stores the group iterations times, every eighth store a full rewrite.
  bool Store(int iterations, size_t* afterWarmUp) {
    std::vector<AllKinds*> objects;
    for (int i = 0; i < kObjects; ++i) {
      KIVLocalEnvironment ev;
      auto* object = kivCreateInstanceOf<AllKinds>(cls_);
      object->kivpInitGivenId(ev, NewId(Id(i)).get());
      if (kivEnvHasException(ev)) return Fail("cannot make " + Id(i) + " " + Pending(ev));
      objects.push_back(object);
    }
    for (int round = 0; round < iterations; ++round) {
      KIVLocalEnvironment ev;
      for (int i = 0; i < kObjects; ++i) {
        objects[i]->Fill(round * kObjects + i, {objects[(i + 1) % kObjects]});
        objects[i]->kivpSetDirty(ev);
      }
      if (round % 8 == 0) objects[0]->kivpMarkForCompaction(ev);
      psm_->kivpStoreObject(ev, objects[0]);
      if (kivEnvHasException(ev)) return Fail("a store failed " + Pending(ev));
      if (round == iterations / 4) *afterWarmUp = HeapInUse();
    }
    KIVLocalEnvironment ev;
    digest_ = objects[0]->Digest(ev);
    ForgetGroup(Id(0));
    return true;
  }

  // Restores the group through its first object and destroys it, iterations times.
  bool Restore(int iterations, size_t* afterWarmUp) {
    for (int round = 0; round < iterations; ++round) {
      KIVLocalEnvironment ev;
      auto* object = dynamic_cast<AllKinds*>(psm_->kivpRestoreObject(ev, NewId(Id(0)).get()));
      if (kivEnvHasException(ev) || object == nullptr)
        return Fail("a restore failed " + Pending(ev));
      if (object->Digest(ev) != digest_) return Fail("a restore gave other values");
      ForgetGroup(Id(0));
      if (round == iterations / 4) *afterWarmUp = HeapInUse();
    }
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    std::printf("memory loop (%s): %s\n", manager_.c_str(), what.c_str());
    return false;
  }

  KIVPPersistentStorageMgr* psm_;
  KIVClass* cls_;
  std::string manager_;
  std::string group_;
  std::string digest_;
};

bool Flat(const char* what, size_t afterWarmUp) {
  if (RUNNING_ON_VALGRIND) {
    std::printf("memory loop: %s: under valgrind, which checks for leaks at exit\n", what);
    return true;  // valgrind's allocator does not answer mallinfo2
  }
  size_t atEnd = HeapInUse();
  bool flat = atEnd <= afterWarmUp + kSlackBytes;
  std::printf("memory loop: %s: %zu bytes in use after the warm-up, %zu at the end%s\n", what,
              afterWarmUp, atEnd, flat ? "" : ": it grows");
  return flat;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--iterations") iterations = std::stoi(argv[i + 1]);
  }
  if (iterations < 4) iterations = 4;
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path() / "kivp-memory-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return 2;
  std::string directory = name.data();
  setenv("KIVP_PERSIST", directory.c_str(), 1);
  setenv("KIVP_SYNC", "0", 1);

  KIVPPersistentStorageMgr* psm = nullptr;
  KIVPNameSpaceMgr* nsm = nullptr;
  kivpInitPersistenceFW(&psm, &nsm);
  KIVLocalEnvironment ev;
  KIVClass* cls = DeclareAllKinds(ev);
  bool ok = cls != nullptr && psm != nullptr;
  for (const char* manager : {"KIVPAscii", "KIVPBinary"}) {
    if (!ok) break;
    Loop loop(psm, cls, manager, directory + "\\" + manager + ".grp");
    size_t warm = 0;
    ok = loop.Store(iterations, &warm) && Flat("storing", warm);
    ok = ok && loop.Restore(iterations, &warm) && Flat("restoring and destroying", warm);
  }
  ok = ok && AllKindsAlive() == 0;
  std::filesystem::remove_all(directory, error);
  std::printf("%s\n", ok ? "memory loop passed" : "memory loop FAILED");
  return ok ? 0 : 1;
}
