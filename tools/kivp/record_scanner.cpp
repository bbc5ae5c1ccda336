// Object records in either encoding. Text: numbers are decimal text ended by one blank,
// strings their length as a number, then the bytes. Binary: numbers little-endian of
// their type's width, strings a 4-byte length, then the bytes.
#include "record_scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kivp_tool {
namespace {

// Bounds the recursion of ScanValue, and so the stack a nested record can take. An attribute's
// value is at depth 1, so 64 levels pass and the 65th is a fault.
constexpr int kMaxValueDepth = 64;
// The message in Token spells this number out, so the two change together.
constexpr size_t kMaxTokenLength = 255;
constexpr int kMaxTypeCodeDepth = 32;

// The primitives between a record's start and end; the first fault is kept.
class Primitives {
 public:
  Primitives(std::string_view file, bool binary, int64_t start, int64_t end)
      : file_(file), binary_(binary), position_(start), end_(end) {}

  // Gives false so that a reader can end with "return Fail(...)". Callers up the chain just pass
  // the false on, and a later fault does not replace the first, which lies closest to the cause.
  bool Fail(int64_t at, std::string message) {
    if (!fault_) fault_ = Finding{at, "record", std::move(message)};
    return false;
  }
  const std::optional<Finding>& fault() const { return fault_; }
  int64_t position() const { return position_; }
  int64_t end() const { return end_; }
  // position_ does not pass end_, because Bytes and Token test before they advance; the difference
  // is therefore not negative.
  std::string_view Rest() const {
    return file_.substr(static_cast<size_t>(position_), static_cast<size_t>(end_ - position_));
  }

  // Both encodings end in the same step: the bits of the type's width are taken as unsigned and,
  // for a signed type with the top bit set, lowered by 2 to the power of the width in bits.
  bool Integer(bool isSigned, int width, int64_t* value) {
    int64_t at = position_;
    if (binary_) {
      std::string_view bytes;
      if (!Bytes(width, &bytes)) return false;
      uint64_t raw = 0;
      // Starts from the last byte, the most significant one, so the result does not depend on the
      // byte order of the machine.
      for (int i = width - 1; i >= 0; --i) raw = raw << 8 | static_cast<uint8_t>(bytes[i]);
      int64_t read = static_cast<int64_t>(raw);
      // The bytes FE FF as a short make 65534, less 65536 is -2. At width 8 the cast has already
      // given the sign, and a shift by 64 would be undefined.
      if (isSigned && width < 8 && (raw >> (8 * width - 1)) != 0) read -= int64_t{1} << (8 * width);
      *value = read;
      return true;
    }
    std::string token;
    if (!Token(&token)) return false;
    size_t i = SkipWhiteSpace(token, 0);
    bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    size_t digits = i;
    // Decimal digits wrap in 32 bits and keep the type's width, as the library reads them:
    // "300" as an octet is 44, "4294967295" as a long is -1.
    uint32_t magnitude = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
      magnitude = magnitude * 10u + static_cast<uint32_t>(token[i] - '0');
    }
    if (i == digits) return Fail(at, fmt::format("a number without digits: \"{}\"", token));
    if (!EndsNumber(token, i)) return Fail(at, fmt::format("junk in a number: \"{}\"", token));
    // "-1" as an unsigned short becomes 0xFFFFFFFF here, and the mask leaves 65535. Width 4 skips
    // the mask, since shifting a 32-bit one by 32 is undefined.
    uint32_t bits = negative ? 0u - magnitude : magnitude;
    if (width < 4) bits &= (uint32_t{1} << (8 * width)) - 1;
    int64_t read = bits;
    // "40000" as a short has its top bit set and reads as 40000 - 65536 = -25536.
    if (isSigned && (bits >> (8 * width - 1)) != 0) read -= int64_t{1} << (8 * width);
    *value = read;
    return true;
  }
  bool Long(int64_t* value) { return Integer(true, 4, value); }
  // A length or count: a long that is not negative.
  bool Count(const char* what, int64_t* value) {
    int64_t at = position_;
    if (!Long(value)) return false;
    if (*value < 0) return Fail(at, fmt::format("a negative {}: {}", what, *value));
    return true;
  }

