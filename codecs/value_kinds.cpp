// The value encoding by type-code kind: one row per kind, and for each aggregate kind
// (struct, union, sequence, array, any) one function per operation. A value's kind has
// been written or checked by the encoder/decoder's entry point before its row runs.
#include "codecs/value_kinds.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "codecs/value_layout.h"
#include "framework/raise.h"
#include "framework/relative_references.h"
#include "kiv/class.h"
#include "kiv/memory.h"
#include "kivp/file_media_abstract.h"
#include "kivp/persistent_id.h"
#include "kivp/persistent_object.h"

using kivp_values::HoldsOwnedMemory;
using kivp_values::Load;
using kivp_values::ParameterLong;
using kivp_values::ParameterType;
using kivp_values::Pending;
using kivp_values::ReadDiscriminator;
using kivp_values::Save;
using kivp_values::SelectedMember;
using kivp_values::WriteDiscriminator;

namespace {

// A restore allocates no more than its record's bytes can stand for.
constexpr char kAllocationRefused[] = "stored sizes ask for more memory than the record can hold";

using ValueKinds = KIVPAttrEncoderDecoder::ValueKinds;
using Codec = ValueKinds::Codec;

constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();

// --- Kinds without members -------------------------------------------------------------

// Writes the primitive that Write takes, as the value holds it.
template <typename T, void (KIVPFileMediaAbstract::*Write)(Environment*, T)>
void StorePrimitive(Codec* codec, Environment* ev, TypeCode, const char* at,
                    KIVPPersistentObject*) {
  (ValueKinds::Media(codec)->*Write)(ev, Load<T>(at));
}

// Reads the primitive that Read delivers and keeps it only when the media delivered it.
template <typename T, void (KIVPFileMediaAbstract::*Read)(Environment*, T*)>
void RestorePrimitive(Codec* codec, Environment* ev, TypeCode, char* at, KIVPPersistentObject*) {
  T value{};
  (ValueKinds::Media(codec)->*Read)(ev, &value);
  if (!Pending(ev)) Save(at, value);
}

// A lazy reference reads its target's identifier only (TC_LazyObject).
void RestoreObjectReference(Codec* codec, Environment* ev, TypeCode type, char* at,
                            KIVPPersistentObject* object) {
  if (type == TC_LazyObject) {
    RestorePrimitive<KIVObject*, &KIVPFileMediaAbstract::kivpReadKivobjectId>(codec, ev, type, at,
                                                                              object);
  } else {
    RestorePrimitive<KIVObject*, &KIVPFileMediaAbstract::kivpReadKivobject>(codec, ev, type, at,
                                                                            object);
  }
}

void RestoreBoolean(Codec* codec, Environment* ev, TypeCode, char* at, KIVPPersistentObject*) {
  uint8_t value = 0;
  ValueKinds::Media(codec)->kivpReadOctet(ev, &value);
  if (!Pending(ev)) Save(at, static_cast<uint8_t>(value != 0));  // a bool holds 0 or 1
}

// The referring object is passed along only where its class asks for relative references,
// so that a reference into the record's own group is written without the group's name.
void StoreObjectReference(Codec* codec, Environment* ev, TypeCode, const char* at,
                          KIVPPersistentObject* object) {
  KIVPPersistentObject* relativeTo =
      object != nullptr && kivpWritesReferencesRelative(kivClassOf(object)) ? object : nullptr;
  ValueKinds::Media(codec)->kivpWriteKivobject(ev, Load<KIVObject*>(at), relativeTo);
}

void StoreString(Codec* codec, Environment* ev, TypeCode, const char* at, KIVPPersistentObject*) {
  const char* text = Load<const char*>(at);
  ValueKinds::Media(codec)->kivpWriteString(ev, text != nullptr ? text : "");
}

// What the media allocated for a type code or a string is kept even on failure, so that it
// is released with the value.
void RestoreTypeCode(Codec* codec, Environment* ev, TypeCode, char* at, KIVPPersistentObject*) {
  TypeCode value = nullptr;
  ValueKinds::Media(codec)->kivpReadTypeCode(ev, &value);
  Save(at, value);
}

void RestoreString(Codec* codec, Environment* ev, TypeCode, char* at, KIVPPersistentObject*) {
  char* value = nullptr;
  ValueKinds::Media(codec)->kivpReadString(ev, &value);
  Save(at, value);
}

void ReleaseTypeCode(Environment*, TypeCode, char* at, int32_t, ValueKinds::References) {
  tcRelease(Load<TypeCode>(at));
  Save(at, TypeCode{nullptr});
}

void ReleaseString(Environment*, TypeCode, char* at, int32_t, ValueKinds::References) {
  kivMemFree(Load<char*>(at));
  Save(at, static_cast<char*>(nullptr));
}

// A reference read delivers either a persistent object, which has its identifier and
// belongs to the name space, or an object made anew for the value (the tag 'N'), which
// nobody else knows: a value thrown away ends it.
void ReleaseObjectReference(Environment* ev, TypeCode type, char* at, int32_t,
                            ValueKinds::References references) {
  auto* object = Load<KIVObject*>(at);
  if (object == nullptr) return;
  if (type == TC_LazyObject) {
    // The identifier a lazy reference's read made belongs to the value.
    if (dynamic_cast<KIVPPersistentId*>(object) != nullptr) {
      kivDestroyObject(object);
      Save(at, static_cast<KIVObject*>(nullptr));
      return;
    }
  }
  if (references != ValueKinds::References::kMadeAnewEnded) return;
  auto* persistent = dynamic_cast<KIVPPersistentObject*>(object);
  if (persistent != nullptr && persistent->kivpGetPersistentId(ev) != nullptr) return;
  kivDestroyObject(object);
  Save(at, static_cast<KIVObject*>(nullptr));
}

// --- Elements of sequences and arrays --------------------------------------------------

void StoreElements(Codec* codec, Environment* ev, TypeCode element, const char* elements,
                   int64_t count, int32_t elementSize, KIVPPersistentObject* object) {
  for (int64_t i = 0; i < count && !Pending(ev); ++i) {
    codec->kivpStoreBuffer(ev, element, elements + static_cast<size_t>(i) * elementSize, object);
  }
}

void RestoreElements(Codec* codec, Environment* ev, TypeCode element, char* elements, int64_t count,
                     int32_t elementSize, KIVPPersistentObject* object) {
  for (int64_t i = 0; i < count && !Pending(ev); ++i) {
    codec->kivpRestoreBuffer(ev, element, elements + static_cast<size_t>(i) * elementSize, object);
  }
}

// A sequence or an array records its element kind, which must be the type code's.
void RestoreElementKind(Codec* codec, Environment* ev, int32_t elementKind) {
  int32_t storedElementKind = 0;
  ValueKinds::Media(codec)->kivpReadLong(ev, &storedElementKind);
  if (!Pending(ev) && storedElementKind != elementKind) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_STORED_SHAPE_DIFFERS,
                            ("stored element kind " + std::to_string(storedElementKind) +
                             " differs from the declared " + std::to_string(elementKind))
                                .c_str());
  }
}

