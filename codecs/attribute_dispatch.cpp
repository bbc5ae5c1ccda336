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

// What object's class chain binds the method to (empty when nothing).
KIVMethodBinding FindMethod(KIVObject* object, kivId methodId) {
  KIVClass* cls = kivClassOf(object);
  const char* name = kivIdString(methodId);
  if (cls == nullptr || name == nullptr) return KIVMethodBinding{};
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
  // The record's setters were bound once for the class: used while the name is the entry's
  // own for the description being set and no method was bound since.
  const KIVPBoundSetters* bound = readingSetters_.get();
  if (bound != nullptr && methodId != nullptr && settingDescription_ < bound->bindings.size() &&
      *methodId == bound->entry->setterNames[settingDescription_].c_str() &&
      bound->cls == kivClassOf(target) && bound->changes == kivMethodTableChanges()) {
    return bound->bindings[settingDescription_];
  }
  return FindMethod(target, methodId);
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
