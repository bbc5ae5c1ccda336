// KIVPAscii: the checked reading of a group file's table that every operation starts
// from, the same for both formats: the header and the TOC's head are read through the
// format's own methods, the entries through the table-of-contents reader
// (groups/table_of_contents_io.h), and every value read is checked against the file's size.
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "framework/error_messages.h"
#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_table.h"
#include "groups/table_of_contents_check.h"
#include "groups/table_of_contents_io.h"
#include "kivp/text_file_media.h"

const KIVPAscii::FileTable* KIVPAscii::TableReader::KeptTable() {
  if (manager_->state_->keptTable == nullptr || manager_->state_->media == nullptr) return nullptr;
  uint64_t version = manager_->state_->media->kivpContentVersion();
  return version != 0 && version == manager_->state_->keptVersion ? manager_->state_->keptTable
                                                                  : nullptr;
}

void KIVPAscii::TableReader::ForgetKeptTable() {
  delete manager_->state_->keptTable;
  manager_->state_->keptTable = nullptr;
  manager_->state_->keptVersion = 0;
}

bool KIVPAscii::TableReader::KeptEntryAt(int32_t entryPosition, TOCEntry* entry) {
  const FileTable* kept = KeptTable();
  if (kept == nullptr) return false;
  int64_t distance = static_cast<int64_t>(entryPosition) - kept->tocOffset - kept->headLength;
  if (distance < 0 || distance % kept->entryLength != 0) return false;
  int64_t index = distance / kept->entryLength;
  if (index >= static_cast<int64_t>(kept->entries.size())) return false;
  *entry = kept->entries[static_cast<size_t>(index)];
  return true;
}

bool KIVPAscii::TableReader::ReadFileTable(Environment* ev, FileTable* table, bool withEntries) {
  // One hold of the framework mutex for the whole table: the media's primitives below each
  // take it again, which then costs them a depth count instead of a request. Nothing here
  // waits for another thread or process (the file is open already).
  KIVPFrameworkLock hold;
  // The same bytes give the same table: what was checked once is not read again.
  if (const FileTable* kept = withEntries ? KeptTable() : nullptr) {
    *table = *kept;
    return true;
  }
  table->size = manager_->CurrentFileSize(ev);
  if (table->size < 0) return false;
  table->meta = {0, -1};
  table->entries.clear();
  if (table->size == 0) {
    // No store leaves a group file empty: this one lost what it held. Its header is read
    // at the end of the file.
    kivpRaiseSystemError(ev, 0);
    return false;
  }
  int32_t headerLength = manager_->kivpGetHeaderLength(ev);
  if (table->size < headerLength) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_WRONG_GROUP_FILE,
                            ("file of " + std::to_string(table->size) +
                             " bytes is shorter than a " + kivClassNameOf(manager_) + " header")
                                .c_str());
    return false;
  }
  int32_t tocOffset = manager_->kivpReadTOCOffset(ev);
  if (kivEnvHasException(ev)) return false;
  if (tocOffset < headerLength || tocOffset > table->size) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                            ("header's table of contents offset " + std::to_string(tocOffset) +
                             " lies outside the file of " + std::to_string(table->size) + " bytes")
                                .c_str());
    return false;
  }
  int64_t first = manager_->kivpCalcTOCEntryPos(ev, 0, tocOffset);
  int64_t second = manager_->kivpCalcTOCEntryPos(ev, 1, tocOffset);
  table->tocOffset = tocOffset;
  table->headLength = static_cast<int32_t>(first - tocOffset);
  table->entryLength = static_cast<int32_t>(second - first);
  if (table->headLength <= 0 || table->entryLength <= 0 || first > table->size) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        kivpAtByte("table of contents runs past the end of the file", tocOffset).c_str());
    return false;
  }
  TOCMeta meta = {0, -1};
  manager_->kivpReadTOCMeta(ev, tocOffset, &meta);
  if (kivEnvHasException(ev)) return false;
  if (meta.objectCount > static_cast<uint64_t>(table->size - first) / table->entryLength) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        kivpAtByte("table of contents lists " + std::to_string(meta.objectCount) +
                       " entries, more than the file holds",
                   tocOffset)
            .c_str());
    return false;
  }
  table->meta = meta;
  if (!withEntries) return true;
  bool allocated = kivpGuarded(ev, false, [&] {
    table->entries.resize(meta.objectCount);
    return true;
  });
  if (!allocated) return false;
  if (!ReadCheckedEntries(ev, table)) {
    table->entries.clear();
    return false;
  }
  if (std::optional<size_t> contradicting = kivpFirstContradictingEntry(table->entries)) {
    const TOCEntry& entry = table->entries[*contradicting];
    std::string what = "entry " + std::to_string(*contradicting) + " (offset " +
                       std::to_string(entry.num) + ", record at byte " +
                       std::to_string(entry.start) +
                       ") lists an offset or record another live entry lists";
    table->entries.clear();
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE, ("table of contents " + what).c_str());
    return false;
  }
  uint64_t version = manager_->state_->media->kivpContentVersion();
  if (version != 0) {
    if (manager_->state_->keptTable == nullptr) manager_->state_->keptTable = new FileTable;
    *manager_->state_->keptTable = *table;
    manager_->state_->keptVersion = version;
  }
  return true;
}