// --- Any: its type code as a complete value of kind TypeCode, then its value -----------

void StoreAny(Codec* codec, Environment* ev, TypeCode, const char* at,
              KIVPPersistentObject* object) {
  any value = Load<any>(at);
  if (value._type == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_TYPE_NOT_STORABLE);
    return;
  }
  codec->kivpStoreBuffer(ev, TC__TypeCode, at, object);
  if (!Pending(ev)) codec->kivpStoreBuffer(ev, value._type, value._value, object);
}

void RestoreAny(Codec* codec, Environment* ev, TypeCode, char* at, KIVPPersistentObject* object) {
  codec->kivpRestoreBuffer(ev, TC__TypeCode, at, object);
  if (Pending(ev)) return;
  TypeCode valueType = Load<TypeCode>(at);
  int32_t size = 0;
  codec->kivpAttributeSize(ev, valueType, &size);
  if (Pending(ev)) return;
  if (!ValueKinds::ChargeAllocation(codec, size)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE, kAllocationRefused);
    return;
  }
  void* value = kivMemAllocZeroed(1, static_cast<size_t>(std::max(size, 1)));
  if (value == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  Save(at + offsetof(any, _value), value);
  codec->kivpRestoreBuffer(ev, valueType, value, object);
}

void ReleaseAny(Environment* ev, TypeCode, char* at, int32_t depth,
                ValueKinds::References references) {
  any value = Load<any>(at);
  ValueKinds::Release(ev, value._type, static_cast<char*>(value._value), depth + 1, references);
  kivMemFree(value._value);
  tcRelease(value._type);
  Save(at, any{nullptr, nullptr});
}

