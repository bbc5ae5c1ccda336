// Internal: the holds that the threads of one process take on groups, so that inside the
// process a group is kept as the share modes of its file keep it between processes: a
// writer (a store, a deletion) keeps out every other opener of the group, readers keep out
// only writers. A group manager takes its hold before it opens the group's file and lets it
// go when it closes the file, so the hold also covers a group that has no file yet, which
// no lock on a file can.
//
// Groups are held by key, the system path of the group's file. A hold that has to wait
// waits at most as long as an open waits for a file that another opener holds (KIVP_RETRY
// and KIVP_RETRYI), and gives the framework mutex up meanwhile, since the holder may need
// it to finish. A hold taken without waiting is refused at once, and so is one that only a
// hold of the same thread keeps out (it would wait for itself): holds are not reentrant
// for writers, as two opens of one file are not. A store that holds groups therefore tries
// first and, refused, commits what it holds before it waits.
#ifndef KIVP_FRAMEWORK_GROUP_HOLDS_H
#define KIVP_FRAMEWORK_GROUP_HOLDS_H

#include <string>
#include <thread>

enum class KIVPHoldMode { kShared, kExclusive };

class KIVPGroupHold {
 public:
  KIVPGroupHold() = default;  // holds nothing
  KIVPGroupHold(const KIVPGroupHold&) = delete;
  KIVPGroupHold& operator=(const KIVPGroupHold&) = delete;
  ~KIVPGroupHold() { Release(); }

  // Takes the group key in mode, letting go first of what this hold held. 0 once held;
  // EACCES when other holds keep it out beyond the wait (at once without wait); ENOMEM.
  int Take(const std::string& key, KIVPHoldMode mode, bool wait);
  // Lets go of the group held, if any.
  void Release();
  bool held() const { return slot_ != nullptr; }

  struct Slot;  // one group's holders and waiters (framework/group_holds.cpp)

 private:
  Slot* slot_ = nullptr;
  KIVPHoldMode mode_ = KIVPHoldMode::kShared;
  std::thread::id thread_;  // the thread that took it
};

#endif
