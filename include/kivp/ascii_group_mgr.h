// KIVPAscii, the IO group manager that keeps a whole IO group in one text group file: a
// header naming the manager class and giving the position T of the table of contents,
// the objects' records, then the table of contents listing each object's group offset,
// flag, record position and record length. Header and TOC are fixed-width text, so an
// entry is found by arithmetic.
//
// A store never puts what is stored at risk: an appending store writes behind the end of
// the file and rewrites the header last; a full rewrite writes a replacement file
// ("<name>.kivp-tmp.<pid>.<n>" beside the group file) and renames it over the group file,
// which may thereby become shorter. The new TOC lists every live object of the file, also
// those memory does not hold, and unread objects keep their stored records. Unless
// KIVP_SYNC is 0, records and TOC, then the header, then the directory reach the disk
// before a store returns. A failed store leaves the file and the objects' bookkeeping as
// they were. An empty file (as an open leaves it) is an empty group.
//
// Files are input: a header that is not this class's raises (2, 28); a TOC, entry or
// record inconsistent with the file raises (2, 45); reading never writes.
#ifndef KIVP_ASCII_GROUP_MGR_H
#define KIVP_ASCII_GROUP_MGR_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivp/io_group_mgr_abstract.h"

class KIVPAsciiMediaInterface;
class KIVPFileMediaAbstract;
class KIVPIOGroup;

struct TOCMeta {
  uint32_t objectCount;        // number of TOC entries
  int32_t lastAssignedOffset;  // the group's last offset
};

struct TOCEntry {
  int32_t num;    // the object's group offset
  uint16_t flag;  // 0 live, 32768 deleted
  int32_t start;  // position of the object's record
  int32_t len;    // length of the record
};

constexpr uint16_t KIVP_TOC_DELETED = 0x8000;

class KIV_EXPORT KIVPAscii : public KIVPIOGroupMgrAbstract {
 public:
  virtual void kivpWriteAnObject(Environment* ev, KIVPPersistentObject* object, int32_t position);
  virtual KIVPPersistentObject* kivpReadAnObject(Environment* ev, int32_t entryPosition,
                                                 KIVPPersistentId* workingId);
  virtual void kivpWriteTOC(Environment* ev, KIVPIOGroup* group);
  virtual bool kivpGroupIsDirty(Environment* ev, KIVPIOGroup* group);
  virtual bool kivpObjectIsDirty(Environment* ev, KIVPPersistentObject* object,
                                 int32_t* inPlacePosition);
  // Position of the live TOC entry for id's group offset, or 0.
  virtual int32_t kivpFindObjectInGroup(Environment* ev, KIVPPersistentId* id);
  virtual void kivpSetHeaderLength(Environment* ev, int32_t length);
  virtual int32_t kivpGetHeaderLength(Environment* ev);
  // T from the header, or 0 on failure; (2, 28) when the header names another class.
  virtual int32_t kivpReadTOCOffset(Environment* ev);
  virtual void kivpWriteTOCOffset(Environment* ev, int32_t tocOffset);
  virtual void kivpReadTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta);
  virtual void kivpWriteTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta);
  virtual void kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry);
  virtual void kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry);
  virtual int32_t kivpCalcTOCEntryPos(Environment* ev, int32_t index, int32_t tocOffset);
  // Copies the live records of this manager's current file, packed, into the target's.
  virtual void kivpCopyGroup(Environment* ev, KIVPAscii* target);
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

 private:
  struct StackEntry {
    std::string name;
    int32_t offset;
  };
  // The parts of the current file behind its header, checked against the file's size
  // (groups/group_file_internal.h).
  struct FileTable;
  // What kivpWriteGroup has decided to list, for kivpWriteTOC.
  struct WritePlan;
  // A full rewrite in progress: the media interface writing the replacement file.
  struct Rewrite;

  // The current file's size from kivpStat; -1 with an exception pending.
  int64_t CurrentFileSize(Environment* ev);
  // Reads and checks the header and the TOC's head; with entries, also every entry. An
  // empty file is an empty group. (2, 28) for a foreign header, (2, 45) for anything
  // inconsistent behind it. False with an exception pending.
  bool ReadFileTable(Environment* ev, FileTable* table, bool withEntries);
  // Reads entry index of table and checks it against the file.
  bool ReadCheckedEntry(Environment* ev, const FileTable& table, int32_t index, TOCEntry* entry);
  // Initialises media_ for name and opens it (the media interface makes sure that the
  // file it opens is the one the name denotes, not one a rewrite replaced meanwhile).
  void OpenMedium(Environment* ev, const std::string& name);
  // Full rewrite: starts a replacement file beside the current one and makes it media_.
  bool BeginRewrite(Environment* ev, Rewrite* rewrite);
  // Forces the replacement file to the disk and puts it in place of the group file, then
  // reopens media_ on the group file. False with an exception pending; the group file is
  // unchanged unless *replaced is set.
  bool CommitRewrite(Environment* ev, Rewrite* rewrite, bool* replaced);
  // Drops the replacement file and makes the group file's media interface current again.
  void AbandonRewrite(Rewrite* rewrite);
  // Makes the record positions of the group's unread objects in memory those of the
  // current file, when another writer changed the file since they were taken.
  // groups/group_file_positions.cpp.
  bool SyncPositions(Environment* ev, const FileTable* table);
  // Notes that the positions in memory are those of the current file.
  void NotePositionsCurrent(Environment* ev);
  // Copies length bytes from source at sourcePosition to target at targetPosition.
  void CopyBytes(Environment* ev, KIVPAsciiMediaInterface* source, int32_t sourcePosition,
                 KIVPFileMediaAbstract* target, int32_t targetPosition, int32_t length);

  KIVPAsciiMediaInterface* media_ = nullptr;  // owned
  KIVPPersistentObject* lastCreated_ = nullptr;
  std::vector<StackEntry> stack_;  // the media stack; its size is the depth plus one
  struct stat status_ = {};
  int32_t headerLength_ = 0;
  const WritePlan* plan_ = nullptr;  // set only while kivpWriteGroup runs kivpWriteTOC
};

KIV_DECLARE_CLASS(KIVPAscii)

#endif
