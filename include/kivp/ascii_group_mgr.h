// KIVPAscii, the IO group manager that keeps a whole IO group in one text group file: a
// header naming the manager class and giving the position T of the table of contents,
// the objects' records, then the table of contents listing each object's group offset,
// flag, record position and record length. Header and TOC are fixed-width text, so an
// entry is found by arithmetic.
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
  uint32_t objectCount;  // number of TOC entries
  int32_t lastAssignedOffset;  // the group's last offset
};

struct TOCEntry {
  int32_t num;  // the object's group offset
  uint16_t flag;  // 0 live, 32768 deleted
  int32_t start;  // position of the object's record
  int32_t len;  // length of the record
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
  virtual void kivpCopyObjectData(Environment* ev, int32_t sourcePosition,
                                  int32_t targetPosition, int32_t length,
                                  KIVPFileMediaAbstract* targetMedia);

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
  KIVPAsciiMediaInterface* media_ = nullptr;  // owned
  KIVPPersistentObject* lastCreated_ = nullptr;
  std::vector<StackEntry> stack_;  // the media stack; its size is the depth plus one
  struct stat status_ = {};
  int32_t headerLength_ = 0;
};

KIV_DECLARE_CLASS(KIVPAscii)

#endif
