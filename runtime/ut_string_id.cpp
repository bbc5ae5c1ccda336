/*
 * Identifies an object by a text of its own, ordered byte by byte. Comparing, hashing and setting
 * from another id read texts through the length and get methods, and equality is a comparison that
 * yields zero.
 */
#include "kiv/ut_string_id.h"

#include <cstring>
#include <functional>
#include <string>

short KIVUTStringId::kivutSetIdString(Environment*, const char* idString) {
  idString_ = idString != nullptr ? idString : "";
  return 0;
}

// The buffer must have room for the length plus one byte, the terminating zero.
char* KIVUTStringId::kivutGetIdString(Environment*, char* buffer) {
  std::memcpy(buffer, idString_.c_str(), idString_.size() + 1);
  return buffer;
}

long KIVUTStringId::kivutGetIdStringLen(Environment*) {
  return static_cast<long>(idString_.size());
}

bool KIVUTStringId::kivutEqualsString(Environment* ev, const char* s) {
  return kivutCompareString(ev, s) == 0;
}

long KIVUTStringId::kivutCompareString(Environment* ev, const char* s) {
  std::string mine(static_cast<size_t>(kivutGetIdStringLen(ev)) + 1, '\0');
  kivutGetIdString(ev, mine.data());
  const auto* a = reinterpret_cast<const unsigned char*>(mine.c_str());
  const auto* b = reinterpret_cast<const unsigned char*>(s != nullptr ? s : "");
  // Testing only a for the end is enough: if b ends first, its zero differs from *a and stops the
  // loop.
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<long>(*a) - static_cast<long>(*b);
}

void KIVUTStringId::kivutSetIdId(Environment* ev, KIVUTId* other) {
  auto* theirs = dynamic_cast<KIVUTStringId*>(other);
  // Null, an id without a string and this object itself leave the text unchanged.
  if (theirs == nullptr || theirs == this) return;
  std::string text(static_cast<size_t>(theirs->kivutGetIdStringLen(ev)) + 1, '\0');
  kivutSetIdString(ev, theirs->kivutGetIdString(ev, text.data()));
}

bool KIVUTStringId::kivutEqualsId(Environment* ev, KIVUTId* other) {
  return kivutCompareId(ev, other) == 0;
}

long KIVUTStringId::kivutCompareId(Environment* ev, KIVUTId* other) {
  auto* theirs = dynamic_cast<KIVUTStringId*>(other);
  // Without a string on the other side, the addresses decide.
  if (theirs == nullptr) return KIVUTId::kivutCompareId(ev, other);
  std::string text(static_cast<size_t>(theirs->kivutGetIdStringLen(ev)) + 1, '\0');
  return kivutCompareString(ev, theirs->kivutGetIdString(ev, text.data()));
}

unsigned long KIVUTStringId::kivutHashId(Environment* ev) {
  std::string mine(static_cast<size_t>(kivutGetIdStringLen(ev)) + 1, '\0');
  kivutGetIdString(ev, mine.data());
  // Hashing stops at the first zero, as comparing does, so equal ids hash equally.
  return static_cast<unsigned long>(std::hash<std::string>{}(mine.c_str()));
}

KIV_DEFINE_CLASS(KIVUTStringId, KIVUTIdNewClass(2, 1), nullptr)
