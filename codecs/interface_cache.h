// The process-wide interface cache of the attribute encoder/decoder: for each class name
// the repository's interface definition, its attribute definitions (inherited ones
// first) and their descriptions. Fifty-one slots are taken round robin; a search looks
// only at the slots below the next free one, so after a wrap a class is looked up in the
// repository again and takes a new slot.
//
// Entries are shared: a record keeps the entry it works from alive (the reference it
// holds) even when another thread reuses the entry's slot meanwhile. Entries never change
// once made, so any thread may read one without a lock.
#ifndef KIVP_CODECS_INTERFACE_CACHE_H
#define KIVP_CODECS_INTERFACE_CACHE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kiv/container.h"
#include "kiv/environment.h"
#include "kiv/interface_def.h"
#include "kiv/repository.h"

// The number of slots.
inline constexpr int32_t kKIVPInterfaceCacheSlots = 51;

struct KIVPInterfaceEntry {
  KIVPInterfaceEntry() = default;
  KIVPInterfaceEntry(const KIVPInterfaceEntry&) = delete;
  KIVPInterfaceEntry& operator=(const KIVPInterfaceEntry&) = delete;
  ~KIVPInterfaceEntry();

  std::string className;
  InterfaceDef* definition = nullptr;  // borrowed from the repository (lives for ever)
  // Owned: the element arrays and every description record.
  KIVSequence<Contained*> attributes{0, 0, nullptr};
  KIVSequence<ContainerDescription> descriptions{0, 0, nullptr};
  // The definition's class-level "persistent" list when the entry was made (none: no such
  // modifier), and for each description whether that list names its attribute, so that a
  // record whose class still has that list needs not parse it again.
  std::optional<std::string> persistentList;
  std::vector<bool> namedPersistent;
  // For each description, its attribute's getter name (empty when it has no name).
  std::vector<std::string> getterNames;
  // For each description: its setter's name ("_set_" + the attribute's name; empty for a
  // description without a name), and whether no earlier description has its name (the
  // one a record's entry of that name goes to).
  std::vector<std::string> setterNames;
  std::vector<bool> firstOfName;
  // For each description, whether its value reaches no object (kivp_values::ReachesNoObject):
  // such a value is stored or restored whole under one hold of the framework mutex.
  std::vector<bool> reachesNoObject;
};

using KIVPInterfaceEntryRef = std::shared_ptr<const KIVPInterfaceEntry>;

// Which of an entry's accessor names a binding list is for.
enum class KIVPAccessors { kGetters, kSetters };

// What an entry's getter or setter names are bound to in one class: for each description
// the binding of its accessor name (empty when nothing is), found while the process's
// count of method bindings was changes. A record reads through it while that count stays
// the same.
struct KIVPBoundAccessors {
  KIVPInterfaceEntryRef entry;
  const KIVClass* cls = nullptr;
  KIVPAccessors accessors = KIVPAccessors::kSetters;
  uint64_t changes = 0;
  std::vector<KIVMethodBinding> bindings;
};

using KIVPBoundAccessorsRef = std::shared_ptr<const KIVPBoundAccessors>;

// entry's getters or setters bound in cls: as this thread last found them (it keeps a
// few) while no method was bound since, else found now. Null when cls or entry is null or
// out of memory.
KIVPBoundAccessorsRef kivpBoundAccessors(const KIVPInterfaceEntryRef& entry, const KIVClass* cls,
                                         KIVPAccessors accessors);

// Empties every slot and sets the next slot to 0, the first time it is called in the
// process (later calls do nothing). Entries held by records stay alive.
void kivpPrepareInterfaceCache();

// The entry for className, looked up in repository when no examined slot holds it. Null
// when the repository has no interface of that name (the slot taken is then left empty
// and the next slot index unchanged) or when an exception is pending in ev afterwards
// (from the repository, or (1, ENOMEM)). When slot is not null it receives the slot
// examined or taken. Takes the framework mutex.
KIVPInterfaceEntryRef kivpLookupInterface(Repository* repository, Environment* ev,
                                          const char* className, int32_t* slot = nullptr);

// For tests: empties every slot and sets the next slot to 0, now.
void kivpResetInterfaceCacheForTesting();

#endif
