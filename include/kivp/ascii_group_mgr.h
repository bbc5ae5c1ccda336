// KIVPAscii, the IO group manager that keeps a whole IO group in one text group file: a
// header naming the manager class and giving the position T of the table of contents,
// the objects' records, then the table of contents listing each object's group offset,
// flag, record position and record length. Header and TOC are fixed-width text, so an
// entry is found by arithmetic.
//
// A store never puts what is stored at risk: an appending store writes behind the end of
// the file and rewrites the header last; a full rewrite writes a replacement file
// ("<name>.kivp-tmp.<pid>.<n>" beside the group file, made new with the group file's
// permission bits before its first byte, never through a link) and renames it over the
// group file in the same directory, which may thereby become shorter; the rename is
// refused with (1, EAGAIN) when the name no longer names the file the store read. The new
// TOC lists every live object of the file, also those memory does not hold, and unread
// objects keep their stored records. A deletion appends the TOC with the object's entry
// flagged deleted and then switches the header to it, as an appending store does, so no
// cut can tear an entry. Unless KIVP_SYNC is 0, records and TOC, then the header, then the
// directory reach the disk before a store returns. A failed store leaves the file and the
// objects' bookkeeping as they were. Opening a group that has no file creates nothing: its
// first store writes the whole file under a replacement name and links it into place, so
// that no group file ever exists empty, and an empty file is damage (a read at the end of
// the file, KIVP_SYSTEM_ERROR 0). The new file of a rewrite or first store stays locked from its
// making until the store lets the group go.
//
// One writer per group at a time: a manager holds its group in the process (shared while
// the thread only reads, exclusively otherwise) from before it opens the group's file
// until it closes it, and the file's share mode keeps other processes out. A first store
// writes its file under the one replacement name that every process gives a first version
// ("<name>.kivp-tmp.0.0"), held open with an exclusive lock until the file is in place, so
// no other first store of the group, in this process or another, runs meanwhile. It makes
// that file new, as a replacement is made; a file found under the name is waited for, then
// removed, never written into.
//
// Files are input: a header that is not this class's raises KIVP_ERR_WRONG_GROUP_FILE; a TOC, entry
// or record inconsistent with the file raises KIVP_ERR_DAMAGED_GROUP_FILE; reading never writes.
#ifndef KIVP_ASCII_GROUP_MGR_H
#define KIVP_ASCII_GROUP_MGR_H

#include <cstdint>
#include <string>
#include <vector>

#include "kivp/io_group_mgr_abstract.h"

class KIVPAsciiMediaInterface;
class KIVPFileMediaAbstract;
class KIVPIOGroup;

// The head of a table of contents.
struct TOCMeta {
  uint32_t objectCount;        // number of TOC entries
  int32_t lastAssignedOffset;  // the group's last offset
};

// One entry of a table of contents.
struct TOCEntry {
  int32_t num;    // the object's group offset
  uint16_t flag;  // 0 live, 32768 deleted
  int32_t start;  // position of the object's record
  int32_t len;    // length of the record
};

// The flag bit of an entry whose object was deleted.
constexpr uint16_t KIVP_TOC_DELETED = 0x8000;

