// Sizes, padding and the value encoding by type code: kivpAttributeSize, kivpPadSize,
// kivpStoreBuffer and kivpRestoreBuffer.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>

#include "codecs/value_layout.h"
#include "framework/raise.h"
#include "kiv/memory.h"
#include "kiv/runtime_exceptions.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/errors.h"
#include "kivp/file_media_abstract.h"
#include "kivp/persistent_object.h"

using kivp_values::Load;
using kivp_values::ParameterLong;
using kivp_values::ParameterType;
using kivp_values::Pending;
using kivp_values::PlainSize;
using kivp_values::ReadDiscriminator;
using kivp_values::Save;
using kivp_values::SelectedMember;
using kivp_values::WriteDiscriminator;

namespace {

// Counts one level of nesting for the life of a scope.
class NestingLevel {
 public:
  explicit NestingLevel(int32_t* depth) : depth_(depth) { ++*depth_; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
  ~NestingLevel() { --*depth_; }

 private:
  int32_t* depth_;
};

// Calls visit(member, offset) for each of the count parameters of struct type in order
// while no exception is pending, with the member's offset in the struct's memory layout.
template <typename Visit>
void ForEachStructMember(KIVPAttrEncoderDecoder* codec, Environment* ev, TypeCode type,
                         int32_t count, Visit visit) {
  int32_t offset = 0;
  for (int32_t i = 1; i < count && !Pending(ev); i += 2) {
    TypeCode member = ParameterType(type, ev, i + 1);
    codec->kivpPadSize(ev, member, &offset);
    visit(member, offset);
    if (!Pending(ev)) codec->kivpAttributeSize(ev, member, &offset);
  }
}

}  // namespace

int32_t KIVPAttrEncoderDecoder::kivpPadSize(Environment* ev, TypeCode type, int32_t* size) {
  uint16_t alignment = tcAlignment(type, ev);
  if (Pending(ev) || alignment <= 1) return *size;
  int64_t padded = *size;
  if (padded % alignment != 0) padded += alignment - padded % alignment;
  if (padded > std::numeric_limits<int32_t>::max()) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return *size;
  }
  *size = static_cast<int32_t>(padded);
  return *size;
}

int32_t KIVPAttrEncoderDecoder::kivpAttributeSize(Environment* ev, TypeCode type, int32_t* size) {
  int32_t kind = tcKind(type, ev);
  if (Pending(ev)) return *size;
  int64_t result = *size;
  int32_t plain = PlainSize(kind);
  if (plain >= 0) {
    result += plain;
  } else if (kind == tk_struct) {
    int32_t at = *size;
    kivpPadSize(ev, type, &at);
    int32_t count = tcParmCount(type, ev);
    for (int32_t i = 2; i < count && !Pending(ev); i += 2) {
      TypeCode member = ParameterType(type, ev, i);
      kivpPadSize(ev, member, &at);
      kivpAttributeSize(ev, member, &at);
    }
    kivpPadSize(ev, type, &at);
    result = at;
  } else if (kind == tk_union) {
    // Every member sits at one offset: the discriminator's size rounded up to the largest
    // member alignment, as the compiler lays out struct { D d; union { ... } u; }.
    int32_t at = *size;
    kivpPadSize(ev, type, &at);
    int32_t discriminator = 0;
    kivpAttributeSize(ev, ParameterType(type, ev, 1), &discriminator);
    int32_t memberOffset = tcUnionMemberOffset(type, ev);
    int64_t extent = discriminator;
    int32_t count = tcParmCount(type, ev);
    for (int32_t i = 4; i < count && !Pending(ev); i += 3) {
      int32_t member = 0;
      kivpAttributeSize(ev, ParameterType(type, ev, i), &member);
      extent = std::max<int64_t>(extent, int64_t{memberOffset} + member);
    }
    if (int64_t{at} + extent > std::numeric_limits<int32_t>::max()) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
      return *size;
    }
    at = static_cast<int32_t>(at + extent);
    kivpPadSize(ev, type, &at);
    result = at;
  } else if (kind == tk_array) {
    // An element's size is a multiple of its alignment, so only the first element needs
    // padding before it.
    TypeCode element = ParameterType(type, ev, 0);
    int32_t length = ParameterLong(type, ev, 1);
    int32_t elementSize = 0;
    kivpAttributeSize(ev, element, &elementSize);
    int32_t at = *size;
    if (length > 0) kivpPadSize(ev, element, &at);
    int64_t end = int64_t{at} + int64_t{length} * elementSize;
    if (end > std::numeric_limits<int32_t>::max()) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
      return *size;
    }
    at = static_cast<int32_t>(end);
    kivpPadSize(ev, type, &at);
    result = at;
  } else {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return *size;
  }
  if (Pending(ev)) return *size;
  if (result > std::numeric_limits<int32_t>::max()) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
    return *size;
  }
  *size = static_cast<int32_t>(result);
  return *size;
}

