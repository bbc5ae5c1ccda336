/*
 * Keeps a group's objects in a dictionary under their integer offsets, and hands out new offsets
 * by counting up from the last one. Lookup by id reduces to lookup by offset, and walking the
 * group goes through an iterator that the caller frees. The group also keeps one copied id, the
 * shell origin, against which later ids are compared. The objects are not owned: ending the group
 * leaves them as they are.
 */
#include "kivp/io_group.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kivp/persistent_id.h"

int32_t KIVPIOGroup::kivpGetLastOffset(Environment*) { return lastOffset_; }

// The offset returned becomes the last one: after kivpSetLastOffset with 9 the next is 10, and
// 2147483647 is followed by -2147483648.
int32_t KIVPIOGroup::kivpGetNextAvailableOffset(Environment*) {
  // Unsigned arithmetic: the step past the largest offset must not be undefined.
  lastOffset_ = static_cast<int32_t>(static_cast<uint32_t>(lastOffset_) + 1u);
  return lastOffset_;
}

void KIVPIOGroup::kivpSetLastOffset(Environment*, int32_t offset) { lastOffset_ = offset; }

KIVObject* KIVPIOGroup::kivpFindById(Environment* ev, KIVPPersistentId* id) {
  if (id == nullptr) return nullptr;
  return kivpFindByKey(ev, id->kivpGetGroupOffset(ev));
}

void KIVPIOGroup::kivpSetGroupName(Environment*, const char* name) {
  try {
    groupName_ = name != nullptr ? name : "";
  } catch (const std::bad_alloc&) {
    // Running out of memory leaves the group unnamed instead of letting the exception out; a null
    // name does the same.
    groupName_.clear();
  }
}

char* KIVPIOGroup::kivpGetGroupName(Environment*, char* buffer) {
  if (buffer == nullptr) return nullptr;
  // At most 255 characters are copied, so the buffer needs 256 bytes with the terminator; longer
  // names are cut.
  size_t length = std::min(groupName_.size(), size_t{255});
  std::memcpy(buffer, groupName_.data(), length);
  buffer[length] = '\0';
  return buffer;
}

int32_t KIVPIOGroup::kivpCount(Environment*) { return static_cast<int32_t>(otpCount()); }

KIVObject* KIVPIOGroup::kivpFirst(Environment* ev) { return kivpGetFirstObject(ev); }

// The caller owns the iterator and gives it back through kivpFreeIterator; null means that it
// could not be created.
Iterator* KIVPIOGroup::kivpNewIterator(Environment*) {
  auto* iterator = kivCreateInstanceOf<Iterator>(IteratorNewClass(2, 1));
  if (iterator != nullptr) iterator->iterStart(this);
  return iterator;
}

KIVObject* KIVPIOGroup::kivpNextObjectInGroup(Environment*, Iterator* iterator) {
  return iterator != nullptr ? iterator->iterNext() : nullptr;
}

void KIVPIOGroup::kivpFreeIterator(Environment*, Iterator* iterator) { kivDestroyObject(iterator); }

// The offsets are the dictionary's integer keys: an entry needs no key object.
int32_t KIVPIOGroup::kivpAddToGroup(Environment*, KIVObject* object, int32_t offset) {
  return dictAddInteger(offset, object) != 0 ? 1 : 0;
}

KIVObject* KIVPIOGroup::kivpRemoveFromGroup(Environment*, int32_t offset) {
  return dictRemoveInteger(offset);
}

KIVObject* KIVPIOGroup::kivpFindByKey(Environment*, int32_t offset) {
  return dictFindInteger(offset);
}

// Tells whether a shell with this id can use the group's shared origin. The first id that passes
// the name check is copied as the origin; later ones must name the same group manager class. With
// a non-null id, idGroupName must not be null, as it is compared with a std::string.
bool KIVPIOGroup::shareShellOrigin(Environment* ev, KIVPPersistentId* id, const char* idGroupName) {
  if (id == nullptr || groupName_ != idGroupName) return false;
  if (shellOrigin_ == nullptr) {
    KIVLocalEnvironment local;  // a failure only means that the shell names itself
    auto* origin = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
    if (origin == nullptr) return false;
    origin->kivutSetIdId(local, id);
    if (kivEnvHasException(local)) {
      // The incomplete copy is dropped and shellOrigin_ stays null, so a later call tries again.
      kivDestroyObject(origin);
      return false;
    }
    shellOrigin_ = origin;
    return true;
  }
  char mine[KIVP_ID_BUFFER_SIZE];
  char theirs[KIVP_ID_BUFFER_SIZE];
  return std::strcmp(shellOrigin_->kivpGetIOGroupMgrClassName(ev, mine),
                     id->kivpGetIOGroupMgrClassName(ev, theirs)) == 0;
}

// No other thread knows the group while it is made or ended.
void KIVPIOGroup::kivInit() KIVP_NO_THREAD_SAFETY_ANALYSIS {
  KIVPKeyedSet::kivInit();
  // Starting at -1 makes the first offset handed out 0.
  lastOffset_ = -1;
  groupName_.clear();
  shellOrigin_ = nullptr;
}

void KIVPIOGroup::kivUninit() KIVP_NO_THREAD_SAFETY_ANALYSIS {
  groupName_.clear();
  // Clearing alone may keep the string's storage, so this asks for it to be given back.
  groupName_.shrink_to_fit();
  kivDestroyObject(shellOrigin_);
  shellOrigin_ = nullptr;
  // The dictionary releases its keys; the objects stay as they are.
  KIVPKeyedSet::kivUninit();
}

// The level applies to the group's own dump; its entries are dumped at level 1 whatever was
// passed.
void KIVPIOGroup::kivDumpSelfInt(long level) {
  KIVPKeyedSet::kivDumpSelfInt(level);
  KIVLocalEnvironment ev;
  Iterator* iterator = kivpNewIterator(ev);
  if (iterator == nullptr) return;
  while (KIVObject* object = iterator->iterNext()) object->kivDumpSelfInt(1);
  kivDestroyObject(iterator);
}

KIV_DEFINE_CLASS(KIVPIOGroup, KIVPKeyedSetNewClass(2, 1), nullptr)
