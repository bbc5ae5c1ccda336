// dictKeyCharPjw, a string key whose bucket comes from the PJW string hash. The storage
// manager keys its read and write sets with these keys holding id strings.
#ifndef KIVP_DICT_KEY_CHAR_PJW_H
#define KIVP_DICT_KEY_CHAR_PJW_H

#include <cstdint>

#include "kiv/class_records.h"
#include "kiv/dict_key_char.h"

// The PJW hash of a zero-terminated string, its characters taken as unsigned bytes.
KIV_EXPORT uint32_t kivpPjwHash(const char* text);

// A string key hashed with the PJW hash.
class KIV_EXPORT dictKeyCharPjw : public dictKeyChar {
 public:
  // kivpPjwHash of the key's string, modulo tableSize.
  unsigned long dictHash(unsigned long tableSize) override;
};

KIV_DECLARE_CLASS(dictKeyCharPjw)

#endif
