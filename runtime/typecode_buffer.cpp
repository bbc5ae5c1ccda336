/*
 * Converts type codes to a flat little-endian byte form and back. Each type code starts with its
 * 32-bit kind; composite kinds add texts, counts and nested type codes in the same form. The
 * Writer has no bounds checks of its own, so putTypeCodeInBuf first compares the capacity with the
 * size stored in the record. The Reader checks each step against the bytes left and hands what it
 * read to the tcNew builders, which decide whether the type is valid. A refused buffer gives null,
 * and the nested type codes read so far are released.
 */
#include "kiv/typecode_buffer.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kiv/runtime_exceptions.h"
#include "kiv/typecode.h"
#include "runtime/typecode_record.h"

namespace {

// The fewest bytes one entry of a count can take, so that a count is checked against the
// bytes left before anything is allocated for it.
constexpr size_t kTextMinimum = 5;                         // empty text
constexpr size_t kStructMemberMinimum = kTextMinimum + 4;  // text and a simple kind
// The label comes first, so an entry takes at least 4 + 5 + 4 = 13 bytes.
constexpr size_t kUnionMemberMinimum = 4 + kStructMemberMinimum;
constexpr size_t kEnumeratorMinimum = kTextMinimum;

// Advances one cursor without knowing where the buffer ends; the caller must provide at least the
// type code's bufferSize bytes.
class Writer {
 public:
  explicit Writer(unsigned char* out) : out_(out) {}

  void u32(uint32_t value) {
    // Shifting fixes the byte order independently of the host: 10 becomes 0A 00 00 00.
    for (int i = 0; i < 4; ++i) *out_++ = static_cast<unsigned char>(value >> (8 * i));
  }
  void text(const char* text) {
    size_t length = std::strlen(text);
    u32(static_cast<uint32_t>(length));
    // The terminator is copied too but is not part of the stored length, so "P" takes 4 + 1 + 1 =
    // 6 bytes.
    std::memcpy(out_, text, length + 1);
    out_ += length + 1;
  }
  void typeCode(TypeCode tc);

 private:
  unsigned char* out_;
};

// A label in its 32-bit stored form: sign-extended for the signed discriminators.
uint32_t storedLabel(TypeCode discriminator, const unsigned char* label) {
  uint32_t value = 0;
  for (int32_t i = 0; i < discriminator->valueSize; ++i) value |= uint32_t{label[i]} << (8 * i);
  // A short label of -1 is held as FF FF, which gives 0xFFFF above and 0xFFFFFFFF here. A long
  // already fills all 32 bits. A char is not extended: -1 is written as 255, which encodes to the
  // same byte when read back.
  if (discriminator->kind == tk_short) value = static_cast<uint32_t>(int32_t{int16_t(value)});
  return value;
}

void Writer::typeCode(TypeCode tc) {
  u32(static_cast<uint32_t>(tc->kind));
  // A simple kind is complete after its four bytes.
  if (tc->composite == nullptr) return;
  const auto& p = tc->composite->parameters;
  switch (tc->kind) {
    case tk_struct:
      text(p[0].value.text);
      // Parameters are the name followed by (name, type) pairs, so five of them mean (5 - 1) / 2 =
      // 2 members.
      u32(static_cast<uint32_t>((p.size() - 1) / 2));
      for (size_t i = 1; i + 1 < p.size(); i += 2) {
        text(p[i].value.text);
        typeCode(p[i + 1].value.typeCode);
      }
      break;
    case tk_union:
      text(p[0].value.text);
      typeCode(p[1].value.typeCode);
      // After name and discriminator come (label, name, type) triples, so eight parameters mean (8
      // - 2) / 3 = 2 members.
      u32(static_cast<uint32_t>((p.size() - 2) / 3));
      for (size_t i = 2; i + 2 < p.size(); i += 3) {
        // Labels take four bytes whatever the discriminator's width, which is what tcNewUnion
        // counts in the buffer size.
        u32(storedLabel(p[1].value.typeCode, p[i].value.label));
        text(p[i + 1].value.text);
        typeCode(p[i + 2].value.typeCode);
      }
      break;
    case tk_enum:
      text(p[0].value.text);
      u32(static_cast<uint32_t>(p.size() - 1));
      for (size_t i = 1; i < p.size(); ++i) text(p[i].value.text);
      break;
    default:  // sequence and array
      typeCode(p[0].value.typeCode);
      u32(static_cast<uint32_t>(p[1].value.number));
      break;
  }
}

// Reads one buffer form; every step checks the bytes left. A failure leaves nothing
// allocated behind.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size, Environment* ev)
      : next_(data), end_(data + size), ev_(ev) {}