// --- Struct: the member count, then each member -----------------------------------------

// Calls visit(member, offset) for each member of struct type in order while no exception
// is pending, with the member's offset in the struct's memory layout.
template <typename Visit>
void ForEachStructMember(Codec* codec, Environment* ev, TypeCode type, int32_t count, Visit visit) {
  int32_t offset = 0;
  for (int32_t i = 1; i < count && !Pending(ev); i += 2) {
    TypeCode member = ParameterType(type, ev, i + 1);
    codec->kivpPadSize(ev, member, &offset);
    visit(member, offset);
    if (!Pending(ev)) codec->kivpAttributeSize(ev, member, &offset);
  }
}

int64_t SizeOfStruct(Codec* codec, Environment* ev, TypeCode type, int32_t size) {
  int32_t at = size;
  codec->kivpPadSize(ev, type, &at);
  int32_t count = tcParmCount(type, ev);
  for (int32_t i = 2; i < count && !Pending(ev); i += 2) {
    TypeCode member = ParameterType(type, ev, i);
    codec->kivpPadSize(ev, member, &at);
    codec->kivpAttributeSize(ev, member, &at);
  }
  codec->kivpPadSize(ev, type, &at);
  return at;
}

void StoreStruct(Codec* codec, Environment* ev, TypeCode type, const char* at,
                 KIVPPersistentObject* object) {
  int32_t count = tcParmCount(type, ev);
  ValueKinds::Media(codec)->kivpWriteLong(ev, (count - 1) / 2);
  ForEachStructMember(codec, ev, type, count, [&](TypeCode member, int32_t offset) {
    codec->kivpStoreBuffer(ev, member, at + offset, object);
  });
}

void RestoreStruct(Codec* codec, Environment* ev, TypeCode type, char* at,
                   KIVPPersistentObject* object) {
  int32_t count = tcParmCount(type, ev);
  int32_t storedCount = 0;
  ValueKinds::Media(codec)->kivpReadLong(ev, &storedCount);
  if (!Pending(ev) && storedCount != (count - 1) / 2) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_STORED_SHAPE_DIFFERS);
  }
  ForEachStructMember(codec, ev, type, count, [&](TypeCode member, int32_t offset) {
    codec->kivpRestoreBuffer(ev, member, at + offset, object);
  });
}

void ReleaseStruct(Environment* ev, TypeCode type, char* at, int32_t depth,
                   ValueKinds::References references) {
  int32_t count = tcParmCount(type, ev);
  int64_t offset = 0;
  for (int32_t i = 2; i < count; i += 2) {
    TypeCode member = ParameterType(type, ev, i);
    int64_t alignment = std::max<int64_t>(tcAlignment(member, ev), 1);
    offset = (offset + alignment - 1) / alignment * alignment;
    ValueKinds::Release(ev, member, at + offset, depth + 1, references);
    offset += tcValueSize(member, ev);
  }
}

// --- Union: the discriminator's kind and value, then the selected member ----------------

