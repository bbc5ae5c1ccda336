// Classes are objects. Each class has one class object (a KIVClass or an instance of its
// metaclass, a C++ subclass of KIVClass), made once by kivMakeClass and then found by
// name through the class manager. Each class also carries a table from method name to
// invoker, used by dispatch by name (kiv/dispatch.h).
#ifndef KIV_CLASS_H
#define KIV_CLASS_H

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kiv/export.h"
#include "kiv/id.h"
#include "kiv/object.h"

// Calls one method on target. result is the caller's place for the method's result (or
// null); args points at the method's arguments as passed to kivDispatchMethod, with C's
// default promotions, beginning with the target object itself.
using KIVMethodInvoker = void (*)(KIVObject* target, void* result, va_list* args);
// An invoker bound together with data of its own (which member of the object a generated
// accessor reaches, say); the data comes first, the rest as for KIVMethodInvoker. The
// data is not owned by the class and must live as long as the binding.
using KIVBoundMethodInvoker = void (*)(const void* data, KIVObject* target, void* result,
                                       va_list* args);

// What a method name is bound to: a plain invoker, or a bound invoker with its data.
struct KIVMethodBinding {
  KIVMethodInvoker invoker = nullptr;            // the plain invoker, or null
  KIVBoundMethodInvoker boundInvoker = nullptr;  // the bound invoker, or null
  const void* data = nullptr;                    // the bound invoker's data
  // Whether the name is bound to anything.
  explicit operator bool() const { return invoker != nullptr || boundInvoker != nullptr; }
};

// What kivMakeClass needs to make a class.
struct KIVClassDescription {
  const char* name;           // class name, copied
  long major;                 // the class's own version: major
  long minor;                 // and minor
  KIVClass* parent;           // parent class object; null only for KIVObject
  KIVClass* metaclass;        // class object of the metaclass; null: the parent's metaclass
  KIVObject* (*construct)();  // constructs a bare instance (no kivInit)
};

// A class object: the class's name, version, parent and method table.
class KIV_EXPORT KIVClass : public KIVObject {
 public:
  // The class's name, owned by the class object.
  const char* kivClassName() const { return name_.c_str(); }
  // The class's own version: major
  long kivMajorVersion() const { return major_; }
  // and minor.
  long kivMinorVersion() const { return minor_; }
  // The parent class object; null for KIVObject.
  KIVClass* kivParentClass() const { return parent_; }

  // Makes a new instance (what kivCreateInstance does). KIVMSingleInstance overrides it.
  virtual KIVObject* kivNewInstance();
  // Called by kivDestroyObject for each instance of this class that ends.
  virtual void kivInstanceDestroyed(KIVObject* instance);

  // Binds a method name to an invoker in this class's own table, replacing any binding.
  void kivAddMethod(const char* name, KIVMethodInvoker invoker);
  // The same for an invoker with data of its own.
  void kivAddBoundMethod(const char* name, KIVBoundMethodInvoker invoker, const void* data);
  // The plain invoker bound to name in this class or the nearest ancestor, or null (also
  // when the nearest binding is a bound invoker).
  KIVMethodInvoker kivFindMethod(const char* name) const;
  // The binding of name in this class or the nearest ancestor; empty when there is none.
  KIVMethodBinding kivFindBinding(const char* name) const;

 protected:
  // Constructs a bare instance bound to this class, without running kivInit.
  KIVObject* kivConstructInstance();

 private:
  friend KIVClass* kivBootstrapRootClass(bool wantClassClass);
  friend KIV_EXPORT KIVClass* kivMakeClass(const KIVClassDescription& description, long major,
                                           long minor);
  std::string name_;
  long major_ = 0;
  long minor_ = 0;
  KIVClass* parent_ = nullptr;
  KIVObject* (*construct_)() = nullptr;
  // Method names hash and compare as views, so that a look-up by a C string makes no
  // std::string.
  struct MethodNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  // Guarded by the class manager.
  std::unordered_map<std::string, KIVMethodBinding, MethodNameHash, std::equal_to<>> methods_;
};

// The class manager: the registry of every class object, by name.
class KIVClassMgr;
// The class manager of the process.
KIV_EXPORT KIVClassMgr* kivClassMgr();
// How many times a method was bound in the process so far: a binding found while this
// count stays the same is still what a look-up would find.
KIV_EXPORT uint64_t kivMethodTableChanges();

// Makes the class described, or returns the existing class of that name. major and minor
// are the version asked for: (0, 0) accepts any version; otherwise the class must have
// that major version and at least that minor version. Returns null when the version does
// not fit, when the parent is missing (for any class but KIVObject) or when out of memory.
KIV_EXPORT KIVClass* kivMakeClass(const KIVClassDescription& description, long major, long minor);
// The class of the identifier's name, or null. major and minor as for kivMakeClass.
KIV_EXPORT KIVClass* kivLookupClass(KIVClassMgr* manager, kivId id, long major, long minor);
// The class of that name, or null (any version).
KIV_EXPORT KIVClass* kivLookupClassByName(const char* name);
// Whether object is an instance of cls or of a class derived from it. False for nulls.
KIV_EXPORT bool kivIsOfClass(const KIVObject* object, const KIVClass* cls);
// The class object that object is an instance of (not a parent class).
KIV_EXPORT KIVClass* kivClassOf(const KIVObject* object);
// The name of object's class; owned by the runtime.
KIV_EXPORT const char* kivClassNameOf(const KIVObject* object);
// The class's version.
KIV_EXPORT void kivClassVersion(const KIVClass* cls, long* major, long* minor);

#endif