  bool Real(bool single, double* value) {
    int64_t at = position_;
    if (binary_) {
      std::string_view bytes;
      if (!Bytes(single ? 4 : 8, &bytes)) return false;
      if (single) {
        float f;
        // Copied, since the bytes may lie at any address in the file, aligned for a float or not.
        std::memcpy(&f, bytes.data(), 4);
        *value = f;
      } else {
        std::memcpy(value, bytes.data(), 8);
      }
      return true;
    }
    std::string token;
    if (!Token(&token)) return false;
    char* stop = nullptr;
    *value = std::strtod(token.c_str(), &stop);
    auto used = static_cast<size_t>(stop - token.c_str());
    // strtod stops at a NUL inside the token; used is then smaller than the token's size and
    // EndsNumber refuses the NUL, so it does not pass for the end of the text.
    if (used == 0 || !EndsNumber(token, used)) {
      return Fail(at, fmt::format("junk in a floating-point number: \"{}\"", token));
    }
    return true;
  }

  bool Character(char* value) {
    std::string_view bytes;
    // One raw byte in either encoding: in text, too, no blank ends it.
    if (!Bytes(1, &bytes)) return false;
    *value = bytes[0];
    return true;
  }

  // A string: no writer puts a zero byte in one, and a reader handing out C strings would
  // cut it there.
  bool String(std::string* value) {
    int64_t length = 0;
    if (!Count("string length", &length)) return false;
    // Taken after the length, so that a fault points at the zero byte itself and not at the start
    // of the string.
    int64_t at = position_;
    std::string_view bytes;
    if (!Bytes(length, &bytes)) return false;
    size_t zero = bytes.find('\0');
    if (zero != std::string_view::npos) {
      return Fail(at + static_cast<int64_t>(zero), "a string holding a zero byte");
    }
    value->assign(bytes);
    return true;
  }

  bool Bytes(int64_t length, std::string_view* bytes) {
    // Compared with what is left instead of adding to position_, so that a huge length cannot
    // overflow. length must not be negative, which Count sees to for lengths read from the file.
    if (length > end_ - position_) {
      return Fail(position_, fmt::format("{} bytes run past the record's end at {}", length, end_));
    }
    *bytes = file_.substr(static_cast<size_t>(position_), static_cast<size_t>(length));
    position_ += length;
    return true;
  }

