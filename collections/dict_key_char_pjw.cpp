/*
 * Hashes text for dictionary keys and keeps the result in the key. The full hash is kept rather
 * than the bucket, so a table of another size reuses it; a text change marks it stale and the next
 * dictHash computes it again.
 */
#include "kivp/dict_key_char_pjw.h"

#include <cstring>

uint32_t kivpPjwHash(const char* text) {
  return text != nullptr ? kivpPjwHash(text, std::strlen(text)) : 0;
}

uint32_t kivpPjwHash(const char* text, size_t length) {
  uint32_t h = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (const unsigned char* end = p + length; p != end; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xF0000000u;
    // Folds the top four bits back in, keeping h below 2^28: six 0xFF bytes give 0x10FFFFEF, which
    // becomes 0x00FFFFFF.
    if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

void dictKeyCharPjw::dictKeyCharPjwSet(const char* text, size_t length, uint32_t hash) {
  dictKeyCharSet(text, length);
  // Stored after the text, because a text change clears hashKnown_.
  hash_ = hash;
  hashKnown_ = true;
}

void dictKeyCharPjw::dictKeyCharPjwSet(dictKeyCharPjw* other) {
  const char* text = other->dictKeyCharGet();
  if (!other->hashKnown_) {
    other->hash_ = kivpPjwHash(text);
    other->hashKnown_ = true;
  }
  dictKeyCharPjwSet(text, std::strlen(text), other->hash_);
}

void dictKeyCharPjw::dictKeyCharChanged() { hashKnown_ = false; }

unsigned long dictKeyCharPjw::dictHash(unsigned long tableSize) {
  if (tableSize == 0) return 0;
  if (!hashKnown_) {
    hash_ = kivpPjwHash(dictKeyCharGet());
    hashKnown_ = true;
  }
  return hash_ % tableSize;
}

KIV_DEFINE_CLASS(dictKeyCharPjw, dictKeyCharNewClass(2, 1), nullptr)
