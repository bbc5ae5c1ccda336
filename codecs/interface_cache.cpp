/*
 * Maps a class name to a shared, read-only entry with the attributes, descriptions and accessor
 * names of its interface, and binds those names to the methods of a given class. A look-up scans
 * the slots under the framework mutex; on a miss it asks the repository, builds a whole entry and
 * only then stores it. Binding starts from such an entry and keeps its results per thread, so it
 * takes no lock here. The first preparing call empties the slots, so look-ups made before it can
 * lose what they cached.
 */
#include "codecs/interface_cache.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "codecs/modifier_list.h"
#include "codecs/value_layout.h"
#include "framework/framework_mutex.h"
#include "framework/raise.h"
#include "kiv/attribute_def.h"
#include "kiv/dispatch.h"
#include "kiv/memory.h"
#include "kivp/errors.h"

namespace {

constexpr char kAttributeDefinitionKind[] = "AttributeDef";
constexpr char kPersistentModifier[] = "persistent";

struct InterfaceCache {
  bool resetPending KIVP_GUARDED_BY_FRAMEWORK_MUTEX = true;
  // Stays within 0 to 50. It is both the slot to fill next and the upper bound of a search.
  int32_t nextSlot KIVP_GUARDED_BY_FRAMEWORK_MUTEX = 0;
  std::array<KIVPInterfaceEntryRef, kKIVPInterfaceCacheSlots> slots KIVP_GUARDED_BY_FRAMEWORK_MUTEX;
};

// The one cache; guarded by the framework mutex. Never destroyed, so entries handed out
// stay valid through exit.
InterfaceCache& Cache() {
  static auto* cache = new InterfaceCache;
  return *cache;
}

void EmptyCache(InterfaceCache& cache) KIVP_REQUIRES_FRAMEWORK_MUTEX {
  cache.nextSlot = 0;
  for (KIVPInterfaceEntryRef& slot : cache.slots) slot.reset();
}

// Fills the entry's getter and setter names, first-of-name marks and the values that reach
// no object from its descriptions.
void NameAccessors(KIVPInterfaceEntry* entry) {
  // A type code the encoding refuses leaves its value to the path that reports it.
  KIVLocalEnvironment local;
  // Every list gets one element per description, so one index serves them all. A description
  // without a name keeps empty names and false marks.
  uint32_t count = entry->descriptions._length;
  entry->getterNames.resize(count);
  entry->setterNames.resize(count);
  entry->firstOfName.resize(count, false);
  entry->reachesNoObject.resize(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    const auto* attribute =
        static_cast<const AttributeDescription*>(entry->descriptions._buffer[i].value._value);
    if (attribute == nullptr || attribute->name == nullptr) continue;
    entry->reachesNoObject[i] =
        kivp_values::ReachesNoObject(attribute->type, local) && !kivEnvHasException(local);
    // Clears a refused type code's exception, so that it cannot make the next attribute's test
    // fail too.
    kivEnvClearException(local);
    entry->getterNames[i].assign(kKIVGetterPrefix).append(attribute->name);
    entry->setterNames[i].assign(kKIVSetterPrefix).append(attribute->name);
    // For the names a, b, a the marks become true, true, false: at i = 2 the comparison with j = 0
    // matches and ends the loop.
    bool first = true;
    for (uint32_t j = 0; j < i && first; ++j) {
      const auto* earlier =
          static_cast<const AttributeDescription*>(entry->descriptions._buffer[j].value._value);
      first = earlier == nullptr || earlier->name == nullptr ||
              std::strcmp(earlier->name, attribute->name) != 0;
    }
    entry->firstOfName[i] = first;
  }
}

// A new entry for definition with both lists filled, or null with the exception pending.
KIVPInterfaceEntryRef NewEntry(Environment* ev, const char* className, InterfaceDef* definition) {
  return kivpGuarded<KIVPInterfaceEntryRef>(ev, nullptr, [&]() -> KIVPInterfaceEntryRef {
    auto entry = std::make_shared<KIVPInterfaceEntry>();
    entry->className = className;
    entry->definition = definition;
    entry->attributes = definition->kivContents(ev, kAttributeDefinitionKind, false);
    // Returning early drops the only reference to the entry, and its destructor then releases the
    // lists filled so far.
    if (kivEnvHasException(ev)) return nullptr;
    entry->descriptions = definition->kivDescribeContents(ev, kAttributeDefinitionKind, false, -1);
    if (kivEnvHasException(ev)) return nullptr;
    {
      KIVSequence<KIVModifier> modifiers = definition->kivModifiers(ev);
      if (kivEnvHasException(ev)) return nullptr;
      // The first matching modifier wins. One without a value still sets the list, which keeps it
      // distinct from a class that has no such modifier.
      for (uint32_t i = 0; i < modifiers._length; ++i) {
        const KIVModifier& modifier = modifiers._buffer[i];
        if (modifier.name == nullptr || std::strcmp(modifier.name, kPersistentModifier) != 0)
          continue;
        entry->persistentList = modifier.value != nullptr ? modifier.value : "";
        break;
      }
      if (entry->persistentList) {
        // Sized only when the modifier exists, so a reader must test persistentList before
        // indexing this.
        entry->namedPersistent.resize(entry->descriptions._length, false);
        for (uint32_t i = 0; i < entry->descriptions._length; ++i) {
          const auto* attribute =
              static_cast<const AttributeDescription*>(entry->descriptions._buffer[i].value._value);
          entry->namedPersistent[i] =
              attribute != nullptr &&
              kivpListHasName(entry->persistentList->c_str(), attribute->name);
        }
      }
    }
    NameAccessors(entry.get());
    return entry;
  });
}

}  // namespace

