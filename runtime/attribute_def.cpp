/*
 * Describes an attribute definition as a heap record paired with the type code that says how to
 * read it, so both travel in one generic value.
 */
#include "kiv/attribute_def.h"

#include "kiv/memory.h"
#include "kiv/runtime_exceptions.h"

KIV_DEFINE_CLASS(AttributeDef, KIVObjectNewClass(1, 4), nullptr)

const char* AttributeDef::kivDefinitionKind(Environment*) { return "AttributeDef"; }

TypeCode AttributeDef::kivType(Environment*) { return type_.get(); }

Description AttributeDef::kivDescribe(Environment* ev) {
  auto* record = static_cast<AttributeDescription*>(kivMemAlloc(sizeof(AttributeDescription)));
  if (record == nullptr) {
    // The caller gets an all-null description with the exception pending in ev.
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    return {nullptr, {nullptr, nullptr}};
  }
  *record = {kivName(ev), kivId(ev), kivDefinedIn(ev), type_.get()};
  return {record->name, {kivAttributeDescriptionTypeCode(), record}};
}

TypeCode kivAttributeDescriptionTypeCode() {
  // Built once and kept for the life of the process; the static's initialisation is
  // thread-safe.
  static const TypeCode type = [] {
    KIVLocalEnvironment ev;
    // The members stand in the order in which kivDescribe fills the record, since the type code
    // describes that layout.
    return tcNewStruct(
        ev, "AttributeDescription",
        {{"name", TC_string}, {"id", TC_string}, {"defined_in", TC_string}, {"type", TC_TypeCode}});
  }();
  return type;
}
