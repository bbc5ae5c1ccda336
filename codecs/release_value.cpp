// The release of a restored value that no setter took.
#include <algorithm>

#include "codecs/value_layout.h"
#include "kiv/memory.h"
#include "kivp/attr_encoder_decoder.h"

using kivp_values::HoldsOwnedMemory;
using kivp_values::Load;
using kivp_values::ParameterLong;
using kivp_values::ParameterType;
using kivp_values::ReadDiscriminator;
using kivp_values::Save;
using kivp_values::SelectedMember;

namespace {

void ReleaseValue(Environment* ev, TypeCode type, char* at, int32_t depth) {
  if (type == nullptr || at == nullptr || depth > KIVP_MAX_VALUE_NESTING + 1) return;
  if (!HoldsOwnedMemory(type, ev)) return;
  switch (tcKind(type, ev)) {
    case tk_string:
      kivMemFree(Load<char*>(at));
      Save(at, static_cast<char*>(nullptr));
      break;
    case tk_TypeCode:
      tcRelease(Load<TypeCode>(at));
      Save(at, TypeCode{nullptr});
      break;
    case tk_any: {
      any value = Load<any>(at);
      ReleaseValue(ev, value._type, static_cast<char*>(value._value), depth + 1);
      kivMemFree(value._value);
      tcRelease(value._type);
      Save(at, any{nullptr, nullptr});
      break;
    }
    case tk_struct: {
      int32_t count = tcParmCount(type, ev);
      int64_t offset = 0;
      for (int32_t i = 2; i < count; i += 2) {
        TypeCode member = ParameterType(type, ev, i);
        int64_t alignment = std::max<int64_t>(tcAlignment(member, ev), 1);
        offset = (offset + alignment - 1) / alignment * alignment;
        ReleaseValue(ev, member, at + offset, depth + 1);
        offset += tcValueSize(member, ev);
      }
      break;
    }
    case tk_union: {
      int32_t discriminatorKind = tcKind(ParameterType(type, ev, 1), ev);
      int32_t value = 0;
      if (ReadDiscriminator(discriminatorKind, at, &value)) {
        TypeCode member = SelectedMember(type, ev, discriminatorKind, value);
        ReleaseValue(ev, member, at + tcUnionMemberOffset(type, ev), depth + 1);
      }
      break;
    }
    case tk_sequence: {
      KIVGenericSequence sequence = Load<KIVGenericSequence>(at);
      TypeCode element = ParameterType(type, ev, 0);
      size_t elementSize = static_cast<size_t>(tcValueSize(element, ev));
      char* elements = static_cast<char*>(sequence._buffer);
      uint32_t filled = std::min(sequence._length, sequence._maximum);
      for (uint32_t i = 0; elements != nullptr && i < filled; ++i) {
        ReleaseValue(ev, element, elements + i * elementSize, depth + 1);
      }
      kivMemFree(sequence._buffer);
      Save(at, KIVGenericSequence{0, 0, nullptr});
      break;
    }
    case tk_array: {
      TypeCode element = ParameterType(type, ev, 0);
      int32_t length = ParameterLong(type, ev, 1);
      size_t elementSize = static_cast<size_t>(tcValueSize(element, ev));
      for (int32_t i = 0; i < length; ++i) {
        ReleaseValue(ev, element, at + size_t(i) * elementSize, depth + 1);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

void kivpReleaseValue(TypeCode type, void* buffer) {
  KIVLocalEnvironment ev;
  ReleaseValue(ev, type, static_cast<char*>(buffer), 0);
}
