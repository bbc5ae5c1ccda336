// KIVPAscii: reading a group into shells, reading an object's data, and finding, testing
// and deleting entries. Nothing here writes to the file except a deletion's TOC and header.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "framework/error_messages.h"
#include "framework/framework_mutex.h"
#include "framework/operation.h"
#include "framework/raise.h"
#include "framework/record_upgrades.h"
#include "groups/group_file_changes.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_table.h"
#include "groups/unsynced_group_files.h"
#include "kiv/owned.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/errors.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"
#include "kivp/text_file_media.h"

namespace {
constexpr char kDefaultEncoderDecoder[] = "KIVPAttrEncoderDecoder";
// Shells a group read makes under one hold of the framework mutex.
constexpr uint32_t kShellsPerHold = 64;
}  // namespace

namespace kivp_group_file {

bool DecodeRecord(Environment* ev, KIVPFileMediaAbstract* media, KIVPPersistentObject* object,
                  int64_t position, int64_t end) {
  media->kivpSeekPosition(ev, position);
  if (kivEnvHasException(ev)) return false;
  RecordHeader header;
  if (!ReadRecordHeader(ev, media, end, kivClassNameOf(object), RecordHead::kComplete, &header)) {
    return false;
  }
  object->kivpSetEncoderDecoderName(ev, header.encoderDecoderName);
  if (kivEnvHasException(ev)) return false;
  KIVPEncoderDecoderAbstract* encoderDecoder = EncoderDecoderOf(ev, object);
  if (encoderDecoder == nullptr) return false;
  encoderDecoder->kivpEDRead(ev, media, object);
  if (kivEnvHasException(ev)) return false;
  int64_t reached = media->kivpGetOffset(ev);
  if (reached > end) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                            kivpAtByte("data read past the record's end", end).c_str());
    return false;
  }
  // The default encoder/decoder ends its data with the end-of-attributes marker, which
  // its writer puts at the very end of the record: a record that goes on behind it, or
  // an entry whose length reaches past it, is damaged, and the object may lack
  // attributes that the rest of the record held.
  if (reached < end && std::strcmp(header.encoderDecoderName, kDefaultEncoderDecoder) == 0) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        kivpAtByte(std::to_string(end - reached) + " bytes behind the end-of-attributes marker",
                   reached)
            .c_str());
    return false;
  }
  kivpUpgradeRecord(ev, object, header.major);
  return !kivEnvHasException(ev);
}

}  // namespace kivp_group_file