void KIVPAttrEncoderDecoder::kivpStoreBuffer(Environment* ev, TypeCode type, const void* buffer,
                                             KIVPPersistentObject* object) {
  NestingLevel level(&nesting_);
  if (media_ == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  int32_t kind = tcKind(type, ev);
  if (Pending(ev)) return;
  media_->kivpWriteLong(ev, kind);
  if (Pending(ev)) return;
  if (buffer == nullptr || nesting_ > KIVP_MAX_VALUE_NESTING) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_TYPE_NOT_STORABLE);
    return;
  }
  const char* at = static_cast<const char*>(buffer);
  // Writes the primitive that the write operation takes, as the buffer holds it.
  auto write = [&]<typename T>(void (KIVPFileMediaAbstract::*writeOperation)(Environment*, T)) {
    (media_->*writeOperation)(ev, Load<T>(at));
  };
  // Writes count elements of type element, one after another from elements on.
  auto storeElements = [&](TypeCode element, const char* elements, int64_t count,
                           int32_t elementSize) {
    for (int64_t i = 0; i < count && !Pending(ev); ++i) {
      kivpStoreBuffer(ev, element, elements + static_cast<size_t>(i) * elementSize, object);
    }
  };
  switch (kind) {
    case tk_short:
      write(&KIVPFileMediaAbstract::kivpWriteShort);
      break;
    case tk_long:
    case tk_enum:
      write(&KIVPFileMediaAbstract::kivpWriteLong);
      break;
    case tk_ushort:
      write(&KIVPFileMediaAbstract::kivpWriteUnsignedShort);
      break;
    case tk_ulong:
      write(&KIVPFileMediaAbstract::kivpWriteUnsignedLong);
      break;
    case tk_float:
      write(&KIVPFileMediaAbstract::kivpWriteFloat);
      break;
    case tk_double:
      write(&KIVPFileMediaAbstract::kivpWriteDouble);
      break;
    case tk_boolean:
    case tk_octet:
      write(&KIVPFileMediaAbstract::kivpWriteOctet);
      break;
    case tk_char:
      write(&KIVPFileMediaAbstract::kivpWriteCharacter);
      break;
    case tk_TypeCode:
      write(&KIVPFileMediaAbstract::kivpWriteTypeCode);
      break;
    case tk_objref:
      media_->kivpWriteKivobject(ev, Load<KIVObject*>(at), nullptr);
      break;
    case tk_string: {
      const char* text = Load<const char*>(at);
      media_->kivpWriteString(ev, text != nullptr ? text : "");
      break;
    }
    case tk_any: {
      any value = Load<any>(at);
      if (value._type == nullptr) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_TYPE_NOT_STORABLE);
        break;
      }
      kivpStoreBuffer(ev, TC__TypeCode, at, object);
      if (!Pending(ev)) kivpStoreBuffer(ev, value._type, value._value, object);
      break;
    }
    case tk_struct: {
      int32_t count = tcParmCount(type, ev);
      media_->kivpWriteLong(ev, (count - 1) / 2);
      ForEachStructMember(this, ev, type, count, [&](TypeCode member, int32_t offset) {
        kivpStoreBuffer(ev, member, at + offset, object);
      });
      break;
    }
    case tk_union: {
      int32_t discriminatorKind = tcKind(ParameterType(type, ev, 1), ev);
      int32_t value = 0;
      if (Pending(ev)) break;
      if (!ReadDiscriminator(discriminatorKind, at, &value)) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
        break;
      }
      media_->kivpWriteLong(ev, discriminatorKind);
      if (!Pending(ev)) media_->kivpWriteLong(ev, value);
      TypeCode member = SelectedMember(type, ev, discriminatorKind, value);
      int32_t memberOffset = tcUnionMemberOffset(type, ev);
      if (!Pending(ev)) kivpStoreBuffer(ev, member, at + memberOffset, object);
      break;
    }
    case tk_sequence: {
      TypeCode element = ParameterType(type, ev, 0);
      int32_t elementKind = tcKind(element, ev);
      if (Pending(ev)) break;
      KIVGenericSequence sequence = Load<KIVGenericSequence>(at);
      media_->kivpWriteLong(ev, elementKind);
      if (!Pending(ev)) media_->kivpWriteLong(ev, static_cast<int32_t>(sequence._maximum));
      if (!Pending(ev)) media_->kivpWriteLong(ev, static_cast<int32_t>(sequence._length));
      if (Pending(ev)) break;
      // Such a sequence could not be read back, and its elements past the storage do
      // not exist.
      if (sequence._length > sequence._maximum) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_BOUND_EXCEEDED);
        break;
      }
      if (sequence._length > 0 && sequence._buffer == nullptr) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_TYPE_NOT_STORABLE);
        break;
      }
      int32_t elementSize = 0;
      kivpAttributeSize(ev, element, &elementSize);
      storeElements(element, static_cast<const char*>(sequence._buffer), sequence._length,
                    elementSize);
      break;
    }
    case tk_array: {
      TypeCode element = ParameterType(type, ev, 0);
      int32_t elementKind = tcKind(element, ev);
      int32_t length = ParameterLong(type, ev, 1);
      if (Pending(ev)) break;
      media_->kivpWriteLong(ev, elementKind);
      if (!Pending(ev)) media_->kivpWriteLong(ev, length);
      int32_t elementSize = 0;
      if (!Pending(ev)) kivpAttributeSize(ev, element, &elementSize);
      storeElements(element, at, length, elementSize);
      break;
    }
    default:  // null, void, Principal and kinds this encoding does not know
      kivpRaiseFrameworkError(ev, KIVP_ERR_TYPE_NOT_STORABLE);
      break;
  }
}