int64_t SizeOfUnion(Codec* codec, Environment* ev, TypeCode type, int32_t size) {
  // Every member sits at one offset: the discriminator's size rounded up to the largest
  // member alignment, as the compiler lays out struct { D d; union { ... } u; }.
  int32_t at = size;
  codec->kivpPadSize(ev, type, &at);
  int32_t discriminator = 0;
  codec->kivpAttributeSize(ev, ParameterType(type, ev, 1), &discriminator);
  int32_t memberOffset = tcUnionMemberOffset(type, ev);
  int64_t extent = discriminator;
  int32_t count = tcParmCount(type, ev);
  for (int32_t i = 4; i < count && !Pending(ev); i += 3) {
    int32_t member = 0;
    codec->kivpAttributeSize(ev, ParameterType(type, ev, i), &member);
    extent = std::max<int64_t>(extent, int64_t{memberOffset} + member);
  }
  if (int64_t{at} + extent > kLargestSize) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return size;
  }
  at = static_cast<int32_t>(at + extent);
  codec->kivpPadSize(ev, type, &at);
  return at;
}

void StoreUnion(Codec* codec, Environment* ev, TypeCode type, const char* at,
                KIVPPersistentObject* object) {
  KIVPFileMediaAbstract* media = ValueKinds::Media(codec);
  int32_t discriminatorKind = tcKind(ParameterType(type, ev, 1), ev);
  int32_t value = 0;
  if (Pending(ev)) return;
  if (!ReadDiscriminator(discriminatorKind, at, &value)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return;
  }
  media->kivpWriteLong(ev, discriminatorKind);
  if (!Pending(ev)) media->kivpWriteLong(ev, value);
  TypeCode member = SelectedMember(type, ev, discriminatorKind, value);
  int32_t memberOffset = tcUnionMemberOffset(type, ev);
  if (!Pending(ev)) codec->kivpStoreBuffer(ev, member, at + memberOffset, object);
}

void RestoreUnion(Codec* codec, Environment* ev, TypeCode type, char* at,
                  KIVPPersistentObject* object) {
  KIVPFileMediaAbstract* media = ValueKinds::Media(codec);
  int32_t storedDiscriminatorKind = 0;  // not compared: the type code decides
  int32_t value = 0;
  media->kivpReadLong(ev, &storedDiscriminatorKind);
  if (!Pending(ev)) media->kivpReadLong(ev, &value);
  int32_t discriminatorKind = tcKind(ParameterType(type, ev, 1), ev);
  if (Pending(ev)) return;
  if (!WriteDiscriminator(discriminatorKind, at, value)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return;
  }
  ReadDiscriminator(discriminatorKind, at, &value);  // as the buffer now holds it
  TypeCode member = SelectedMember(type, ev, discriminatorKind, value);
  int32_t memberOffset = tcUnionMemberOffset(type, ev);
  if (!Pending(ev)) codec->kivpRestoreBuffer(ev, member, at + memberOffset, object);
}

void ReleaseUnion(Environment* ev, TypeCode type, char* at, int32_t depth,
                  ValueKinds::References references) {
  int32_t discriminatorKind = tcKind(ParameterType(type, ev, 1), ev);
  int32_t value = 0;
  if (ReadDiscriminator(discriminatorKind, at, &value)) {
    TypeCode member = SelectedMember(type, ev, discriminatorKind, value);
    ValueKinds::Release(ev, member, at + tcUnionMemberOffset(type, ev), depth + 1, references);
  }
}

// --- Sequence and array: what their type codes say of the elements ---------------------

// The elements' type code and kind, and the bound (a sequence's, 0 for none) or the length
// (an array's), read in that order; an exception may be pending in ev afterwards.
struct ElementParameters {
  TypeCode type;
  int32_t kind;
  int32_t count;
};

ElementParameters ElementsOf(TypeCode type, Environment* ev) {
  TypeCode element = ParameterType(type, ev, 0);
  int32_t kind = tcKind(element, ev);
  return {element, kind, ParameterLong(type, ev, 1)};
}

// --- Sequence: element kind, maximum, length, then the length elements -----------------