KIVPPersistentObject* KIVPAscii::kivpReadGroup(Environment* ev, KIVPPersistentId* id) {
  kivp_group_file::FileContext context(ev, state_->media);
  return kivpGuarded<KIVPPersistentObject*>(ev, nullptr, [&]() -> KIVPPersistentObject* {
    FileTable table;
    // Every entry is checked before the first shell is made.
    if (!TableReader(this).ReadFileTable(ev, &table, true)) return nullptr;
    if (!SyncPositions(ev, &table)) return nullptr;
    // A new object of this process whose provisional offset the file lists for another
    // object moves out of the way, so that the entry gets a shell of its own.
    if (!kivp_group_file::SettlePlacements(
            ev, kivpOperation()->NameSpace()->kivpFindGroupById(ev, id),
            kivp_group_file::HighestAssigned(table.meta.lastAssignedOffset, table.entries))) {
      return nullptr;
    }
    KIVOwned<KIVPPersistentId> working(
        kivCreateInstanceOf<KIVPPersistentId>(KIV_CLASS_OF(KIVPPersistentId)));
    if (working == nullptr) {
      kivpRaiseOutOfMemory(ev);
      return nullptr;
    }
    working->kivutSetIdId(ev, id);
    // The shells made in this read hint at their group to the next one; outside a read
    // there is no hint.
    state_->lastCreated = nullptr;
    struct ForgetLastCreated {
      KIVPPersistentObject*& last;
      ~ForgetLastCreated() { last = nullptr; }
    } forget{state_->lastCreated};
    KIVPPersistentObject* result = nullptr;
    KIVPIOGroup* filling = nullptr;  // the group, once the first shell has joined it
    int32_t wanted = id->kivpGetGroupOffset(ev);
    const uint32_t count = table.meta.objectCount;
    for (uint32_t i = 0; i < count && !kivEnvHasException(ev);) {
      // Shells are made in runs under one hold of the framework mutex, which the name space,
      // the group and the media below take again at the cost of a depth count. Other threads
      // wait for it at most one run; nothing in a run waits for another thread or process
      // (the file is open, and a record head comes from kept bytes or one transfer).
      KIVPFrameworkLock hold;
      for (uint32_t end = std::min(count, i + kShellsPerHold); i < end && !kivEnvHasException(ev);
           ++i) {
        KIVPPersistentObject* object = kivpReadAnObject(
            ev, kivpCalcTOCEntryPos(ev, static_cast<int32_t>(i), table.tocOffset), working.get());
        if (filling == nullptr && state_->lastCreated != nullptr) {
          // Room for every listed object at once.
          filling = state_->lastCreated->kivpGetIOGroup(ev);
          if (filling != nullptr) {
            filling->dictReserve(static_cast<size_t>(filling->otpCount()) + count - i - 1);
          }
        }
        if (object != nullptr && result == nullptr && !kivEnvHasException(ev) &&
            kivp_group_file::GroupOffsetOf(ev, object) == wanted) {
          result = object;
        }
      }
    }
    // The group keeps every offset that memory or the file has handed out.
    KIVPIOGroup* group = state_->lastCreated != nullptr
                             ? state_->lastCreated->kivpGetIOGroup(ev)
                             : kivpOperation()->NameSpace()->kivpFindGroupById(ev, working.get());
    kivp_group_file::LiftLastOffset(ev, group, table.meta.lastAssignedOffset);
    return result;
  });
}

