// KIVObject, the root of every runtime class, and the operations that create and end
// instances. Objects are made with kivCreateInstance and ended with kivDestroyObject;
// constructors and destructors stay trivial so that kivInit and kivUninit run with
// virtual dispatch intact.
#ifndef KIV_OBJECT_H
#define KIV_OBJECT_H

#include <typeinfo>

#include "kiv/export.h"

class KIVClass;

// The root of every runtime class.
class KIV_EXPORT KIVObject {
 public:
  KIVObject() = default;
  KIVObject(const KIVObject&) = delete;
  KIVObject& operator=(const KIVObject&) = delete;
  virtual ~KIVObject() = default;

  // Runs right after construction, through kivCreateInstance.
  virtual void kivInit();
  // Runs right before deletion, through kivDestroyObject.
  virtual void kivUninit();
  // Prints the object for debugging with kivPrint. The root prints nothing.
  virtual void kivDumpSelfInt(long level);

 private:
  friend class KIVClass;
  friend KIVClass* kivBootstrapRootClass(bool wantClassClass);
  friend KIV_EXPORT KIVClass* kivClassOf(const KIVObject* object);
  KIVClass* class_ = nullptr;  // the class object this object is an instance of
};

// Makes a new instance of a class: constructs it, binds it to its class object and runs
// kivInit. A class whose metaclass is KIVMSingleInstance hands out one instance for every
// request. Null for a null class or when memory is out.
KIV_EXPORT KIVObject* kivCreateInstance(KIVClass* cls);
// Runs kivUninit and deletes the object; null is ignored.
KIV_EXPORT void kivDestroyObject(KIVObject* object);

// object as T (null if it is not a T): one comparison when object is exactly a T, the
// checked cast otherwise.
template <typename T>
T* kivObjectAs(KIVObject* object) {
  if constexpr (requires { static_cast<T*>(object); }) {
    if (object != nullptr && typeid(*object) == typeid(T)) return static_cast<T*>(object);
  }
  return dynamic_cast<T*>(object);
}

// Typed convenience for framework code: the instance as T (null if it is not a T).
template <typename T>
T* kivCreateInstanceOf(KIVClass* cls) {
  return kivObjectAs<T>(kivCreateInstance(cls));
}

#endif
