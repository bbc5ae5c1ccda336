// KIVPBinary: the binary group file's own layout, the header and the table of contents as
// little-endian binary values. The rest of the group file's handling is KIVPAscii's
// (groups/group_file_*.cpp), which reaches these through the method table and checks what
// they read against the file's size.
#include "kivp/binary_group_mgr.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "framework/error_messages.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_layout.h"
#include "groups/table_of_contents_layout.h"
#include "kivp/binary_file_media.h"

namespace {

constexpr int32_t kWordLength = kivp_group_layout::kBinaryWordLength;
constexpr int32_t kTocHeadLength = kivp_group_layout::kBinaryTocHeadLength;
constexpr int32_t kEntryLength = kivp_group_layout::kBinaryEntryLength;
using kivp_group_file::kNameBufferSize;

// Whether the reads since start took exactly length bytes of the file. A read that met
// the end of the file, or was cut short by it, means that the header or the TOC is not
// what it should be: code is raised, the message saying that what was cut short. Other
// exceptions stay as they are.
bool ReadComplete(Environment* ev, KIVPFileMediaAbstract* media, int64_t start, int32_t length,
                  int32_t code, const char* what) {
  if (!kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, 0)) {
    if (kivEnvHasException(ev)) return false;
    if (start >= 0 && media->kivpGetOffset(ev) == start + length) return true;
  }
  kivpRaiseFrameworkError(ev, code, kivpAtByte(std::string(what) + " cut short", start).c_str());
  return false;
}

// Seeks to position when it is positive; answers where the next transfer starts.
int64_t SeekIfPositive(Environment* ev, KIVPFileMediaAbstract* media, int32_t position) {
  if (position <= 0) return media->kivpGetOffset(ev);
  media->kivpSeekPosition(ev, position);
  return position;
}

// A 32-bit value as four little-endian bytes.
int32_t DecodeWord(const char* bytes) {
  uint32_t word = 0;
  for (int i = kWordLength - 1; i >= 0; --i) {
    word = (word << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return static_cast<int32_t>(word);
}

void EncodeWord(int32_t value, char* bytes) {
  auto word = static_cast<uint32_t>(value);
  for (int i = 0; i < kWordLength; ++i) {
    bytes[i] = static_cast<char>(word & 0xFF);
    word >>= 8;
  }
}

// num, flag (widened to 32 bits), start and len, one word each.
class BinaryLayout final : public kivp_group_file::EntryLayout {
 public:
  int32_t EntryLength() const override { return kEntryLength; }

  bool Decode(Environment* ev, const char* bytes, int64_t position,
              TOCEntry* entry) const override {
    const int32_t fields[4] = {DecodeWord(bytes), DecodeWord(bytes + kWordLength),
                               DecodeWord(bytes + 2 * kWordLength),
                               DecodeWord(bytes + 3 * kWordLength)};
    return kivp_group_file::EntryOfCheckedFields(ev, fields, position, entry);
  }

  void Encode(const TOCEntry& entry, char* bytes) const override {
    const int32_t fields[] = {entry.num, static_cast<int32_t>(entry.flag), entry.start, entry.len};
    for (int32_t field : fields) {
      EncodeWord(field, bytes);
      bytes += kWordLength;
    }
  }
};

}  // namespace

const kivp_group_file::EntryLayout& kivp_group_file::BinaryEntryLayout() {
  static const BinaryLayout layout;
  return layout;
}

KIVPFileMediaAbstract* KIVPBinary::FileMedia(Environment* ev) {
  auto* media = dynamic_cast<KIVPFileMediaAbstract*>(kivpGetMediaInterface(ev));
  if (media == nullptr) kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
  return media;
}

void KIVPBinary::kivpWriteTOCOffset(Environment* ev, int32_t tocOffset) {
  KIVPFileMediaAbstract* media = FileMedia(ev);
  if (media == nullptr) return;
  media->kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return;
  media->kivpWriteString(ev, kivClassNameOf(this));
  if (kivEnvHasException(ev)) return;
  media->kivpWriteLong(ev, tocOffset);
}

// The name's length and characters are read here rather than as a string, so that the
// first bytes of a foreign file (a text group file's class name, read as a length) make
// it a foreign file, not a damaged one.
int32_t KIVPBinary::kivpReadTOCOffset(Environment* ev) {
  KIVPFileMediaAbstract* media = FileMedia(ev);
  if (media == nullptr) return 0;
  media->kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return 0;
  int32_t nameLength = 0;
  media->kivpReadLong(ev, &nameLength);
  if (!ReadComplete(ev, media, 0, kWordLength, KIVP_ERR_WRONG_GROUP_FILE, "header")) return 0;
  if (nameLength <= 0 || nameLength >= kNameBufferSize) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_WRONG_GROUP_FILE,
                            kivp_group_file::WrongHeaderMessage(kivClassNameOf(this)).c_str());
    return 0;
  }
  char name[kNameBufferSize];
  media->kivpReadBytes(ev, name, nameLength);
  if (!ReadComplete(ev, media, 0, kWordLength + nameLength, KIVP_ERR_WRONG_GROUP_FILE, "header")) {
    return 0;
  }
  name[nameLength] = '\0';
  // A zero inside the name would compare as a shorter name.
  if (std::memchr(name, '\0', static_cast<size_t>(nameLength)) != nullptr ||
      !kivpMediaFormatOk(ev, name)) {
    // Any bytes could make a length and a name: nothing shows that this is a group file.
    kivpRaiseFrameworkError(ev, KIVP_ERR_WRONG_GROUP_FILE,
                            kivp_group_file::WrongHeaderMessage(kivClassNameOf(this)).c_str());
    return 0;
  }
  int32_t tocOffset = 0;
  media->kivpReadLong(ev, &tocOffset);
  if (!ReadComplete(ev, media, 0, 2 * kWordLength + nameLength, KIVP_ERR_WRONG_GROUP_FILE,
                    "header")) {
    return 0;
  }
  return tocOffset;
}

