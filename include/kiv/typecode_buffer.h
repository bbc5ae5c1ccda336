// The buffer form of a type code: the bytes that group files hold for a type code, framed
// by their length (the media writes the length, then the bytes). It is a file format, the
// same on every platform: no pointers, no padding, every number a little-endian 32-bit
// value (u32 below).
//
//   TypeCode := kind:u32 Body          kind is 1 to 21 (TCKind)
//   Body, by kind:
//     1-15, 19   (nothing)
//     16 struct  Text(name) count:u32 { Text(member name) TypeCode(member type) } * count
//     17 union   Text(name) TypeCode(discriminator) count:u32
//                { label:u32 Text(member name) TypeCode(member type) } * count
//     18 enum    Text(name) count:u32 { Text(enumerator) } * count
//     20 sequence TypeCode(element) bound:u32
//     21 array   TypeCode(element) length:u32
//   Text := length:u32 byte[length] 0x00   (no 0x00 among the bytes)
//
// A union label is the label's value as a 32-bit two's complement number: sign-extended
// for a short or long discriminator, zero-extended for the others (an enum label is the
// enumerator's index). A buffer holds exactly one TypeCode and nothing after it.
//
// Example: a struct "P" with members "x" long and "c" char is
//   10 00 00 00  01 00 00 00 'P' 00  02 00 00 00
//   01 00 00 00 'x' 00  04 00 00 00  01 00 00 00 'c' 00  0a 00 00 00
// and a sequence of shorts bounded to 5 is 14 00 00 00 03 00 00 00 05 00 00 00.
//
// The reader accepts exactly what the builders of kiv/typecode.h accept: a buffer that is
// truncated, has bytes left over, names a kind outside 1 to 21, counts more entries than
// its remaining bytes could hold, holds a text without its terminator, a member of kind
// null or void, a repeated name or label, a label out of range, or nests deeper than
// kTypeCodeMaxDepth is refused. Reading never allocates more than the buffer's size
// justifies.
#ifndef KIV_TYPECODE_BUFFER_H
#define KIV_TYPECODE_BUFFER_H

#include <cstdint>

#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/value_forms.h"

// The size in bytes of tc's buffer form (at most INT32_MAX). Raises KIV_EX_BAD_PARAM and
// returns 0 for a null type code.
KIV_EXPORT int32_t getTypeCodeBufSize(TypeCode tc, Environment* ev);
// Writes tc's buffer form into buf, which holds capacity bytes, and returns the number of
// bytes written (getTypeCodeBufSize). When the form does not fit, or tc or buf is null,
// nothing is written, KIV_EX_BAD_PARAM is raised and 0 is returned.
KIV_EXPORT int32_t putTypeCodeInBuf(TypeCode tc, Environment* ev, void* buf, int32_t capacity);
// Rebuilds a type code from the size bytes at buf. Returns non-zero and sets *out to a
// new reference (release it with tcRelease) on success; returns 0 and sets *out to null
// when the bytes are not a valid buffer form, raising nothing (KIV_EX_NO_MEMORY only when
// memory runs out).
KIV_EXPORT int getTypeCodeFromBuf(Environment* ev, const void* buf, int32_t size, TypeCode* out);

#endif
