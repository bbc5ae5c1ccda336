// KIVPIOGroup, the in-memory image of one group: the persistent objects of one group
// file, each filed under its group offset (a dictKeyInt key), with the group's name and
// the last offset handed out in it. The group does not own its objects. Whoever creates
// a group initialises it with dictInit(kivpTblSize). The group takes no lock; its users
// hold the framework mutex.
#ifndef KIVP_IO_GROUP_H
#define KIVP_IO_GROUP_H

#include <cstdint>
#include <string>

#include "kiv/iterator.h"
#include "kivp/keyed_set.h"
#include "kivp/thread_annotations.h"

class KIVPPersistentId;

// The objects of one group in memory, by group offset.
class KIV_EXPORT KIVPIOGroup : public KIVPKeyedSet {
 public:
  // The last offset (-1 for a fresh group).
  virtual int32_t kivpGetLastOffset(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // Adds 1 to the last offset and returns the new value.
  virtual int32_t kivpGetNextAvailableOffset(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // Sets the last offset, whatever it was.
  virtual void kivpSetLastOffset(Environment* ev, int32_t offset) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // The object filed under id's group offset, or null (only the offset is used).
  virtual KIVObject* kivpFindById(Environment* ev, KIVPPersistentId* id);
  // Stores a copy of name as the group name.
  virtual void kivpSetGroupName(Environment* ev, const char* name) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // Copies the group name (empty when none) into buffer, at most 255 characters and a
  // terminating zero (callers pass 256 bytes), and returns buffer.
  virtual char* kivpGetGroupName(Environment* ev, char* buffer) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // The number of entries.
  virtual int32_t kivpCount(Environment* ev);
  // kivpGetFirstObject of the set.
  virtual KIVObject* kivpFirst(Environment* ev);
  // A new iterator started on this group; release it with kivpFreeIterator.
  virtual Iterator* kivpNewIterator(Environment* ev);
  // The iterator's next object, or null after the last.
  virtual KIVObject* kivpNextObjectInGroup(Environment* ev, Iterator* iterator);
  // Destroys an iterator from kivpNewIterator.
  virtual void kivpFreeIterator(Environment* ev, Iterator* iterator);
  // Files object under offset; non-zero when it was filed. The last offset is unchanged.
  virtual int32_t kivpAddToGroup(Environment* ev, KIVObject* object, int32_t offset);
  // Removes the entry under offset and returns its object, or null when there was none.
  virtual KIVObject* kivpRemoveFromGroup(Environment* ev, int32_t offset);
  // The object filed under offset, or null.
  virtual KIVObject* kivpFindByKey(Environment* ev, int32_t offset);

  void kivInit() override;
  void kivUninit() override;
  void kivDumpSelfInt(long level) override;

  // The group name without copying; empty when none. For framework code holding the
  // framework mutex.
  const std::string& groupName() const KIVP_REQUIRES_FRAMEWORK_MUTEX { return groupName_; }

  // Whether a shell made from id, whose group name is idGroupName, may leave its
  // identifier to be made from the group's shell origin: that name is the group's, and
  // id's manager class name is the origin's, which is made as a copy of id when the group
  // has none. Raises nothing.
  bool shareShellOrigin(Environment* ev, KIVPPersistentId* id,
                        const char* idGroupName) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // The identifier whose names the group's shells share (its offset means nothing), or
  // null. Owned by the group.
  KIVPPersistentId* shellOrigin() const KIVP_REQUIRES_FRAMEWORK_MUTEX { return shellOrigin_; }

 private:
  int32_t lastOffset_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = -1;
  std::string groupName_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX;
  KIVPPersistentId* shellOrigin_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = nullptr;  // owned
};

KIV_DECLARE_CLASS(KIVPIOGroup)

#endif
