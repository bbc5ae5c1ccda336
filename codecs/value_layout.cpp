/*
 * Answers questions about a value from its type code: where member types sit among the parameters,
 * how a union's discriminator is stored, and whether a value can own memory or lead to an object.
 * The walks recurse through ParameterType, which borrows nested type codes from the outer one.
 * Struct member types are parameters 2, 4, 6 and so on, union member types 4, 7, 10 and so on, and
 * the element type of a sequence or array is parameter 0.
 */
#include "codecs/value_layout.h"

#include "kivp/attr_encoder_decoder.h"

namespace kivp_values {

TypeCode ParameterType(TypeCode type, Environment* ev, int32_t index) {
  any parameter = tcParameter(type, ev, index);
  return parameter._value != nullptr ? Load<TypeCode>(parameter._value) : nullptr;
}

int32_t ParameterLong(TypeCode type, Environment* ev, int32_t index) {
  any parameter = tcParameter(type, ev, index);
  return parameter._value != nullptr ? Load<int32_t>(parameter._value) : 0;
}

// Narrow kinds are widened by their own signedness: the bytes of 0xFFFF give -1 as tk_short but
// 65535 as tk_ushort. On false, *value is left untouched.
bool ReadDiscriminator(int32_t kind, const void* at, int32_t* value) {
  switch (kind) {
    case tk_long:
      *value = Load<int32_t>(at);
      return true;
    case tk_ulong:
      *value = static_cast<int32_t>(Load<uint32_t>(at));
      return true;
    case tk_short:
      *value = Load<int16_t>(at);
      return true;
    case tk_ushort:
      *value = Load<uint16_t>(at);
      return true;
    case tk_char:
    case tk_boolean:
    case tk_octet:
      *value = Load<uint8_t>(at);
      return true;
    default:
      return false;
  }
}

bool WriteDiscriminator(int32_t kind, void* at, int32_t value) {
  switch (kind) {
    case tk_long:
    case tk_ulong:
      Save(at, value);
      return true;
    case tk_short:
    case tk_ushort:
      // The cast keeps the low 16 bits, so one branch serves both kinds: 40000 is saved as the
      // bytes of -25536 and reads back as 40000 for tk_ushort.
      Save(at, static_cast<int16_t>(value));
      return true;
    case tk_boolean:
      Save(at, static_cast<uint8_t>(value != 0));  // a bool holds 0 or 1 only
      return true;
    case tk_char:
    case tk_octet:
      Save(at, static_cast<uint8_t>(value));
      return true;
    default:
      return false;
  }
}

TypeCode SelectedMember(TypeCode type, Environment* ev, int32_t discriminatorKind, int32_t value) {
  int32_t count = tcParmCount(type, ev);
  // The last member is left out because it is the fallback. With two members count is 8: only the
  // label at 2 is compared, and its type is at 4; otherwise the type at 7 is returned.
  for (int32_t i = 2; i < count - 3 && !Pending(ev); i += 3) {
    any label = tcParameter(type, ev, i);
    int32_t labelValue = 0;
    if (label._value != nullptr &&
        ReadDiscriminator(discriminatorKind, label._value, &labelValue) && labelValue == value) {
      return ParameterType(type, ev, i + 2);
    }
  }
  return ParameterType(type, ev, count - 1);
}

bool HoldsOwnedMemory(TypeCode type, Environment* ev, bool withReferences) {
  switch (tcKind(type, ev)) {
    case tk_string:
    case tk_TypeCode:
    case tk_any:
    case tk_sequence:
      return true;
    case tk_objref:
      // A lazy reference's value is an identifier of its own.
      return withReferences || type == TC_LazyObject;
    case tk_struct: {
      int32_t count = tcParmCount(type, ev);
      for (int32_t i = 2; i < count; i += 2) {
        if (HoldsOwnedMemory(ParameterType(type, ev, i), ev, withReferences)) return true;
      }
      return false;
    }
    case tk_union: {
      int32_t count = tcParmCount(type, ev);
      // The member in use is unknown here, so one owning member is enough for the whole union.
      for (int32_t i = 4; i < count; i += 3) {
        if (HoldsOwnedMemory(ParameterType(type, ev, i), ev, withReferences)) return true;
      }
      return false;
    }
    case tk_array:
      return HoldsOwnedMemory(ParameterType(type, ev, 0), ev, withReferences);
    default:
      return false;
  }
}

bool ReachesNoObject(TypeCode type, Environment* ev, int32_t depth) {
  // A sequence may lead back to an enclosing type, so the depth limit ends the walk. Too deep
  // counts as false, the cautious answer.
  if (depth > KIVP_MAX_VALUE_NESTING) return false;
  switch (tcKind(type, ev)) {
    case tk_objref:
    case tk_any:
      return false;
    case tk_struct: {
      int32_t count = tcParmCount(type, ev);
      for (int32_t i = 2; i < count; i += 2) {
        if (!ReachesNoObject(ParameterType(type, ev, i), ev, depth + 1)) return false;
      }
      // An exception while reading the parameters leaves the answer unproven, so it also gives
      // false.
      return !Pending(ev);
    }
    case tk_union: {
      int32_t count = tcParmCount(type, ev);
      for (int32_t i = 4; i < count; i += 3) {
        if (!ReachesNoObject(ParameterType(type, ev, i), ev, depth + 1)) return false;
      }
      return !Pending(ev);
    }
    case tk_sequence:
    case tk_array:
      return ReachesNoObject(ParameterType(type, ev, 0), ev, depth + 1);
    default:
      return !Pending(ev);
  }
}

}  // namespace kivp_values
