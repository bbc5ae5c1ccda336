/*
 * Hashes and compares keys by their characters, held in a copy of the key's own.
 */
#include "kiv/dict_key_char.h"

void dictKeyChar::dictKeyCharSet(const char* text) {
  // A null text is stored as the empty string.
  text_ = text != nullptr ? text : "";
  dictKeyCharChanged();
}

void dictKeyChar::dictKeyCharSet(const char* text, size_t length) {
  text_.assign(text, length);
  dictKeyCharChanged();
}

// FNV-1a over the characters.
unsigned long dictKeyChar::dictHash(unsigned long tableSize) {
  unsigned long long hash = 14695981039346656037ull;
  for (unsigned char c : text_) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // The remainder is taken before narrowing, so a narrower unsigned long does not change the
  // bucket.
  return static_cast<unsigned long>(hash % tableSize);
}

bool dictKeyChar::dictEquals(dictKey* other) {
  auto* theirs = dictKeyAs(this, other);
  return theirs != nullptr && theirs->text_ == text_;
}

KIV_DEFINE_CLASS(dictKeyChar, dictKeyNewClass(2, 1), nullptr)
