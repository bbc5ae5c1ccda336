#include "memory_file_media.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kiv/memory.h"
#include "kivp/errors.h"

KIV_DEFINE_CLASS(MemoryFileMedia, KIVPFileMediaAbstractNewClass(2, 1), nullptr)

namespace {

const char* TypeName(Primitive::Type type) {
  switch (type) {
    case Primitive::Type::kOctet:
      return "octet";
    case Primitive::Type::kShort:
      return "short";
    case Primitive::Type::kUnsignedShort:
      return "unsigned short";
    case Primitive::Type::kLong:
      return "long";
    case Primitive::Type::kUnsignedLong:
      return "unsigned long";
    case Primitive::Type::kDouble:
      return "double";
    case Primitive::Type::kFloat:
      return "float";
    case Primitive::Type::kCharacter:
      return "character";
    case Primitive::Type::kObject:
      return "object";
    case Primitive::Type::kString:
      return "string";
    case Primitive::Type::kTypeCode:
      return "type code";
    case Primitive::Type::kBytes:
      return "bytes";
    case Primitive::Type::kLine:
      return "line";
  }
  return "?";
}

}  // namespace

Primitive Primitive::Octet(uint8_t value) {
  Primitive p(Type::kOctet);
  p.integer_ = value;
  return p;
}
Primitive Primitive::Short(int16_t value) {
  Primitive p(Type::kShort);
  p.integer_ = value;
  return p;
}
Primitive Primitive::UnsignedShort(uint16_t value) {
  Primitive p(Type::kUnsignedShort);
  p.integer_ = value;
  return p;
}
Primitive Primitive::Long(int32_t value) {
  Primitive p(Type::kLong);
  p.integer_ = value;
  return p;
}
Primitive Primitive::UnsignedLong(uint32_t value) {
  Primitive p(Type::kUnsignedLong);
  p.integer_ = value;
  return p;
}
Primitive Primitive::Double(double value) {
  Primitive p(Type::kDouble);
  p.real_ = value;
  return p;
}
Primitive Primitive::Float(float value) {
  Primitive p(Type::kFloat);
  p.real_ = value;
  return p;
}
Primitive Primitive::Character(char value) {
  Primitive p(Type::kCharacter);
  p.integer_ = static_cast<unsigned char>(value);
  return p;
}
Primitive Primitive::Object(KIVObject* value) {
  Primitive p(Type::kObject);
  p.object_ = value;
  return p;
}
Primitive Primitive::String(const std::string& value) {
  Primitive p(Type::kString);
  p.text_ = value;
  return p;
}
Primitive Primitive::TypeCodeOf(TypeCode value) {
  Primitive p(Type::kTypeCode);
  p.typeCode_ = tcDuplicate(value);
  return p;
}
Primitive Primitive::Bytes(const std::string& value) {
  Primitive p(Type::kBytes);
  p.text_ = value;
  return p;
}
Primitive Primitive::Line(const std::string& value) {
  Primitive p(Type::kLine);
  p.text_ = value;
  return p;
}

Primitive::Primitive(const Primitive& other)
    : type_(other.type_),
      integer_(other.integer_),
      real_(other.real_),
      text_(other.text_),
      object_(other.object_),
      typeCode_(tcDuplicate(other.typeCode_)) {}

Primitive& Primitive::operator=(const Primitive& other) {
  if (this != &other) {
    TypeCode kept = tcDuplicate(other.typeCode_);
    tcRelease(typeCode_);
    type_ = other.type_;
    integer_ = other.integer_;
    real_ = other.real_;
    text_ = other.text_;
    object_ = other.object_;
    typeCode_ = kept;
  }
  return *this;
}

Primitive::~Primitive() { tcRelease(typeCode_); }

bool Primitive::operator==(const Primitive& other) const {
  if (type_ != other.type_ || integer_ != other.integer_ || real_ != other.real_ ||
      text_ != other.text_ || object_ != other.object_) {
    return false;
  }
  KIVLocalEnvironment ev;
  return tcEqual(typeCode_, ev, other.typeCode_);
}

