#include "kiv/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

void* kivMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* kivMemAllocZeroed(size_t count, size_t size) {
  if (count == 0 || size == 0) return std::calloc(1, 1);
  // Checked here rather than left to calloc: some allocators (the sanitizers') abort on
  // an overflowing product instead of returning null.
  if (count > SIZE_MAX / size) return nullptr;
  return std::calloc(count, size);
}

void kivMemFree(void* block) { std::free(block); }

char* kivMemStrdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(kivMemAlloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}
