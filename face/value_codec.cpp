/*
 * Provides the common ground of the codecs that move C++ values to and from memory laid out by the
 * library's type codes. A codec takes over a type code in set_type, which also reads the size and
 * alignment that the sequence and struct helpers compute with. Memory that a value needs while it
 * is handed to the library comes from a list of blocks kept per thread, which lasts until
 * release_scratch is called on that thread.
 */
#include "kivp/face/value_codec.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kiv/class.h"
#include "kivp/errors.h"
#include "kivp/face/class.hpp"
#include "kivp/face/error.hpp"

namespace kivp::detail {

namespace {

// Rounds up to a multiple of alignment: 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8. An alignment
// of 0 or 1 leaves the value as it is.
int32_t RoundUp(int32_t value, int32_t alignment) {
  return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

// The blocks the calling thread's last getter handed out; each thread has its own.
thread_local std::vector<std::unique_ptr<char[]>> scratch;

}  // namespace

// The list keeps ownership. When it grows, only the owning pointers move, so blocks handed out
// earlier stay where they are.
void* scratch_block(std::size_t size) {
  // Zeroed, and aligned for any value as operator new[] aligns.
  scratch.push_back(std::make_unique<char[]>(size > 0 ? size : 1));
  return scratch.back().get();
}

// Ends every block the calling thread was given, so no pointer into them may be used after this.
void release_scratch() { scratch.clear(); }

// The codec owns its type code, so each codec needs one of its own.
ValueCodec::~ValueCodec() { tcRelease(type_); }

void ValueCodec::visit(const void*, ReferenceSink&) const {}

void ValueCodec::set_type(TypeCode type, bool refers) {
  CallEnvironment ev;
  if (type == nullptr) fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_UNSUPPORTED_TYPE, "a field type");
  // Taken over before sizing, so that if a step below throws in a derived constructor, the base
  // destructor still releases it.
  type_ = type;
  refers_ = refers;
  size_ = tcValueSize(type, ev);
  alignment_ = tcAlignment(type, ev);
  ev.check("sizing a field type");
}

TypeCode int64_type(bool isSigned) {
  static const TypeCode types[2] = {
      [] {
        KIVLocalEnvironment ev;
        return tcNewStruct(ev, "KIVPUInt64", {{"high", TC_ulong}, {"low", TC_ulong}});
      }(),
      [] {
        KIVLocalEnvironment ev;
        return tcNewStruct(ev, "KIVPInt64", {{"high", TC_long}, {"low", TC_ulong}});
      }(),
  };
  // Each caller gets a duplicate, because codecs release their type and the two static ones must
  // last. The unsigned form comes first in the array, at index 0.
  return tcDuplicate(types[isSigned ? 1 : 0]);
}

StringCodec::StringCodec() { set_type(TC_string, false); }

void StringCodec::put(const void* value, void* memory) const {
  const auto& text = *static_cast<const std::string*>(value);
  // A string holding "ab", a zero byte and "c" is refused with position 2; stored, it would come
  // back as "ab".
  if (text.find('\0') != std::string::npos) {
    refuse_value(KIVP_FRAMEWORK_ERROR, KIVP_ERR_TYPE_NOT_STORABLE,
                 "a string holding a zero byte at " + std::to_string(text.find('\0')) +
                     " (the format ends strings there)");
  }
  // Only the pointer is written, not a copy of the characters, so the string must stay alive and
  // unchanged until the memory has been read.
  const char* form = text.c_str();
  std::memcpy(memory, &form, sizeof form);
}

void StringCodec::take(const void* memory, void* value) const {
  const char* form;
  std::memcpy(&form, memory, sizeof form);
  static_cast<std::string*>(value)->assign(form != nullptr ? form : "");
}

const ValueCodec& string_codec() {
  // A single instance serves all string members, which the comparison of codecs by address in
  // StructDeclaration::add depends on.
  static const auto* codec = new StringCodec();
  return *codec;
}

void refuse_reference(KIVObject* object, std::type_index wanted) {
  refuse_value(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BAD_OBJECT_REFERENCE,
               std::string("a reference to a ") + kivClassNameOf(object) + " where it holds a " +
                   class_name(wanted));
}

char* sequence_buffer(const ValueCodec& element, std::size_t count) {
  const auto step = static_cast<std::size_t>(element.size());
  // The count must fit the 32 bits of a sequence length, and count * step must not wrap, or the
  // block would be too small. Three elements of 8 bytes take 24; an empty sequence has no block at
  // all.
  if (count > std::numeric_limits<uint32_t>::max() ||
      (step > 0 && count > std::numeric_limits<std::size_t>::max() / step)) {
    refuse_value(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BOUND_EXCEEDED,
                 "a sequence of more than 2^32 - 1 elements");
  }
  return count == 0 ? nullptr : static_cast<char*>(scratch_block(count * step));
}

TypeCode sequence_type(const ValueCodec& element, int32_t bound) {
  CallEnvironment ev;
  TypeCode type = tcNewSequence(ev, element.type(), bound);
  ev.check("a sequence field type");
  return type;
}

TypeCode tuple_type(bool pair, const ValueCodec* const* members, std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(pair ? (i == 0 ? "first" : "second") : "_" + std::to_string(i));
  }
  std::vector<KIVStructMember> parts;
  // The pointers are taken only once names is complete: a vector that still grew would move its
  // strings and could leave them dangling.
  for (std::size_t i = 0; i < count; ++i) parts.push_back({names[i].c_str(), members[i]->type()});
  CallEnvironment ev;
  TypeCode type =
      tcNewStruct(ev, pair ? "pair" : "tuple", parts.data(), static_cast<uint32_t>(parts.size()));
  ev.check(pair ? "a pair field type" : "a tuple field type");
  return type;
}