void PrintTo(const Primitive& primitive, std::ostream* out) {
  *out << TypeName(primitive.type()) << ' ';
  switch (primitive.type()) {
    case Primitive::Type::kDouble:
    case Primitive::Type::kFloat:
      *out << primitive.real();
      break;
    case Primitive::Type::kString:
    case Primitive::Type::kBytes:
    case Primitive::Type::kLine:
      *out << '"' << primitive.text() << '"';
      break;
    case Primitive::Type::kObject:
      *out << static_cast<const void*>(primitive.object());
      break;
    case Primitive::Type::kTypeCode: {
      KIVLocalEnvironment ev;
      if (primitive.typeCode() == nullptr) {
        *out << "null";
      } else {
        *out << "of kind " << tcKind(primitive.typeCode(), ev);
      }
      break;
    }
    default:
      *out << primitive.integer();
      break;
  }
}

std::ostream& operator<<(std::ostream& out, const Primitive& primitive) {
  PrintTo(primitive, &out);
  return out;
}

void MemoryFileMedia::load(std::vector<Primitive> primitives) {
  primitives_ = std::move(primitives);
  position_ = 0;
}

void MemoryFileMedia::clear() { load({}); }

void MemoryFileMedia::failAfter(size_t operations) {
  failAfter_ =
      operations == std::numeric_limits<size_t>::max() ? operations : operations_ + operations;
}

bool MemoryFileMedia::failing(Environment* ev) {
  bool fails = operations_ >= failAfter_;
  ++operations_;
  if (fails) kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EIO);
  return fails;
}

void MemoryFileMedia::put(Environment* ev, const Primitive& primitive) {
  if (failing(ev)) return;
  if (position_ < primitives_.size()) {
    primitives_[position_] = primitive;
  } else {
    primitives_.push_back(primitive);
  }
  ++position_;
}

const Primitive* MemoryFileMedia::take(Environment* ev, Primitive::Type type) {
  if (failing(ev)) return nullptr;
  if (position_ >= primitives_.size()) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, 0);
    return nullptr;
  }
  const Primitive& next = primitives_[position_];
  if (next.type() != type) {
    kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE);
    return nullptr;
  }
  ++position_;
  return &next;
}

void MemoryFileMedia::kivpSeekPosition(Environment* ev, int32_t position) {
  if (position < 0 || static_cast<size_t>(position) > primitives_.size()) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, EINVAL);
    return;
  }
  position_ = static_cast<size_t>(position);
}

void MemoryFileMedia::kivpSeekPositionRel(Environment* ev, int32_t offset) {
  kivpSeekPosition(ev, static_cast<int32_t>(position_) + offset);
}

int32_t MemoryFileMedia::kivpGetOffset(Environment*) { return static_cast<int32_t>(position_); }

void MemoryFileMedia::kivpReadBytes(Environment* ev, void* buffer, int32_t length) {
  const Primitive* p = take(ev, Primitive::Type::kBytes);
  if (p == nullptr || length <= 0) return;
  std::memcpy(buffer, p->text().data(), std::min<size_t>(p->text().size(), size_t(length)));
}

void MemoryFileMedia::kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) {
  put(ev,
      Primitive::Bytes(std::string(static_cast<const char*>(buffer), size_t(std::max(length, 0)))));
}

