#include "kiv/id.h"

#include <cstring>

#include "kiv/memory.h"

kivId kivMakeId(const char* name) {
  if (name == nullptr) name = "";
  size_t length = std::strlen(name);
  // One block: the string reference, then the characters it refers to.
  void* block = kivMemAlloc(sizeof(const char*) + length + 1);
  if (block == nullptr) return nullptr;
  char* characters = static_cast<char*>(block) + sizeof(const char*);
  std::memcpy(characters, name, length + 1);
  *static_cast<const char**>(block) = characters;
  return static_cast<kivId>(block);
}

bool kivSameId(kivId a, kivId b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || *a == nullptr || *b == nullptr) return false;
  return std::strcmp(*a, *b) == 0;
}
