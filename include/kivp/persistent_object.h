// KIVPPersistentObject, the base class of every object the framework stores and
// restores. An application derives its persistent classes from it, gives each new object
// an identity with one of the three initialisers, and hands it to the storage manager.
// The object owns its identifier, its persistent pointer set and its encoder/decoder; it
// belongs to an IO group that it does not own. Every method that reads or writes the
// instance data takes the framework mutex, except the three plain getters noted below.
#ifndef KIVP_PERSISTENT_OBJECT_H
#define KIVP_PERSISTENT_OBJECT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kiv/class_records.h"
#include "kiv/environment.h"
#include "kivp/record_digest.h"
#include "kivp/thread_annotations.h"

class KIVPPersistentId;
class KIVPIOGroup;
class KIVPObjectSet;
class KIVPIdAssignerAbstract;
class KIVPEncoderDecoderAbstract;

// State bits; several may be set at once.
constexpr uint16_t KIVP_STATE_UNDEFINED = 0x8000;        // no identifier yet: cannot be stored
constexpr uint16_t KIVP_STATE_UNSTABLE = 0x4000;         // a shell whose record is not read yet
constexpr uint16_t KIVP_STATE_STABLE = 0x1000;           // its data is in memory
constexpr uint16_t KIVP_STATE_DIRTY = 0x0800;            // changed since it was last written
constexpr uint16_t KIVP_STATE_COMPACTION_MARK = 0x0400;  // its group's next store rewrites the file

// The base class of every persistent class.
class KIV_EXPORT KIVPPersistentObject : public KIVObject {
 public:
  // Initialisers. Each first gives up the object's old identifier and group. On success
  // the object is STABLE and DIRTY and filed in its group under its offset.
  //
  // A new identifier from assigner (a new group), offset 0.
  virtual void kivpInitNextAvail(Environment* ev, KIVPIdAssignerAbstract* assigner);
  // The group of near, at that group's next free offset. KIVP_ERR_NOT_PERSISTENT_OBJECT when near
  // is not a persistent object, KIVP_ERR_OBJECT_UNDEFINED when it is undefined.
  virtual void kivpInitNearObject(Environment* ev, KIVObject* near);
  // A copy of id; the group id names, at id's offset. KIVP_ERR_GROUP_REFUSED_OBJECT when the group
  // already holds another object under that offset.
  virtual void kivpInitGivenId(Environment* ev, KIVPPersistentId* id);
  // For group managers reading a group: makes this object, which the manager has just
  // made, the unread shell (UNSTABLE) of the object id names, whose record lies at
  // mediaOffset and is length bytes long. It is filed as kivpInitGivenId files it, and
  // hint, when not null, is the group it most likely joins (the previous shell's). Shells
  // that share their group's manager class and group name take their own identifier only
  // when first asked for it. On failure (as kivpInitGivenId's) the object is undefined.
  void kivpInitShell(Environment* ev, KIVPPersistentId* id, KIVPIOGroup* hint, int32_t mediaOffset,
                     int32_t length);

  // The object's own identifier (not a copy), or null before initialisation.
  virtual KIVPPersistentId* kivpGetPersistentId(Environment* ev);
  // Copies the id string (empty when no identifier) into buffer (256 bytes), returns it.
  virtual char* kivpGetPersistentIdString(Environment* ev, char* buffer);
  // The group offset of the object's identifier (0 without one), which a shell does not
  // make its identifier for.
  int32_t kivpGetGroupOffset(Environment* ev);

  // Placement. An offset that kivpInitNearObject or kivpInitNextAvail chose is provisional
  // until a store first writes the object: another process may have given the same offset
  // to an object of its own meanwhile, and the store then moves this object to a free
  // offset before it writes anything of the group. An offset given (kivpInitGivenId) or
  // read from a group is never provisional. Under the mutex.
  bool kivpOffsetProvisional(Environment* ev);
  // For group managers: files this object, whose offset is provisional, under offset in
  // its group instead, and raises the group's last offset to offset; its identifier names
  // offset from then on. KIVP_ERR_GROUP_REFUSED_OBJECT when the group holds another object under
  // offset, KIVP_ERR_OBJECT_UNDEFINED when the object's offset is not provisional; nothing changes
  // then. Under the mutex.
  void kivpMoveToOffset(Environment* ev, int32_t offset);