void StoreSequence(Codec* codec, Environment* ev, TypeCode type, const char* at,
                   KIVPPersistentObject* object) {
  KIVPFileMediaAbstract* media = ValueKinds::Media(codec);
  TypeCode element = ParameterType(type, ev, 0);
  int32_t elementKind = tcKind(element, ev);
  if (Pending(ev)) return;
  KIVGenericSequence sequence = Load<KIVGenericSequence>(at);
  media->kivpWriteLong(ev, elementKind);
  if (!Pending(ev)) media->kivpWriteLong(ev, static_cast<int32_t>(sequence._maximum));
  if (!Pending(ev)) media->kivpWriteLong(ev, static_cast<int32_t>(sequence._length));
  if (Pending(ev)) return;
  // Such a sequence could not be read back, and its elements past the storage do not
  // exist.
  if (sequence._length > sequence._maximum) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_BOUND_EXCEEDED);
    return;
  }
  if (sequence._length > 0 && sequence._buffer == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_TYPE_NOT_STORABLE);
    return;
  }
  int32_t elementSize = 0;
  codec->kivpAttributeSize(ev, element, &elementSize);
  StoreElements(codec, ev, element, static_cast<const char*>(sequence._buffer), sequence._length,
                elementSize, object);
}

void RestoreSequence(Codec* codec, Environment* ev, TypeCode type, char* at,
                     KIVPPersistentObject* object) {
  KIVPFileMediaAbstract* media = ValueKinds::Media(codec);
  auto [element, elementKind, bound] = ElementsOf(type, ev);
  if (Pending(ev)) return;
  RestoreElementKind(codec, ev, elementKind);
  int32_t storedMaximum = 0;
  int32_t storedLength = 0;
  if (!Pending(ev)) media->kivpReadLong(ev, &storedMaximum);
  if (!Pending(ev)) media->kivpReadLong(ev, &storedLength);
  if (Pending(ev)) return;
  KIVGenericSequence sequence{static_cast<uint32_t>(storedMaximum),
                              static_cast<uint32_t>(storedLength), nullptr};
  Save(at, sequence);
  if ((bound > 0 && sequence._maximum > static_cast<uint32_t>(bound)) ||
      sequence._length > sequence._maximum) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_BOUND_EXCEEDED,
        ("stored sequence of " + std::to_string(sequence._length) + " of " +
         std::to_string(sequence._maximum) + " exceeds the bound " + std::to_string(bound))
            .c_str());
    return;
  }
  int32_t elementSize = 0;
  codec->kivpAttributeSize(ev, element, &elementSize);
  if (Pending(ev)) return;
  if (!ValueKinds::ChargeAllocation(codec, int64_t{sequence._length} * elementSize)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE, kAllocationRefused);
    return;
  }
  // Room beyond the length is not backed by the record: it is kept while the budget
  // allows, and otherwise the sequence gets room for its length only.
  if (!ValueKinds::ChargeAllocation(codec,
                                    int64_t{sequence._maximum - sequence._length} * elementSize)) {
    sequence._maximum = sequence._length;
  }
  if (sequence._maximum > 0) {
    sequence._buffer = kivMemAllocZeroed(sequence._maximum, static_cast<size_t>(elementSize));
    if (sequence._buffer == nullptr) {
      sequence._maximum = sequence._length = 0;
      Save(at, sequence);
      kivpRaiseOutOfMemory(ev);
      return;
    }
  }
  Save(at, sequence);
  RestoreElements(codec, ev, element, static_cast<char*>(sequence._buffer), sequence._length,
                  elementSize, object);
}

void ReleaseSequence(Environment* ev, TypeCode type, char* at, int32_t depth,
                     ValueKinds::References references) {
  KIVGenericSequence sequence = Load<KIVGenericSequence>(at);
  TypeCode element = ParameterType(type, ev, 0);
  size_t elementSize = static_cast<size_t>(tcValueSize(element, ev));
  char* elements = static_cast<char*>(sequence._buffer);
  uint32_t filled = std::min(sequence._length, sequence._maximum);
  for (uint32_t i = 0; elements != nullptr && i < filled; ++i) {
    ValueKinds::Release(ev, element, elements + i * elementSize, depth + 1, references);
  }
  kivMemFree(sequence._buffer);
  Save(at, KIVGenericSequence{0, 0, nullptr});
}