void KIVPAttrEncoderDecoder::kivpRestoreBuffer(Environment* ev, TypeCode type, void* buffer,
                                               KIVPPersistentObject* object) {
  NestingLevel level(&nesting_);
  if (media_ == nullptr) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_NO_TARGET_MEDIUM);
    return;
  }
  if (nesting_ == 1 && !readingRecord_) startAllocationBudget(ev, object);
  int32_t kind = tcKind(type, ev);
  if (Pending(ev)) return;
  int32_t storedKind = 0;
  media_->kivpReadLong(ev, &storedKind);
  if (!Pending(ev) && storedKind != kind) kivpRaiseFrameworkError(ev, KIVP_ERR_STORED_KIND_DIFFERS);
  if (Pending(ev)) return;
  if (nesting_ > KIVP_MAX_VALUE_NESTING) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
    return;
  }
  if (buffer == nullptr) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    return;
  }
  char* at = static_cast<char*>(buffer);
  // Reads the primitive that the read operation delivers and keeps it only when the media
  // delivered it.
  auto read = [&]<typename T>(void (KIVPFileMediaAbstract::*readOperation)(Environment*, T*)) {
    T value{};
    (media_->*readOperation)(ev, &value);
    if (!Pending(ev)) Save(at, value);
  };
  // A sequence or an array records its element kind, which must be the type code's.
  auto readElementKind = [&](int32_t elementKind) {
    int32_t storedElementKind = 0;
    media_->kivpReadLong(ev, &storedElementKind);
    if (!Pending(ev) && storedElementKind != elementKind) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_STORED_SHAPE_DIFFERS);
    }
  };
  // Reads count elements of type element, one after another from elements on.
  auto restoreElements = [&](TypeCode element, char* elements, int64_t count, int32_t elementSize) {
    for (int64_t i = 0; i < count && !Pending(ev); ++i) {
      kivpRestoreBuffer(ev, element, elements + static_cast<size_t>(i) * elementSize, object);
    }
  };
  switch (kind) {
    case tk_short:
      read(&KIVPFileMediaAbstract::kivpReadShort);
      break;
    case tk_long:
    case tk_enum:
      read(&KIVPFileMediaAbstract::kivpReadLong);
      break;
    case tk_ushort:
      read(&KIVPFileMediaAbstract::kivpReadUnsignedShort);
      break;
    case tk_ulong:
      read(&KIVPFileMediaAbstract::kivpReadUnsignedLong);
      break;
    case tk_float:
      read(&KIVPFileMediaAbstract::kivpReadFloat);
      break;
    case tk_double:
      read(&KIVPFileMediaAbstract::kivpReadDouble);
      break;
    case tk_boolean: {
      uint8_t value = 0;
      media_->kivpReadOctet(ev, &value);
      if (!Pending(ev)) Save(at, static_cast<uint8_t>(value != 0));  // a bool holds 0 or 1
      break;
    }
    case tk_octet:
      read(&KIVPFileMediaAbstract::kivpReadOctet);
      break;
    case tk_char:
      read(&KIVPFileMediaAbstract::kivpReadCharacter);
      break;
    case tk_objref:
      read(&KIVPFileMediaAbstract::kivpReadKivobject);
      break;
    // What the media allocated is kept even on failure, so that it is released with the
    // value.
    case tk_TypeCode: {
      TypeCode value = nullptr;
      media_->kivpReadTypeCode(ev, &value);
      Save(at, value);
      break;
    }
    case tk_string: {
      char* value = nullptr;
      media_->kivpReadString(ev, &value);
      Save(at, value);
      break;
    }
    case tk_any: {
      kivpRestoreBuffer(ev, TC__TypeCode, at, object);
      if (Pending(ev)) break;
      TypeCode valueType = Load<TypeCode>(at);
      int32_t size = 0;
      kivpAttributeSize(ev, valueType, &size);
      if (Pending(ev)) break;
      if (!chargeAllocation(size)) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
        break;
      }
      void* value = kivMemAllocZeroed(1, static_cast<size_t>(std::max(size, 1)));
      if (value == nullptr) {
        kivpRaiseOutOfMemory(ev);
        break;
      }
      Save(at + offsetof(any, _value), value);
      kivpRestoreBuffer(ev, valueType, value, object);
      break;
    }
    case tk_struct: {
      int32_t count = tcParmCount(type, ev);
      int32_t storedCount = 0;
      media_->kivpReadLong(ev, &storedCount);
      if (!Pending(ev) && storedCount != (count - 1) / 2)
        kivpRaiseFrameworkError(ev, KIVP_ERR_STORED_SHAPE_DIFFERS);
      ForEachStructMember(this, ev, type, count, [&](TypeCode member, int32_t offset) {
        kivpRestoreBuffer(ev, member, at + offset, object);
      });
      break;
    }
    case tk_union: {
      int32_t storedDiscriminatorKind = 0;  // not compared: the type code decides
      int32_t value = 0;
      media_->kivpReadLong(ev, &storedDiscriminatorKind);
      if (!Pending(ev)) media_->kivpReadLong(ev, &value);
      int32_t discriminatorKind = tcKind(ParameterType(type, ev, 1), ev);
      if (Pending(ev)) break;
      if (!WriteDiscriminator(discriminatorKind, at, value)) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
        break;
      }
      ReadDiscriminator(discriminatorKind, at, &value);  // as the buffer now holds it
      TypeCode member = SelectedMember(type, ev, discriminatorKind, value);
      int32_t memberOffset = tcUnionMemberOffset(type, ev);
      if (!Pending(ev)) kivpRestoreBuffer(ev, member, at + memberOffset, object);
      break;
    }
    case tk_sequence: {
      TypeCode element = ParameterType(type, ev, 0);
      int32_t elementKind = tcKind(element, ev);
      int32_t bound = ParameterLong(type, ev, 1);
      if (Pending(ev)) break;
      readElementKind(elementKind);
      int32_t storedMaximum = 0;
      int32_t storedLength = 0;
      if (!Pending(ev)) media_->kivpReadLong(ev, &storedMaximum);
      if (!Pending(ev)) media_->kivpReadLong(ev, &storedLength);
      if (Pending(ev)) break;
      KIVGenericSequence sequence{static_cast<uint32_t>(storedMaximum),
                                  static_cast<uint32_t>(storedLength), nullptr};
      Save(at, sequence);
      if ((bound > 0 && sequence._maximum > static_cast<uint32_t>(bound)) ||
          sequence._length > sequence._maximum) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_BOUND_EXCEEDED);
        break;
      }
      int32_t elementSize = 0;
      kivpAttributeSize(ev, element, &elementSize);
      if (Pending(ev)) break;
      if (!chargeAllocation(int64_t{sequence._length} * elementSize)) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE);
        break;
      }
      // Room beyond the length is not backed by the record: it is kept while the budget
      // allows, and otherwise the sequence gets room for its length only.
      if (!chargeAllocation(int64_t{sequence._maximum - sequence._length} * elementSize)) {
        sequence._maximum = sequence._length;
      }
      if (sequence._maximum > 0) {
        sequence._buffer = kivMemAllocZeroed(sequence._maximum, static_cast<size_t>(elementSize));
        if (sequence._buffer == nullptr) {
          sequence._maximum = sequence._length = 0;
          Save(at, sequence);
          kivpRaiseOutOfMemory(ev);
          break;
        }
      }
      Save(at, sequence);
      restoreElements(element, static_cast<char*>(sequence._buffer), sequence._length, elementSize);
      break;
    }
    case tk_array: {
      TypeCode element = ParameterType(type, ev, 0);
      int32_t elementKind = tcKind(element, ev);
      int32_t length = ParameterLong(type, ev, 1);
      if (Pending(ev)) break;
      readElementKind(elementKind);
      int32_t storedCount = 0;
      if (!Pending(ev)) media_->kivpReadLong(ev, &storedCount);
      if (Pending(ev)) break;
      if (storedCount < 0 || storedCount > length) {
        kivpRaiseFrameworkError(ev, KIVP_ERR_BOUND_EXCEEDED);
        break;
      }
      int32_t elementSize = 0;
      kivpAttributeSize(ev, element, &elementSize);
      restoreElements(element, at, storedCount, elementSize);
      break;
    }
    default:  // null, void, Principal and kinds this encoding does not know
      kivpRaiseFrameworkError(ev, KIVP_ERR_UNSUPPORTED_TYPE);
      break;
  }
}