KIVPInterfaceEntry::~KIVPInterfaceEntry() {
  // Frees the array alone; the Contained objects its elements point to are not released here.
  kivMemFree(attributes._buffer);
  kivReleaseContainerDescriptions(&descriptions);
}

namespace {
// Set once the first call emptied the cache; read without the lock by every later call.
std::atomic<bool> prepared{false};
}  // namespace

void kivpPrepareInterfaceCache() {
  // The acquire load pairs with the release store below: a thread that reads true also sees the
  // emptied slots.
  if (prepared.load(std::memory_order_acquire)) return;
  // Excludes every look-up while the first call empties the slots.
  KIVPFrameworkLock hold;
  InterfaceCache& cache = Cache();
  // Two threads may both get past the test above. The second finds the flag already cleared and
  // leaves alone the entries cached in between.
  if (cache.resetPending) {
    cache.resetPending = false;
    EmptyCache(cache);
  }
  prepared.store(true, std::memory_order_release);
}

void kivpResetInterfaceCacheForTesting() {
  KIVPFrameworkLock hold;
  Cache().resetPending = false;
  EmptyCache(Cache());
}

KIVPInterfaceEntryRef kivpLookupInterface(Repository* repository, Environment* ev,
                                          const char* className, int32_t* slot) {
  if (repository == nullptr || className == nullptr) return nullptr;
  KIVPFrameworkLock hold;
  InterfaceCache& cache = Cache();
  for (int32_t i = 0; i < cache.nextSlot; ++i) {
    const KIVPInterfaceEntryRef& entry = cache.slots[i];
    if (entry && entry->className == className) {
      if (slot != nullptr) *slot = i;
      return entry;
    }
  }
  int32_t taken = cache.nextSlot;
  if (slot != nullptr) *slot = taken;
  // Records that still use the old entry keep it alive; the cache lets it go.
  cache.slots[taken].reset();
  InterfaceDef* definition = repository->kivLookupId(ev, className);
  // A failure is not remembered, so an unknown name goes to the repository again at each call.
  if (definition == nullptr || kivEnvHasException(ev)) return nullptr;
  KIVPInterfaceEntryRef entry = NewEntry(ev, className, definition);
  if (!entry) return nullptr;
  cache.slots[taken] = entry;
  // Advances only after the slot is filled. After slot 50, (50 + 1) % 51 gives 0, so the next
  // search examines no slot and refills slot 0.
  cache.nextSlot = (taken + 1) % kKIVPInterfaceCacheSlots;
  return entry;
}

namespace {

// The bindings this thread found last, taken round robin.
constexpr size_t kBoundAccessorSlots = 4;

// Each binding list held here also holds its entry, which can therefore outlive its slot in the
// shared cache until this thread overwrites the binding.
struct BoundAccessorSlots {
  std::array<KIVPBoundAccessorsRef, kBoundAccessorSlots> slots;
  size_t next = 0;
};

}  // namespace

KIVPBoundAccessorsRef kivpBoundAccessors(const KIVPInterfaceEntryRef& entry, const KIVClass* cls,
                                         KIVPAccessors accessors) {
  if (!entry || cls == nullptr) return nullptr;
  thread_local BoundAccessorSlots found;
  uint64_t changes = kivMethodTableChanges();
  for (const KIVPBoundAccessorsRef& slot : found.slots) {
    // Entries are compared by address, so a newer entry for the same class name misses. A changed
    // binding count misses as well, and the stale list stays until its turn to be replaced.
    if (slot && slot->entry == entry && slot->cls == cls && slot->accessors == accessors &&
        slot->changes == changes) {
      return slot;
    }
  }
  const std::vector<std::string>& names =
      accessors == KIVPAccessors::kGetters ? entry->getterNames : entry->setterNames;
  try {
    auto made = std::make_shared<KIVPBoundAccessors>();
    made->entry = entry;
    made->cls = cls;
    made->accessors = accessors;
    made->changes = changes;  // counted before the look-ups, so that a later binding shows
    // Keeps the index of the descriptions; a nameless one is left with an empty binding.
    made->bindings.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      if (!names[i].empty()) made->bindings[i] = cls->kivFindBinding(names[i].c_str());
    }
    // Stored only once every name has been looked up, so running out of memory earlier leaves the
    // kept bindings as they were.
    found.slots[found.next] = made;
    found.next = (found.next + 1) % kBoundAccessorSlots;
    return made;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
