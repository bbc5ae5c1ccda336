// When a store rewrites a group file whole without being asked. A group file holds live
// bytes (its header, the records its TOC lists as live, and that TOC) and dead bytes
// (everything else: records superseded or deleted, older TOCs, what a cut store left
// behind). Appending stores only add dead bytes, so a file rewritten whenever its dead
// bytes pass a fraction f of it stays below L / (1 - f) plus one append, for L live bytes;
// and as a rewrite leaves no dead bytes, the next one waits until appends have added
// f / (1 - f) L of them, which pays for the rewrite of L bytes.
#ifndef KIVP_GROUPS_COMPACTION_POLICY_H
#define KIVP_GROUPS_COMPACTION_POLICY_H

#include <cstdint>

#include "framework/back_end_api.h"

// The dead bytes of a file of fileSize bytes of which liveBytes are live (never below 0).
int64_t kivpDeadBytes(int64_t fileSize, int64_t liveBytes);

// Whether a file of fileSize bytes of which liveBytes are live is due for a rewrite: its
// dead bytes are more than fraction of fileSize. Never for a fraction of 0 or below or one
// that is not a number.
KIVP_BACK_END_API bool kivpCompactionDue(int64_t fileSize, int64_t liveBytes, double fraction);

#endif
