/*
 * Builds the composite type codes: structs, unions, enums, sequences and arrays. Each builder
 * function checks its input, collects the parameters in a RecordBuilder and works out memory size,
 * alignment, buffer size and nesting depth along the way. Publishing comes last: it applies the
 * common limits, sets the text pointers and hands the record over. If that step is not reached,
 * the RecordBuilder frees what it holds. Refused arguments and failed allocations both give null,
 * told apart by the exception in the Environment.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kiv/runtime_exceptions.h"
#include "kiv/typecode.h"
#include "runtime/typecode_record.h"

namespace {

// Sizes are stored as int32_t but summed as int64_t, so a sum can pass this limit and be noticed
// instead of wrapping.
constexpr int64_t kLargest = INT32_MAX;

int64_t roundUp(int64_t size, int64_t alignment) {
  // With alignment 4, a size of 5 gives (5 + 3) / 4 * 4 = 8, and 8 stays 8.
  return alignment > 1 ? (size + alignment - 1) / alignment * alignment : size;
}

void raiseBadParam(Environment* ev) {
  kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
}

// A record under construction; it is freed with everything it holds unless published.
class RecordBuilder {
 public:
  // If allocating the composite throws, record_ already owns the record and frees it.
  explicit RecordBuilder(TCKind kind)
      : record_(new KIVTypeCodeRecord(kind, 0, 1, false)), composite_(new KIVTypeCodeComposite) {}
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;
  ~RecordBuilder() {
    if (composite_ == nullptr) return;  // published: the record owns the parameters now
    for (const KIVTypeCodeParameter& parameter : composite_->parameters) {
      if (parameter.type == TC__TypeCode) tcRelease(parameter.value.typeCode);
    }
  }

  KIVTypeCodeRecord& record() { return *record_; }

  // The text pointer is set by publish, once the text block has stopped growing.
  void addText(const char* text) {
    // Notes where the text will start as an offset, because appending may move the block. The
    // names "P" and "x" get offsets 0 and 2, the terminator included.
    textSlots_.push_back({composite_->parameters.size(), composite_->texts.size()});
    composite_->texts.append(text).push_back('\0');
    KIVTypeCodeParameter parameter;
    parameter.type = TC_string;
    composite_->parameters.push_back(parameter);
  }
  void addTypeCode(TypeCode tc) {
    KIVTypeCodeParameter parameter;
    parameter.type = TC__TypeCode;
    parameter.value.typeCode = tc;
    composite_->parameters.push_back(parameter);
    tcDuplicate(tc);  // only once the parameter is in place, so the destructor balances it
  }
  void addNumber(int32_t number) {
    KIVTypeCodeParameter parameter;
    parameter.type = TC_long;
    parameter.value.number = number;
    composite_->parameters.push_back(parameter);
  }
  void addLabel(TypeCode discriminator, const unsigned char* bytes) {
    KIVTypeCodeParameter parameter;
    // The discriminator is stored here without taking a reference; the type code parameter added
    // before the labels keeps it alive.
    parameter.type = discriminator;
    // Copies only the discriminator's width, which is also all that tcEqual and the buffer writer
    // read.
    std::memcpy(parameter.value.label, bytes, discriminator->valueSize);
    composite_->parameters.push_back(parameter);
  }

  // Checks the limits that every type code keeps, then hands the record out.
  TypeCode publish(Environment* ev, int64_t size, int64_t bufferSize, int32_t depth) {
    // Refusing before anything is handed over leaves the builder as the owner, so its destructor
    // cleans up.
    if (size > kLargest || bufferSize > kLargest || depth > kTypeCodeMaxDepth) {
      raiseBadParam(ev);
      return nullptr;
    }
    record_->valueSize = static_cast<int32_t>(size);
    record_->bufferSize = static_cast<int32_t>(bufferSize);
    record_->depth = depth;
    for (const TextSlot& slot : textSlots_) {
      // The composite is passed on by pointer and its texts do not change any more, so these
      // addresses stay valid as long as the record keeps it.
      composite_->parameters[slot.parameter].value.text = composite_->texts.data() + slot.offset;
    }
    // Emptying composite_ is what tells the destructor that the record was published and that its
    // references must stay.
    record_->composite = composite_.release();
    kivTypeCodeCountBuilt();
    return record_.release();
  }

 private:
  std::unique_ptr<KIVTypeCodeRecord> record_;
  std::unique_ptr<KIVTypeCodeComposite> composite_;
  struct TextSlot {
    size_t parameter;
    size_t offset;
  };
  std::vector<TextSlot> textSlots_;
};

// A member, element or union member type: present and not null or void, which have no
// values.
bool usableMemberType(TypeCode tc) {
  return tc != nullptr && tc->kind != tk_null && tc->kind != tk_void;
}

// The label as a value of the discriminator's in-memory form, or false when it is out of
// the discriminator's range.
bool encodeLabel(TypeCode discriminator, int64_t label, unsigned char* out) {
  // The unsigned kinds set only high and keep 0 as their lower limit.
  int64_t low = 0;
  int64_t high = 0;
  switch (discriminator->kind) {
    case tk_short:
      low = INT16_MIN, high = INT16_MAX;
      break;
    case tk_ushort:
      high = UINT16_MAX;
      break;
    case tk_long:
      low = INT32_MIN, high = INT32_MAX;
      break;
    case tk_ulong:
      high = UINT32_MAX;
      break;
    case tk_boolean:
      high = 1;
      break;
    case tk_char:
      // Takes labels written as signed or as unsigned chars. Thus -1 and 255 are both accepted and
      // give the same byte FF, which makes them repeated labels in one union.
      low = INT8_MIN, high = UINT8_MAX;
      break;
    case tk_octet:
      high = UINT8_MAX;
      break;
    case tk_enum:
      // The parameters are the name and the enumerators, so the last position is the size less 2:
      // three enumerators make four parameters and a limit of 2.
      high = static_cast<int64_t>(discriminator->composite->parameters.size()) - 2;
      break;
    default:
      return false;
  }
  // Must come before the truncation below, which would turn 32768 under a short into -32768.
  if (label < low || label > high) return false;
  // Two's complement truncation keeps the low bytes, which on this little-endian platform
  // come first.
  uint64_t bits = static_cast<uint64_t>(label);
  // For a short, -1 leaves the two bytes FF FF.
  for (int32_t i = 0; i < discriminator->valueSize; ++i) {
    out[i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  return true;
}

// Turns a failed allocation anywhere in a build into an exception in the Environment; unwinding
// destroys the RecordBuilder and with it the partial record.
template <typename Build>
TypeCode guarded(Environment* ev, Build build) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    return nullptr;
  }
}

// A sequence or an array of element: both have the parameters (element, number).
TypeCode newElementHolder(Environment* ev, TCKind kind, TypeCode element, int32_t number) {
  // A sequence may have bound 0, but an array needs at least one element.
  bool valid = kind == tk_sequence ? number >= 0 : number >= 1;
  if (!usableMemberType(element) || !valid) {
    raiseBadParam(ev);
    return nullptr;
  }
  return guarded(ev, [&]() -> TypeCode {
    RecordBuilder builder(kind);
    builder.addTypeCode(element);
    builder.addNumber(number);
    // A sequence value has this fixed size whatever its element type and bound; only an array's
    // size depends on them.
    int64_t size = sizeof(KIVGenericSequence);
    uint16_t alignment = alignof(KIVGenericSequence);
    if (kind == tk_array) {
      alignment = element->alignment;
      // Widened before multiplying, so 8 * 0x10000000 gives 2147483648, which publish then
      // refuses, instead of overflowing.
      size = roundUp(static_cast<int64_t>(element->valueSize) * number, alignment);
    }
    builder.record().alignment = alignment;
    return builder.publish(ev, size, 4 + int64_t{element->bufferSize} + 4, element->depth + 1);
  });
}

}  // namespace

TypeCode tcNewStruct(Environment* ev, const char* name, const KIVStructMember* members,
                     uint32_t count) {
  if (name == nullptr || members == nullptr || count == 0) {
    raiseBadParam(ev);
    return nullptr;
  }
  return guarded(ev, [&]() -> TypeCode {
    RecordBuilder builder(tk_struct);
    builder.addText(name);
    std::set<std::string> names;
    int64_t offset = 0;
    uint16_t alignment = 1;
    // Kind, name and member count. A struct P with members x and c, a long and a char, starts at 4
    // + 6 + 4 = 14, and each member adds 6 + 4, for 34 in all.
    int64_t bufferSize = 4 + kivTypeCodeTextBufferSize(name) + 4;
    int32_t depth = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const KIVStructMember& member = members[i];
      if (member.name == nullptr || !usableMemberType(member.type) ||
          !names.insert(member.name).second) {
        raiseBadParam(ev);
        return nullptr;
      }
      builder.addText(member.name);
      builder.addTypeCode(member.type);
      // Pads up to the member's alignment before placing it. A char followed by a long gives 1,
      // then 4 + 4 = 8.
      offset = roundUp(offset, member.type->alignment) + member.type->valueSize;
      alignment = std::max(alignment, member.type->alignment);
      bufferSize += kivTypeCodeTextBufferSize(member.name) + member.type->bufferSize;
      depth = std::max(depth, member.type->depth);
      if (offset > kLargest || bufferSize > kLargest) break;  // publish refuses it
    }
    builder.record().alignment = alignment;
    // The end is padded too, so that consecutive array elements stay aligned: a long and a char
    // end at 5 and take 8.
    return builder.publish(ev, roundUp(offset, alignment), bufferSize, depth + 1);
  });
}

TypeCode tcNewUnion(Environment* ev, const char* name, TypeCode discriminator,
                    const KIVUnionMember* members, uint32_t count) {
  if (name == nullptr || discriminator == nullptr || members == nullptr || count == 0) {
    raiseBadParam(ev);
    return nullptr;
  }
  return guarded(ev, [&]() -> TypeCode {
    RecordBuilder builder(tk_union);
    builder.addText(name);
    builder.addTypeCode(discriminator);
    // Holds the encoded bytes and not the numbers given, so two labels that look different but
    // encode alike count as repeated.
    std::set<std::string> labels;
    uint16_t memberAlignment = 1;
    int64_t memberSize = 0;
    int64_t bufferSize = 4 + kivTypeCodeTextBufferSize(name) + discriminator->bufferSize + 4;
    // The discriminator is a nested type code as well, so it counts towards the depth.
    int32_t depth = discriminator->depth;
    for (uint32_t i = 0; i < count; ++i) {
      const KIVUnionMember& member = members[i];
      unsigned char label[8] = {};
      if (member.name == nullptr || !usableMemberType(member.type) ||
          !encodeLabel(discriminator, member.label, label) ||
          !labels.emplace(reinterpret_cast<const char*>(label), discriminator->valueSize).second) {
        raiseBadParam(ev);
        return nullptr;
      }
      builder.addLabel(discriminator, label);
      builder.addText(member.name);
      builder.addTypeCode(member.type);
      memberAlignment = std::max(memberAlignment, member.type->alignment);
      // Members share one place, so the largest counts instead of the sum.
      memberSize = std::max<int64_t>(memberSize, member.type->valueSize);
      bufferSize += 4 + kivTypeCodeTextBufferSize(member.name) + member.type->bufferSize;
      depth = std::max(depth, member.type->depth);
      if (bufferSize > kLargest) break;  // publish refuses it
    }
    // Members start at one common offset that suits the strictest of them: a short discriminator
    // with a long member gives 2 rounded up to 4.
    int64_t memberOffset = roundUp(discriminator->valueSize, memberAlignment);
    uint16_t alignment = std::max(memberAlignment, discriminator->alignment);
    builder.record().alignment = alignment;
    builder.record().unionMemberOffset = static_cast<int32_t>(memberOffset);
    // The discriminator's alignment can be the stricter one: a long discriminator with a char
    // member ends at 4 + 1 = 5 and takes 8.
    return builder.publish(ev, roundUp(memberOffset + memberSize, alignment), bufferSize,
                           depth + 1);
  });
}

TypeCode tcNewEnum(Environment* ev, const char* name, const char* const* enumerators,
                   uint32_t count) {
  if (name == nullptr || enumerators == nullptr || count == 0) {
    raiseBadParam(ev);
    return nullptr;
  }
  return guarded(ev, [&]() -> TypeCode {
    RecordBuilder builder(tk_enum);
    builder.addText(name);
    std::set<std::string> names;
    int64_t bufferSize = 4 + kivTypeCodeTextBufferSize(name) + 4;
    for (uint32_t i = 0; i < count; ++i) {
      // Enumerators must be present and distinct; their order matters, since union labels refer to
      // them by position.
      if (enumerators[i] == nullptr || !names.insert(enumerators[i]).second) {
        raiseBadParam(ev);
        return nullptr;
      }
      builder.addText(enumerators[i]);
      bufferSize += kivTypeCodeTextBufferSize(enumerators[i]);
      if (bufferSize > kLargest) break;  // publish refuses it
    }
    builder.record().alignment = 4;
    // An enum value takes four bytes however many enumerators there are, and the depth is 1
    // because no type code is nested in it.
    return builder.publish(ev, 4, bufferSize, 1);
  });
}

TypeCode tcNewSequence(Environment* ev, TypeCode element, int32_t bound) {
  return newElementHolder(ev, tk_sequence, element, bound);
}

TypeCode tcNewArray(Environment* ev, TypeCode element, int32_t length) {
  return newElementHolder(ev, tk_array, element, length);
}
