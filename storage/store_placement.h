// Internal: the order in which one outermost store writes its groups while new objects in
// them may still move.
//
// The offset the library chose for a new object is provisional until the object's first
// store, and the write of its group moves it when another writer used the offset meanwhile
// (kivp_group_file::SettlePlacements). Every reference the store writes names the offset
// the object ends up with:
// - references within the object's own group do, since the group's objects move before
//   any of them is encoded;
// - a group whose record refers to a new object of another group that the store is still
//   to write, and that other processes may place objects in too (its group holds an
//   object with a record, or one given its identifier and the group has a stored state),
//   waits: the reference stops the group's write before anything of it is written
//   (with kPlacementWaits, which the store clears and callers never see), and the store
//   writes that other group first. A group waits at most once in a store;
// - so groups that wait for each other (new objects of two groups that refer to each other)
//   are then written all the same, and so are groups that refer to groups of new objects
//   only (whose names the id assigner gave this process); a group that wrote a reference
//   to a new object that moved afterwards is written again before the store ends.
// A move changes the object's id string, by which the thread's sets are keyed: they are
// keyed afresh when an object of the process moved since they were last looked at.
//
// A store without children (or with children disabled) writes a reference to a new object
// of another group with the offset the object has then and does not store the object, whose
// own first store may still move it.
//
// Only the thread that runs the store touches its placement; the sets it reads and changes
// are the thread's own, under the framework mutex.
#ifndef KIVP_STORAGE_STORE_PLACEMENT_H
#define KIVP_STORAGE_STORE_PLACEMENT_H

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv/environment.h"
#include "kivp/storage_manager.h"

class KIVPIOGroup;
class KIVPStorageOperation;
class KIVPPersistentObject;

// The framework code (category 2) that stops the write of a group that must wait.
inline constexpr int32_t kPlacementWaits = 1000;

class KIVPStorePlacement {
 public:
  // The placement of td's store, which the calling thread runs from now on.
  // The placement of the store that storageMgr runs on the thread of td for operation,
  // which finds it (its placement) until it ends.
  KIVPStorePlacement(KIVPPersistentStorageMgr* storageMgr, PSMThreadData* td,
                     KIVPStorageOperation* operation);
  KIVPStorePlacement(const KIVPStorePlacement&) = delete;
  KIVPStorePlacement& operator=(const KIVPStorePlacement&) = delete;
  ~KIVPStorePlacement();

  // The object whose group the store writes next: the write set's first whose group does
  // not wait. When only waiting objects are left they all go back into the write set.
  // Null when nothing is left or ev holds an exception.
  KIVPPersistentObject* kivpNext(Environment* ev);

  // Bracket the write of object's group. kivpEndGroup answers true when the group waits:
  // the exception that stopped it is cleared and object set aside until the write set
  // holds nothing else.
  void kivpBeginGroup(Environment* ev, KIVPPersistentObject* object);
  bool kivpEndGroup(Environment* ev);

  // After group was written and its objects counted written: each group that wrote a
  // reference to a new object of group that moved since goes back into the write set.
  void kivpRequeueReferrers(Environment* ev, KIVPIOGroup* group);

  // The media write a reference for the scope of one (kivpReferenceWritten), which adds
  // the object referred to to the write set.
  class ReferenceScope {
   public:
    // For operation's placement; nothing when operation (or its placement) is null.
    explicit ReferenceScope(KIVPStorageOperation* operation);
    ReferenceScope(const ReferenceScope&) = delete;
    ReferenceScope& operator=(const ReferenceScope&) = delete;
    ~ReferenceScope();

   private:
    KIVPStorePlacement* placement_;
    bool previous_ = false;
  };
  // object joined the write set while this thread's store writes a group, if it does: it
  // is the object a reference being written names.
  static void kivpAddedWhileWriting(Environment* ev, KIVPStorageOperation* operation,
                                    KIVPPersistentObject* object);

 private:
  // A reference written, without waiting, to a new object of another group.
  struct Reference {
    KIVPPersistentObject* target;
    int32_t offset;                  // the target's offset when the reference was written
    KIVPPersistentObject* referrer;  // the object whose group wrote it
  };

  void NoteReference(Environment* ev, KIVPPersistentObject* target);
  // Whether other processes may place objects in target's group: it holds an object with
  // a record in the group's stored state, or one given its identifier while that state
  // exists. Asked once per group.
  bool Shared(Environment* ev, KIVPPersistentObject* target);
  // Takes object out of the write set and sets it aside. The caller holds the framework
  // mutex.
  void SetAside(Environment* ev, KIVPPersistentObject* object);

  KIVPPersistentStorageMgr* storageMgr_;  // the store's, which makes the group managers
  PSMThreadData* td_;
  KIVPStorageOperation* operation_;
  KIVPStorePlacement* outer_;  // the operation's placement before, put back at the end
  uint64_t movesSeen_ = 0;     // kivpOffsetMoveCount when td_'s sets were last keyed
  KIVPPersistentObject* writing_ = nullptr;  // the object whose group is being written
  KIVPIOGroup* writingGroup_ = nullptr;
  bool waitAsked_ = false;    // a reference of that write raised kPlacementWaits
  bool referencing_ = false;  // a reference is being written (ReferenceScope)
  std::vector<KIVPPersistentObject*> aside_;
  std::unordered_set<KIVPPersistentObject*> asideObjects_;
  std::unordered_set<KIVPIOGroup*> waiting_;     // groups whose objects are set aside
  std::unordered_set<KIVPIOGroup*> waitedOnce_;  // groups that wait no more in this store
  std::unordered_map<KIVPIOGroup*, bool> shared_;
  std::unordered_map<KIVPIOGroup*, std::vector<Reference>> references_;  // by target's group
};

// Keys td's write, written and read sets afresh by the id strings their values have now,
// when an object of the process moved to another offset since *movesSeen, which is then
// brought up to date. An object kept under two keys keeps one; one now named by a key of
// the written set leaves the write set. The caller holds the framework mutex.
void kivpKeySetsAfterMoves(Environment* ev, PSMThreadData* td, uint64_t* movesSeen);

#endif
