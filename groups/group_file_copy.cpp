// KIVPAscii: copying a group file's live records, packed, into another manager's file.
// The target's file is replaced as a whole, as in a full rewrite, so a copy that fails
// leaves it as it was.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/error_messages.h"
#include "framework/raise.h"
#include "groups/group_file_commit.h"
#include "groups/group_file_internal.h"
#include "groups/group_file_table.h"
#include "kivp/errors.h"
#include "kivp/text_file_media.h"

// Reads the source's table of contents, lays the undeleted records end to end behind the target's
// header in a replacement file, and puts a new TOC after them. kivpCopyGroup works out the layout
// from the table first, then alternates between a record's bytes, moved by CopyBytes, and its TOC
// entry, and ends through the committer. kivpCopyObjectData offers the same byte copy for a single
// range. A failure stays pending in ev, and the steps after it are skipped.
void KIVPAscii::kivpCopyObjectData(Environment* ev, int32_t sourcePosition, int32_t targetPosition,
                                   int32_t length, KIVPFileMediaAbstract* targetMedia) {
  if (state_->media == nullptr || targetMedia == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  CopyBytes(ev, state_->media, sourcePosition, targetMedia, targetPosition, length);
}

// Moves length bytes in blocks of the source's block size, or of 1024 when it reports none: 2500
// bytes then go as 1024, 1024 and 452. The returns inside leave only the guarded lambda, so a
// caller learns of a failure from ev alone.
void KIVPAscii::CopyBytes(Environment* ev, KIVPAsciiMediaInterface* source, int32_t sourcePosition,
                          KIVPFileMediaAbstract* target, int32_t targetPosition, int32_t length) {
  kivpGuarded(ev, [&] {
    int32_t blockSize = source->kivpQueryBlockSize(ev);
    if (blockSize <= 0) blockSize = 1024;
    std::vector<char> block(static_cast<size_t>(blockSize));
    // Within one medium both positions are set again for every block.
    bool oneMedium = static_cast<KIVPFileMediaAbstract*>(source) == target;
    source->kivpSeekPosition(ev, sourcePosition);
    if (!kivEnvHasException(ev)) target->kivpSeekPosition(ev, targetPosition);
    while (length > 0 && !kivEnvHasException(ev)) {
      int32_t chunk = std::min(blockSize, length);
      if (oneMedium) source->kivpSeekPosition(ev, sourcePosition);
      if (kivEnvHasException(ev)) return;
      source->kivpReadBytes(ev, block.data(), chunk);
      if (kivEnvHasException(ev)) return;
      // A short read shows in the position it stopped at: 452 bytes read from 2048 must end at
      // 2500. Without this check, leftover bytes of the block would be written as record data.
      if (source->kivpGetOffset(ev) != sourcePosition + chunk) {
        kivpRaiseFrameworkError(
            ev, KIVP_ERR_DAMAGED_GROUP_FILE,
            kivpAtByte("record cut short by the end of the file", sourcePosition).c_str());
        return;
      }
      if (oneMedium) target->kivpSeekPosition(ev, targetPosition);
      if (kivEnvHasException(ev)) return;
      target->kivpWriteBytes(ev, block.data(), chunk);
      sourcePosition += chunk;
      targetPosition += chunk;
      length -= chunk;
    }
  });
}

void KIVPAscii::kivpCopyGroup(Environment* ev, KIVPAscii* target) {
  if (target == nullptr || target->kivpGetMediaInterface(ev) == nullptr ||
      target->state_->media == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  kivp_group_file::FileContext context(ev, state_->media);
  // Records are copied byte for byte, so only a manager of the same format can take them.
  if (std::strcmp(kivClassNameOf(target), kivClassNameOf(this)) != 0) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_WRONG_GROUP_FILE,
                            (std::string("a ") + kivClassNameOf(this) +
                             " group cannot be copied into a " + kivClassNameOf(target) + " group")
                                .c_str());
    return;
  }
  kivpGuarded(ev, [&] {
    FileTable table;
    if (!TableReader(this).ReadFileTable(ev, &table, true)) return;
    int32_t headerLength = target->kivpGetHeaderLength(ev);
    // Summed in 64 bits, so that the limit check below sees the true total before it is narrowed.
    // With a header of 100 bytes and records of 40, 30 (deleted) and 50, the TOC starts at 190.
    int64_t tocOffset = headerLength;
    for (const TOCEntry& entry : table.entries) {
      if ((entry.flag & KIVP_TOC_DELETED) == 0) tocOffset += entry.len;
    }
    if (tocOffset > std::numeric_limits<int32_t>::max()) {
      kivpRaiseSystemError(ev, EFBIG);
      return;
    }
    // Taken before BeginRewrite, after which the target's current medium is the replacement's.
    KIVPAsciiMediaInterface* source = state_->media;  // the target may be this manager
    // SwitchVersion compares this device and inode with the file the name refers to just before
    // the rename, and refuses the switch when they differ.
    target->state_->status = {};
    if (!target->Absent()) target->state_->media->kivpStat(ev, &target->state_->status);
    if (kivEnvHasException(ev)) return;
    Rewrite rewrite;
    if (!target->BeginRewrite(ev, &rewrite)) return;
    KIVPFileMediaAbstract* written = target->state_->media;

    // The last assigned offset is carried over although deleted entries are dropped, so their
    // offsets still count as handed out.
    TOCMeta meta = {0, table.meta.lastAssignedOffset};
    int32_t position = headerLength;
    int32_t newTocOffset = static_cast<int32_t>(tocOffset);
    for (const TOCEntry& entry : table.entries) {
      if ((entry.flag & KIVP_TOC_DELETED) != 0) continue;
      CopyBytes(ev, source, entry.start, written, position, entry.len);
      if (kivEnvHasException(ev)) break;
      TOCEntry copied = entry;
      copied.start = position;
      // Read before the entry is written, which moves the same medium on into the TOC.
      position = written->kivpGetOffset(ev);
      target->kivpWriteTOCEntry(
          ev, target->kivpCalcTOCEntryPos(ev, static_cast<int32_t>(meta.objectCount), newTocOffset),
          &copied);
      if (kivEnvHasException(ev)) break;
      ++meta.objectCount;
    }
    if (!kivEnvHasException(ev)) target->kivpWriteTOCMeta(ev, newTocOffset, &meta);
    // For a rewrite SwitchVersion only puts the file in place, so its header must already point at
    // the TOC.
    if (!kivEnvHasException(ev)) target->kivpWriteTOCOffset(ev, newTocOffset);
    if (kivEnvHasException(ev)) {
      target->AbandonRewrite(&rewrite);
      return;
    }
    GroupCommit commit;
    commit.rewriting = true;
    commit.rewrite = rewrite;
    Committer(target).CommitAlone(ev, &commit);
    // CommitAlone does not run Conclude. When forcing the written bytes fails, the switch is
    // skipped and the replacement is still held here; a successful switch has set this pointer to
    // null.
    if (commit.rewrite.replacementMedia != nullptr) target->AbandonRewrite(&commit.rewrite);
  });
}
