// What the group file manager's parts share: the head of an object record (written in
// one place, read here for every reader), the arithmetic of TOC entries and the group's
// last offset.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "framework/error_messages.h"
#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "kivp/encoder_decoder_abstract.h"
#include "kivp/file_media_abstract.h"
#include "kivp/io_group.h"
#include "kivp/persistent_object.h"

namespace kivp_group_file {

// The four parts go out in the order ReadRecordHeader takes them back: class name, major, minor,
// encoder/decoder name. Changing the order here means changing it there. Writing stops at the
// first exception; the last write is not checked, so callers must look for a pending exception
// themselves, as EncodeRecord does.
void WriteRecordHeader(Environment* ev, KIVPFileMediaAbstract* media,
                       KIVPPersistentObject* object) {
  long major = 0;
  long minor = 0;
  kivClassVersion(kivClassOf(object), &major, &minor);
  media->kivpWriteString(ev, kivClassNameOf(object));
  if (kivEnvHasException(ev)) return;
  media->kivpWriteLong(ev, static_cast<int32_t>(major));
  if (kivEnvHasException(ev)) return;
  media->kivpWriteLong(ev, static_cast<int32_t>(minor));
  if (kivEnvHasException(ev)) return;
  media->kivpWriteString(ev, object->kivpGetEncoderDecoderName(ev));
}

// Returns false with an exception pending. With RecordHead::kClass it stops after the version
// numbers, leaving the media positioned before the encoder/decoder name.
bool ReadRecordHeader(Environment* ev, KIVPFileMediaAbstract* media, int64_t recordEnd,
                      const char* expectedClass, RecordHead extent, RecordHeader* header) {
  // Tests the position after a read: ending exactly at recordEnd is accepted, one byte beyond it
  // is damage.
  auto withinRecord = [&]() {
    if (media->kivpGetOffset(ev) <= recordEnd) return true;
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        kivpAtByte("record head runs past the record's end", recordEnd).c_str());
    return false;
  };
  media->kivpReadStringToBuffer(ev, header->className, sizeof(header->className));
  if (kivEnvHasException(ev)) return false;
  // A null expectedClass accepts any class. The name is compared before the version is read, so a
  // wrong class is reported as such.
  if (expectedClass != nullptr && std::strcmp(header->className, expectedClass) != 0) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        ("record names class " + kivpBoundedText(header->className) + ", not " + expectedClass)
            .c_str());
    return false;
  }
  if (!withinRecord()) return false;
  media->kivpReadLong(ev, &header->major);
  if (kivEnvHasException(ev)) return false;
  media->kivpReadLong(ev, &header->minor);
  if (kivEnvHasException(ev) || !withinRecord()) return false;
  // A kClass caller gets an empty name here, not what an earlier record left in the buffer.
  header->encoderDecoderName[0] = '\0';
  if (extent == RecordHead::kClass) return true;
  media->kivpReadStringToBuffer(ev, header->encoderDecoderName, sizeof(header->encoderDecoderName));
  return !kivEnvHasException(ev);
}

// position is what the object remembers as its record's place; the length is measured on media's
// own offsets, so the two need not agree.
void EncodeRecord(Environment* ev, KIVPPersistentObject* object, KIVPFileMediaAbstract* media,
                  int32_t position) {
  int32_t start = media->kivpGetOffset(ev);
  KIVPEncoderDecoderAbstract* encoderDecoder = EncoderDecoderOf(ev, object);
  if (encoderDecoder == nullptr) return;
  // Set before anything is written, so a failed write leaves the object with the new offset;
  // SaveObjects keeps the earlier one.
  object->kivpSetMIOffset(ev, position);
  WriteRecordHeader(ev, media, object);
  if (kivEnvHasException(ev)) return;
  encoderDecoder->kivpEDWrite(ev, media, object);
  if (kivEnvHasException(ev)) return;
  // start was taken before the head, so the length covers head and data: from 40 to 100 gives 60.
  object->kivpSetStoredLength(ev, media->kivpGetOffset(ev) - start);
  // Reached only after a complete write; an object whose encoding failed keeps its marks.
  object->kivpClearState(ev, KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK);
  object->kivpFreeEncoderDecoder(ev);
}

// Works in 64 bits and clamps, so a huge index gives the int32_t limit instead of wrapping to a
// negative position. With a table at 100, a head of 20 and entries of 12, index 3 gives 100 + 20 +
// 36 = 156.
int32_t EntryPosition(int32_t tocOffset, int32_t headLength, int32_t entryLength, int32_t index) {
  int64_t position = int64_t{tocOffset} + headLength + int64_t{entryLength} * index;
  return static_cast<int32_t>(std::clamp<int64_t>(position, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool EntryOfCheckedFields(Environment* ev, const int32_t (&fields)[4], int64_t position,
                          TOCEntry* entry) {
  // Checked at full width, before the narrowing below: 65536 would otherwise be cut to 0 and pass
  // for a live entry.
  if (fields[1] != 0 && fields[1] != KIVP_TOC_DELETED) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        EntryMessage(position, "flag " + std::to_string(fields[1]) + " is neither live nor deleted")
            .c_str());
    return false;
  }
  *entry = {fields[0], static_cast<uint16_t>(fields[1] & 0xFFFF), fields[2], fields[3]};
  return true;
}

// Comparing and setting under one lock keeps two threads from overwriting a higher offset with a
// lower one. A last offset of 20 stays 20 for a floor of 5.
void LiftLastOffset(Environment* ev, KIVPIOGroup* group, int32_t floor) {
  if (group == nullptr) return;
  KIVPFrameworkLock lock;
  if (group->kivpGetLastOffset(ev) < floor) group->kivpSetLastOffset(ev, floor);
}

// group must not be null here, unlike in LiftLastOffset.
int32_t LastOffsetOf(Environment* ev, KIVPIOGroup* group) {
  KIVPFrameworkLock lock;
  return group->kivpGetLastOffset(ev);
}

}  // namespace kivp_group_file
