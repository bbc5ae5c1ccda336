// Type codes: descriptions of the types of attribute values.
//
// A TypeCode is a pointer to an immutable record. Records are reference counted:
//  - the named constants below (TC_long, TC_string, ...) are static; tcDuplicate and
//    tcRelease do nothing to them and they are never freed;
//  - every builder (tcNewStruct, tcNewUnion, tcNewEnum, tcNewSequence, tcNewArray) and
//    getTypeCodeFromBuf (kiv/typecode_buffer.h) returns a new reference, which the
//    caller ends with tcRelease;
//  - a built type code holds its own reference to each type code it is built from, so
//    the caller may release its member types right after building;
//  - tcDuplicate adds a reference and returns the same pointer.
// Records never change after they are built, so any thread may read one; counting is
// atomic.
//
// Kinds, parameters (tcParmCount, tcParameter) and in-memory value forms
// (kiv/value_forms.h):
//   struct    0: name; then per member a pair (name, type code): 1 and 2, 3 and 4, ...
//   union     0: name; 1: discriminator type code; then per member a triple
//             (label, name, type code): 2, 3, 4, then 5, 6, 7, ...; a label's value has
//             the discriminator's type
//   enum      0: name; then one enumerator name per parameter
//   sequence  0: element type code; 1: bound (int32_t, 0 for an unbounded sequence)
//   array     0: element type code; 1: length (int32_t)
//   others    no parameters
//
// Failures are raised in the Environment (kiv/runtime_exceptions.h): KIV_EX_BAD_PARAM
// for a null type code or bad builder input, KIV_EX_NO_MEMORY, and the TypeCode
// exceptions KIV_EX_TYPECODE_BAD_KIND and KIV_EX_TYPECODE_BOUNDS for tcParameter.
// Results mean nothing while an exception is pending.
//
// The builders (tcNewStruct, tcNewUnion, tcNewEnum, tcNewSequence, tcNewArray) each
// return a new reference, or null with an exception raised: BAD_PARAM for a null name or
// member type, a member or element of kind null or void, no members, a repeated struct
// member or enumerator name, a repeated union label or one outside the discriminator's
// range, a discriminator that is not short, long, unsigned short, unsigned long, boolean,
// char, octet or enum, a negative bound, a length below 1, nesting deeper than
// kTypeCodeMaxDepth, or a value or buffer form larger than INT32_MAX bytes; NO_MEMORY
// when memory runs out. Names are copied; member types are duplicated.
#ifndef KIV_TYPECODE_H
#define KIV_TYPECODE_H

#include <cstdint>
#include <initializer_list>

#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/value_forms.h"

// The kinds of type codes, by the numbers files store.
enum TCKind : int32_t {
  tk_null = 1,
  tk_void = 2,
  tk_short = 3,
  tk_long = 4,
  tk_ushort = 5,
  tk_ulong = 6,
  tk_float = 7,
  tk_double = 8,
  tk_boolean = 9,
  tk_char = 10,
  tk_octet = 11,
  tk_any = 12,
  tk_TypeCode = 13,
  tk_Principal = 14,
  tk_objref = 15,
  tk_struct = 16,
  tk_union = 17,
  tk_enum = 18,
  tk_string = 19,
  tk_sequence = 20,
  tk_array = 21,
};

// The deepest nesting a type code may have: a scalar has depth 1, a sequence of longs
// depth 2, and so on. Builders refuse deeper type codes, so every type code that exists
// can be written in its buffer form and read back.
inline constexpr int32_t kTypeCodeMaxDepth = 32;

// The type codes of the kinds without parameters, static and never released:
extern KIV_EXPORT const TypeCode TC_null;
extern KIV_EXPORT const TypeCode TC_void;
extern KIV_EXPORT const TypeCode TC_short;
extern KIV_EXPORT const TypeCode TC_long;
extern KIV_EXPORT const TypeCode TC_ushort;
extern KIV_EXPORT const TypeCode TC_ulong;
extern KIV_EXPORT const TypeCode TC_float;
extern KIV_EXPORT const TypeCode TC_double;
extern KIV_EXPORT const TypeCode TC_boolean;
extern KIV_EXPORT const TypeCode TC_char;
extern KIV_EXPORT const TypeCode TC_octet;
extern KIV_EXPORT const TypeCode TC_any;
extern KIV_EXPORT const TypeCode TC_TypeCode;
extern KIV_EXPORT const TypeCode TC_Principal;
extern KIV_EXPORT const TypeCode TC_Object;
extern KIV_EXPORT const TypeCode TC_string;
// An object reference (kind objref, stored as TC_Object is) whose reader does not bring the
// target into memory: the value read is the target's persistent identifier, which the
// value owns (the library's lazy references).
extern KIV_EXPORT const TypeCode TC_LazyObject;
// The type code of kind TypeCode (the same record as TC_TypeCode).
extern KIV_EXPORT const TypeCode TC__TypeCode;

