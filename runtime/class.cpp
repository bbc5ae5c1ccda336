/*
 * Makes, registers and looks up class objects, and walks their parent links to answer class tests
 * and method searches. kivNewClassThroughRecords answers from a class's record once it is filled,
 * and otherwise goes to kivMakeClass, which builds the class object from its metaclass and enters
 * it in the process-wide registry. A mutex guards the registry and a separate shared lock guards
 * all method tables. The two root classes are made by hand, since each needs the other.
 */
#include "kiv/class.h"

#include <atomic>
#include <mutex>
#include <new>

#include "kiv/class_records.h"
#include "runtime/class_manager.h"

namespace {

// A class at 2.3 fits a request for 2.1, but not for 2.4, nor for 1.9, whose major version
// differs. (0, 0) asks for any version.
bool versionFits(const KIVClass* cls, long major, long minor) {
  if (major == 0 && minor == 0) return true;
  return cls->kivMajorVersion() == major && cls->kivMinorVersion() >= minor;
}

KIVClass* findRegistered(const std::string& name) {
  KIVClassMgr* manager = kivClassMgr();
  std::lock_guard<std::mutex> hold(manager->registryLock);
  auto found = manager->classes.find(name);
  return found == manager->classes.end() ? nullptr : found->second;
}

}  // namespace

KIVClassMgr* kivClassMgr() {
  static KIVClassMgr* manager = new KIVClassMgr;  // never destroyed: classes live to the end
  return manager;
}

KIVObject* KIVClass::kivConstructInstance() {
  KIVObject* object = construct_();
  // The class is set only once the C++ constructors have run, so code that needs the object's
  // class belongs in kivInit.
  object->class_ = this;
  return object;
}

KIVObject* KIVClass::kivNewInstance() {
  KIVObject* object = kivConstructInstance();
  object->kivInit();
  return object;
}

void KIVClass::kivInstanceDestroyed(KIVObject*) {}

void KIVClass::kivAddMethod(const char* name, KIVMethodInvoker invoker) {
  KIVClassMgr* manager = kivClassMgr();
  std::unique_lock<std::shared_mutex> hold(manager->methodsLock);
  // Binding a name again on the same class replaces the earlier binding of either kind. The fields
  // left null tell a plain method from a bound one.
  methods_[name] = KIVMethodBinding{invoker, nullptr, nullptr};
  // Counted while the lock is held, so a search begun after seeing the new count finds the changed
  // table.
  manager->methodTableChanges.fetch_add(1, std::memory_order_release);
}

void KIVClass::kivAddBoundMethod(const char* name, KIVBoundMethodInvoker invoker,
                                 const void* data) {
  KIVClassMgr* manager = kivClassMgr();
  std::unique_lock<std::shared_mutex> hold(manager->methodsLock);
  methods_[name] = KIVMethodBinding{nullptr, invoker, data};
  manager->methodTableChanges.fetch_add(1, std::memory_order_release);
}

// Gives null also when the nearest binding came from kivAddBoundMethod, since such a binding has
// no plain invoker.
KIVMethodInvoker KIVClass::kivFindMethod(const char* name) const {
  return kivFindBinding(name).invoker;
}

uint64_t kivMethodTableChanges() {
  return kivClassMgr()->methodTableChanges.load(std::memory_order_acquire);
}

KIVMethodBinding KIVClass::kivFindBinding(const char* name) const {
  KIVClassMgr* manager = kivClassMgr();
  std::shared_lock<std::shared_mutex> hold(manager->methodsLock);
  std::string_view key(name);
  // The nearest class wins, so a subclass's binding hides its parent's. The binding is returned by
  // value and stays usable after the lock is let go.
  for (const KIVClass* cls = this; cls != nullptr; cls = cls->parent_) {
    auto found = cls->methods_.find(key);
    if (found != cls->methods_.end()) return found->second;
  }
  return KIVMethodBinding{};
}

// KIVObject's and KIVClass's class objects refer to each other (KIVClass is the class of
// both, and derives from KIVObject), so both are made together, by hand.
KIVClass* kivBootstrapRootClass(bool wantClassClass) {
  static KIVClass* roots[2] = {nullptr, nullptr};
  static std::once_flag once;
  std::call_once(once, [] {
    KIVClass* objectClass = new KIVClass;
    KIVClass* classClass = new KIVClass;
    objectClass->name_ = "KIVObject";
    objectClass->construct_ = []() -> KIVObject* { return new KIVObject; };
    classClass->name_ = "KIVClass";
    classClass->parent_ = objectClass;
    classClass->construct_ = []() -> KIVObject* { return new KIVClass; };
    for (KIVClass* root : {objectClass, classClass}) {
      root->major_ = 1;
      root->minor_ = 4;
      // Set by hand, because kivConstructInstance, which does this for other classes, needs a
      // class object to start from.
      root->class_ = classClass;
    }
    KIVClassMgr* manager = kivClassMgr();
    std::lock_guard<std::mutex> hold(manager->registryLock);
    manager->classes[objectClass->name_] = objectClass;
    manager->classes[classClass->name_] = classClass;
    roots[0] = objectClass;
    roots[1] = classClass;
  });
  return roots[wantClassClass ? 1 : 0];
}

