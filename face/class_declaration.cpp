// Face classes: the runtime class, the generated accessors and the interface.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "face/declarations.h"
#include "framework/relative_references.h"
#include "kiv/dispatch.h"
#include "kiv/interface_registration.h"
#include "kiv/owned.h"
#include "kiv/repository.h"
#include "kiv/runtime_exceptions.h"
#include "kivp/attr_encoder_decoder.h"
#include "kivp/errors.h"
#include "kivp/persistent_object.h"

namespace kivp::detail {

namespace {

// Runs an accessor's work, turning what it throws into the Environment's exception.
template <typename Work>
void Guarded(Environment* ev, Work work) {
  try {
    work();
  } catch (const Error& error) {
    if (error.category() != 0) {
      kivpRaiseException(ev, error.category(), error.code());
    } else {
      kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    }
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  } catch (...) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_UNKNOWN);
  }
}

// The field in target, or null with BAD_OPERATION raised (a target of another class).
void* FieldIn(const FieldBinding& field, KIVObject* target, Environment* ev) {
  void* value = field.access->address(target);
  if (value == nullptr) kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_OPERATION);
  return value;
}

// "_get_<field>", in IDL style: writes the field's in-memory form into result.
void GetField(const void* data, KIVObject* target, void* result, va_list* args) {
  const auto& field = *static_cast<const FieldBinding*>(data);
  (void)va_arg(*args, KIVObject*);  // the target, passed again
  Environment* ev = va_arg(*args, Environment*);
  Guarded(ev, [&] {
    release_scratch();  // what the previous getter of this thread handed out is written
    void* value = FieldIn(field, target, ev);
    if (value != nullptr && result != nullptr) field.codec->put(value, result);
  });
}

template <typename Stored, typename Passed>
void* TakeScalar(va_list* args, void* slot) {
  auto value = static_cast<Stored>(va_arg(*args, Passed));
  std::memcpy(slot, &value, sizeof value);
  return slot;
}

// "_set_<field>", in IDL style: takes the value as dispatch passes its kind, puts it into
// the field and releases what it owned.
void SetField(const void* data, KIVObject* target, void*, va_list* args) {
  const auto& field = *static_cast<const FieldBinding*>(data);
  (void)va_arg(*args, KIVObject*);
  Environment* ev = va_arg(*args, Environment*);
  TypeCode type = field.codec->type();
  alignas(alignof(std::max_align_t)) unsigned char slot[sizeof(void*)] = {};
  void* memory = nullptr;
  KIVLocalEnvironment kindEv;
  switch (tcKind(type, kindEv)) {
    case tk_short:
      memory = TakeScalar<int16_t, int>(args, slot);
      break;
    case tk_ushort:
      memory = TakeScalar<uint16_t, int>(args, slot);
      break;
    case tk_long:
    case tk_enum:
      memory = TakeScalar<int32_t, int>(args, slot);
      break;
    case tk_ulong:
      memory = TakeScalar<uint32_t, unsigned int>(args, slot);
      break;
    case tk_float:
      memory = TakeScalar<float, double>(args, slot);
      break;
    case tk_double:
      memory = TakeScalar<double, double>(args, slot);
      break;
    case tk_boolean:
    case tk_char:
    case tk_octet:
      memory = TakeScalar<uint8_t, int>(args, slot);
      break;
    case tk_string:
    case tk_objref:
      memory = TakeScalar<void*, void*>(args, slot);
      break;
    default:  // aggregates arrive by address
      memory = va_arg(*args, void*);
      break;
  }
  Guarded(ev, [&] {
    void* value = FieldIn(field, target, ev);
    if (value != nullptr && memory != nullptr) field.codec->take(memory, value);
  });
  kivpReleaseValue(type, memory);
}

bool InterfaceRegistered(const char* name) {
  KIVLocalEnvironment ev;
  KIVOwned<Repository> repository(kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1)));
  return repository != nullptr && repository->kivLookupId(ev, name) != nullptr;
}

}  // namespace

const ClassRecord* face_class(const KIVClass* cls) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.byClass.find(cls);
  return found != all.byClass.end() && found->second->ended ? found->second : nullptr;
}

ClassDeclaration::ClassDeclaration(std::type_index type, const char* name, KIVClass* parent,
                                   KIVObject* (*construct)())
    : type_(type) {
  std::string what = std::string("class ") + (name != nullptr ? name : "");
  if (name == nullptr || *name == '\0') refuse(what, "a class needs a name");
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  if (all.classes.count(type) != 0) refuse(what, "its C++ type is declared already");
  if (InterfaceRegistered(name)) refuse(what, "its interface is registered already");
  KIVClassDescription description{name, 1, 0, parent, nullptr, construct};
  KIVClass* cls = kivMakeClass(description, 1, 0);
  if (cls == nullptr || cls->kivParentClass() != parent) {
    refuse(what, "the runtime has a class of that name at another version or parent");
  }
  // References within a group hold no directory, so a copied or moved store keeps them.
  kivpWriteReferencesRelative(cls);
  auto record = std::make_unique<ClassRecord>();
  record->name = name;
  record->cls = cls;
  all.byClass[cls] = record.get();
  all.classes.emplace(type, std::move(record));
}

void ClassDeclaration::add(const char* name, const ValueCodec& codec,
                           std::unique_ptr<FieldAccess> access, bool persistent) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  ClassRecord& record = *all.classes.at(type_);
  std::string what = "class " + record.name;
  if (name == nullptr || *name == '\0') refuse(what, "a field needs a name");
  for (const auto& field : record.fields) {
    if (field->name == name) refuse(what, "field " + field->name + " is declared twice");
  }
  auto field =
      std::make_unique<FieldBinding>(FieldBinding{name, &codec, std::move(access), persistent});
  if (!kivBindBoundMethod(record.cls, kKIVGetterPrefix, name, &GetField, field.get()) ||
      !kivBindBoundMethod(record.cls, kKIVSetterPrefix, name, &SetField, field.get())) {
    throw std::bad_alloc();
  }
  record.fields.push_back(std::move(field));
}

ClassDeclaration::~ClassDeclaration() {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  ClassRecord& record = *all.classes.at(type_);
  try {
    std::vector<KIVAttributeEntry> attributes;
    for (const auto& field : record.fields) {
      KIVAttributeEntry entry{field->name.c_str(), field->codec->type(), {}};
      if (field->persistent) entry.modifiers.push_back({"persistent", nullptr});
      attributes.push_back(std::move(entry));
    }
    KIVLocalEnvironment ev;
    if (kivRegisterInterface(ev, record.name.c_str(), record.cls->kivParentClass()->kivClassName(),
                             {{"callstyle", "idl"}}, attributes)) {
      record.ended = true;
    } else {
      record.failure = "the repository refused its interface";
    }
  } catch (const std::bad_alloc&) {
    record.failure = "memory ran out while its interface was registered";
  }
}

KIVClass* class_object(std::type_index type) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.classes.find(type);
  if (found == all.classes.end()) {
    refuse(std::string("class ") + type.name(), "not declared with kivp::Class");
  }
  const ClassRecord& record = *found->second;
  if (!record.ended) {
    refuse("class " + record.name,
           record.failure.empty() ? "its declaration has not ended" : record.failure);
  }
  return record.cls;
}

std::string class_name(std::type_index type) {
  Declarations& all = Declarations::instance();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.classes.find(type);
  return found != all.classes.end() ? found->second->name : type.name();
}

}  // namespace kivp::detail
