/*
 * Defines the constant type codes and answers questions about any type code: kind, parameters,
 * size, alignment and equality. A type code is a pointer to a record; a built one also carries a
 * composite with an ordered parameter list, which tcParameter, tcEqual and tcRelease work from.
 * Built records are shared by reference count through tcDuplicate and tcRelease, while static
 * records are left out of the counting and are not freed. The accessors that take a null type code
 * or the wrong kind report it through the Environment and return a neutral value.
 */
#include "kiv/typecode.h"

#include <cstring>

#include "kiv/runtime_exceptions.h"
#include "runtime/typecode_record.h"

namespace {

// The named constants. Constant-initialised, so that they are ready before any other
// static initialiser of the program can use them.
constinit KIVTypeCodeRecord nullRecord(tk_null, 0, 1, true);
constinit KIVTypeCodeRecord voidRecord(tk_void, 0, 1, true);
constinit KIVTypeCodeRecord shortRecord(tk_short, 2, 2, true);
constinit KIVTypeCodeRecord longRecord(tk_long, 4, 4, true);
constinit KIVTypeCodeRecord ushortRecord(tk_ushort, 2, 2, true);
constinit KIVTypeCodeRecord ulongRecord(tk_ulong, 4, 4, true);
constinit KIVTypeCodeRecord floatRecord(tk_float, 4, 4, true);
constinit KIVTypeCodeRecord doubleRecord(tk_double, 8, 8, true);
constinit KIVTypeCodeRecord booleanRecord(tk_boolean, 1, 1, true);
constinit KIVTypeCodeRecord charRecord(tk_char, 1, 1, true);
constinit KIVTypeCodeRecord octetRecord(tk_octet, 1, 1, true);
constinit KIVTypeCodeRecord anyRecord(tk_any, sizeof(any), alignof(any), true);
// A type code value is the pointer itself, so its size is a pointer's.
// NOLINTNEXTLINE(bugprone-sizeof-expression)
constinit KIVTypeCodeRecord typeCodeRecord(tk_TypeCode, sizeof(TypeCode), alignof(TypeCode), true);
constinit KIVTypeCodeRecord principalRecord(tk_Principal, sizeof(void*), alignof(void*), true);
constinit KIVTypeCodeRecord objectRecord(tk_objref, sizeof(void*), alignof(void*), true);
// Has the same kind as objectRecord and no composite, so tcEqual finds the two equal although
// their pointers differ. The kind table lists only objectRecord, so a lookup by kind gives
// TC_Object for both.
constinit KIVTypeCodeRecord lazyObjectRecord(tk_objref, sizeof(void*), alignof(void*), true);
constinit KIVTypeCodeRecord stringRecord(tk_string, sizeof(char*), alignof(char*), true);

// Built records alive; a statistic only, so relaxed ordering is enough.
std::atomic<int64_t> liveRecords{0};

// Indexed by the kind number, so the order must follow the values of TCKind. The null entries, 0
// and 16 to 18, make the lookup answer "not a simple kind"; string sits after the gap at 19.
const KIVTypeCodeRecord* const kSimpleKinds[] = {
    nullptr,       &nullRecord,  &voidRecord,  &shortRecord,    &longRecord,
    &ushortRecord, &ulongRecord, &floatRecord, &doubleRecord,   &booleanRecord,
    &charRecord,   &octetRecord, &anyRecord,   &typeCodeRecord, &principalRecord,
    &objectRecord, nullptr,      nullptr,      nullptr,         &stringRecord,
};

// Lets each accessor reject a null type code in one expression; the accessor then picks its own
// neutral result.
bool present(TypeCode tc, Environment* ev) {
  if (tc != nullptr) return true;
  kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
  return false;
}

}  // namespace

const TypeCode TC_null = &nullRecord;
const TypeCode TC_void = &voidRecord;
const TypeCode TC_short = &shortRecord;
const TypeCode TC_long = &longRecord;
const TypeCode TC_ushort = &ushortRecord;
const TypeCode TC_ulong = &ulongRecord;
const TypeCode TC_float = &floatRecord;
const TypeCode TC_double = &doubleRecord;
const TypeCode TC_boolean = &booleanRecord;
const TypeCode TC_char = &charRecord;
const TypeCode TC_octet = &octetRecord;
const TypeCode TC_any = &anyRecord;
const TypeCode TC_TypeCode = &typeCodeRecord;
const TypeCode TC_Principal = &principalRecord;
const TypeCode TC_Object = &objectRecord;
const TypeCode TC_string = &stringRecord;
const TypeCode TC_LazyObject = &lazyObjectRecord;
// Shares its record with TC_TypeCode, so a pointer comparison with either name recognises a type
// code parameter.
const TypeCode TC__TypeCode = &typeCodeRecord;

TypeCode kivTypeCodeOfSimpleKind(int32_t kind) {
  // The range check also catches kinds read as unsigned 32-bit numbers: 0x80000004 arrives here
  // negative and gives null instead of indexing the table.
  if (kind < 0 || kind >= static_cast<int32_t>(std::size(kSimpleKinds))) return nullptr;
  return kSimpleKinds[kind];
}

