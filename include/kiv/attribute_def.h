// AttributeDef: the repository's definition of one attribute of an interface: its name,
// its type code and its modifiers.
#ifndef KIV_ATTRIBUTE_DEF_H
#define KIV_ATTRIBUTE_DEF_H

#include "kiv/class_records.h"
#include "kiv/contained.h"
#include "kiv/export.h"
#include "kiv/object.h"
#include "kiv/typecode.h"

// The description record of an attribute (Description::value._value). Every pointer is
// borrowed from the definition; the caller releases only the record itself.
struct AttributeDescription {
  const char* name;       // the attribute's name
  const char* id;         // "Class::attribute"
  const char* definedIn;  // the class name of the interface that defines the attribute
  TypeCode type;          // the attribute's type code
};

// The definition of one attribute, contained in its interface's definition.
class KIV_EXPORT AttributeDef : public KIVObject, public Contained {
 public:
  AttributeDef() = default;

  const char* kivDefinitionKind(Environment* ev) override;
  Description kivDescribe(Environment* ev) override;
  // The attribute's type code, borrowed from the definition (tcDuplicate to keep it).
  virtual TypeCode kivType(Environment* ev);

 private:
  friend class KIVInterfaceRegistry;
  KIVTypeCodeHolder type_;
};

KIV_DECLARE_CLASS(AttributeDef)

// The type code of AttributeDescription: a process-wide constant, never released.
KIV_EXPORT TypeCode kivAttributeDescriptionTypeCode();

#endif
