// The in-memory forms of values described by type codes, in this platform's own layout
// (8-byte pointers). Accessors deliver and accept values in these forms:
//   short, unsigned short   int16_t, uint16_t
//   long, unsigned long     int32_t, uint32_t
//   float, double           float, double
//   boolean, char, octet    one byte (bool, char, uint8_t)
//   enum                    a 32-bit integer
//   any                     struct any
//   TypeCode                TypeCode (a pointer)
//   Principal               a pointer
//   object reference        KIVObject*
//   string                  char*, zero-terminated (may be null)
//   sequence                KIVSequence<T>
//   struct, union, array    the C++ struct, union record or array with natural layout
// The size and alignment that tcValueSize and tcAlignment give for a type code are those
// of these C++ types.
#ifndef KIV_VALUE_FORMS_H
#define KIV_VALUE_FORMS_H

#include <cstdint>

struct KIVTypeCodeRecord;
// A type code: a reference to an immutable, reference-counted record (kiv/typecode.h).
using TypeCode = const KIVTypeCodeRecord*;

// A value of any type: its type code and a pointer to the value in its in-memory form.
// Who owns the two depends on where the any comes from; each producer says so.
struct any {
  TypeCode _type;  // the value's type code
  void* _value;    // the value in its in-memory form
};

// A sequence: room for _maximum elements at _buffer, of which the first _length are
// in use. Each producer says who releases _buffer (always with kivMemFree).
template <typename T>
struct KIVSequence {
  uint32_t _maximum;  // the room at _buffer, in elements
  uint32_t _length;   // the elements in use
  T* _buffer;         // the elements
};

// The untyped form of every sequence, as the encoder walks it.
using KIVGenericSequence = KIVSequence<void>;

static_assert(sizeof(any) == 16 && alignof(any) == 8, "an any is two pointers");
static_assert(sizeof(KIVGenericSequence) == 16 && alignof(KIVGenericSequence) == 8,
              "a sequence is two 32-bit counts and a pointer");

#endif