// Returns the class object registered under the description's name, making it when there is none.
// Null means that the parent or constructor is missing, the metaclass does not make class objects,
// memory ran out or the version does not fit.
KIVClass* kivMakeClass(const KIVClassDescription& description, long major, long minor) {
  try {
    std::string name = description.name != nullptr ? description.name : "";
    if (KIVClass* existing = findRegistered(name)) {
      return versionFits(existing, major, minor) ? existing : nullptr;
    }
    if (description.parent == nullptr || description.construct == nullptr) return nullptr;
    // Without a metaclass of its own a class takes its parent's, so a metaclass passes down the
    // chain link by link.
    KIVClass* metaclass =
        description.metaclass != nullptr ? description.metaclass : kivClassOf(description.parent);
    KIVObject* instance = metaclass->kivConstructInstance();
    KIVClass* made = dynamic_cast<KIVClass*>(instance);
    if (made == nullptr) {
      delete instance;  // not a class of classes; it never ran kivInit
      return nullptr;
    }
    made->name_ = name;
    made->major_ = description.major;
    made->minor_ = description.minor;
    made->parent_ = description.parent;
    made->construct_ = description.construct;
    // The class object is initialised before it is published, outside the registry lock,
    // since a metaclass's kivInit may make other classes.
    made->kivInit();
    KIVClass* winner = made;
    {
      KIVClassMgr* manager = kivClassMgr();
      std::lock_guard<std::mutex> hold(manager->registryLock);
      // The lock was not held since the search above, so another thread may have registered the
      // name meanwhile; emplace then keeps the earlier entry.
      auto [entry, inserted] = manager->classes.emplace(name, made);
      if (!inserted) winner = entry->second;
    }
    // Ended outside the registry lock, since its kivUninit runs here and could need the registry.
    if (winner != made) kivDestroyObject(made);
    // A new class whose version does not fit stays registered; only this caller gets null.
    return versionFits(winner, major, minor) ? winner : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

KIVClass* kivClassIfVersionFits(KIVClass* cls, long major, long minor) {
  return cls != nullptr && versionFits(cls, major, minor) ? cls : nullptr;
}

KIVClass* kivNewClassThroughRecords(const KIVClassDescription& description, long major, long minor,
                                    KIVClass** classRecord, KIVClass** parentRecord) {
  KIVClass* known = __atomic_load_n(classRecord, __ATOMIC_ACQUIRE);
  if (known != nullptr) return versionFits(known, major, minor) ? known : nullptr;
  // Made with (0, 0), so that the records are filled even when the caller's version is refused and
  // a later fitting request succeeds.
  KIVClass* made = kivMakeClass(description, 0, 0);
  if (made == nullptr) return nullptr;
  // The parent goes in first: a thread that sees the class record filled then sees the parent
  // record filled too.
  __atomic_store_n(parentRecord, description.parent, __ATOMIC_RELEASE);
  __atomic_store_n(classRecord, made, __ATOMIC_RELEASE);
  return versionFits(made, major, minor) ? made : nullptr;
}

// The manager argument is not used, as there is only one registry.
KIVClass* kivLookupClass(KIVClassMgr*, kivId id, long major, long minor) {
  const char* name = kivIdString(id);
  if (name == nullptr) return nullptr;
  KIVClass* found = findRegistered(name);
  return found != nullptr && versionFits(found, major, minor) ? found : nullptr;
}

KIVClass* kivLookupClassByName(const char* name) {
  return name != nullptr ? findRegistered(name) : nullptr;
}

bool kivIsOfClass(const KIVObject* object, const KIVClass* cls) {
  if (object == nullptr || cls == nullptr) return false;
  // Starts at the object's class, so a class object is tested along its metaclass's chain, not
  // along that of the class it stands for.
  for (const KIVClass* c = kivClassOf(object); c != nullptr; c = c->kivParentClass()) {
    if (c == cls) return true;
  }
  return false;
}

KIVClass* kivClassOf(const KIVObject* object) { return object ? object->class_ : nullptr; }

const char* kivClassNameOf(const KIVObject* object) {
  KIVClass* cls = kivClassOf(object);
  return cls != nullptr ? cls->kivClassName() : "";
}

void kivClassVersion(const KIVClass* cls, long* major, long* minor) {
  if (major != nullptr) *major = cls != nullptr ? cls->kivMajorVersion() : 0;
  if (minor != nullptr) *minor = cls != nullptr ? cls->kivMinorVersion() : 0;
}

KIVObjectClassDataStructure KIVObjectClassData = {nullptr};
// KIVObject has no parent, so its creator leaves this record null.
KIVObjectCClassDataStructure KIVObjectCClassData = {nullptr};
KIVClassClassDataStructure KIVClassClassData = {nullptr};
KIVClassCClassDataStructure KIVClassCClassData = {nullptr};

KIVClass* KIVObjectNewClass(long major, long minor) {
  KIVClass* root = kivBootstrapRootClass(false);
  // Every call stores the same pointer, so repeated and concurrent calls agree.
  __atomic_store_n(&KIVObjectClassData.classObject, root, __ATOMIC_RELEASE);
  return versionFits(root, major, minor) ? root : nullptr;
}

KIVClass* KIVClassNewClass(long major, long minor) {
  KIVClass* root = kivBootstrapRootClass(true);
  __atomic_store_n(&KIVClassClassData.classObject, root, __ATOMIC_RELEASE);
  __atomic_store_n(&KIVClassCClassData.parentClass, kivBootstrapRootClass(false), __ATOMIC_RELEASE);
  return versionFits(root, major, minor) ? root : nullptr;
}
