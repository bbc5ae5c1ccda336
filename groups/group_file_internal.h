// Internal: what the parts of the group file manager share. KIVPAscii holds the algorithm
// both group-file formats share (groups/group_file_*.cpp); each format's own layout of
// header and TOC is one file (text_group_format.cpp, binary_group_format.cpp), reached
// through the method table.
#ifndef KIVP_GROUPS_GROUP_FILE_INTERNAL_H
#define KIVP_GROUPS_GROUP_FILE_INTERNAL_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/back_end_api.h"
#include "framework/file_system.h"
#include "framework/group_holds.h"
#include "kiv/owned.h"
#include "kivp/ascii_group_mgr.h"
#include "kivp/record_digest.h"

class KIVPAsciiMediaInterface;
class KIVPEncoderDecoderAbstract;
class KIVPFileMediaAbstract;
class KIVPMemoryBytes;

// The current file behind its header, as far as it was read. Every value in it has been
// checked against the file's size.
struct KIVPAscii::FileTable {
  int64_t size = 0;       // the file's size in bytes
  int32_t tocOffset = 0;  // T
  TOCMeta meta = {0, -1};
  int32_t headLength = 0;         // bytes from T to entry 0 (188 for text files)
  int32_t entryLength = 0;        // bytes of one entry (53 for text files)
  std::vector<TOCEntry> entries;  // all entries, when read with them
};

// A record that a store has encoded and judged. unchanged: it is the record the object was
// last read from or written as, and the file's entry stands for it.
struct KIVPAscii::FreshRecord {
  std::string bytes;
  KIVPRecordDigest digest;
  bool unchanged = false;
};

// A full rewrite: the replacement file's media interface stands in as the current medium while the
// group file's waits.
struct KIVPAscii::Rewrite {
  KIVPAsciiMediaInterface* groupMedia = nullptr;
  KIVPAsciiMediaInterface* replacementMedia = nullptr;
  std::string replacementName;  // medium name of the replacement, unexpanded like the group's
  std::string groupName;
  // The group file's place: the replacement is made, renamed over the group file and
  // removed in that directory. Shared by the copies of the rewrite that a commit keeps.
  std::shared_ptr<KIVPFilePlace> place;
  std::string replacementFile;  // the replacement's name in the place's directory
};

// What excludes what while a level of the media stack is current:
// - group: the process's hold on the group, shared while the thread only reads and
//   exclusive otherwise, taken before the file is opened. It keeps every other thread's
//   writer out (and, held exclusively, its readers too), also while the group has no file.
// - the file's share mode's lock (in the medium): the same between processes.
// - firstVersion: for a first store, the file its new version is written into, under the
//   name every process gives it, open under an exclusive lock. Whoever holds that lock is
//   the only first store of the group anywhere; another waits for it, and then finds the
//   group's file in place. The name goes before the lock: a store that gets the lock on a
//   file whose name is gone opens the name anew. A first store writes only into a first
//   version it made itself, new in the group file's place, never through a link, with its
//   permission bits from the start; what it finds under the name it waits for, then
//   removes.
struct KIVPAscii::LevelHold {
  KIVPGroupHold group;
  KIVOwned<KIVPAsciiMediaInterface> firstVersion;  // open and locked, or null
  std::string firstVersionName;                    // its medium name
  // The group file's place, where the first version was made and is linked into place
  // from, and the first version's name there.
  std::shared_ptr<KIVPFilePlace> firstVersionPlace;
  std::string firstVersionFile;
  // Removes the first version's name, then closes it; nothing when none is held.
  void DropFirstVersion();
  ~LevelHold();
};

// A level of the media stack: the group it opens and what it holds while it is current.
struct KIVPAscii::StackEntry {
  std::string name;
  int32_t offset;
  bool absent = false;              // no file of the name existed when the level was opened
  std::shared_ptr<LevelHold> hold;  // while the level is current and open
};

// What a manager holds. Only the thread that holds the manager's group uses it.
struct KIVPAscii::State {
  KIVPAsciiMediaInterface* media = nullptr;  // owned
  KIVPPersistentObject* lastCreated = nullptr;
  std::vector<StackEntry> stack;  // the media stack; its size is the depth plus one
  struct stat status = {};
  int32_t headerLength = 0;
  // The last table read with its entries (owned) and the medium's content version then:
  // a group read checks the table once, however many calls ask for it.
  FileTable* keptTable = nullptr;
  uint64_t keptVersion = 0;
  // The memory medium records are encoded into (owned, made at the first need) and its
  // buffer.
  KIVPAsciiMediaInterface* recordMedia = nullptr;
  KIVPMemoryBytes* recordBytes = nullptr;
};

