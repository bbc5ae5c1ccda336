// Internal: the record writer of a group file manager (groups/group_file_changes.cpp). A
// store encodes each object to be written into a memory medium of the file's encodings and
// judges the record against the one the object was last read from or written as; only a
// changed record is written, once. It also notes the digest of each record read, and says
// when a file's dead bytes call for a rewrite. It works on the manager's current medium, on
// the thread that holds the group.
#ifndef KIVP_GROUPS_GROUP_FILE_CHANGES_H
#define KIVP_GROUPS_GROUP_FILE_CHANGES_H

#include <cstdint>
#include <string>

#include "groups/group_file_internal.h"

class KIVPAscii::RecordWriter {
 public:
  explicit RecordWriter(KIVPAscii* manager) : manager_(manager) {}

  // Encodes object into fresh as kivpWriteAnObject writes it, without writing it, and
  // judges the record against the one the object was last read from or written as and
  // the file's live entry (listed, null when none): unchanged, it takes the entry's place.
  // KIVP_ERR_OBJECT_CHANGED_ELSEWHERE when another process stored the object since and
  // KIVP_CONFLICTS refuses that.
  bool PrepareRecord(Environment* ev, KIVPPersistentObject* object, const TOCEntry* listed,
                     FreshRecord* fresh);
  // Writes fresh's bytes at position as object's record.
  void WriteRecord(Environment* ev, KIVPPersistentObject* object, const FreshRecord& fresh,
                   int32_t position);
  // Whether the file's dead bytes call for a rewrite (KIVP_COMPACT).
  bool CompactionDue(const FileTable& table);
  // Notes the digest of object's record, length bytes at position, which was just read.
  bool NoteRecordRead(Environment* ev, KIVPPersistentObject* object, int32_t position,
                      int32_t length);

 private:
  // Encodes object's record into *bytes, as kivpWriteAnObject writes it at position, and
  // writes nothing into the file. False with an exception pending.
  bool EncodeInMemory(Environment* ev, KIVPPersistentObject* object, int32_t position,
                      std::string* bytes);

  KIVPAscii* manager_;
};

#endif
