// Contained: a definition of the interface repository that lives inside another
// (an attribute inside an interface) or at the top (an interface). Definitions are made
// by the repository when an application registers its interfaces
// (kiv/interface_registration.h) and live until the process ends, never changing after
// registration, so any thread may use them without a lock and pointers to them and to
// their strings never dangle.
#ifndef KIV_CONTAINED_H
#define KIV_CONTAINED_H

#include <deque>
#include <string>
#include <vector>

#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/value_forms.h"

// A modifier attached to a definition: a name and a value, which may be null (the
// modifier is present without a value).
struct KIVModifier {
  const char* name;   // the modifier's name
  const char* value;  // its value, or null
};

// What kivDescribe returns: the definition's name (borrowed from the definition) and a
// description record as an any. value._value is one block from kivMemAlloc, released by
// the caller with kivMemFree (or kivReleaseDescription); the strings and type codes the
// record points at belong to the definition. value._type is the record's type code, a
// process-wide constant that is never released.
struct Description {
  const char* name;  // the definition's name
  any value;         // the description record and its type code
};

// A definition that has a name and an identifier and is contained in another (or at
// the top), with the modifiers attached to it.
class KIV_EXPORT Contained {
 public:
  Contained(const Contained&) = delete;
  Contained& operator=(const Contained&) = delete;

  // The definition's name: the class name of an interface, the attribute's name.
  virtual const char* kivName(Environment* ev);
  // The definition's repository identifier: "Class" for an interface, "Class::attribute"
  // for an attribute.
  virtual const char* kivId(Environment* ev);
  // The identifier of the definition that contains this one ("" at the top).
  virtual const char* kivDefinedIn(Environment* ev);
  // The kind of definition, as Container limit types name it: "InterfaceDef",
  // "AttributeDef".
  virtual const char* kivDefinitionKind(Environment* ev) = 0;
  // A newly allocated description record; see Description for who releases what. Raises
  // KIV_EX_NO_MEMORY (the result is then all null).
  virtual Description kivDescribe(Environment* ev) = 0;
  // The modifiers attached to the definition, in registration order. The sequence and
  // its strings belong to the definition: the caller releases nothing.
  virtual KIVSequence<KIVModifier> kivModifiers(Environment* ev);

 protected:
  Contained() = default;
  virtual ~Contained() = default;

 private:
  friend class KIVInterfaceRegistry;
  std::string name_;
  std::string id_;
  std::string definedIn_;
  std::deque<std::string> modifierTexts_;  // a deque, so the modifier pointers stay put
  std::vector<KIVModifier> modifiers_;
};

// Releases a description's record (value._value) and clears the description.
KIV_EXPORT void kivReleaseDescription(Description* description);

#endif