void MemoryFileMedia::kivpWriteOctet(Environment* ev, uint8_t value) {
  put(ev, Primitive::Octet(value));
}
void MemoryFileMedia::kivpWriteShort(Environment* ev, int16_t value) {
  put(ev, Primitive::Short(value));
}
void MemoryFileMedia::kivpWriteUnsignedShort(Environment* ev, uint16_t value) {
  put(ev, Primitive::UnsignedShort(value));
}
void MemoryFileMedia::kivpWriteLong(Environment* ev, int32_t value) {
  put(ev, Primitive::Long(value));
}
void MemoryFileMedia::kivpWriteUnsignedLong(Environment* ev, uint32_t value) {
  put(ev, Primitive::UnsignedLong(value));
}
void MemoryFileMedia::kivpWriteDouble(Environment* ev, double value) {
  put(ev, Primitive::Double(value));
}
void MemoryFileMedia::kivpWriteFloat(Environment* ev, float value) {
  put(ev, Primitive::Float(value));
}
void MemoryFileMedia::kivpWriteCharacter(Environment* ev, char value) {
  put(ev, Primitive::Character(value));
}
void MemoryFileMedia::kivpWriteKivobject(Environment* ev, KIVObject* object,
                                         KIVPPersistentObject*) {
  put(ev, Primitive::Object(object));
}
void MemoryFileMedia::kivpWriteString(Environment* ev, const char* value) {
  put(ev, Primitive::String(value != nullptr ? value : ""));
}
void MemoryFileMedia::kivpWriteLine(Environment* ev, const char* line) {
  put(ev, Primitive::Line(line != nullptr ? line : ""));
}
void MemoryFileMedia::kivpWriteTypeCode(Environment* ev, TypeCode typeCode) {
  put(ev, Primitive::TypeCodeOf(typeCode));
}

void MemoryFileMedia::kivpReadOctet(Environment* ev, uint8_t* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kOctet))
    *value = static_cast<uint8_t>(p->integer());
}
void MemoryFileMedia::kivpReadShort(Environment* ev, int16_t* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kShort))
    *value = static_cast<int16_t>(p->integer());
}
void MemoryFileMedia::kivpReadUnsignedShort(Environment* ev, uint16_t* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kUnsignedShort)) {
    *value = static_cast<uint16_t>(p->integer());
  }
}
void MemoryFileMedia::kivpReadLong(Environment* ev, int32_t* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kLong))
    *value = static_cast<int32_t>(p->integer());
}
void MemoryFileMedia::kivpReadUnsignedLong(Environment* ev, uint32_t* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kUnsignedLong)) {
    *value = static_cast<uint32_t>(p->integer());
  }
}
void MemoryFileMedia::kivpReadDouble(Environment* ev, double* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kDouble)) *value = p->real();
}
void MemoryFileMedia::kivpReadFloat(Environment* ev, float* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kFloat))
    *value = static_cast<float>(p->real());
}
void MemoryFileMedia::kivpReadCharacter(Environment* ev, char* value) {
  if (const Primitive* p = take(ev, Primitive::Type::kCharacter))
    *value = static_cast<char>(p->integer());
}
void MemoryFileMedia::kivpReadKivobject(Environment* ev, KIVObject** object) {
  if (const Primitive* p = take(ev, Primitive::Type::kObject)) *object = p->object();
}
void MemoryFileMedia::kivpReadString(Environment* ev, char** value) {
  const Primitive* p = take(ev, Primitive::Type::kString);
  if (p == nullptr) return;
  *value = kivMemStrdup(p->text().c_str());
  if (*value == nullptr) kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
}
void MemoryFileMedia::kivpReadStringToBuffer(Environment* ev, char* buffer, int32_t size) {
  const Primitive* p = take(ev, Primitive::Type::kString);
  if (p == nullptr || size <= 0) return;
  size_t length = std::min(p->text().size(), size_t(size) - 1);
  std::memcpy(buffer, p->text().data(), length);
  buffer[length] = '\0';
}
void MemoryFileMedia::kivpReadLine(Environment* ev, char* buffer, int32_t size) {
  const Primitive* p = take(ev, Primitive::Type::kLine);
  if (p == nullptr || size <= 0) return;
  size_t length = std::min(p->text().size(), size_t(size) - 1);
  std::memcpy(buffer, p->text().data(), length);
  buffer[length] = '\0';
}
void MemoryFileMedia::kivpReadTypeCode(Environment* ev, TypeCode* typeCode) {
  if (const Primitive* p = take(ev, Primitive::Type::kTypeCode))
    *typeCode = tcDuplicate(p->typeCode());
}

ScopedMemoryMedia::ScopedMemoryMedia()
    : media_(kivCreateInstanceOf<MemoryFileMedia>(MemoryFileMediaNewClass(2, 1))) {}

ScopedMemoryMedia::~ScopedMemoryMedia() { kivDestroyObject(media_); }
