#include "framework/store_variables.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Binding {
  std::string directory;
  int binders = 0;
};

struct StoreVariables {
  // Excludes a store binding or unbinding (opening, ending) from every expansion, which
  // reads the table; a leaf lock, taken with or without the framework mutex held.
  std::mutex lock;
  std::unordered_map<std::string, Binding> bindings;
};

// Made on first use and never ended: group names are expanded until the process ends.
StoreVariables& Variables() {
  static auto* variables = new StoreVariables;
  return *variables;
}

}  // namespace

std::string kivpBindStoreVariable(const std::string& name, const std::string& directory) {
  StoreVariables& all = Variables();
  std::lock_guard<std::mutex> hold(all.lock);
  Binding& binding = all.bindings[name];
  if (binding.binders++ == 0) binding.directory = directory;
  return binding.directory;
}

void kivpUnbindStoreVariable(const std::string& name) {
  StoreVariables& all = Variables();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.bindings.find(name);
  if (found != all.bindings.end() && --found->second.binders == 0) all.bindings.erase(found);
}

bool kivpStoreVariableValue(const std::string& name, std::string* directory) {
  StoreVariables& all = Variables();
  std::lock_guard<std::mutex> hold(all.lock);
  auto found = all.bindings.find(name);
  if (found == all.bindings.end()) return false;
  *directory = found->second.directory;
  return true;
}
