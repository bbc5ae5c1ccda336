// Copying groups between binary group files and the database. The file side goes through
// KIVPBinary's own header and table-of-contents operations; a record's head (class name,
// versions, encoder/decoder name) is read with the binary medium over the record's bytes.
#include "kivp/postgres_group_copy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "groups/group_file_internal.h"
#include "kiv/class.h"
#include "kiv/owned.h"
#include "kivp/binary_group_mgr.h"
#include "kivp/errors.h"
#include "kivp/file_media_abstract.h"
#include "kivp/text_file_media.h"
#include "media/binary_memory_media.h"
#include "postgres/postgres_session.h"

namespace {

// Bounds both name buffers of RecordHead; ReadHead passes their sizes to the medium with each
// read.
constexpr int32_t kNameBufferSize = 500;

// The offset is the object's number within its group, taken from the table of contents, and not a
// position in the file.
struct Record {
  int32_t offset;
  std::string bytes;
};

// A KIVPBinary manager with groupFile as its current medium, for one scope.
class BinaryFile {
 public:
  // A failure leaves its exception pending in ev, and manager() or media() may then be null, so
  // callers check ev before they use either.
  BinaryFile(Environment* ev, const char* groupFile)
      : manager_(kivCreateInstanceOf<KIVPBinary>(KIV_CLASS_OF(KIVPBinary))) {
    if (manager_ == nullptr) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
      return;
    }
    manager_->kivpNewMediaInterface(ev, groupFile);
    if (!kivEnvHasException(ev)) {
      media_ = dynamic_cast<KIVPFileMediaAbstract*>(manager_->kivpGetMediaInterface(ev));
    }
  }
  // The medium is released through the manager before manager_ itself is destroyed. A local
  // environment is used because the caller's may already hold an exception that must reach its own
  // caller unchanged.
  ~BinaryFile() {
    if (manager_ == nullptr) return;
    KIVLocalEnvironment ev;
    manager_->kivpFreeMediaInterface(ev);
  }
  KIVPBinary* manager() const { return manager_.get(); }
  KIVPFileMediaAbstract* media() const { return media_; }

 private:
  KIVOwned<KIVPBinary> manager_;
  KIVPFileMediaAbstract* media_ = nullptr;
};

// The live records of the file, in the order of its table of contents.
bool ReadFileRecords(Environment* ev, BinaryFile& file, std::vector<Record>* records,
                     int32_t* lastAssigned) {
  KIVPBinary* manager = file.manager();
  int32_t tocOffset = manager->kivpReadTOCOffset(ev);
  if (kivEnvHasException(ev)) return false;
  TOCMeta meta = {0, -1};
  manager->kivpReadTOCMeta(ev, tocOffset, &meta);
  if (kivEnvHasException(ev)) return false;
  *lastAssigned = meta.lastAssignedOffset;
  for (uint32_t i = 0; i < meta.objectCount; ++i) {
    TOCEntry entry = {};
    // The position is calculated from the index for every entry, since reading a record in between
    // moves the medium away from the table.
    manager->kivpReadTOCEntry(
        ev, manager->kivpCalcTOCEntryPos(ev, static_cast<int32_t>(i), tocOffset), &entry);
    if (kivEnvHasException(ev)) return false;
    // Deleted entries are passed over before their range is checked, so a bad range in one of them
    // does not stop the copy.
    if ((entry.flag & KIVP_TOC_DELETED) != 0) continue;
    // A negative length would become a huge size in the cast below, and a record starting before
    // the header's end would overlap the header.
    if (entry.len < 0 || entry.start < manager->kivpGetHeaderLength(ev)) {
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE);
      return false;
    }
    Record record{entry.num, std::string(static_cast<size_t>(entry.len), '\0')};
    file.media()->kivpSeekPosition(ev, entry.start);
    if (!kivEnvHasException(ev)) file.media()->kivpReadBytes(ev, record.bytes.data(), entry.len);
    if (kivEnvHasException(ev)) return false;
    // Detects a record cut short: with start 40 and len 100 the medium must stand at 140 after the
    // read, and any other position means damage.
    if (file.media()->kivpGetOffset(ev) != entry.start + entry.len) {
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE);
      return false;
    }
    records->push_back(std::move(record));
  }
  return true;
}

// The head of a record: class name, versions, encoder/decoder name.
struct RecordHead {
  char className[kNameBufferSize] = {};
  int32_t major = 0;
  int32_t minor = 0;
  char encoderDecoder[kNameBufferSize] = {};
};