// --- Array: element kind, the length, then every element --------------------------------

int64_t SizeOfArray(Codec* codec, Environment* ev, TypeCode type, int32_t size) {
  // An element's size is a multiple of its alignment, so only the first element needs
  // padding before it.
  TypeCode element = ParameterType(type, ev, 0);
  int32_t length = ParameterLong(type, ev, 1);
  int32_t elementSize = 0;
  codec->kivpAttributeSize(ev, element, &elementSize);
  int32_t at = size;
  if (length > 0) codec->kivpPadSize(ev, element, &at);
  int64_t end = int64_t{at} + int64_t{length} * elementSize;
  if (end > kLargestSize) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return size;
  }
  at = static_cast<int32_t>(end);
  codec->kivpPadSize(ev, type, &at);
  return at;
}

void StoreArray(Codec* codec, Environment* ev, TypeCode type, const char* at,
                KIVPPersistentObject* object) {
  KIVPFileMediaAbstract* media = ValueKinds::Media(codec);
  auto [element, elementKind, length] = ElementsOf(type, ev);
  if (Pending(ev)) return;
  media->kivpWriteLong(ev, elementKind);
  if (!Pending(ev)) media->kivpWriteLong(ev, length);
  int32_t elementSize = 0;
  if (!Pending(ev)) codec->kivpAttributeSize(ev, element, &elementSize);
  StoreElements(codec, ev, element, at, length, elementSize, object);
}

void RestoreArray(Codec* codec, Environment* ev, TypeCode type, char* at,
                  KIVPPersistentObject* object) {
  auto [element, elementKind, length] = ElementsOf(type, ev);
  if (Pending(ev)) return;
  RestoreElementKind(codec, ev, elementKind);
  int32_t storedCount = 0;
  if (!Pending(ev)) ValueKinds::Media(codec)->kivpReadLong(ev, &storedCount);
  if (Pending(ev)) return;
  if (storedCount < 0 || storedCount > length) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_BOUND_EXCEEDED);
    return;
  }
  int32_t elementSize = 0;
  codec->kivpAttributeSize(ev, element, &elementSize);
  RestoreElements(codec, ev, element, at, storedCount, elementSize, object);
}

void ReleaseArray(Environment* ev, TypeCode type, char* at, int32_t depth,
                  ValueKinds::References references) {
  TypeCode element = ParameterType(type, ev, 0);
  int32_t length = ParameterLong(type, ev, 1);
  size_t elementSize = static_cast<size_t>(tcValueSize(element, ev));
  for (int32_t i = 0; i < length; ++i) {
    ValueKinds::Release(ev, element, at + size_t(i) * elementSize, depth + 1, references);
  }
}

// --- The table --------------------------------------------------------------------------

using F = KIVPFileMediaAbstract;

// The row of a kind held as one primitive of type T, written with Write and read with Read.
template <typename T, void (F::*Write)(Environment*, T), void (F::*Read)(Environment*, T*)>
constexpr ValueKinds::Operations Primitive() {
  return {sizeof(T), nullptr, StorePrimitive<T, Write>, RestorePrimitive<T, Read>, nullptr};
}

constexpr ValueKinds::Operations kUnknown = {-1, nullptr, nullptr, nullptr, nullptr};

