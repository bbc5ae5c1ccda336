// InterfaceDef: the repository's definition of a class's interface. It contains the
// class's attribute definitions and knows its parent interface by name; the parent is
// found in the repository when the contents are listed, so interfaces may be registered
// in any order.
#ifndef KIV_INTERFACE_DEF_H
#define KIV_INTERFACE_DEF_H

#include <string>
#include <vector>

#include "kiv/attribute_def.h"
#include "kiv/class_records.h"
#include "kiv/contained.h"
#include "kiv/container.h"
#include "kiv/export.h"
#include "kiv/object.h"
#include "kiv/typecode.h"

// The description record of an interface (Description::value._value). Every pointer is
// borrowed from the definition; the caller releases only the record itself.
struct InterfaceDescription {
  const char* name;           // the class name
  const char* id;             // the repository identifier, the class name too
  const char* definedIn;      // "" (interfaces are defined at the top)
  const char* baseInterface;  // the parent interface's name, or null
};

// The definition of a class's interface: its attributes and its parent interface.
class KIV_EXPORT InterfaceDef : public KIVObject, public Container, public Contained {
 public:
  InterfaceDef() = default;

  const char* kivDefinitionKind(Environment* ev) override;
  Description kivDescribe(Environment* ev) override;
  // The attributes only ("AttributeDef"). Ancestors are followed by their registered
  // names; an ancestor that is not registered ends the chain (its own ancestors are then
  // unknown), and a chain that comes back to an interface already seen ends there.
  KIVSequence<Contained*> kivContents(Environment* ev, const char* limitType,
                                      bool excludeInherited) override;
  // The parent interface's name as registered, or null when there is none.
  virtual const char* kivBaseInterface(Environment* ev);
  // The parent interface's definition, or null when there is none or it is not
  // registered.
  virtual InterfaceDef* kivBaseInterfaceDef(Environment* ev);

 private:
  friend class KIVInterfaceRegistry;
  bool hasBase_ = false;
  std::string baseInterface_;
  std::vector<AttributeDef*> attributes_;  // owned; definitions live until the process ends
};

KIV_DECLARE_CLASS(InterfaceDef)

// The type code of InterfaceDescription: a process-wide constant, never released.
KIV_EXPORT TypeCode kivInterfaceDescriptionTypeCode();

#endif