// Decodes only the leading fields, in the order they are stored, and leaves the object's data
// after them unread. Whichever read fails, the caller gets the damaged-file error.
bool ReadHead(Environment* ev, const std::string& bytes, RecordHead* head) {
  KIVOwned<KIVPBinaryMemoryMedia> media(
      kivCreateInstanceOf<KIVPBinaryMemoryMedia>(KIV_CLASS_OF(KIVPBinaryMemoryMedia)));
  if (media == nullptr) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
    return false;
  }
  media->kivpOpen(ev);
  media->kivpLoadBytes(bytes.data(), bytes.size());
  media->kivpReadStringToBuffer(ev, head->className, sizeof(head->className));
  if (!kivEnvHasException(ev)) media->kivpReadLong(ev, &head->major);
  if (!kivEnvHasException(ev)) media->kivpReadLong(ev, &head->minor);
  if (!kivEnvHasException(ev)) {
    media->kivpReadStringToBuffer(ev, head->encoderDecoder, sizeof(head->encoderDecoder));
  }
  if (kivEnvHasException(ev)) {
    kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE);
    return false;
  }
  return true;
}

// Needs a column of a four-byte integer in a binary-format result, which libpq delivers in network
// byte order. The bytes 00 00 01 02 give 258. The copy through memcpy avoids relying on the
// alignment of libpq's buffer.
int32_t BinaryInteger(const PGresult* result, int row, int column) {
  uint32_t value = 0;
  std::memcpy(&value, PQgetvalue(result, row, column), sizeof(value));
  return static_cast<int32_t>(ntohl(value));
}

}  // namespace

// Reads all live records into memory and closes the file before asking for a session. The
// transaction then works from memory alone, and a repeated attempt does not read the file again.
void kivpCopyGroupFileToPostgres(Environment* ev, const char* groupFile, const char* group) {
  try {
    if (groupFile == nullptr || group == nullptr) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EINVAL);
      return;
    }
    {
      KIVOwned<KIVPBinary> probe(kivCreateInstanceOf<KIVPBinary>(KIV_CLASS_OF(KIVPBinary)));
      if (probe == nullptr || !probe->kivpGroupExists(ev, groupFile)) {
        kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING);
        return;
      }
    }
    std::vector<Record> records;
    int32_t lastAssigned = -1;
    {
      BinaryFile file(ev, groupFile);
      if (kivEnvHasException(ev) || !ReadFileRecords(ev, file, &records, &lastAssigned)) return;
    }
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForThread(ev, group);
    if (session == nullptr) return;
    using Value = KIVPPostgresValue;
    // Everything the copy writes comes from the file: a run again writes the same.
    for (;;) {
      // Each pass is one whole transaction. The loop ends with a successful commit, or with the
      // exception of a failure that is not to be repeated still pending.
      session->kivpBegin(ev, group);
      if (kivEnvHasException(ev)) return;
      KIVPPostgresResult created =
          session->kivpExecute(ev, group, KIVPPostgresStatement::kCreateGroup,
                               {Value::Text(group), Value::Integer(kKivpPostgresGroupFormat)});
      // PQcmdTuples gives the affected row count as text. Anything but "1" means no group row was
      // created, which is reported as an existing group; the pending exception then skips the
      // entries and the commit.
      if (created != nullptr && std::strcmp(PQcmdTuples(created.get()), "1") != 0) {
        kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EEXIST);
      }
      // The check at the top of each pass catches a failed group creation as well as a failed put
      // of the record before.
      for (const Record& record : records) {
        if (kivEnvHasException(ev)) break;
        RecordHead head;
        if (!ReadHead(ev, record.bytes, &head)) break;
        session->kivpExecute(
            ev, group, KIVPPostgresStatement::kPutEntry,
            {Value::Text(group), Value::Integer(record.offset), Value::Text(head.className),
             Value::Integer(head.major), Value::Integer(head.minor),
             Value::Text(head.encoderDecoder), Value::Bytes(record.bytes)});
      }
      if (!kivEnvHasException(ev)) {
        // The live records alone may not show the highest offset handed out, because deleted
        // entries were skipped: with live records 0 and 2 and a lastAssigned of 5, it is 5 that is
        // sent.
        session->kivpExecute(ev, group, KIVPPostgresStatement::kRaiseLastOffset,
                             {Value::Text(group), Value::Integer(lastAssigned)});
      }
      if (!kivEnvHasException(ev)) session->kivpCommit(ev, group);
      if (!kivEnvHasException(ev)) return;
      session->kivpRollback();
      if (!session->kivpRunAgain()) return;
      // Without this the next pass would return right after kivpBegin, taking the old exception
      // for a new one.
      kivEnvClearException(ev);
    }
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}

