// The runtime's allocator. Blocks from any of the allocating functions may be released
// by any part of the program with kivMemFree.
#ifndef KIV_MEMORY_H
#define KIV_MEMORY_H

#include <cstddef>

#include "kiv/export.h"

// A block of size bytes (at least one byte is allocated), or null when memory is out.
KIV_EXPORT void* kivMemAlloc(size_t size);
// A zero-filled block of count * size bytes, or null when memory is out or the
// product overflows.
KIV_EXPORT void* kivMemAllocZeroed(size_t count, size_t size);
// Releases a block; null is ignored.
KIV_EXPORT void kivMemFree(void* block);
// A newly allocated copy of a zero-terminated string (null for null or out of memory).
KIV_EXPORT char* kivMemStrdup(const char* text);

#endif