  bool atEnd() const { return next_ == end_; }
  // A type code at nesting depth (1 for the outermost), or null.
  TypeCode typeCode(int32_t depth);

 private:
  // Relies on next_ not passing end_; each advance below is made only after its length has been
  // checked.
  size_t left() const { return static_cast<size_t>(end_ - next_); }
  bool u32(uint32_t* value) {
    if (left() < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= uint32_t{next_[i]} << (8 * i);
    next_ += 4;
    return true;
  }
  bool text(std::string* text) {
    uint32_t length = 0;
    // The terminator needs one byte more than length, so equality is refused as well: with 5 bytes
    // left, length 4 passes and 5 does not. Comparing this way avoids adding 1 to a length that
    // may be 0xFFFFFFFF.
    if (!u32(&length) || length >= left()) return false;
    // A zero inside the text would make the builders, which take C strings, see a shorter name
    // than the buffer holds.
    if (next_[length] != 0 || std::memchr(next_, 0, length) != nullptr) return false;
    text->assign(reinterpret_cast<const char*>(next_), length);
    next_ += length + 1;
    return true;
  }
  // A count of entries of at least minimum bytes each that the bytes left can hold.
  bool readCount(size_t minimum, uint32_t* value) {
    // Dividing the bytes left avoids multiplying an unchecked count. With 18 bytes left, a struct
    // may claim at most 18 / 9 = 2 members.
    return u32(value) && *value <= left() / minimum;
  }
  // Builds with the builders, so the reader accepts exactly what they accept; their
  // refusals are the buffer's fault and are not reported, running out of memory is.
  template <typename Build>
  TypeCode build(Build build) {
    // A separate environment keeps a builder's refusal away from the caller's.
    KIVLocalEnvironment local;
    TypeCode tc = build(local.get());
    const char* name = kivEnvExceptionName(local.get());
    if (name != nullptr && std::strcmp(name, KIV_EX_NO_MEMORY) == 0) {
      kivRaiseRuntimeException(ev_, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    }
    return tc;
  }
  TypeCode structure(int32_t depth);
  TypeCode discriminatedUnion(int32_t depth);
  TypeCode enumeration();
  TypeCode elementHolder(TCKind kind, int32_t depth);

  const unsigned char* next_;
  const unsigned char* end_;
  Environment* ev_;
};

// Releases the type codes read so far when a read stops half-way.
class HeldTypeCodes {
 public:
  HeldTypeCodes() = default;
  HeldTypeCodes(const HeldTypeCodes&) = delete;
  HeldTypeCodes& operator=(const HeldTypeCodes&) = delete;
  ~HeldTypeCodes() {
    // This runs after a successful build as well: the new record has taken its own references, so
    // the reader's must still be given back. Constants ignore the release.
    for (TypeCode tc : held_) tcRelease(tc);
  }
  void hold(TypeCode tc) { held_.push_back(tc); }
  void reserve(size_t count) { held_.reserve(count); }

 private:
  std::vector<TypeCode> held_;
};

TypeCode Reader::typeCode(int32_t depth) {
  uint32_t kind = 0;
  // Checking the depth before reading bounds the recursion, however many nested kinds the buffer
  // lists.
  if (depth > kTypeCodeMaxDepth || !u32(&kind)) return nullptr;
  if (TypeCode simple = kivTypeCodeOfSimpleKind(static_cast<int32_t>(kind))) return simple;
  switch (kind) {
    case tk_struct:
      return structure(depth);
    case tk_union:
      return discriminatedUnion(depth);
    case tk_enum:
      return enumeration();
    case tk_sequence:
    case tk_array:
      return elementHolder(static_cast<TCKind>(kind), depth);
    default:
      return nullptr;
  }
}

TypeCode Reader::structure(int32_t depth) {
  std::string name;
  uint32_t count = 0;
  if (!text(&name) || !readCount(kStructMemberMinimum, &count)) return nullptr;
  // Sized once and not grown afterwards, because members keeps c_str pointers into these strings.
  // A count of 0 gets this far and is refused by tcNewStruct.
  std::vector<std::string> names(count);
  std::vector<KIVStructMember> members(count);
  HeldTypeCodes held;
  // With the room reserved, hold does not allocate, so a type code just read cannot be lost to a
  // failing push_back.
  held.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!text(&names[i])) return nullptr;
    TypeCode type = typeCode(depth + 1);
    if (type == nullptr) return nullptr;
    held.hold(type);
    members[i] = {names[i].c_str(), type};
  }
  return build(
      [&](Environment* ev) { return tcNewStruct(ev, name.c_str(), members.data(), count); });
}