 private:
  static bool WhiteSpace(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  static size_t SkipWhiteSpace(const std::string& token, size_t at) {
    while (at < token.size() && WhiteSpace(token[at])) ++at;
    return at;
  }
  // Whether the number text that ends at `at` ends the token: nothing follows it, or white
  // space does (a newline other writers put there), after which the rest is not read. Any
  // other byte, a NUL among them, is damage.
  static bool EndsNumber(const std::string& token, size_t at) {
    return at == token.size() || WhiteSpace(token[at]);
  }

  // A text token: the characters up to the blank that ends it (consumed).
  bool Token(std::string* token) {
    int64_t at = position_;
    while (true) {
      if (position_ >= end_) return Fail(at, "a number runs past the record's end");
      // Steps over the blank as well, so the next read starts right behind it. Two blanks in a row
      // give an empty token, which Integer reports as a number without digits.
      char c = file_[static_cast<size_t>(position_++)];
      if (c == ' ') return true;
      if (token->size() == kMaxTokenLength) {
        return Fail(at, "a number longer than 255 characters");
      }
      token->push_back(c);
    }
  }

  std::string_view file_;
  bool binary_;
  int64_t position_;
  int64_t end_;
  std::optional<Finding> fault_;
};

// The grammar of an id string: manager class, group name and offset joined by colons;
// the offset converts as a C integer conversion does, and a 0 must be written "0".
bool IsIdString(const std::string& id) {
  // Only the first and the last colon count, so a group name may hold colons itself: "A:b:c:7"
  // passes with the offset 7. "A:7" has a single colon and fails, as does ":b:7" with its empty
  // class.
  size_t first = id.find(':');
  size_t last = id.rfind(':');
  if (first == std::string::npos || first == last || first == 0) return false;
  const char* offset = id.c_str() + last + 1;
  // "A:b:00" fails, because it converts to 0 but is not written "0"; "A:b:7x" passes, because the
  // conversion stops at the x.
  return std::atoi(offset) != 0 || std::strcmp(offset, "0") == 0;
}

bool ScanValue(Primitives* in, ScannedValue* value, int depth);

// The fewest bytes a value takes in a record: its kind and one byte of it ("9 1 " in text).
constexpr int64_t kSmallestValue = 4;

// Whether values of kind hold no values of their own.
bool Leaf(int32_t kind) {
  return kind != tk_any && kind != tk_struct && kind != tk_union && kind != tk_sequence &&
         kind != tk_array;
}

bool ScanItems(Primitives* in, ScannedValue* value, int64_t count, int32_t requiredKind,
               int depth) {
  // A list of leaves gets room at once for as many as the rest of the record can hold, so
  // that a long one does not take twice its room while it grows. (No other list does: a
  // list that holds lists would reserve once more at every level.)
  if (requiredKind != 0 && Leaf(requiredKind)) {
    // count comes from the file and may be far larger than the record. With 400 bytes left, room
    // is made for at most 100 items, and a false count then fails on the first item that is
    // missing.
    value->items.reserve(
        static_cast<size_t>(std::min(count, (in->end() - in->position()) / kSmallestValue)));
  }
  for (int64_t i = 0; i < count; ++i) {
    int64_t at = in->position();
    ScannedValue item;
    if (!ScanValue(in, &item, depth + 1)) return false;
    // A requiredKind of 0 leaves each item free to have its own kind, as the members of a struct
    // do.
    if (requiredKind != 0 && item.kind != requiredKind) {
      return in->Fail(
          at, fmt::format("an element of kind {} where the {} holds {} elements",
                          KindName(item.kind), KindName(value->kind), KindName(requiredKind)));
    }
    value->items.push_back(std::move(item));
  }
  return true;
}

// Reads the kind, then whatever that kind calls for. Numbers land in integer or real, strings in
// text and nested values in items. integer does further duty: the discriminator of a union, the
// maximum of a sequence, the kind a type code describes. On false the fault is kept in the reader
// and value may be half filled.
bool ScanValue(Primitives* in, ScannedValue* value, int depth) {
  int64_t at = in->position();
  if (depth > kMaxValueDepth) return in->Fail(at, "values nested too deep");
  int64_t kind = 0;
  if (!in->Long(&kind)) return false;
  value->kind = static_cast<int32_t>(kind);
  auto integer = [&](bool isSigned, int width) {
    return in->Integer(isSigned, width, &value->integer);
  };
  switch (kind) {
    case tk_short:
      return integer(true, 2);
    case tk_long:
    case tk_enum:
      return in->Long(&value->integer);
    case tk_ushort:
      return integer(false, 2);
    case tk_ulong:
      return integer(false, 4);
    case tk_float:
      return in->Real(true, &value->real);
    case tk_double:
      return in->Real(false, &value->real);
    case tk_boolean:
    case tk_octet:
      return integer(false, 1);
    case tk_char: {
      char c = 0;
      if (!in->Character(&c)) return false;
      // By way of uint8_t, so that byte 0xE9 is 233 and not negative where char is signed.
      value->integer = static_cast<uint8_t>(c);
      return true;
    }
    case tk_string:
      return in->String(&value->text);
    case tk_TypeCode: {
      int64_t length = 0;
      if (!in->Count("type code length", &length)) return false;
      int64_t bytesAt = in->position();
      std::string_view bytes;
      if (!in->Bytes(length, &bytes)) return false;
      std::optional<std::string> description = DescribeTypeCode(bytes);
      if (!description) return in->Fail(bytesAt, "a malformed type code");
      value->text = *description;
      uint32_t described = 0;
      // The first four bytes of a type code are its kind. DescribeTypeCode has just read them, so
      // they are there. The any case compares this number with the kind of the value it holds.
      std::memcpy(&described, bytes.data(), 4);
      value->integer = described;
      return true;
    }
    case tk_objref: {
      if (!in->Character(&value->referenceTag)) return false;
      // A null reference is the tag alone; the other two tags are followed by a string.
      if (value->referenceTag == kivp_reference_tags::kNullTag) return true;
      if (value->referenceTag != kivp_reference_tags::kPersistentTag &&
          value->referenceTag != kivp_reference_tags::kNewInstanceTag) {
        return in->Fail(at, fmt::format("an object reference with the unknown tag 0x{:02x}",
                                        static_cast<uint8_t>(value->referenceTag)));
      }
      int64_t textAt = in->position();
      if (!in->String(&value->text)) return false;
      // Only a persistent reference has to be an id string; the text of a new instance is taken as
      // it stands.
      if (value->referenceTag == kivp_reference_tags::kPersistentTag && !IsIdString(value->text)) {
        return in->Fail(textAt, fmt::format("a malformed id string: \"{}\"", value->text));
      }
      return true;
    }
    case tk_any: {
      ScannedValue type;
      int64_t typeAt = in->position();
      if (!ScanValue(in, &type, depth + 1)) return false;
      if (type.kind != tk_TypeCode) {
        return in->Fail(typeAt, "an any whose type is not a type code");
      }
      int64_t valueAt = in->position();
      ScannedValue held;
      if (!ScanValue(in, &held, depth + 1)) return false;
      // Only the outermost kinds are compared: a struct under the type code of another struct
      // passes here.
      if (held.kind != type.integer) {
        return in->Fail(
            valueAt, fmt::format("an any of type {} holding a {}", type.text, KindName(held.kind)));
      }
      // Type first, held value second: ValueText and WriteValueJson rely on this order.
      value->items.push_back(std::move(type));
      value->items.push_back(std::move(held));
      return true;
    }
    case tk_struct: {
      int64_t count = 0;
      if (!in->Count("member count", &count)) return false;
      return ScanItems(in, value, count, 0, depth);
    }
    case tk_union: {
      int64_t discriminatorKind = 0;
      // The discriminator is read as a long whatever its kind says, and exactly one value follows
      // it.
      if (!in->Long(&discriminatorKind) || !in->Long(&value->integer)) return false;
      value->elementKind = static_cast<int32_t>(discriminatorKind);
      return ScanItems(in, value, 1, 0, depth);
    }
    case tk_sequence:
    case tk_array: {
      int64_t elementKind = 0;
      if (!in->Long(&elementKind)) return false;
      value->elementKind = static_cast<int32_t>(elementKind);
      int64_t count = 0;
      if (kind == tk_sequence) {
        int64_t maximumAt = in->position();
        int64_t maximum = 0;
        if (!in->Long(&maximum) || !in->Long(&count)) return false;
        // Maximum and length are unsigned but were read as signed longs: "4294967295" came in as
        // -1, and the cast restores it. An array's length goes through Count instead, where a
        // negative number is a fault.
        value->integer = static_cast<uint32_t>(maximum);
        count = static_cast<uint32_t>(count);
        if (count > value->integer) {
          return in->Fail(maximumAt, fmt::format("a sequence of length {} above its maximum {}",
                                                 count, value->integer));
        }
      } else if (!in->Count("array length", &count)) {
        return false;
      }
      return ScanItems(in, value, count, value->elementKind, depth);
    }
    default:
      return in->Fail(at, fmt::format("a value of the unsupported kind {}", kind));
  }
}

// The buffer form of a type code.
class TypeCodeBytes {
 public:
  // The bytes are only viewed, so they must outlive the reader.
  explicit TypeCodeBytes(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return position_ == bytes_.size(); }

