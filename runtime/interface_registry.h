// The process-wide set of registered interfaces behind every Repository. Internal to the
// runtime.
#ifndef KIV_RUNTIME_INTERFACE_REGISTRY_H
#define KIV_RUNTIME_INTERFACE_REGISTRY_H

#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/interface_def.h"
#include "kiv/interface_registration.h"

class KIVInterfaceRegistry {
 public:
  // The one registry; made on first use and kept until the process ends, so that
  // definitions handed out stay valid through exit.
  static KIVInterfaceRegistry& instance();

  // The definition registered for name, or null.
  InterfaceDef* find(const char* name);
  // Every registered name, sorted; throws std::bad_alloc.
  std::vector<std::string> names();
  bool add(Environment* ev, const char* className, const char* parentName,
           const std::vector<KIVModifierEntry>& modifiers,
           const std::vector<KIVAttributeEntry>& attributes);

 private:
  static void fillContained(Contained* contained, const char* name, std::string id,
                            std::string definedIn, const std::vector<KIVModifierEntry>& modifiers);
  // Makes the definitions; throws std::bad_alloc, leaving nothing behind.
  InterfaceDef* build(const char* className, const char* parentName,
                      const std::vector<KIVModifierEntry>& modifiers,
                      const std::vector<KIVAttributeEntry>& attributes);
  static void destroy(InterfaceDef* definition);

  std::shared_mutex lock_;  // guards interfaces_; the definitions themselves never change
  std::unordered_map<std::string, InterfaceDef*> interfaces_;
};

#endif