int64_t kivTypeCodeLiveCount() { return liveRecords.load(std::memory_order_relaxed); }
void kivTypeCodeCountBuilt() { liveRecords.fetch_add(1, std::memory_order_relaxed); }
void kivTypeCodeCountFreed() { liveRecords.fetch_sub(1, std::memory_order_relaxed); }

// A null type code yields tk_null, which is also the kind of TC_null; only the exception tells the
// two apart.
TCKind tcKind(TypeCode tc, Environment* ev) { return present(tc, ev) ? tc->kind : tk_null; }

int32_t tcParmCount(TypeCode tc, Environment* ev) {
  if (!present(tc, ev)) return 0;
  // Names count as parameters too: a struct with two members has 1 + 2 * 2 = 5.
  return tc->composite ? static_cast<int32_t>(tc->composite->parameters.size()) : 0;
}

any tcParameter(TypeCode tc, Environment* ev, int32_t index) {
  if (!present(tc, ev)) return {nullptr, nullptr};
  // Simple kinds have no parameter list at all, so they are reported as a bad kind, while a bad
  // index into an existing list is reported as out of bounds.
  if (tc->composite == nullptr) {
    kivRaiseRuntimeException(ev, KIV_USER_EXCEPTION, KIV_EX_TYPECODE_BAD_KIND);
    return {nullptr, nullptr};
  }
  const auto& parameters = tc->composite->parameters;
  if (index < 0 || static_cast<size_t>(index) >= parameters.size()) {
    kivRaiseRuntimeException(ev, KIV_USER_EXCEPTION, KIV_EX_TYPECODE_BOUNDS);
    return {nullptr, nullptr};
  }
  const KIVTypeCodeParameter& parameter = parameters[index];
  // The record is immutable; the any's pointer is non-const only because the value form
  // is shared with values that callers own.
  return {parameter.type, const_cast<KIVTypeCodeParameter::Value*>(&parameter.value)};
}

uint16_t tcAlignment(TypeCode tc, Environment* ev) { return present(tc, ev) ? tc->alignment : 1; }

int32_t tcValueSize(TypeCode tc, Environment* ev) { return present(tc, ev) ? tc->valueSize : 0; }

int32_t tcUnionMemberOffset(TypeCode tc, Environment* ev) {
  if (!present(tc, ev)) return 0;
  if (tc->kind != tk_union) {
    kivRaiseRuntimeException(ev, KIV_USER_EXCEPTION, KIV_EX_TYPECODE_BAD_KIND);
    return 0;
  }
  return tc->unionMemberOffset;
}

namespace {

// Parameters compare in order, so a union's discriminator (parameter 1) has been found
// equal before its labels are compared with its width.
bool sameParameter(const KIVTypeCodeParameter& a, const KIVTypeCodeParameter& b) {
  // The type pointer of a parameter tells which field of its value is in use, so it has to be
  // tested before the value is read.
  if (a.type == TC_string || b.type == TC_string) {
    return a.type == b.type && std::strcmp(a.value.text, b.value.text) == 0;
  }
  if (a.type == TC__TypeCode || b.type == TC__TypeCode) {
    // The null Environment does no harm here because tcEqual ignores that argument.
    return a.type == b.type && tcEqual(a.value.typeCode, nullptr, b.value.typeCode);
  }
  // The number of a sequence or array is tagged TC_long, and so are the labels of a union over
  // long, which therefore take this branch too.
  if (a.type == TC_long && b.type == TC_long) return a.value.number == b.value.number;
  // What remains are union labels, of which only the discriminator's width is filled: two bytes
  // for a short.
  return std::memcmp(a.value.label, b.value.label, a.type->valueSize) == 0;
}

}  // namespace

bool tcEqual(TypeCode tc, Environment*, TypeCode other) {
  if (tc == other) return true;
  if (tc == nullptr || other == nullptr || tc->kind != other->kind) return false;
  // The kinds already match here, so if either side is simple the two are equal only when both
  // are.
  if (tc->composite == nullptr || other->composite == nullptr) {
    return tc->composite == other->composite;
  }
  const auto& a = tc->composite->parameters;
  const auto& b = other->composite->parameters;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameParameter(a[i], b[i])) return false;
  }
  return true;
}

TypeCode tcDuplicate(TypeCode tc) {
  // The caller must already hold a reference, so the record cannot vanish during the increment and
  // relaxed ordering is enough.
  if (tc != nullptr && !tc->isStatic) tc->references.fetch_add(1, std::memory_order_relaxed);
  return tc;
}

void tcRelease(TypeCode tc) {
  if (tc == nullptr || tc->isStatic) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release ordering makes uses by other threads happen before the deletion.
  if (tc->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (tc->composite != nullptr) {
    for (const KIVTypeCodeParameter& parameter : tc->composite->parameters) {
      // Only type code parameters own a reference. A label's type is the discriminator pointer,
      // held through parameter 1, which this loop may already have released; that pointer is
      // compared here but not followed.
      if (parameter.type == TC__TypeCode) tcRelease(parameter.value.typeCode);
    }
    delete tc->composite;
  }
  delete tc;
  kivTypeCodeCountFreed();
}