  bool U32(uint32_t* value) {
    // position_ stays within the size, so the subtraction cannot wrap.
    if (bytes_.size() - position_ < 4) return false;
    std::memcpy(value, bytes_.data() + position_, 4);
    position_ += 4;
    return true;
  }
  bool Text(std::string* text) {
    uint32_t length = 0;
    // The extra byte is the zero that ends the text. The sum is made in 64 bits because a length
    // of 0xFFFFFFFF plus 1 would be 0 in 32 bits and pass.
    if (!U32(&length) || bytes_.size() - position_ < static_cast<uint64_t>(length) + 1) {
      return false;
    }
    text->assign(bytes_.substr(position_, length));
    position_ += length;
    // A zero inside the text is refused, so the length and the ending zero agree on where the text
    // stops.
    return text->find('\0') == std::string::npos && bytes_[position_++] == '\0';
  }
  // Reads one type code, with the ones nested in it, and writes it in a form close to IDL: a
  // struct reads "struct Date {long year; long month}". On false, *out is not to be used.
  bool TypeCode(int depth, std::string* out) {
    uint32_t kind = 0;
    if (depth > kMaxTypeCodeDepth || !U32(&kind) || kind < 1 || kind > tk_array) return false;
    std::string name;
    uint32_t count = 0;
    switch (kind) {
      case tk_struct: {
        if (!Text(&name) || !U32(&count)) return false;
        std::string members;
        // count is not checked beforehand, but each round consumes bytes or fails, so a false
        // count ends the loop once the buffer runs out.
        for (uint32_t i = 0; i < count; ++i) {
          std::string member;
          std::string type;
          if (!Text(&member) || !TypeCode(depth + 1, &type)) return false;
          members += fmt::format("{}{} {}", i == 0 ? "" : "; ", type, member);
        }
        *out = fmt::format("struct {} {{{}}}", name, members);
        return true;
      }
      case tk_union: {
        std::string discriminator;
        if (!Text(&name) || !TypeCode(depth + 1, &discriminator) || !U32(&count)) return false;
        std::string members;
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t label = 0;
          std::string member;
          std::string type;
          if (!U32(&label) || !Text(&member) || !TypeCode(depth + 1, &type)) return false;
          members += fmt::format("{}case {}: {} {}", i == 0 ? "" : "; ",
                                 static_cast<int32_t>(label), type, member);
        }
        *out = fmt::format("union {} switch ({}) {{{}}}", name, discriminator, members);
        return true;
      }
      case tk_enum: {
        if (!Text(&name) || !U32(&count)) return false;
        std::string enumerators;
        for (uint32_t i = 0; i < count; ++i) {
          std::string enumerator;
          if (!Text(&enumerator)) return false;
          enumerators += (i == 0 ? "" : ", ") + enumerator;
        }
        *out = fmt::format("enum {} {{{}}}", name, enumerators);
        return true;
      }
      case tk_sequence:
      case tk_array: {
        std::string element;
        if (!TypeCode(depth + 1, &element) || !U32(&count)) return false;
        // An array shows its length, as in "long[3]". For a sequence 0 means no bound and is left
        // out; a bound of 10 gives "sequence<long, 10>".
        if (kind == tk_array) {
          *out = fmt::format("{}[{}]", element, count);
        } else {
          *out = count == 0 ? fmt::format("sequence<{}>", element)
                            : fmt::format("sequence<{}, {}>", element, count);
        }
        return true;
      }
      // These kinds consist of the four bytes of the kind alone; no bound or interface name is
      // read after them.
      default:
        *out = KindName(static_cast<int32_t>(kind));
        return true;
    }
  }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

}  // namespace