// The type code's kind.
KIV_EXPORT TCKind tcKind(TypeCode tc, Environment* ev);
// The number of parameters of the type code (0 for the kinds without parameters).
KIV_EXPORT int32_t tcParmCount(TypeCode tc, Environment* ev);
// Parameter index of the type code as an any: _type is TC_string for a name (the value
// is a char*), TC__TypeCode for a type code (the value is a TypeCode), TC_long for a
// bound or length (the value is an int32_t) and the discriminator's type code for a union
// label (the value has the discriminator's in-memory form). Both pointers are borrowed
// from the type code and stay valid while it lives; nothing may be written through
// _value, and a type code taken from it needs tcDuplicate to outlive its owner.
// Raises KIV_EX_TYPECODE_BAD_KIND for a kind without parameters and
// KIV_EX_TYPECODE_BOUNDS for an index out of range; the result is then {null, null}.
KIV_EXPORT any tcParameter(TypeCode tc, Environment* ev, int32_t index);
// The alignment of the type's in-memory form on this platform: 8 for any, TypeCode,
// Principal, object references, strings and sequences; the natural alignment of a
// scalar (2 for short, 4 for long, enum and float, 8 for double, 1 for the one-byte
// kinds); the largest of the members' (and the discriminator's) for a struct or union;
// the element's for an array; 1 for null and void.
KIV_EXPORT uint16_t tcAlignment(TypeCode tc, Environment* ev);
// The size in bytes of the type's in-memory form, equal to sizeof of the C++ type in
// kiv/value_forms.h: 0 for null and void; the plain size of a scalar; for a struct the
// members each at an offset rounded up to its alignment; for a union the discriminator
// then the members at tcUnionMemberOffset; for an array the elements back to back; a
// struct, union or array is finally rounded up to its own alignment.
KIV_EXPORT int32_t tcValueSize(TypeCode tc, Environment* ev);
// The offset of a union's members in its in-memory form: the discriminator's size
// rounded up to the largest alignment among the members, as a C++ compiler places
// `struct { D _d; union { ... } _u; }`. Raises KIV_EX_TYPECODE_BAD_KIND for other kinds.
KIV_EXPORT int32_t tcUnionMemberOffset(TypeCode tc, Environment* ev);
// Whether two type codes describe the same type: same kind and equal parameters (names,
// bounds, lengths and labels compared by value, member types recursively). Two nulls are
// equal; a null and a type code are not.
KIV_EXPORT bool tcEqual(TypeCode tc, Environment* ev, TypeCode other);
// Adds a reference and returns tc (null stays null). Does nothing to static constants.
KIV_EXPORT TypeCode tcDuplicate(TypeCode tc);
// Ends a reference; the record and its references to member types go with the last one.
// Null and the static constants are ignored.
KIV_EXPORT void tcRelease(TypeCode tc);

// A member of a struct, for tcNewStruct.
struct KIVStructMember {
  const char* name;  // the member's name
  TypeCode type;     // its type code
};
// A member of a union, for tcNewUnion.
struct KIVUnionMember {
  int64_t label;     // a value of the discriminator's type (an enumerator's index for enum)
  const char* name;  // the member's name
  TypeCode type;     // its type code
};

// A struct type code: its name and count members, in order (see the builders' rules in
// the file comment).
KIV_EXPORT TypeCode tcNewStruct(Environment* ev, const char* name, const KIVStructMember* members,
                                uint32_t count);
// A union type code: its name, its discriminator's type code and count members. Every
// member has a label; there is no default label. Several members may share a name (one
// member reached by several labels).
KIV_EXPORT TypeCode tcNewUnion(Environment* ev, const char* name, TypeCode discriminator,
                               const KIVUnionMember* members, uint32_t count);
// An enum type code: its name and count enumerator names, in order.
KIV_EXPORT TypeCode tcNewEnum(Environment* ev, const char* name, const char* const* enumerators,
                              uint32_t count);
// A sequence type code: its element type code and bound; bound 0 makes an unbounded
// sequence.
KIV_EXPORT TypeCode tcNewSequence(Environment* ev, TypeCode element, int32_t bound);
// An array type code: its element type code and length.
KIV_EXPORT TypeCode tcNewArray(Environment* ev, TypeCode element, int32_t length);

// tcNewStruct with the members as a list.
inline TypeCode tcNewStruct(Environment* ev, const char* name,
                            std::initializer_list<KIVStructMember> members) {
  return tcNewStruct(ev, name, members.begin(), static_cast<uint32_t>(members.size()));
}
// tcNewUnion with the members as a list.
inline TypeCode tcNewUnion(Environment* ev, const char* name, TypeCode discriminator,
                           std::initializer_list<KIVUnionMember> members) {
  return tcNewUnion(ev, name, discriminator, members.begin(),
                    static_cast<uint32_t>(members.size()));
}
// tcNewEnum with the enumerators as a list.
inline TypeCode tcNewEnum(Environment* ev, const char* name,
                          std::initializer_list<const char*> enumerators) {
  return tcNewEnum(ev, name, enumerators.begin(), static_cast<uint32_t>(enumerators.size()));
}

// Holds one reference to a type code and releases it at the end of the scope.
class KIVTypeCodeHolder {
 public:
  KIVTypeCodeHolder() = default;
  // Takes over one reference to tc.
  explicit KIVTypeCodeHolder(TypeCode tc) : tc_(tc) {}
  KIVTypeCodeHolder(const KIVTypeCodeHolder&) = delete;
  KIVTypeCodeHolder& operator=(const KIVTypeCodeHolder&) = delete;
  ~KIVTypeCodeHolder() { tcRelease(tc_); }
  // The type code held (the holder keeps its reference):
  TypeCode get() const { return tc_; }
  operator TypeCode() const { return tc_; }
  // Gives the reference up to the caller.
  TypeCode release() {
    TypeCode tc = tc_;
    tc_ = nullptr;
    return tc;
  }
  // Releases the reference held and takes over one to tc.
  void reset(TypeCode tc = nullptr) {
    tcRelease(tc_);
    tc_ = tc;
  }

 private:
  TypeCode tc_ = nullptr;
};

#endif