void KIVPBinary::kivpWriteTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) {
  KIVPFileMediaAbstract* media = FileMedia(ev);
  if (media == nullptr) return;
  SeekIfPositive(ev, media, tocOffset);
  if (kivEnvHasException(ev)) return;
  media->kivpWriteUnsignedLong(ev, meta->objectCount);
  if (kivEnvHasException(ev)) return;
  media->kivpWriteLong(ev, meta->lastAssignedOffset);
}

void KIVPBinary::kivpReadTOCMeta(Environment* ev, int32_t tocOffset, TOCMeta* meta) {
  KIVPFileMediaAbstract* media = FileMedia(ev);
  if (media == nullptr) return;
  media->kivpSeekPosition(ev, tocOffset);
  if (kivEnvHasException(ev)) return;
  TOCMeta read = {0, 0};
  media->kivpReadUnsignedLong(ev, &read.objectCount);
  if (!kivEnvHasException(ev)) media->kivpReadLong(ev, &read.lastAssignedOffset);
  if (!ReadComplete(ev, media, tocOffset, kTocHeadLength, KIVP_ERR_DAMAGED_GROUP_FILE,
                    "table of contents head")) {
    return;
  }
  *meta = read;
}

// One entry at a time goes through the medium's own number methods; whole tables of a
// KIVPBinary go through its entry layout (groups/table_of_contents_io.cpp), which lays
// the words out as they do.
void KIVPBinary::kivpWriteTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) {
  KIVPFileMediaAbstract* media = FileMedia(ev);
  if (media == nullptr) return;
  SeekIfPositive(ev, media, entryPosition);
  const int32_t fields[] = {entry->num, static_cast<int32_t>(entry->flag), entry->start,
                            entry->len};
  for (int32_t field : fields) {
    if (kivEnvHasException(ev)) return;
    media->kivpWriteLong(ev, field);
  }
}

void KIVPBinary::kivpReadTOCEntry(Environment* ev, int32_t entryPosition, TOCEntry* entry) {
  KIVPFileMediaAbstract* media = FileMedia(ev);
  if (media == nullptr) return;
  int64_t start = SeekIfPositive(ev, media, entryPosition);
  int32_t fields[4] = {0, 0, 0, 0};
  for (int32_t& field : fields) {
    if (kivEnvHasException(ev)) break;
    media->kivpReadLong(ev, &field);
  }
  if (!ReadComplete(ev, media, start, kEntryLength, KIVP_ERR_DAMAGED_GROUP_FILE,
                    "table of contents entry")) {
    return;
  }
  kivp_group_file::EntryOfCheckedFields(ev, fields, start, entry);
}

int32_t KIVPBinary::kivpCalcTOCEntryPos(Environment*, int32_t index, int32_t tocOffset) {
  return kivp_group_file::EntryPosition(tocOffset, kTocHeadLength, kEntryLength, index);
}

KIVPMediaInterfaceAbstract* KIVPBinary::kivpInstantiateMediaInterface(Environment* ev) {
  auto* media = kivCreateInstanceOf<KIVPBinaryFileMedia>(KIV_CLASS_OF(KIVPBinaryFileMedia));
  if (media == nullptr) kivpRaiseOutOfMemory(ev);
  return media;
}

KIV_DEFINE_CLASS(KIVPBinary, KIVPAsciiNewClass(2, 1), nullptr)
