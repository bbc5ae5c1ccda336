#include "kiv/interface_def.h"

#include <cstring>
#include <new>
#include <unordered_set>

#include "kiv/memory.h"
#include "kiv/runtime_exceptions.h"
#include "runtime/interface_registry.h"

KIV_DEFINE_CLASS(InterfaceDef, KIVObjectNewClass(1, 4), nullptr)

const char* InterfaceDef::kivDefinitionKind(Environment*) { return "InterfaceDef"; }

const char* InterfaceDef::kivBaseInterface(Environment*) {
  return hasBase_ ? baseInterface_.c_str() : nullptr;
}

InterfaceDef* InterfaceDef::kivBaseInterfaceDef(Environment* ev) {
  return KIVInterfaceRegistry::instance().find(kivBaseInterface(ev));
}

Description InterfaceDef::kivDescribe(Environment* ev) {
  auto* record = static_cast<InterfaceDescription*>(kivMemAlloc(sizeof(InterfaceDescription)));
  if (record == nullptr) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    return {nullptr, {nullptr, nullptr}};
  }
  *record = {kivName(ev), kivId(ev), kivDefinedIn(ev), kivBaseInterface(ev)};
  return {record->name, {kivInterfaceDescriptionTypeCode(), record}};
}

KIVSequence<Contained*> InterfaceDef::kivContents(Environment* ev, const char* limitType,
                                                  bool excludeInherited) {
  KIVSequence<Contained*> result{0, 0, nullptr};
  if (limitType != nullptr && std::strcmp(limitType, "all") != 0 &&
      std::strcmp(limitType, "AttributeDef") != 0) {
    return result;
  }
  try {
    // This interface, then its ancestors nearest first, each at most once.
    std::vector<InterfaceDef*> chain{this};
    std::unordered_set<InterfaceDef*> seen{this};
    size_t count = attributes_.size();
    for (InterfaceDef* next = kivBaseInterfaceDef(ev); !excludeInherited && next != nullptr;
         next = next->kivBaseInterfaceDef(ev)) {
      if (!seen.insert(next).second) break;
      chain.push_back(next);
      count += next->attributes_.size();
    }
    if (count == 0) return result;
    // An array of pointers: the size of one element is that of a pointer.
    result._buffer = static_cast<Contained**>(
        kivMemAllocZeroed(count, sizeof(Contained*)));  // NOLINT(bugprone-sizeof-expression)
    if (result._buffer == nullptr) throw std::bad_alloc();
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
      for (AttributeDef* attribute : (*link)->attributes_) {
        result._buffer[result._length++] = attribute;
      }
    }
    result._maximum = result._length;
  } catch (const std::bad_alloc&) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
  }
  return result;
}

TypeCode kivInterfaceDescriptionTypeCode() {
  // Built once and kept for the life of the process; the static's initialisation is
  // thread-safe.
  static const TypeCode type = [] {
    KIVLocalEnvironment ev;
    return tcNewStruct(ev, "InterfaceDescription",
                       {{"name", TC_string},
                        {"id", TC_string},
                        {"defined_in", TC_string},
                        {"base_interface", TC_string}});
  }();
  return type;
}