bool KIVPAscii::TableReader::ReadCheckedEntries(Environment* ev, FileTable* table) {
  const int32_t headerLength = manager_->kivpGetHeaderLength(ev);
  auto checked = [&](uint32_t index, int64_t position, const TOCEntry& entry) {
    if (entry.start >= headerLength && entry.len >= 0 &&
        static_cast<int64_t>(entry.start) + entry.len <= table->size) {
      return true;
    }
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_DAMAGED_GROUP_FILE,
        ("table of contents entry " + std::to_string(index) + " at byte " +
         std::to_string(position) + ": " +
         kivp_group_file::RecordOutsideFile(entry.start, entry.len, table->size))
            .c_str());
    return false;
  };
  const uint32_t count = table->meta.objectCount;
  const int64_t first = static_cast<int64_t>(table->tocOffset) + table->headLength;
  // ReadFileTable checked that every entry lies inside the file.
  if (const kivp_group_file::EntryLayout* layout = kivp_group_file::OwnEntryLayout(manager_);
      layout != nullptr && layout->EntryLength() == table->entryLength &&
      first + static_cast<int64_t>(table->entryLength) * count <=
          std::numeric_limits<int32_t>::max()) {
    return kivp_group_file::ReadEntries(ev, manager_->state_->media, *layout, first, count,
                                        table->entries.data(), checked);
  }
  // A subclass's entry methods, one entry at a time.
  for (uint32_t index = 0; index < count; ++index) {
    int64_t position = first + static_cast<int64_t>(table->entryLength) * index;
    if (position + table->entryLength > table->size ||
        position > std::numeric_limits<int32_t>::max()) {
      kivpRaiseFrameworkError(
          ev, KIVP_ERR_DAMAGED_GROUP_FILE,
          ("table of contents entry " + std::to_string(index) + " lies past the end of the file")
              .c_str());
      return false;
    }
    TOCEntry read = {};
    manager_->kivpReadTOCEntry(ev, static_cast<int32_t>(position), &read);
    if (kivEnvHasException(ev) || !checked(index, position, read)) return false;
    table->entries[index] = read;
  }
  return true;
}

const kivp_group_file::EntryLayout* kivp_group_file::OwnEntryLayout(const KIVPAscii* manager) {
  const char* name = kivClassNameOf(manager);
  if (std::strcmp(name, "KIVPAscii") == 0) return &TextEntryLayout();
  if (std::strcmp(name, "KIVPBinary") == 0) return &BinaryEntryLayout();
  return nullptr;
}