KIVPPersistentObject* KIVPAscii::kivpReadAnObject(Environment* ev, int32_t entryPosition,
                                                  KIVPPersistentId* workingId) {
  TOCEntry entry = {};
  // An entry of the kept table was checked against the file's bytes it came from, which
  // the medium still shows.
  const bool checked = TableReader(this).KeptEntryAt(entryPosition, &entry);
  if (!checked) {
    kivpReadTOCEntry(ev, entryPosition, &entry);
    if (kivEnvHasException(ev)) return nullptr;
  }
  workingId->kivpSetGroupOffset(ev, entry.num);
  // Within a read the previous shell's group is the group the name space would find.
  KIVPIOGroup* hint =
      state_->lastCreated != nullptr ? state_->lastCreated->kivpGetIOGroup(ev) : nullptr;
  if (hint != nullptr) {
    KIVPFrameworkLock hold;
    char name[KIVP_ID_BUFFER_SIZE];
    if (hint->groupName() != workingId->kivpGetIOGroupName(ev, name)) hint = nullptr;
  }
  // Under the framework mutex: other threads reading the group join shells to it meanwhile.
  auto findKnown = [&]() -> KIVPPersistentObject* {
    KIVPFrameworkLock hold;
    return hint != nullptr
               ? dynamic_cast<KIVPPersistentObject*>(hint->kivpFindByKey(ev, entry.num))
               : kivpOperation()->NameSpace()->kivpFindPersistentObjectById(ev, workingId);
  };
  KIVPPersistentObject* known = findKnown();
  if (known != nullptr) return known;
  if ((entry.flag & KIVP_TOC_DELETED) != 0) return nullptr;

  int64_t end = static_cast<int64_t>(entry.start) + entry.len;
  if (!checked) {
    int64_t size = CurrentFileSize(ev);
    if (size < 0) return nullptr;
    if (entry.start < kivpGetHeaderLength(ev) || entry.len < 0 || end > size) {
      kivpRaiseFrameworkError(
          ev, KIVP_ERR_DAMAGED_GROUP_FILE,
          kivp_group_file::EntryMessage(
              entryPosition, kivp_group_file::RecordOutsideFile(entry.start, entry.len, size))
              .c_str());
      return nullptr;
    }
  }
  state_->media->kivpSeekPosition(ev, entry.start);
  if (kivEnvHasException(ev)) return nullptr;
  kivp_group_file::RecordHeader header;
  if (!kivp_group_file::ReadRecordHeader(ev, state_->media, end, nullptr,
                                         kivp_group_file::RecordHead::kClass, &header)) {
    return nullptr;
  }

  // Refuses the record's class: the message names it and where the record starts.
  auto refuseClass = [&](int32_t code, const char* before, const char* after) {
    kivpRaiseFrameworkError(
        ev, code,
        kivpAtByte(before + kivpBoundedText(header.className) + after, entry.start).c_str());
  };
  // Records of a group mostly share their class: the previous shell's serves when it is.
  KIVClass* cls = state_->lastCreated != nullptr &&
                          std::strcmp(kivClassNameOf(state_->lastCreated), header.className) == 0
                      ? kivClassOf(state_->lastCreated)
                      : kivLookupClassByName(header.className);
  if (cls == nullptr) {
    refuseClass(KIVP_ERR_CLASS_NOT_FOUND, "no class ", " for the record");
    return nullptr;
  }
  // A record may only make persistent objects: any other class could be a single
  // instance that the library itself depends on.
  if (!kivp_group_file::IsPersistentClass(cls)) {
    refuseClass(KIVP_ERR_NOT_PERSISTENT_OBJECT, "class ", " of the record is not persistent");
    return nullptr;
  }
  auto* object = kivCreateInstanceOf<KIVPPersistentObject>(cls);
  if (object == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return nullptr;
  }
  {
    // Readers share a group, so another thread of the process may have made this entry's
    // shell since the look-up above: the look-up and the joining are one step under the
    // framework mutex, and the thread that comes second takes the shell made first.
    KIVPFrameworkLock hold;
    known = findKnown();
    if (known == nullptr) object->kivpInitShell(ev, workingId, hint, entry.start, entry.len);
  }
  if (known != nullptr) {
    kivDestroyObject(object);
    return known;
  }
  if (kivEnvHasException(ev)) return nullptr;
  state_->lastCreated = object;
  return object;
}

void KIVPAscii::kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) {
  kivp_group_file::FileContext context(ev, state_->media, object);
  kivpGuarded(ev, [&] {
    if (!SyncPositions(ev, nullptr)) return;
    int32_t position = object->kivpGetMIOffset(ev);
    if (position < 0) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_OBJECT_HAS_NO_RECORD);
      return;
    }
    int32_t length = object->kivpGetStoredLength(ev);
    int64_t size = CurrentFileSize(ev);
    if (size < 0) return;
    // The record lies in the file and begins with the object's class name.
    int64_t end = static_cast<int64_t>(position) + length;
    if (position < kivpGetHeaderLength(ev) || length < 0 || end > size) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                              kivp_group_file::RecordOutsideFile(position, length, size).c_str());
      return;
    }
    if (!kivp_group_file::DecodeRecord(ev, state_->media, object, position, end)) return;
    if (!RecordWriter(this).NoteRecordRead(ev, object, position, length)) return;
    object->kivpFreeEncoderDecoder(ev);
    object->kivpClearState(ev, KIVP_STATE_UNSTABLE);
    object->kivpSetState(ev, KIVP_STATE_STABLE);
  });
}

