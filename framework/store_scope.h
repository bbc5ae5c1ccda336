// Internal: the scope of one outermost store on a thread, which media that take part in
// transactions join, so that everything one kivpStoreObject writes to them commits
// together or not at all.
//
// The storage manager opens a KIVPStoreScope for each outermost store and finishes it when
// the store's last group is written. A group manager whose medium has transactions (a
// database) joins the thread's open scope at its first write with a participant, keyed by
// what the participant stands for (its connection), and finds it again for later writes
// of the same store. Finishing commits every participant when no exception is pending
// and rolls every one back otherwise; a scope that ends unfinished (an early return, a
// C++ exception) rolls back. Group files join too when the disk is waited for: their
// participant forces and switches the groups the store wrote (groups/group_file_batch.h).
//
// A scope belongs to the operation it was opened in (framework/operation.h), which belongs
// to one thread: nothing here is shared between threads.
#ifndef KIVP_FRAMEWORK_STORE_SCOPE_H
#define KIVP_FRAMEWORK_STORE_SCOPE_H

#include <memory>
#include <utility>
#include <vector>

#include "framework/back_end_api.h"
#include "kiv/environment.h"

class KIVPOperation;

// What a medium does when the store it joined ends.
class KIVPStoreParticipant {
 public:
  virtual ~KIVPStoreParticipant() = default;
  // Makes what was written in the store durable; raises in ev when it cannot, and is then
  // rolled back by the scope.
  virtual void kivpCommit(Environment* ev) = 0;
  // Undoes what was written in the store, in the medium and in memory. Raises nothing.
  virtual void kivpRollback() = 0;
  // Asked after kivpRollback: whether the store is to be run again from its start, every
  // decision made afresh, because what made it fail may pass (a connection lost, a
  // transaction the medium aborted), and memory is as before the store. A participant
  // answers true a bounded number of times in a row and may pause before it answers.
  virtual bool kivpRunAgain() { return false; }
};

class KIVPStoreScope {
 public:
  // Opens operation's scope, unless one is open already (a nested store), in which case
  // this one does nothing.
  explicit KIVPStoreScope(KIVPOperation* operation);
  KIVPStoreScope(const KIVPStoreScope&) = delete;
  KIVPStoreScope& operator=(const KIVPStoreScope&) = delete;
  // Rolls back whatever an unfinished scope holds, and closes it.
  ~KIVPStoreScope();

  // Commits every participant, in the order they joined, when ev holds no exception;
  // rolls them all back otherwise. When a commit fails, its exception is left in ev and
  // the participants not committed yet are rolled back. Closes the scope. True when the
  // store failed, nothing of it was committed, and every participant asks for the store
  // to be run again (kivpRunAgain); the exception is still in ev then.
  bool kivpFinish(Environment* ev);

  // The participant joined under key in operation's open scope, or null.
  KIVP_BACK_END_API static KIVPStoreParticipant* kivpParticipant(KIVPOperation* operation,
                                                                 const void* key);
  // Joins operation's open scope with participant under key; false, and nothing kept, when
  // no scope is open. With first, the participant commits before every other (group
  // files, whose groups the store had committed before it ended, before the transactions,
  // which a failure there then rolls back).
  KIVP_BACK_END_API static bool kivpJoin(KIVPOperation* operation, const void* key,
                                         std::unique_ptr<KIVPStoreParticipant> participant,
                                         bool first = false);

 private:
  using Joined = std::vector<std::pair<const void*, std::unique_ptr<KIVPStoreParticipant>>>;
  KIVPOperation* operation_;
  bool owner_ = false;
  Joined joined_;
};

#endif