TypeCode variant_type(const ValueCodec* const* members, std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("_" + std::to_string(i));
  std::vector<KIVUnionMember> parts;
  for (std::size_t i = 0; i < count; ++i) {
    // Each alternative is labelled with its index, so the second one has label 1 and the name
    // "_1".
    parts.push_back({static_cast<int64_t>(i), names[i].c_str(), members[i]->type()});
  }
  CallEnvironment ev;
  TypeCode type =
      tcNewUnion(ev, "variant", TC_long, parts.data(), static_cast<uint32_t>(parts.size()));
  ev.check("a variant field type");
  return type;
}

// Places each member at the next multiple of its alignment. A member of 4 bytes followed by one of
// 8 bytes aligned to 8 gives offsets 0 and 8 and an end of 16.
void struct_offsets(const ValueCodec& whole, const ValueCodec* const* members, std::size_t count,
                    int32_t* offsets) {
  int32_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    offset = RoundUp(offset, members[i]->alignment());
    offsets[i] = offset;
    offset += members[i]->size();
  }
  // The layout must be the library's own, which the encoder/decoder walks.
  if (RoundUp(offset, whole.alignment()) != whole.size()) {
    fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_UNSUPPORTED_TYPE, "the layout of a struct field type");
  }
}

int32_t variant_offset(const ValueCodec& member) {
  // The value follows the 4-byte discriminator: at offset 4 for an alignment of 4, at 8 for an
  // alignment of 8.
  return RoundUp(static_cast<int32_t>(sizeof(int32_t)), member.alignment());
}

TypeCode array_type(const ValueCodec& element, std::size_t length) {
  // Checked before the cast below, which would otherwise turn a longer array into a wrong length.
  if (length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_UNSUPPORTED_TYPE, "an array field type");
  }
  CallEnvironment ev;
  TypeCode type = tcNewArray(ev, element.type(), static_cast<int32_t>(length));
  ev.check("an array field type");
  return type;
}

}  // namespace kivp::detail