int32_t KIVPAscii::kivpFindObjectInGroup(Environment* ev, KIVPPersistentId* id) {
  kivp_group_file::FileContext context(ev, state_->media);
  try {
    // Every entry is checked, also those behind a match, so that nothing acts on a file
    // whose TOC is damaged.
    // An entry above the last assigned offset is found too, as a read of the group makes
    // its object: other writers leave such entries, and the read lifts the group's last
    // offset over them.
    FileTable table;
    if (!TableReader(this).ReadFileTable(ev, &table, true)) return 0;
    int32_t offset = id->kivpGetGroupOffset(ev);
    for (size_t i = 0; i < table.entries.size(); ++i) {
      const TOCEntry& entry = table.entries[i];
      if (entry.num == offset && (entry.flag & KIVP_TOC_DELETED) == 0) {
        return kivpCalcTOCEntryPos(ev, static_cast<int32_t>(i), table.tocOffset);
      }
    }
    return 0;
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
    return 0;
  }
}

void KIVPAscii::kivpListLiveOffsets(Environment* ev, std::vector<int32_t>* offsets) {
  if (offsets == nullptr) return;
  offsets->clear();
  kivp_group_file::FileContext context(ev, state_->media);
  kivpGuarded(ev, [&] {
    // The table read refuses a TOC that lists an offset as live twice.
    FileTable table;
    if (!TableReader(this).ReadFileTable(ev, &table, true)) return;
    for (const TOCEntry& entry : table.entries) {
      if ((entry.flag & KIVP_TOC_DELETED) == 0) offsets->push_back(entry.num);
    }
  });
  if (kivEnvHasException(ev)) offsets->clear();
}

bool KIVPAscii::kivpObjectInGroup(Environment* ev, KIVPPersistentId* id) {
  return kivpFindObjectInGroup(ev, id) != 0;
}

// A deletion changes no byte that the header points at: the TOC with the entry marked
// deleted goes behind the end of the file and is forced to the disk, and only then the
// header is switched to it, as an appending store does. A cut at any moment leaves the
// old TOC or the new one in force, never a torn entry.
void KIVPAscii::kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) {
  kivp_group_file::FileContext context(ev, state_->media);
  try {
    if (!SyncPositions(ev, nullptr)) return;
    FileTable table;
    if (!TableReader(this).ReadFileTable(ev, &table, true)) return;
    int32_t offset = id->kivpGetGroupOffset(ev);
    auto matches = [&](const TOCEntry& entry, uint16_t flag) {
      return entry.num == offset && (entry.flag & KIVP_TOC_DELETED) == flag;
    };
    auto live = std::find_if(table.entries.begin(), table.entries.end(),
                             [&](const TOCEntry& entry) { return matches(entry, 0); });
    struct stat status = {};
    state_->media->kivpStat(ev, &status);
    if (kivEnvHasException(ev)) return;
    if (live != table.entries.end()) {
      live->flag |= KIVP_TOC_DELETED;
    } else {
      // Already deleted in what the file reads, which a deletion whose forcing failed
      // leaves behind: the deletion is written and forced again.
      bool retry =
          kivpGroupFileUnsynced(status) &&
          std::any_of(table.entries.begin(), table.entries.end(),
                      [&](const TOCEntry& entry) { return matches(entry, KIVP_TOC_DELETED); });
      if (!retry) {
        kivpRaiseFrameworkError(
            ev, KIVP_ERR_OBJECT_NOT_IN_GROUP,
            ("no live object at offset " + std::to_string(offset) + " to delete").c_str());
        return;
      }
    }
    if (table.size > std::numeric_limits<int32_t>::max()) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EFBIG);
      return;
    }
    auto tocOffset = static_cast<int32_t>(table.size);
    state_->media->kivpSeekPosition(ev, tocOffset);
    if (!kivEnvHasException(ev)) {
      WriteTableAndHeader(ev, tocOffset, table.meta, &table.entries, HeaderWrite::kAfterForcing);
    }
    if (!kivEnvHasException(ev)) state_->media->kivpSync(ev);
    kivpNoteGroupFileForced(status, !kivEnvHasException(ev));
    if (!kivEnvHasException(ev)) NotePositionsCurrent(ev);
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}
