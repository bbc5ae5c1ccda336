// Internal: the lock that fences the writers of a group, an exclusive lock of the cluster's
// lock class named "kivp.writer" on the group's object, with a cookie of its own for every
// hold ("<host>.<pid>.<n>"). Locks conflict between any two holds, so two threads of one
// process exclude each other as two processes do.
//
// A hold lasts until it is released or its lease (KIVP_RADOS lease=) runs out, so a writer
// that dies holding the lock keeps the others out for the lease at most. Every write of a
// group checks, inside its one operation, that its hold is still in force (the lock
// class's assert_locked) and releases it (unlock), so a writer whose lease ran out, and
// that another writer followed, can write nothing.
//
// Taking the lock on a group that has no object yet creates an empty object: an empty
// object is a group without data, which no reader lists.
#ifndef KIVP_RADOS_RADOS_WRITER_LOCK_H
#define KIVP_RADOS_RADOS_WRITER_LOCK_H

#include <rados/librados.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "kiv/environment.h"
#include "rados/rados_connection.h"

class KIVPRadosWriterLock {
 public:
  // How the lock is asked for.
  enum class Wait {
    kUntilFree,  // in short steps, for as long as KIVP_RETRY and KIVP_RETRYI allow
    kNot,        // one attempt
  };
  // The outcome of kivpTake.
  enum class Taken {
    kHeld,    // the lock is held; *version is the object's version after taking it
    kBusy,    // another writer holds it (Wait::kNot), or held it until the wait ran out
              // (then (1, EACCES) is raised, naming the group)
    kFailed,  // the cluster failed; an exception is pending
  };

  // Takes the lock on the object of group in pool. With unchangedSince, the lock is taken
  // only while the object's version is still that one, and *unchanged says whether it was
  // (when it was not, the lock is taken all the same).
  Taken kivpTake(Environment* ev, KIVPRadosPool* pool, const std::string& group, Wait wait,
                 std::optional<uint64_t> unchangedSince, bool* unchanged, uint64_t* version);

  // Adds to op the check that this hold is in force, first, and its release, last.
  void kivpFence(librados::ObjectWriteOperation* op) const;
  void kivpRelease(librados::ObjectWriteOperation* op) const;
  // Releases the hold, waiting for the cluster; a failure is raised (the lease then ends
  // the hold).
  void kivpRelease(Environment* ev, KIVPRadosPool* pool, const std::string& group);
  // Releases the hold without waiting for the cluster's answer, for a write that failed
  // or was given up: when the cluster does not answer, the lease ends the hold. Raises
  // nothing.
  void kivpReleaseNow(KIVPRadosPool* pool, const std::string& group);

  bool kivpHeld() const { return !cookie_.empty(); }

 private:
  std::string cookie_;  // of the hold, empty when none
};

#endif