namespace kivp_group_file {

// The suffix of the name a first version is written under, beside the group's file.
inline constexpr char kFirstVersionSuffix[] = ".kivp-tmp.0.0";
// What the name of every replacement of a group file holds after the group file's name.
inline constexpr char kReplacementMarker[] = ".kivp-tmp.";

// The place of the group file that groupName names, a link at its name followed as an open
// of the file follows it (KIVPFilePlace::Take), for what is made beside the file; null with
// the failure raised.
std::shared_ptr<KIVPFilePlace> GroupPlace(Environment* ev, const std::string& groupName);

// An object's record bookkeeping before a store, put back when the store fails.
struct SavedObject {
  KIVPPersistentObject* object;
  int32_t mediaOffset;
  int32_t storedLength;
  uint16_t marks;  // which of DIRTY and the compaction mark were set
};

// Puts saved's bookkeeping back on its objects, after a store that failed.
void RestoreObjects(const std::vector<SavedObject>& saved);

}  // namespace kivp_group_file

// A store of one group whose records and TOC are written; what the rest of it needs.
struct KIVPAscii::GroupCommit {
  KIVPPersistentObject* object = nullptr;  // the object the group was written for
  KIVPIOGroup* group = nullptr;
  std::vector<kivp_group_file::SavedObject> saved;  // put back unless the new version stands
  // Unread objects the new version does not list, and the digests of the records written.
  std::vector<KIVPPersistentObject*> dropped;
  std::vector<std::pair<KIVPPersistentObject*, KIVPRecordDigest>> digests;
  int32_t lastAssignedFloor = 0;
  bool created = false;    // a first store: the replacement is linked into place
  bool rewriting = false;  // a full rewrite into rewrite's replacement file
  Rewrite rewrite;
  int32_t tocOffset = 0;  // in place: where the new TOC starts, for the header
  std::string directory;  // a rewrite: the directory whose entry the rename changed
  bool switched = false;  // the header points at the new TOC, or the replacement was renamed
  bool stored = false;    // the switch was forced too: the new version stands
  // A rewrite once switched: the replacement's medium, its file now under the group's name
  // and still locked, until the group's medium continues on it.
  KIVOwned<KIVPAsciiMediaInterface> placed;
  // Another writer made the group's file meanwhile: the store was done again over it, and
  // answered redoneAnswer.
  bool redone = false;
  bool redoneAnswer = false;
};

struct KIVPAscii::ForcedDirectories {
  std::map<std::string, int> outcomes;  // 0 or the errno value, by directory
};