// Indexed by kind; tk_null is 1.
constexpr ValueKinds::Operations kByKind[] = {
    kUnknown,
    /* tk_null */ {0, nullptr, nullptr, nullptr, nullptr},
    /* tk_void */ {0, nullptr, nullptr, nullptr, nullptr},
    /* tk_short */
    Primitive<int16_t, &F::kivpWriteShort, &F::kivpReadShort>(),
    /* tk_long */
    Primitive<int32_t, &F::kivpWriteLong, &F::kivpReadLong>(),
    /* tk_ushort */
    Primitive<uint16_t, &F::kivpWriteUnsignedShort, &F::kivpReadUnsignedShort>(),
    /* tk_ulong */
    Primitive<uint32_t, &F::kivpWriteUnsignedLong, &F::kivpReadUnsignedLong>(),
    /* tk_float */
    Primitive<float, &F::kivpWriteFloat, &F::kivpReadFloat>(),
    /* tk_double */
    Primitive<double, &F::kivpWriteDouble, &F::kivpReadDouble>(),
    /* tk_boolean */
    {1, nullptr, StorePrimitive<uint8_t, &F::kivpWriteOctet>, RestoreBoolean, nullptr},
    /* tk_char */
    Primitive<char, &F::kivpWriteCharacter, &F::kivpReadCharacter>(),
    /* tk_octet */
    Primitive<uint8_t, &F::kivpWriteOctet, &F::kivpReadOctet>(),
    /* tk_any */ {sizeof(any), nullptr, StoreAny, RestoreAny, ReleaseAny},
    /* tk_TypeCode: the value is the pointer, as with tk_objref */
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    {sizeof(TypeCode), nullptr, StorePrimitive<TypeCode, &F::kivpWriteTypeCode>, RestoreTypeCode,
     ReleaseTypeCode},
    /* tk_Principal */ {sizeof(void*), nullptr, nullptr, nullptr, nullptr},
    /* tk_objref */
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    {sizeof(KIVObject*), nullptr, StoreObjectReference, RestoreObjectReference,
     ReleaseObjectReference},
    /* tk_struct */ {-1, SizeOfStruct, StoreStruct, RestoreStruct, ReleaseStruct},
    /* tk_union */ {-1, SizeOfUnion, StoreUnion, RestoreUnion, ReleaseUnion},
    /* tk_enum */
    Primitive<int32_t, &F::kivpWriteLong, &F::kivpReadLong>(),
    /* tk_string */ {sizeof(char*), nullptr, StoreString, RestoreString, ReleaseString},
    /* tk_sequence */
    {sizeof(KIVGenericSequence), nullptr, StoreSequence, RestoreSequence, ReleaseSequence},
    /* tk_array */ {-1, SizeOfArray, StoreArray, RestoreArray, ReleaseArray},
};
static_assert(tk_null == 1 && tk_array == 21 && std::size(kByKind) == tk_array + 1);
static_assert(tk_struct == 16 && tk_enum == 18 && tk_sequence == 20);

}  // namespace

const ValueKinds::Operations* KIVPAttrEncoderDecoder::ValueKinds::Of(int32_t kind) {
  if (kind < tk_null || kind > tk_array) return nullptr;
  return &kByKind[kind];
}

void KIVPAttrEncoderDecoder::ValueKinds::Release(Environment* ev, TypeCode type, char* at,
                                                 int32_t depth, References references) {
  if (type == nullptr || at == nullptr || depth > KIVP_MAX_VALUE_NESTING + 1) return;
  if (!HoldsOwnedMemory(type, ev, references == References::kMadeAnewEnded)) return;
  const Operations* row = Of(tcKind(type, ev));
  if (row != nullptr && row->release != nullptr) row->release(ev, type, at, depth, references);
}

void KIVPAttrEncoderDecoder::ValueKinds::Discard(TypeCode type, void* at) {
  KIVLocalEnvironment ev;
  Release(ev, type, static_cast<char*>(at), 0, References::kMadeAnewEnded);
}

void kivpReleaseValue(TypeCode type, void* buffer) {
  KIVLocalEnvironment ev;
  KIVPAttrEncoderDecoder::ValueKinds::Release(
      ev, type, static_cast<char*>(buffer), 0,
      KIVPAttrEncoderDecoder::ValueKinds::References::kLeft);
}
