// Modifiers, the call style and the passing of a restored value to its setter.
#include <cerrno>
#include <cstring>

#include "codecs/interface_cache.h"
#include "codecs/value_kinds.h"
#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kiv/dispatch.h"
#include "kiv/memory.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/errors.h"
#include "kivp/persistent_object.h"

namespace {

constexpr char kCallStyleModifier[] = "callstyle";

template <typename T>
T Load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// What name is bound to in target's class chain (empty when nothing): taken from bound
// when bound holds the binding of the description at index under that very name, for
// target's class, and no method was bound since.
KIVMethodBinding BoundOrFound(const KIVPBoundAccessors* bound, uint32_t index, KIVObject* target,
                              const char* name) {
  KIVClass* cls = kivClassOf(target);
  if (cls == nullptr || name == nullptr) return KIVMethodBinding{};
  if (bound != nullptr && index < bound->bindings.size() && bound->cls == cls) {
    const std::vector<std::string>& names = bound->accessors == KIVPAccessors::kGetters
                                                ? bound->entry->getterNames
                                                : bound->entry->setterNames;
    if (name == names[index].c_str() && bound->changes == kivMethodTableChanges()) {
      return bound->bindings[index];
    }
  }
  return cls->kivFindBinding(name);
}

}  // namespace

char* KIVPAttrEncoderDecoder::kivpLookupModifier(Environment* ev, Contained* definition,
                                                 const char* name) {
  if (definition == nullptr || name == nullptr) return nullptr;
  KIVPFrameworkLock hold;
  KIVSequence<KIVModifier> modifiers = definition->kivModifiers(ev);
  for (uint32_t i = 0; i < modifiers._length; ++i) {
    const KIVModifier& modifier = modifiers._buffer[i];
    if (modifier.name == nullptr || std::strcmp(modifier.name, name) != 0) continue;
    char* value = kivMemStrdup(modifier.value != nullptr ? modifier.value : "");
    if (value == nullptr) kivpRaiseOutOfMemory(ev);
    return value;
  }
  return nullptr;
}

KIVMethodBinding KIVPAttrEncoderDecoder::SetterOf(KIVObject* target, kivId methodId) const {
  // The record's setters were bound once for the class.
  return BoundOrFound(readingSetters_.get(), settingDescription_, target, kivIdString(methodId));
}

KIVMethodBinding KIVPAttrEncoderDecoder::GetterOf(KIVObject* target, const char* name) const {
  // The record's getters were bound once for the class.
  return BoundOrFound(recordGetters_.get(), recordIndex_, target, name);
}

bool KIVPAttrEncoderDecoder::kivpCallStyleIDL(Environment* ev, KIVObject*) {
  char* style = kivpLookupModifier(ev, interface_, kCallStyleModifier);
  bool idl = style == nullptr || style[0] == 'i';
  {
    KIVPFrameworkLock hold;
    callStyleIDL_ = idl;
  }
  kivMemFree(style);
  return idl;
}

void KIVPAttrEncoderDecoder::kivpDispatchSet(Environment* ev, TypeCode type, void* buffer, int32_t,
                                             KIVPPersistentObject* object, kivId methodId) {
  KIVObject* target = object;
  KIVMethodBinding setter = SetterOf(target, methodId);
  if (!setter) {
    // Nobody takes the value: it is released here, with what its references made anew.
    ValueKinds::Discard(type, buffer);
    return;
  }
  bool idl = callStyleIDL_;
  auto call = [&](auto value) {
    if (idl) {
      kivDispatchBinding(setter, target, nullptr, target, ev, value);
    } else {
      kivDispatchBinding(setter, target, nullptr, target, value);
    }
  };
  int32_t kind = tcKind(type, ev);
  if (kivEnvHasException(ev)) return;
  switch (kind) {
    case tk_short:
    case tk_ushort:
      call(static_cast<int>(Load<int16_t>(buffer)));  // the sign is copied for both kinds
      break;
    case tk_long:
    case tk_ulong:
    case tk_enum:
      call(Load<int32_t>(buffer));
      break;
    case tk_float:
      call(static_cast<double>(Load<float>(buffer)));
      break;
    case tk_double:
      call(Load<double>(buffer));
      break;
    case tk_boolean:
    case tk_char:
    case tk_octet:
      call(static_cast<int>(Load<uint8_t>(buffer)));
      break;
    case tk_any:
    case tk_struct:
    case tk_union:
    case tk_sequence:
    case tk_array:
      call(buffer);
      break;
    case tk_TypeCode:
    case tk_objref:
    case tk_string:
      call(Load<void*>(buffer));
      break;
    default:
      break;
  }
}
