// The minimal runtime records of a class and its creator function. Every class Name has
// `Name##ClassData` (holding its class object once made), `Name##CClassData` (holding its
// parent's class object) and the creator `Name##NewClass(major, minor)`, which first makes
// the parent and the metaclass and returns the existing class object when the class was
// made before.
#ifndef KIV_CLASS_RECORDS_H
#define KIV_CLASS_RECORDS_H

#include "kiv/class.h"
#include "kiv/export.h"

// Declares the records and the creator of class Name.
#define KIV_DECLARE_CLASS(Name)                                 \
  struct Name##ClassDataStructure {                             \
    KIVClass* classObject;                                      \
  };                                                            \
  struct Name##CClassDataStructure {                            \
    KIVClass* parentClass;                                      \
  };                                                            \
  extern KIV_EXPORT Name##ClassDataStructure Name##ClassData;   \
  extern KIV_EXPORT Name##CClassDataStructure Name##CClassData; \
  KIV_EXPORT KIVClass* Name##NewClass(long major, long minor);

// The root classes of the runtime: KIVObject and KIVClass, both at version 1.4.
KIV_DECLARE_CLASS(KIVObject)
KIV_DECLARE_CLASS(KIVClass)

// cls when its version fits (major.minor, any for 0, 0), else null.
KIV_EXPORT KIVClass* kivClassIfVersionFits(KIVClass* cls, long major, long minor);

// Makes (or finds) a class through its records: the shared body of every creator.
KIV_EXPORT KIVClass* kivNewClassThroughRecords(const KIVClassDescription& description, long major,
                                               long minor, KIVClass** classRecord,
                                               KIVClass** parentRecord);

// Defines the records and the creator of class Name, version 2.1 unless given otherwise.
// parentCreation and metaclassCreation are expressions yielding the parent's and the
// metaclass's class objects (metaclassCreation may be nullptr: the parent's metaclass).
#define KIV_DEFINE_CLASS_VERSION(Name, ownMajor, ownMinor, parentCreation, metaclassCreation) \
  Name##ClassDataStructure Name##ClassData = {nullptr};                                       \
  Name##CClassDataStructure Name##CClassData = {nullptr};                                     \
  KIVClass* Name##NewClass(long major, long minor) {                                          \
    /* A class once made needs no walk up its parents. */                                     \
    if (KIVClass* known = __atomic_load_n(&Name##ClassData.classObject, __ATOMIC_ACQUIRE)) {  \
      return kivClassIfVersionFits(known, major, minor);                                      \
    }                                                                                         \
    KIVClass* parent = (parentCreation);                                                      \
    KIVClass* metaclass = (metaclassCreation);                                                \
    KIVClassDescription description{#Name,  ownMajor,  ownMinor,                              \
                                    parent, metaclass, []() -> KIVObject* { return new Name; }};               \
    return kivNewClassThroughRecords(description, major, minor, &Name##ClassData.classObject, \
                                     &Name##CClassData.parentClass);                          \
  }

// Defines the records and the creator of class Name at version 2.1.
#define KIV_DEFINE_CLASS(Name, parentCreation, metaclassCreation) \
  KIV_DEFINE_CLASS_VERSION(Name, 2, 1, parentCreation, metaclassCreation)

// The class object of Name, making the class first if needed (any version).
#define KIV_CLASS_OF(Name) Name##NewClass(0, 0)

#endif