// The group manager of text group files.
class KIV_EXPORT KIVPAscii : public KIVPIOGroupMgrAbstract {
 public:
  // Writes object's record at position of the current file: the class name, the class
  // version, the encoder/decoder name, then what the object's encoder/decoder writes.
  // Calls the object's kivpPassivate first and records position as its record's.
  virtual void kivpWriteAnObject(Environment* ev, KIVPPersistentObject* object, int32_t position);
  // The object of the TOC entry at entryPosition: the one memory holds for its id (the
  // group offset set in workingId), or a new unread shell, or null for a deleted entry.
  virtual KIVPPersistentObject* kivpReadAnObject(Environment* ev, int32_t entryPosition,
                                                 KIVPPersistentId* workingId);
  // Writes the table of contents of group at the position, then the header pointing at it.
  virtual void kivpWriteTOC(Environment* ev, KIVPIOGroup* group);
  // Whether a store of group rewrites the whole file: when the file holds no table of
  // contents yet, when an object is marked for compaction, or when every object is dirty.
  virtual bool kivpGroupIsDirty(Environment* ev, KIVPIOGroup* group);
  // Whether an appending store writes object: a dirty, stable object. *inPlacePosition
  // is set to 0 (records are never overwritten in place).
  virtual bool kivpObjectIsDirty(Environment* ev, KIVPPersistentObject* object,
                                 int32_t* inPlacePosition);
  // The group offsets of the live objects the current file lists, in TOC order (empty for
  // an empty file). KIVP_ERR_WRONG_GROUP_FILE for a foreign header; KIVP_ERR_DAMAGED_GROUP_FILE for
  // a TOC inconsistent with the file or listing one offset as live twice (*offsets is then empty).
  void kivpListLiveOffsets(Environment* ev, std::vector<int32_t>* offsets) override;
  // Position of the live TOC entry for id's group offset, or 0.
  virtual int32_t kivpFindObjectInGroup(Environment* ev, KIVPPersistentId* id);
  // The length of the file's header, as the last read of the table of contents found it:
  virtual void kivpSetHeaderLength(Environment* ev, int32_t length);
  virtual int32_t kivpGetHeaderLength(Environment* ev);
  // T from the header, or 0 on failure; KIVP_ERR_WRONG_GROUP_FILE when the header names another
  // class.
  virtual int32_t kivpReadTOCOffset(Environment* ev);
  // Writes the header: this class's name and T = tocOffset.
  virtual void kivpWriteTOCOffset(Environment* ev, int32_t tocOffset);
  // Reads and writes the head of the table of contents at tocOffset:
  virtual void kivpReadTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta);
  virtual void kivpWriteTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta);
  // Reads and writes the TOC entry at entryPosition:
  virtual void kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry);
  virtual void kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry);
  // The position of entry index (from 0) of the table of contents at tocOffset.
  virtual int32_t kivpCalcTOCEntryPos(Environment* ev, int32_t index, int32_t tocOffset);
  // Copies the live records of this manager's current file, packed, into the target's.
  virtual void kivpCopyGroup(Environment* ev, KIVPAscii* target);
  // Copies length bytes from sourcePosition of the current file to targetPosition of
  // targetMedia; KIVP_ERR_NO_TARGET_MEDIUM when either medium is missing.
  virtual void kivpCopyObjectData(Environment* ev, int32_t sourcePosition, int32_t targetPosition,
                                  int32_t length, KIVPFileMediaAbstract* targetMedia);

  void kivpNewMediaInterface(Environment* ev, const char* mediumName) override;
  KIVPMediaInterfaceAbstract* kivpGetMediaInterface(Environment* ev) override;
  void kivpFreeMediaInterface(Environment* ev) override;
  KIVPMediaInterfaceAbstract* kivpInstantiateMediaInterface(Environment* ev) override;
  bool kivpWriteGroup(Environment* ev, KIVPPersistentObject* object) override;
  KIVPPersistentObject* kivpReadGroup(Environment* ev, KIVPPersistentId* id) override;
  void kivpReadObjectData(Environment* ev, KIVPPersistentObject* object) override;
  bool kivpGroupExists(Environment* ev, const char* mediumName) override;
  bool kivpObjectInGroup(Environment* ev, KIVPPersistentId* id) override;
  bool kivpMediaFormatOk(Environment* ev, const char* formatName) override;
  void kivpDeleteObjectFromGroup(Environment* ev, KIVPPersistentId* id) override;

  void kivInit() override;
  void kivUninit() override;

  // A record encoded by a store before it is written (groups/group_file_internal.h).
  struct FreshRecord;

 private:
  // What the current level holds besides its file, and a level of the media stack
  // (groups/group_file_internal.h).
  struct LevelHold;
  struct StackEntry;
  // The parts of the current file behind its header, checked against the file's size
  // (groups/group_file_internal.h).
  struct FileTable;
  // A full rewrite in progress: the media interface writing the replacement file.
  struct Rewrite;

  // The current file's size from kivpStat; -1 with an exception pending.
  int64_t CurrentFileSize(Environment* ev);
  // Reads the current file's table and keeps the last one read (groups/group_file_table.h).
  class TableReader;
  // Initialises the current medium for name and opens it (the media interface makes sure that the
  // file it opens is the one the name denotes, not one a rewrite replaced meanwhile). A
  // missing file is not created: the current level is marked absent, and the medium stays
  // closed until a first store puts the whole file in place.
  void OpenMedium(Environment* ev, const std::string& name);
  // Whether the current level's file did not exist when it was opened.
  bool Absent() const;
  // Opens the current level: holds its group in the process, then opens its file with
  // OpenMedium (groups/group_file_holds.cpp).
  void OpenLevel(Environment* ev);
  // For a first store of the current level: claims the group's first version, or, when
  // another first store put the group's file in place meanwhile, opens that file. False
  // with an exception pending.
  bool ClaimFirstVersion(Environment* ev);
  // Runs open(wait), which takes something of the current level that other openers may
  // hold, as a store may: while this thread's store holds groups of its batch, open is
  // tried without waiting and, refused, run again waiting once the batch committed.
  template <typename Open>
  void OpenAsStoreAllows(Environment* ev, const Open& open);
  // A new media interface of the class kivpInstantiateMediaInterface makes, owned by the
  // caller; the current medium stays as it was. Null with an exception pending.
  KIVPAsciiMediaInterface* NewMedium(Environment* ev);
  // Full rewrite: starts a replacement file beside the current one and makes it the current medium.
  bool BeginRewrite(Environment* ev, Rewrite* rewrite);
  // Drops the replacement file and makes the group file's media interface current again.
  void AbandonRewrite(Rewrite* rewrite);
  // What WriteTableAndHeader does after the TOC: write the header at once (a replacement
  // file), force the TOC and then write the header (a deletion), or leave both to the
  // caller (an appending store, whose commit forces and switches).
  enum class HeaderWrite { kNow, kAfterForcing, kLater };
  // Writes meta and entries as a TOC at tocOffset and then, as header says, the header
  // pointing at it.
  void WriteTableAndHeader(Environment* ev, int32_t tocOffset, TOCMeta meta,
                           std::vector<TOCEntry>* entries, HeaderWrite header);
  // The end of a store of one group, once its records and TOC are written: they are
  // forced to the disk, the group is switched to the new version (the header rewritten,
  // or the replacement file renamed over the group file), the switch is forced, and the
  // objects keep their new bookkeeping or get their old one back
  // (groups/group_file_internal.h). Alone, or in rounds with the other groups of an
  // outermost store (groups/group_file_batch.cpp).
  struct GroupCommit;
  class StoreBatch;
  // The directories a round of commits forced, with the outcome of each.
  struct ForcedDirectories;
  // Forces a written store to the disk and switches the group to it
  // (groups/group_file_commit.h).
  class Committer;
  // Gives heir the open media and the state of the store under way, leaving this manager
  // without a medium.
  void HandOver(KIVPAscii* heir);
  // Makes the record positions of the group's unread objects in memory those of the
  // current file, when another writer changed the file since they were taken.
  // groups/group_file_positions.cpp.
  bool SyncPositions(Environment* ev, const FileTable* table);
  // Notes that the positions in memory are those of the current file.
  void NotePositionsCurrent(Environment* ev);
  // Encodes, judges and writes the records of a store (groups/group_file_changes.h).
  class RecordWriter;
  // Copies length bytes from source at sourcePosition to target at targetPosition.
  void CopyBytes(Environment* ev, KIVPAsciiMediaInterface* source, int32_t sourcePosition,
                 KIVPFileMediaAbstract* target, int32_t targetPosition, int32_t length);

  // Everything the manager holds (groups/group_file_internal.h): made by kivInit, ended by
  // kivUninit.
  struct State;
  State* state_ = nullptr;
};

KIV_DECLARE_CLASS(KIVPAscii)

#endif