  // Encoder/decoder selection: the object's own name, else its class object's
  // class-level name, else "KIVPAttrEncoderDecoder".
  virtual void kivpSetEncoderDecoderName(Environment* ev, const char* name);
  // The chosen name; owned by the object, its class object or the library.
  virtual const char* kivpGetEncoderDecoderName(Environment* ev);

  // Persistent pointers: the persistent objects this one points to, followed by every
  // store and restore. Not owned; duplicates allowed.
  virtual void kivpRegisterPersistentPointer(Environment* ev, KIVObject* child);
  // Removes the first registration of child; KIVP_ERR_POINTER_NOT_REGISTERED when child is not
  // registered.
  virtual void kivpUnRegisterPersistentPointer(Environment* ev, KIVObject* child);
  // The number of registrations.
  virtual int32_t kivpPersistentPointerCount(Environment* ev);
  // The n-th registered child (from 0), or null when n is not below the count.
  virtual KIVObject* kivpGetNthPersistentPointer(Environment* ev, uint32_t n);

  // Whether the object's id string equals id's; false without an identifier.
  virtual bool kivpEquals(Environment* ev, KIVPPersistentId* id);
  // Hook invoked right before the object is written. Does nothing.
  virtual void kivpPassivate(Environment* ev);
  // Hook invoked when the object's data has been restored (also when it was stable
  // already): clears UNDEFINED and UNSTABLE, sets STABLE.
  virtual void kivpActivated(Environment* ev);
  // The string by which referrer's record refers to this object: the relative form
  // "<manager>:$RELATIVE:<offset>" when both are in the same group, else the full id
  // string. Written into buffer (256 bytes), which is returned.
  virtual char* kivpGetRelativeIdString(Environment* ev, KIVPPersistentObject* referrer,
                                        char* buffer);
  // Takes the object out of its group; an empty group is unregistered.
  virtual void kivpUnInitIOGroup(Environment* ev);

  // Sets DIRTY.
  virtual void kivpSetDirty(Environment* ev);
  // Sets the compaction mark: the next store of the object's group rewrites its file.
  virtual void kivpMarkForCompaction(Environment* ev);
  // Sets bits.
  virtual void kivpSetState(Environment* ev, uint16_t bits);
  // True when at least one of bits is set.
  virtual bool kivpCheckState(Environment* ev, uint16_t bits);
  // Clears bits.
  virtual void kivpClearState(Environment* ev, uint16_t bits);

  // Group membership shared by the initialisers (near may be null).
  virtual void kivpInitIOGroup(Environment* ev, KIVPPersistentObject* near);

  // The object's encoder/decoder, made on first request from the chosen class name;
  // null (nothing raised) when no class of that name exists. Owned by the object.
  virtual KIVPEncoderDecoderAbstract* kivpGetEncoderDecoder(Environment* ev);
  // Ends the object's encoder/decoder; the next request makes a new one.
  virtual void kivpFreeEncoderDecoder(Environment* ev);

  // Group and record bookkeeping, for group managers: the object's IO group, the length
  // of its stored record and the record's position in the group file (negative: none).
  // The getters read without the mutex:
  virtual KIVPIOGroup* kivpGetIOGroup(Environment* ev);
  virtual void kivpSetIOGroup(Environment* ev, KIVPIOGroup* group);
  virtual int32_t kivpGetStoredLength(Environment* ev);
  virtual void kivpSetStoredLength(Environment* ev, int32_t length);
  virtual int32_t kivpGetMIOffset(Environment* ev);
  virtual void kivpSetMIOffset(Environment* ev, int32_t offset);
  // The digest of the record the object was last read from or written as; none when no
  // record was read or written since the object's initialiser ran. Group managers keep it
  // to tell whether the object changed since. Under the mutex.
  virtual std::optional<KIVPRecordDigest> kivpGetRecordDigest(Environment* ev);
  // Replaces that digest (none: forgets it). Under the mutex.
  virtual void kivpSetRecordDigest(Environment* ev, const std::optional<KIVPRecordDigest>& digest);

