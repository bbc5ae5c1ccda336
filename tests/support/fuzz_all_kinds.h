// AllKinds, a persistent class with a persistent attribute of every kind a value can have:
// every scalar, any, TypeCode, object reference, struct, union, enum, string, sequences
// (unbounded, bounded, of structs, of object references) and an array. It is declared
// with KIVPClassDeclaration, so the default encoder/decoder stores and restores it. For
// the fuzz drivers, their seed files and the memory loops.
//
// An AllKinds owns every value it holds, in the form a restore hands to a setter
// (released with kivpReleaseValue), and every object that its references made anew (a
// reference read with the tag 'N' gives an instance nobody else knows). Persistent
// objects that it refers to stay the name space's. Every AllKinds alive is counted, and
// the group name of every persistent object a restored reference reached is noted, so
// that a driver can put memory back as it was after each input.
#ifndef KIVP_TESTS_SUPPORT_FUZZ_ALL_KINDS_H
#define KIVP_TESTS_SUPPORT_FUZZ_ALL_KINDS_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/environment.h"
#include "kiv/value_forms.h"
#include "kivp/persistent_object.h"

struct AllKindsRecord {  // struct AllKindsRecord { char tag; long count; string label; }
  char tag;
  int32_t count;
  char* label;
};

struct AllKindsChoice {  // union AllKindsChoice switch (long) { 1 number; 2 real; 3 text }
  int32_t _d;
  union {
    int32_t number;
    double real;
    char* text;
  } _u;
};

struct AllKindsShorts {  // short[3]
  int16_t v[3];
};

class AllKinds : public KIVPPersistentObject {
 public:
  int16_t getShort(Environment*) { return short_; }
  void setShort(Environment*, int16_t v) { short_ = v; }
  uint16_t getUShort(Environment*) { return ushort_; }
  void setUShort(Environment*, uint16_t v) { ushort_ = v; }
  int32_t getLong(Environment*) { return long_; }
  void setLong(Environment*, int32_t v) { long_ = v; }
  uint32_t getULong(Environment*) { return ulong_; }
  void setULong(Environment*, uint32_t v) { ulong_ = v; }
  float getFloat(Environment*) { return float_; }
  void setFloat(Environment*, float v) { float_ = v; }
  double getDouble(Environment*) { return double_; }
  void setDouble(Environment*, double v) { double_ = v; }
  bool getBoolean(Environment*) { return boolean_; }
  void setBoolean(Environment*, bool v) { boolean_ = v; }
  char getChar(Environment*) { return char_; }
  void setChar(Environment*, char v) { char_ = v; }
  uint8_t getOctet(Environment*) { return octet_; }
  void setOctet(Environment*, uint8_t v) { octet_ = v; }
  int32_t getColor(Environment*) { return color_; }
  void setColor(Environment*, int32_t v) { color_ = v; }
  any getAny(Environment*) { return any_; }
  void setAny(Environment* ev, const any& v);
  TypeCode getTypeCode(Environment*) { return typeCode_; }
  void setTypeCode(Environment* ev, TypeCode v);
  KIVObject* getReference(Environment*) { return reference_; }
  void setReference(Environment* ev, KIVObject* v);
  AllKindsRecord getRecord(Environment*) { return record_; }
  void setRecord(Environment* ev, const AllKindsRecord& v);
  AllKindsChoice getChoice(Environment*) { return choice_; }
  void setChoice(Environment* ev, const AllKindsChoice& v);
  char* getText(Environment*) { return text_; }
  void setText(Environment* ev, char* v);
  KIVSequence<int32_t> getLongs(Environment*) { return longs_; }
  void setLongs(Environment* ev, const KIVSequence<int32_t>& v);
  KIVSequence<char*> getNames(Environment*) { return names_; }
  void setNames(Environment* ev, const KIVSequence<char*>& v);
  KIVSequence<AllKindsRecord> getRecords(Environment*) { return records_; }
  void setRecords(Environment* ev, const KIVSequence<AllKindsRecord>& v);
  KIVSequence<KIVObject*> getLinks(Environment*) { return links_; }
  void setLinks(Environment* ev, const KIVSequence<KIVObject*>& v);
  AllKindsShorts getShorts(Environment*) { return shorts_; }
  void setShorts(Environment*, const AllKindsShorts& v) { shorts_ = v; }

  // Gives the object values derived from seed (strings, sequences, nested anys), all its
  // own. references: persistent objects to refer to (the first becomes the reference,
  // all of them the links; none is owned).
  void Fill(int32_t seed, const std::vector<KIVObject*>& references);
  // A digest of every value except the references, equal for equal values.
  std::string Digest(Environment* ev);

  void kivInit() override;
  void kivUninit() override;

 private:
  void ReleaseValues();
  void TakeReference(KIVObject* object);

  int16_t short_ = 0;
  uint16_t ushort_ = 0;
  int32_t long_ = 0;
  uint32_t ulong_ = 0;
  float float_ = 0;
  double double_ = 0;
  bool boolean_ = false;
  char char_ = 0;
  uint8_t octet_ = 0;
  int32_t color_ = 0;
  any any_ = {nullptr, nullptr};
  TypeCode typeCode_ = nullptr;
  KIVObject* reference_ = nullptr;  // owned when made anew
  AllKindsRecord record_ = {0, 0, nullptr};
  AllKindsChoice choice_ = {};
  char* text_ = nullptr;
  KIVSequence<int32_t> longs_ = {0, 0, nullptr};
  KIVSequence<char*> names_ = {0, 0, nullptr};
  KIVSequence<AllKindsRecord> records_ = {0, 0, nullptr};
  KIVSequence<KIVObject*> links_ = {0, 0, nullptr};
  AllKindsShorts shorts_ = {};
  std::vector<KIVObject*> made_;  // objects references made anew; owned
};

// Declares AllKinds once for the process (later calls return the same class object).
// Null with an exception in ev when the declaration fails.
KIVClass* DeclareAllKinds(Environment* ev);

// How many AllKinds objects are alive.
size_t AllKindsAlive();
// Destroys every AllKinds alive (for the end of an input after the groups were
// destroyed: what is left was in no group the driver knew).
void DestroyAllKindsAlive();
// The group names of the persistent objects that restored references reached since the
// last call, which empties the list.
std::set<std::string> TakeReferencedGroups();

#endif
