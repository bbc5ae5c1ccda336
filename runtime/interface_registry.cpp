#include "runtime/interface_registry.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>

#include "kiv/runtime_exceptions.h"

namespace {

bool validEntries(const char* className, const std::vector<KIVModifierEntry>& modifiers,
                  const std::vector<KIVAttributeEntry>& attributes) {
  if (className == nullptr || *className == '\0') return false;
  auto namedModifiers = [](const std::vector<KIVModifierEntry>& list) {
    for (const KIVModifierEntry& modifier : list) {
      if (modifier.name == nullptr) return false;
    }
    return true;
  };
  if (!namedModifiers(modifiers)) return false;
  std::set<std::string> names;
  for (const KIVAttributeEntry& attribute : attributes) {
    if (attribute.name == nullptr || *attribute.name == '\0' || attribute.type == nullptr ||
        !namedModifiers(attribute.modifiers) || !names.insert(attribute.name).second) {
      return false;
    }
  }
  return true;
}

template <typename T>
T* newDefinition(KIVClass* cls) {
  KIVObject* object = kivCreateInstance(cls);
  T* definition = dynamic_cast<T*>(object);
  if (definition == nullptr) {
    kivDestroyObject(object);
    throw std::bad_alloc();
  }
  return definition;
}

}  // namespace

KIVInterfaceRegistry& KIVInterfaceRegistry::instance() {
  static KIVInterfaceRegistry* registry = new KIVInterfaceRegistry;
  return *registry;
}

InterfaceDef* KIVInterfaceRegistry::find(const char* name) {
  if (name == nullptr) return nullptr;
  try {
    std::string key(name);
    std::shared_lock<std::shared_mutex> hold(lock_);
    auto found = interfaces_.find(key);
    return found != interfaces_.end() ? found->second : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::vector<std::string> KIVInterfaceRegistry::names() {
  std::vector<std::string> all;
  {
    std::shared_lock<std::shared_mutex> hold(lock_);
    all.reserve(interfaces_.size());
    for (const auto& [name, definition] : interfaces_) all.push_back(name);
  }
  std::sort(all.begin(), all.end());
  return all;
}

void KIVInterfaceRegistry::fillContained(Contained* contained, const char* name, std::string id,
                                         std::string definedIn,
                                         const std::vector<KIVModifierEntry>& modifiers) {
  contained->name_ = name;
  contained->id_ = std::move(id);
  contained->definedIn_ = std::move(definedIn);
  contained->modifiers_.reserve(modifiers.size());
  for (const KIVModifierEntry& modifier : modifiers) {
    const char* nameText = contained->modifierTexts_.emplace_back(modifier.name).c_str();
    const char* valueText = nullptr;
    if (modifier.value != nullptr) {
      valueText = contained->modifierTexts_.emplace_back(modifier.value).c_str();
    }
    contained->modifiers_.push_back({nameText, valueText});
  }
}

void KIVInterfaceRegistry::destroy(InterfaceDef* definition) {
  if (definition == nullptr) return;
  for (AttributeDef* attribute : definition->attributes_) kivDestroyObject(attribute);
  definition->attributes_.clear();
  kivDestroyObject(definition);
}

InterfaceDef* KIVInterfaceRegistry::build(const char* className, const char* parentName,
                                          const std::vector<KIVModifierEntry>& modifiers,
                                          const std::vector<KIVAttributeEntry>& attributes) {
  KIVClass* interfaceClass = InterfaceDefNewClass(2, 1);
  KIVClass* attributeClass = AttributeDefNewClass(2, 1);
  if (interfaceClass == nullptr || attributeClass == nullptr) throw std::bad_alloc();
  InterfaceDef* definition = newDefinition<InterfaceDef>(interfaceClass);
  try {
    fillContained(definition, className, className, "", modifiers);
    definition->hasBase_ = parentName != nullptr && *parentName != '\0';
    if (definition->hasBase_) definition->baseInterface_ = parentName;
    definition->attributes_.reserve(attributes.size());
    for (const KIVAttributeEntry& entry : attributes) {
      AttributeDef* attribute = newDefinition<AttributeDef>(attributeClass);
      definition->attributes_.push_back(attribute);
      fillContained(attribute, entry.name, std::string(className) + "::" + entry.name, className,
                    entry.modifiers);
      attribute->type_.reset(tcDuplicate(entry.type));
    }
  } catch (...) {
    destroy(definition);
    throw;
  }
  return definition;
}

bool KIVInterfaceRegistry::add(Environment* ev, const char* className, const char* parentName,
                               const std::vector<KIVModifierEntry>& modifiers,
                               const std::vector<KIVAttributeEntry>& attributes) {
  InterfaceDef* definition = nullptr;
  try {
    if (validEntries(className, modifiers, attributes) && find(className) == nullptr) {
      definition = build(className, parentName, modifiers, attributes);
      std::unique_lock<std::shared_mutex> hold(lock_);
      // Checked again under the lock: another thread may have registered the class.
      if (interfaces_.emplace(className, definition).second) return true;
    }
  } catch (const std::bad_alloc&) {
    destroy(definition);
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    return false;
  }
  destroy(definition);
  kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
  return false;
}

bool kivRegisterInterface(Environment* ev, const char* className, const char* parentName,
                          const std::vector<KIVModifierEntry>& modifiers,
                          const std::vector<KIVAttributeEntry>& attributes) {
  return KIVInterfaceRegistry::instance().add(ev, className, parentName, modifiers, attributes);
}

std::vector<std::string> kivRegisteredInterfaces(Environment* ev) {
  try {
    return KIVInterfaceRegistry::instance().names();
  } catch (const std::bad_alloc&) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    return {};
  }
}
