// dictKeyCharPjw, a string key whose bucket comes from the PJW string hash. The storage
// manager keys its read and write sets with these keys holding id strings.
#ifndef KIVP_DICT_KEY_CHAR_PJW_H
#define KIVP_DICT_KEY_CHAR_PJW_H

#include <cstddef>
#include <cstdint>

#include "kiv/class_records.h"
#include "kiv/dict_key_char.h"

// The PJW hash of a zero-terminated string, its characters taken as unsigned bytes.
KIV_EXPORT uint32_t kivpPjwHash(const char* text);
// The PJW hash of the length characters at text.
KIV_EXPORT uint32_t kivpPjwHash(const char* text, size_t length);

// A string key hashed with the PJW hash.
class KIV_EXPORT dictKeyCharPjw : public dictKeyChar {
 public:
  // Stores a copy of the length characters at text, whose kivpPjwHash the caller knows.
  void dictKeyCharPjwSet(const char* text, size_t length, uint32_t hash);
  // Makes this key hold what other holds, taking its hash along.
  void dictKeyCharPjwSet(dictKeyCharPjw* other);
  // kivpPjwHash of the key's string, modulo tableSize; taken once per string.
  unsigned long dictHash(unsigned long tableSize) override;

 protected:
  void dictKeyCharChanged() override;

 private:
  uint32_t hash_ = 0;
  bool hashKnown_ = false;
};

KIV_DECLARE_CLASS(dictKeyCharPjw)

#endif
