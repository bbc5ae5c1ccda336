// How an application tells the interface repository about its classes: once per class,
// at start-up, before any object of the class is stored or restored.
//
//   kivRegisterInterface(ev, "Point", "KIVPPersistentObject",
//                        {{"persistent", "x, y"}, {"callstyle", "idl"}},
//                        {{"x", TC_long, {}}, {"y", TC_long, {}},
//                         {"label", TC_string, {{"persistent", nullptr}}}});
//
// Registrations are process-wide and permanent: the definitions made live until the
// process ends, and a class cannot be registered twice.
#ifndef KIV_INTERFACE_REGISTRATION_H
#define KIV_INTERFACE_REGISTRATION_H

#include <string>
#include <vector>

#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/typecode.h"

// A modifier: a name and a value; a null value means present without a value.
struct KIVModifierEntry {
  const char* name;   // the modifier's name
  const char* value;  // its value, or null
};

// An attribute: its name, its type code and its own modifiers.
struct KIVAttributeEntry {
  const char* name;                         // the attribute's name
  TypeCode type;                            // its type code
  std::vector<KIVModifierEntry> modifiers;  // its own modifiers
};

// Registers the interface of className: its parent interface's name (null or "" for
// none), its class-level modifiers and its attributes in order. Everything is copied;
// each type code is duplicated, so the caller keeps (and releases) its own references.
// Returns true when registered. Returns false, registering nothing, and raises
// KIV_EX_BAD_PARAM for a null or empty class name, a class already registered, a null
// modifier name, an attribute with a null or empty name or a null type code, or two
// attributes of the same name; KIV_EX_NO_MEMORY when memory runs out. Thread-safe.
KIV_EXPORT bool kivRegisterInterface(Environment* ev, const char* className, const char* parentName,
                                     const std::vector<KIVModifierEntry>& modifiers,
                                     const std::vector<KIVAttributeEntry>& attributes);

// The class names of every interface registered so far, sorted. Raises KIV_EX_NO_MEMORY
// (the list is then empty) when memory runs out. Thread-safe.
KIV_EXPORT std::vector<std::string> kivRegisteredInterfaces(Environment* ev);

#endif
