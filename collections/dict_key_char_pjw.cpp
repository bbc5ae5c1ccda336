#include "kivp/dict_key_char_pjw.h"

uint32_t kivpPjwHash(const char* text) {
  uint32_t h = 0;
  if (text == nullptr) return h;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

unsigned long dictKeyCharPjw::dictHash(unsigned long tableSize) {
  if (tableSize == 0) return 0;
  return kivpPjwHash(dictKeyCharGet()) % tableSize;
}

KIV_DEFINE_CLASS(dictKeyCharPjw, dictKeyCharNewClass(2, 1), nullptr)