namespace kivp_group_file {

// Group and class names are read into buffers of this size, so at most 499 characters.
constexpr int32_t kNameBufferSize = 500;

// The head of every object record, written through the media in this order: the class
// name (string), its major and minor version (longs) and the encoder/decoder's name
// (string). The encoder/decoder's data follows.
struct RecordHeader {
  char className[kNameBufferSize];
  int32_t major;
  int32_t minor;
  char encoderDecoderName[kNameBufferSize];
};

// Writes object's record head at the media's position; stops at the first exception.
void WriteRecordHeader(Environment* ev, KIVPFileMediaAbstract* media, KIVPPersistentObject* object);

// Encodes object's record at media's position, as the record that lies at position of the
// group file: the head, then what the object's encoder/decoder writes. The object's record
// bookkeeping becomes that record's (position, and the bytes media took), its dirty and
// compaction marks are cleared and its encoder/decoder freed. The caller has passivated
// the object. Stops at the first exception.
void EncodeRecord(Environment* ev, KIVPPersistentObject* object, KIVPFileMediaAbstract* media,
                  int32_t position);

// How much of a record head a reader needs: making a shell needs the class, reading an
// object's data also the encoder/decoder's name.
enum class RecordHead { kClass, kComplete };

// Reads a record head at the media's position, in a record that ends at recordEnd. A head
// that runs past recordEnd, or whose class name is not expectedClass (when given), raises
// KIVP_ERR_DAMAGED_GROUP_FILE. False with an exception pending.
KIVP_BACK_END_API bool ReadRecordHeader(Environment* ev, KIVPFileMediaAbstract* media,
                                        int64_t recordEnd, const char* expectedClass,
                                        RecordHead extent, RecordHeader* header);

// Reads the record of object that lies at position up to end on media into object: its
// head (the class must be object's), then the data through the encoder/decoder the head
// names. Data read past end, or (for the default encoder/decoder, whose writer ends the
// record with its end-of-attributes marker) bytes left behind the marker, raise
// KIVP_ERR_DAMAGED_GROUP_FILE. False with an exception pending.
KIVP_BACK_END_API bool DecodeRecord(Environment* ev, KIVPFileMediaAbstract* media,
                                    KIVPPersistentObject* object, int64_t position, int64_t end);

// The position of TOC entry index in a format whose TOC head takes headLength bytes and
// each entry entryLength, held within the 32-bit range.
int32_t EntryPosition(int32_t tocOffset, int32_t headLength, int32_t entryLength, int32_t index);

// The entry stored at position from its four stored fields num, flag, start and len; the
// flag keeps the low 16 bits of its stored value. No writer makes a flag other than live or
// deleted: a torn or changed one raises (2, KIVP_ERR_DAMAGED_GROUP_FILE) and leaves *entry
// unchanged.
bool EntryOfCheckedFields(Environment* ev, const int32_t (&fields)[4], int64_t position,
                          TOCEntry* entry);

// Lifts group's last offset to floor under the framework mutex; it never goes down. A
// null group is left alone.
KIVP_BACK_END_API void LiftLastOffset(Environment* ev, KIVPIOGroup* group, int32_t floor);

// Group's last offset, read under the framework mutex.
KIVP_BACK_END_API int32_t LastOffsetOf(Environment* ev, KIVPIOGroup* group);

// The highest offset a stored group has handed out: its last assigned offset, or the
// highest offset of its entries (live or deleted) when that is higher.
KIVP_BACK_END_API int32_t HighestAssigned(int32_t lastAssigned,
                                          const std::vector<TOCEntry>& entries);

// Moves every object of group whose offset is provisional (a new object's,
// KIVPPersistentObject::kivpOffsetProvisional) and at most ceiling, the highest offset the stored
// group has handed out, to the next free offsets above both ceiling and the group's last
// offset, lowest first. The caller holds the group's exclusive lock (the file's share
// mode, the database's row), so no other writer hands out an offset until the store ends,
// and has encoded nothing of the group yet; or it reads the group's entries into shells,
// which then find no new object under an offset the group lists. A null group holds
// nothing to move. False with an exception pending.
KIVP_BACK_END_API bool SettlePlacements(Environment* ev, KIVPIOGroup* group, int32_t ceiling);

// What a group file looked like when positions were last taken from it: any write
// changes it, and a full rewrite (a new file) always does.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = -1;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

FileVersion VersionOf(const struct stat& status);

// The version of group groupName's file that the record positions of its unread objects
// in memory were taken from, if any; kept for the process, by group name.
std::optional<FileVersion> PositionsVersion(const std::string& groupName);
void SetPositionsVersion(const std::string& groupName, const FileVersion& version);

// The name as the file system sees it: variable references expanded, backslashes as
// separators. Nothing when the expansion fails.
KIVP_BACK_END_API std::optional<std::string> SystemPathOfMedium(const std::string& mediumName);

// Messages. "table of contents entry at byte <position>: <what>".
std::string EntryMessage(int64_t position, const std::string& what);
// "record of <length> bytes at byte <start> lies outside the file of <size> bytes".
std::string RecordOutsideFile(int64_t start, int64_t length, int64_t size);
// "header is not a <managerClass> header". It shows no byte of the file: a file that does
// not start with a group file's header may be anybody's, and its bytes are not for
// messages.
std::string WrongHeaderMessage(const char* managerClass);
// "header names manager class '<otherClass>', not <managerClass>", for a group file's
// header, laid out as the manager's own, that names another manager class.
std::string OtherManagerMessage(const std::string& otherClass, const char* managerClass);

// Adds the file of *media, as it is when the scope ends, to the message of an exception
// pending then (kivpAddFileContext), with the record of object when given ("record of
// Order at offset 4"). A group manager's public operations open one, so that whatever a
// medium or an encoder/decoder raised names the file it was reading.
class FileContext {
 public:
  FileContext(Environment* ev, KIVPAsciiMediaInterface* const& media,
              KIVPPersistentObject* object = nullptr)
      : ev_(ev), media_(media), object_(object) {}
  FileContext(const FileContext&) = delete;
  FileContext& operator=(const FileContext&) = delete;
  ~FileContext();

 private:
  Environment* ev_;
  KIVPAsciiMediaInterface* const& media_;
  KIVPPersistentObject* object_;
};

// Whether cls is KIVPPersistentObject or derives from it.
KIVP_BACK_END_API bool IsPersistentClass(const KIVClass* cls);

// The group offset of object's persistent id (0 without one).
KIVP_BACK_END_API int32_t GroupOffsetOf(Environment* ev, KIVPPersistentObject* object);

// The encoder/decoder that writes and reads object's record, or null with an exception
// pending: (2, KIVP_ERR_NO_ENCODER_DECODER) when object has none.
KIVP_BACK_END_API KIVPEncoderDecoderAbstract* EncoderDecoderOf(Environment* ev,
                                                               KIVPPersistentObject* object);

// The objects of group, taken under the framework mutex, so that other threads may add
// to the group while the caller works through the copy.
KIVP_BACK_END_API std::vector<KIVPPersistentObject*> ObjectsOfGroup(Environment* ev,
                                                                    KIVPIOGroup* group);

}  // namespace kivp_group_file

#endif