  // True when STABLE is set: every stable object counts as dirty for the group managers.
  virtual bool kivpIsDirty(Environment* ev);
  // True when both DIRTY and STABLE are set.
  virtual bool kivpGetDirty(Environment* ev);

  void kivInit() override;
  void kivUninit() override;
  void kivDumpSelfInt(long level) override;

 private:
  // Steps shared by the initialisers; the first three expect the framework mutex held.
  void giveUpIdentity(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  void joinNearGroup(Environment* ev, KIVPPersistentObject* near) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  void joinNamedGroup(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // offsetChosen: the initialiser chose the offset (kivpOffsetProvisional).
  void finishInit(Environment* ev, bool offsetChosen);
  void markInitFailed();
  // The object's identifier, made now for a shell that shares its group's names; null
  // before initialisation and, with (1, ENOMEM), when memory is out.
  KIVPPersistentId* identity(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // The offset the object is filed under.
  int32_t groupOffset(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // Takes the object out of its group (a shell without identifier of its own included).
  void leaveGroup(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // Files a new shell made from id in its group.
  void joinAsShell(Environment* ev, KIVPPersistentId* id,
                   KIVPIOGroup* hint) KIVP_REQUIRES_FRAMEWORK_MUTEX;

  // What an object needs once it is more than an unread shell: its own identifier, its
  // registered pointers, its encoder/decoder and its name, the digest of its record.
  struct Details {
    KIVPPersistentId* id = nullptr;     // owned
    KIVPObjectSet* pointers = nullptr;  // owned; its members are not
    std::optional<std::string> encoderDecoderName;
    KIVPEncoderDecoderAbstract* encoderDecoder = nullptr;  // owned
    std::optional<KIVPRecordDigest> recordDigest;
  };
  // The object's details, made when missing; null with (1, ENOMEM) when memory is out.
  Details* details(Environment* ev) KIVP_REQUIRES_FRAMEWORK_MUTEX;
  // The identifier the object owns, or null (a shell sharing its group's names has none).
  KIVPPersistentId* ownId() const KIVP_REQUIRES_FRAMEWORK_MUTEX {
    return details_ != nullptr ? details_->id : nullptr;
  }
  // Makes id (may be null) the identifier the object owns, in place of none; false, with id
  // destroyed and (1, ENOMEM), when memory is out.
  bool setOwnId(Environment* ev, KIVPPersistentId* id) KIVP_REQUIRES_FRAMEWORK_MUTEX;

  // Instance data, guarded by the framework mutex, laid out so that a shell takes little
  // memory. group_ is set exactly while the object is filed in that group. A shell
  // sharing its group's names has no identifier of its own yet: its identifier is the
  // group's shell origin with shellOffset_ as its offset.
  KIVPIOGroup* group_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = nullptr;  // not owned
  std::unique_ptr<Details> details_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX
      KIVP_PT_GUARDED_BY(kivpFrameworkMutexCapability);
  int32_t mediaOffset_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = -1;
  int32_t storedLength_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = 0;
  int32_t shellOffset_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = 0;
  uint16_t state_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = KIVP_STATE_UNDEFINED;
  bool sharesGroupNames_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = false;
  // The offset was chosen by kivpInitNearObject or kivpInitNextAvail; it stays provisional
  // while the object has no record digest (no store has written it since).
  bool offsetChosen_ KIVP_GUARDED_BY_FRAMEWORK_MUTEX = false;
};

KIV_DECLARE_CLASS(KIVPPersistentObject)

#endif