TypeCode Reader::discriminatedUnion(int32_t depth) {
  std::string name;
  if (!text(&name)) return nullptr;
  HeldTypeCodes held;
  TypeCode discriminator = typeCode(depth + 1);
  if (discriminator == nullptr) return nullptr;
  held.hold(discriminator);
  uint32_t count = 0;
  if (!readCount(kUnionMemberMinimum, &count)) return nullptr;
  bool isSigned = discriminator->kind == tk_short || discriminator->kind == tk_long;
  std::vector<std::string> names(count);
  std::vector<KIVUnionMember> members(count);
  // One place for the discriminator, which is already held, and one for each member.
  held.reserve(count + 1);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t label = 0;
    if (!u32(&label) || !text(&names[i])) return nullptr;
    TypeCode type = typeCode(depth + 1);
    if (type == nullptr) return nullptr;
    held.hold(type);
    // 0xFFFFFFFF means -1 under a short or long but 4294967295 under a ulong. The range is left to
    // tcNewUnion: 0x8000 under a short becomes 32768 and is refused there.
    int64_t value = isSigned ? int64_t{static_cast<int32_t>(label)} : int64_t{label};
    members[i] = {value, names[i].c_str(), type};
  }
  return build([&](Environment* ev) {
    return tcNewUnion(ev, name.c_str(), discriminator, members.data(), count);
  });
}

// Needs neither a depth nor held type codes, since enumerators are plain texts.
TypeCode Reader::enumeration() {
  std::string name;
  uint32_t count = 0;
  if (!text(&name) || !readCount(kEnumeratorMinimum, &count)) return nullptr;
  std::vector<std::string> names(count);
  std::vector<const char*> enumerators(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!text(&names[i])) return nullptr;
    enumerators[i] = names[i].c_str();
  }
  return build(
      [&](Environment* ev) { return tcNewEnum(ev, name.c_str(), enumerators.data(), count); });
}

TypeCode Reader::elementHolder(TCKind kind, int32_t depth) {
  HeldTypeCodes held;
  TypeCode element = typeCode(depth + 1);
  if (element == nullptr) return nullptr;
  held.hold(element);
  uint32_t number = 0;
  // The limit must be tested before the cast below, which would turn 0x80000000 negative. The
  // lower limit differs by kind and is left to the builders.
  if (!u32(&number) || number > INT32_MAX) return nullptr;
  return build([&](Environment* ev) {
    int32_t value = static_cast<int32_t>(number);
    return kind == tk_sequence ? tcNewSequence(ev, element, value) : tcNewArray(ev, element, value);
  });
}

}  // namespace

int32_t getTypeCodeBufSize(TypeCode tc, Environment* ev) {
  if (tc == nullptr) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    return 0;
  }
  // Worked out when the record was built, so no walk over nested type codes is needed.
  return tc->bufferSize;
}

int32_t putTypeCodeInBuf(TypeCode tc, Environment* ev, void* buf, int32_t capacity) {
  // Tested before the first byte is written, so a refused call leaves the buffer as it was.
  if (tc == nullptr || buf == nullptr || capacity < tc->bufferSize) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    return 0;
  }
  Writer(static_cast<unsigned char*>(buf)).typeCode(tc);
  return tc->bufferSize;
}

int getTypeCodeFromBuf(Environment* ev, const void* buf, int32_t size, TypeCode* out) {
  // Malformed input is answered by 0 and a null result without an exception; only running out of
  // memory is raised.
  if (out == nullptr) return 0;
  *out = nullptr;
  if (buf == nullptr || size <= 0) return 0;
  try {
    Reader reader(static_cast<const unsigned char*>(buf), static_cast<size_t>(size), ev);
    TypeCode tc = reader.typeCode(1);
    if (tc == nullptr) return 0;
    // The buffer must hold exactly one type code. One that is followed by more bytes has been
    // built already, so it is released before refusing.
    if (!reader.atEnd()) {
      tcRelease(tc);
      return 0;
    }
    *out = tc;
    return 1;
  } catch (const std::bad_alloc&) {
    // Reached when a string or vector of the reader cannot be allocated; unwinding has by then
    // released the held type codes.
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_NO_MEMORY);
    return 0;
  }
}
