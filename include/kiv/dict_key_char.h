// dictKeyChar, a string key. It keeps its own copy of the characters and equals every
// string key (of this class or a subclass) holding the same characters.
#ifndef KIV_DICT_KEY_CHAR_H
#define KIV_DICT_KEY_CHAR_H

#include <string>

#include "kiv/dict_key.h"

// A key holding a string.
class KIV_EXPORT dictKeyChar : public dictKey {
 public:
  // Stores a copy of text (null is taken as the empty string).
  void dictKeyCharSet(const char* text);
  // Stores a copy of the length characters at text.
  void dictKeyCharSet(const char* text, size_t length);
  // The stored string, owned by the key.
  const char* dictKeyCharGet() const { return text_.c_str(); }

  unsigned long dictHash(unsigned long tableSize) override;
  bool dictEquals(dictKey* other) override;

 protected:
  // Called after every change of the stored string.
  virtual void dictKeyCharChanged() {}

 private:
  std::string text_;
};

KIV_DECLARE_CLASS(dictKeyChar)

#endif
