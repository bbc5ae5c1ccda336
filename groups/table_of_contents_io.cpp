// The table-of-contents reader and writer: whole tables in blocks of bytes.
#include "groups/table_of_contents_io.h"

#include <algorithm>
#include <string>

#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "kivp/errors.h"
#include "kivp/file_media_abstract.h"

namespace kivp_group_file {

namespace {

// Bytes moved per medium call; a block holds whole entries.
constexpr int32_t kBlockBytes = 64 * 1024;

int32_t EntriesPerBlock(const EntryLayout& layout) {
  return std::max<int32_t>(1, kBlockBytes / layout.EntryLength());
}

// Reads length bytes from media's position into buffer, taking short transfers as they
// come. False when the medium raised (its exception kept, except that the end of the file
// counts as coming short) or the file ended first (nothing raised then).
bool ReadBlock(Environment* ev, KIVPFileMediaAbstract* media, char* buffer, int32_t length) {
  int64_t start = media->kivpGetOffset(ev);
  int32_t got = 0;
  while (got < length) {
    media->kivpReadBytes(ev, buffer + got, length - got);
    if (kivpExceptionPending(ev, KIVP_SYSTEM_ERROR, 0)) {
      kivEnvClearException(ev);
      return false;
    }
    if (kivEnvHasException(ev)) return false;
    int64_t reached = media->kivpGetOffset(ev) - start;
    if (reached <= got) return false;
    got = static_cast<int32_t>(reached);
  }
  return true;
}

}  // namespace

bool ReadEntries(Environment* ev, KIVPFileMediaAbstract* media, const EntryLayout& layout,
                 int64_t firstPosition, uint32_t count, TOCEntry* entries,
                 const std::function<bool(uint32_t, int64_t, const TOCEntry&)>& accept) {
  if (count == 0) return true;
  const int32_t entryLength = layout.EntryLength();
  media->kivpSeekPosition(ev, static_cast<int32_t>(firstPosition));
  if (kivEnvHasException(ev)) return false;
  std::string block(static_cast<size_t>(std::min<int64_t>(count, EntriesPerBlock(layout))) *
                        static_cast<size_t>(entryLength),
                    '\0');
  uint32_t index = 0;
  int64_t position = firstPosition;
  while (index < count) {
    uint32_t inBlock = std::min<uint32_t>(count - index, block.size() / entryLength);
    if (!ReadBlock(ev, media, block.data(), static_cast<int32_t>(inBlock) * entryLength)) {
      if (!kivEnvHasException(ev)) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                                EntryMessage(position, "cut short").c_str());
      }
      return false;
    }
    const char* bytes = block.data();
    for (uint32_t end = index + inBlock; index < end; ++index) {
      if (!layout.Decode(ev, bytes, position, &entries[index]) ||
          !accept(index, position, entries[index])) {
        return false;
      }
      bytes += entryLength;
      position += entryLength;
    }
  }
  return true;
}

void WriteEntries(Environment* ev, KIVPFileMediaAbstract* media, const EntryLayout& layout,
                  const std::vector<TOCEntry>& entries) {
  const int32_t entryLength = layout.EntryLength();
  const size_t perBlock = static_cast<size_t>(EntriesPerBlock(layout));
  std::string block(std::min(entries.size(), perBlock) * static_cast<size_t>(entryLength), '\0');
  for (size_t index = 0; index < entries.size() && !kivEnvHasException(ev);) {
    size_t inBlock = std::min(entries.size() - index, perBlock);
    char* bytes = block.data();
    for (size_t end = index + inBlock; index < end; ++index) {
      layout.Encode(entries[index], bytes);
      bytes += entryLength;
    }
    media->kivpWriteBytes(ev, block.data(), static_cast<int32_t>(inBlock) * entryLength);
  }
}

}  // namespace kivp_group_file