std::string KindName(int32_t kind) {
  // Indexed by the kind's number, so the order is fixed. Entry 0 is not reached, as the test below
  // starts at 1; a number outside the table gives text such as "kind 99".
  static const char* const kNames[] = {
      nullptr,         "null",     "void",      "short",   "long",   "unsigned short",
      "unsigned long", "float",    "double",    "boolean", "char",   "octet",
      "any",           "TypeCode", "Principal", "object",  "struct", "union",
      "enum",          "string",   "sequence",  "array"};
  if (kind >= 1 && kind <= tk_array) return kNames[kind];
  return fmt::format("kind {}", kind);
}

std::optional<std::string> DescribeTypeCode(std::string_view bytes) {
  TypeCodeBytes reader(bytes);
  std::string description;
  // Bytes left over behind a complete type code make it malformed as well.
  if (!reader.TypeCode(1, &description) || !reader.AtEnd()) return std::nullopt;
  return description;
}

// Reads the head, then attributes up to the marker. start and length must lie within file, since
// the reader checks only against the record's end. After a fault, record keeps what was read
// before it, and sound is not set.
std::optional<Finding> ScanRecord(std::string_view file, bool binary, int64_t start, int64_t length,
                                  ScannedRecord* record) {
  Primitives in(file, binary, start, start + length);
  int64_t version = 0;
  if (!in.String(&record->className)) return in.fault();
  if (record->className.empty()) in.Fail(start, "a record without a class name");
  // From here each step runs only while there is no fault, so the first one ends the head and is
  // returned below.
  if (!in.fault() && in.Long(&version)) record->major = static_cast<int32_t>(version);
  if (!in.fault() && in.Long(&version)) record->minor = static_cast<int32_t>(version);
  if (!in.fault()) in.String(&record->encoderDecoder);
  if (in.fault()) return in.fault();
  // The attributes can be read only in the default encoding. The bytes of another one are kept as
  // they are, and the record counts as sound after its head alone, with decoded not set.
  if (record->encoderDecoder != kDefaultEncoderDecoder) {
    record->opaque.assign(in.Rest());
    record->sound = true;
    return std::nullopt;
  }
  record->decoded = true;
  while (true) {
    ScannedAttribute attribute;
    attribute.offset = in.position();
    if (!in.String(&attribute.name)) return in.fault();
    // The marker stands where a name would and has no value behind it. A record without one runs
    // into its end and fails in String, so the loop does end.
    if (attribute.name == kEndOfAttributes) break;
    if (!ScanValue(&in, &attribute.value, 1)) return in.fault();
    record->attributes.push_back(std::move(attribute));
  }
  if (in.position() != in.end()) {
    in.Fail(in.position(),
            fmt::format("{} bytes behind the end-of-attributes marker", in.end() - in.position()));
    return in.fault();
  }
  record->sound = true;
  return std::nullopt;
}

}  // namespace kivp_tool