// Both queries finish before any file is created, so a database failure leaves the file system
// untouched. A group without records still yields a file, with an empty table of contents.
void kivpCopyPostgresGroupToFile(Environment* ev, const char* group, const char* groupFile) {
  try {
    if (groupFile == nullptr || group == nullptr) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EINVAL);
      return;
    }
    using Value = KIVPPostgresValue;
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForReading(ev, group);
    if (session == nullptr) return;
    KIVPPostgresResult head =
        session->kivpExecute(ev, group, KIVPPostgresStatement::kGroupHead, {Value::Text(group)});
    if (head == nullptr) return;
    if (PQntuples(head.get()) == 0) {
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_GROUP_MISSING);
      return;
    }
    KIVPPostgresResult rows =
        session->kivpExecute(ev, group, KIVPPostgresStatement::kListRecords, {Value::Text(group)});
    if (rows == nullptr) return;
    {
      KIVOwned<KIVPBinary> probe(kivCreateInstanceOf<KIVPBinary>(KIV_CLASS_OF(KIVPBinary)));
      if (probe != nullptr && probe->kivpGroupExists(ev, groupFile)) {
        kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EEXIST);
        return;
      }
    }
    // The copy is written into a replacement file and put in place whole, so no group file
    // is ever seen empty or half copied; a copy that fails leaves no file behind.
    const std::string replacement =
        std::string(groupFile) + ".kivp-tmp." + std::to_string(getpid()) + ".0";
    // The manager takes medium names, while unlink, open and the final placing need system paths,
    // so both names are translated first.
    std::optional<std::string> replacementPath = kivp_group_file::SystemPathOfMedium(replacement);
    std::optional<std::string> targetPath = kivp_group_file::SystemPathOfMedium(groupFile);
    if (!replacementPath || !targetPath) {
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_ID_STRING);
      return;
    }
    unlink(replacementPath->c_str());  // left by a killed process that had the same number
    // O_EXCL makes the call fail if something appeared at the path since the unlink, rather than
    // write into it.
    int made = open(replacementPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made < 0) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, errno);
      return;
    }
    // The descriptor only served to create the file; BinaryFile opens it again by its medium name.
    close(made);
    // Declared before the BinaryFile, so on an early return it runs after the file's medium is
    // released. It holds a reference to the path, which must outlive it.
    struct RemoveUnlessPlaced {
      const std::string& path;
      bool placed = false;
      ~RemoveUnlessPlaced() {
        if (!placed) unlink(path.c_str());
      }
    } removal{*replacementPath};
    BinaryFile file(ev, replacement.c_str());
    if (kivEnvHasException(ev)) return;
    KIVPBinary* manager = file.manager();
    KIVPFileMediaAbstract* media = file.media();
    std::vector<TOCEntry> entries;
    // Records are laid end to end from the header on. With a header of 100 bytes, records of 30
    // and 50 bytes start at 100 and 130, and the table of contents at 180.
    int32_t position = manager->kivpGetHeaderLength(ev);
    for (int row = 0; row < PQntuples(rows.get()) && !kivEnvHasException(ev); ++row) {
      int32_t length = PQgetlength(rows.get(), row, 1);
      media->kivpSeekPosition(ev, position);
      if (!kivEnvHasException(ev))
        media->kivpWriteBytes(ev, PQgetvalue(rows.get(), row, 1), length);
      entries.push_back({BinaryInteger(rows.get(), row, 0), 0, position, length});
      position += length;
    }
    if (kivEnvHasException(ev)) return;
    // The last assigned offset is parsed as text, unlike the offsets in rows, which arrive in
    // binary form.
    TOCMeta meta = {static_cast<uint32_t>(entries.size()),
                    static_cast<int32_t>(std::strtol(PQgetvalue(head.get(), 0, 0), nullptr, 10))};
    manager->kivpWriteTOCMeta(ev, position, &meta);
    for (TOCEntry& entry : entries) {
      if (kivEnvHasException(ev)) return;
      manager->kivpWriteTOCEntry(ev, -1, &entry);
    }
    if (kivEnvHasException(ev)) return;
    // Records and table are synced before the header is made to point at the table, and the second
    // sync covers that pointer before the file is placed. A medium of another type is not synced.
    if (auto* fileMedia = dynamic_cast<KIVPAsciiMediaInterface*>(media)) fileMedia->kivpSync(ev);
    if (!kivEnvHasException(ev)) manager->kivpWriteTOCOffset(ev, position);
    if (auto* fileMedia = dynamic_cast<KIVPAsciiMediaInterface*>(media)) {
      if (!kivEnvHasException(ev)) fileMedia->kivpSync(ev);
    }
    if (kivEnvHasException(ev)) return;
    int placed = kivpPlaceNewFile(replacementPath->c_str(), targetPath->c_str());
    if (placed != 0) {
      kivpRaiseException(ev, KIVP_SYSTEM_ERROR, placed);
      return;
    }
    // Set only after the placing succeeded; every return before this point removes the replacement
    // file.
    removal.placed = true;
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}
