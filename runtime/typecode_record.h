// The record behind a TypeCode. Internal to the runtime.
#ifndef KIV_RUNTIME_TYPECODE_RECORD_H
#define KIV_RUNTIME_TYPECODE_RECORD_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kiv/typecode.h"

// One parameter: the type of its value and the value itself, in its in-memory form, so
// that tcParameter can hand out the address of value.
struct KIVTypeCodeParameter {
  // TC_string, TC__TypeCode, TC_long, or the discriminator for a union label. A
  // parameter of type TC__TypeCode holds a reference to its type code (a label never has
  // that type: discriminators are integral).
  TypeCode type = nullptr;
  union Value {
    char* text;  // points into the composite's texts
    TypeCode typeCode;
    int32_t number;
    unsigned char label[8];  // the first bytes hold the label in the discriminator's form
  } value{};
};

// The parameters of a kind that has any; never changed once the record is published.
struct KIVTypeCodeComposite {
  std::string texts;  // every name, each followed by its terminating zero
  std::vector<KIVTypeCodeParameter> parameters;
};

struct KIVTypeCodeRecord {
  constexpr KIVTypeCodeRecord(TCKind kind, int32_t size, uint16_t alignment, bool isStatic)
      : kind(kind), alignment(alignment), isStatic(isStatic), valueSize(size), references(1) {}

  TCKind kind;
  uint16_t alignment;
  bool isStatic;  // a named constant: never counted, never freed
  int32_t valueSize;
  int32_t unionMemberOffset = 0;  // unions only
  int32_t depth = 1;
  int32_t bufferSize = 4;  // bytes of the buffer form
  mutable std::atomic<int32_t> references;
  KIVTypeCodeComposite* composite = nullptr;  // null for the kinds without parameters
};

// The number of built records alive in the process (for tests that check that building
// and releasing in a loop keeps memory flat).
int64_t kivTypeCodeLiveCount();
void kivTypeCodeCountBuilt();
void kivTypeCodeCountFreed();

// The size of a name in the buffer form: its length, its bytes and a terminating zero.
inline int64_t kivTypeCodeTextBufferSize(const std::string& text) {
  return 4 + static_cast<int64_t>(text.size()) + 1;
}

// The type code of a simple kind (1 to 15 and 19), or null for the other kinds.
TypeCode kivTypeCodeOfSimpleKind(int32_t kind);

#endif
