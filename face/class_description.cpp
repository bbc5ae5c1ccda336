// The description of the process's classes for the kivp tool, made from the interface
// repository, which holds every class the face or the classic API declared: for each
// class every attribute its records may hold (inherited ones first, the first of a name
// as the reader takes it) and the attribute's type, in the tool's JSON form.
#include "kivp/face/class_description.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "face/library_classes.h"
#include "kiv/attribute_def.h"
#include "kiv/contained.h"
#include "kiv/interface_def.h"
#include "kiv/interface_registration.h"
#include "kiv/owned.h"
#include "kiv/repository.h"
#include "kiv/runtime_exceptions.h"
#include "kiv/typecode.h"
#include "kivp/class_description.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/face/value_codec.hpp"

namespace kivp {

namespace {

// The names of the kinds without parts, as the tool reads them, by kind number.
constexpr const char* kKindNames[] = {
    nullptr,  "null",    "void",  "short", "long", "unsigned short", "unsigned long", "float",
    "double", "boolean", "char",  "octet", "any",  "TypeCode",       "Principal",     "object",
    nullptr,  nullptr,   nullptr, "string"};

void Quote(std::string* out, std::string_view text) {
  *out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      *out += escaped;
    } else {
      *out += c;  // bytes above ASCII pass as they are: names are UTF-8
    }
  }
  *out += '"';
}

// Type descriptions of one process: the type code parameters read with one Environment.
class TypeWriter {
 public:
  TypeWriter() : int64_(detail::int64_type(true)), uint64_(detail::int64_type(false)) {}
  TypeWriter(const TypeWriter&) = delete;
  TypeWriter& operator=(const TypeWriter&) = delete;
  ~TypeWriter() {
    tcRelease(int64_);
    tcRelease(uint64_);
  }

  void Write(std::string* out, TypeCode type) {
    TCKind kind = tcKind(type, ev_);
    check();
    if (kind >= 0 && static_cast<size_t>(kind) < std::size(kKindNames) &&
        kKindNames[kind] != nullptr) {
      Quote(out, kKindNames[kind]);
      return;
    }
    switch (kind) {
      case tk_struct:
        // The face keeps a 64-bit integer as the struct of its halves (kivp/face/value_codec.hpp).
        if (tcEqual(type, ev_, int64_) || tcEqual(type, ev_, uint64_)) {
          Quote(out, tcEqual(type, ev_, int64_) ? "long long" : "unsigned long long");
          return;
        }
        WriteStruct(out, type);
        return;
      case tk_union:
        WriteUnion(out, type);
        return;
      case tk_enum:
        *out += "{\"enum\": ";
        Quote(out, Name(type, 0));
        *out += ", \"enumerators\": [";
        for (int32_t i = 1; i < Count(type); ++i) {
          if (i > 1) *out += ", ";
          Quote(out, Name(type, i));
        }
        *out += "]}";
        return;
      case tk_sequence:
      case tk_array: {
        bool sequence = kind == tk_sequence;
        *out += sequence ? "{\"sequence\": " : "{\"array\": ";
        Write(out, Type(type, 0));
        int32_t bound = Integer(type, 1);
        if (!sequence || bound > 0) {
          *out += sequence ? ", \"bound\": " : ", \"length\": ";
          *out += std::to_string(bound);
        }
        *out += "}";
        return;
      }
      default:
        detail::fail(KIVP_FRAMEWORK_ERROR, KIVP_ERR_UNSUPPORTED_TYPE, "describing a type");
    }
  }

 private:
  void check() { ev_.check("describing the classes"); }
  int32_t Count(TypeCode type) {
    int32_t count = tcParmCount(type, ev_);
    check();
    return count;
  }
  any Parameter(TypeCode type, int32_t index) {
    any parameter = tcParameter(type, ev_, index);
    check();
    return parameter;
  }
  // Parameters hold values in their in-memory forms: a name is a char*, a type a TypeCode.
  const char* Name(TypeCode type, int32_t index) {
    return *static_cast<const char* const*>(Parameter(type, index)._value);
  }
  TypeCode Type(TypeCode type, int32_t index) {
    return *static_cast<const TypeCode*>(Parameter(type, index)._value);
  }
  int32_t Integer(TypeCode type, int32_t index) {
    int32_t value;
    std::memcpy(&value, Parameter(type, index)._value, sizeof value);
    return value;
  }
  // A union label as the encoder/decoder compares it with the stored discriminator.
  int64_t Label(TypeCode type, int32_t index) {
    any label = Parameter(type, index);
    auto load = [&](auto value) {
      std::memcpy(&value, label._value, sizeof value);
      return static_cast<int64_t>(value);
    };
    switch (tcKind(label._type, ev_)) {
      case tk_short:
        return load(int16_t{});
      case tk_ushort:
        return load(uint16_t{});
      case tk_ulong:
        return static_cast<int32_t>(load(uint32_t{}));
      case tk_char:
      case tk_boolean:
      case tk_octet:
        return load(uint8_t{});
      default:  // long, enum
        return load(int32_t{});
    }
  }

  void WriteStruct(std::string* out, TypeCode type) {
    *out += "{\"struct\": ";
    Quote(out, Name(type, 0));
    *out += ", \"members\": [";
    for (int32_t i = 1; i + 1 < Count(type); i += 2) {
      if (i > 1) *out += ", ";
      *out += "{\"name\": ";
      Quote(out, Name(type, i));
      *out += ", \"type\": ";
      Write(out, Type(type, i + 1));
      *out += "}";
    }
    *out += "]}";
  }

  // The last member is the one a discriminator no other label matches selects.
  void WriteUnion(std::string* out, TypeCode type) {
    *out += "{\"union\": ";
    Quote(out, Name(type, 0));
    *out += ", \"discriminator\": ";
    Write(out, Type(type, 1));
    *out += ", \"members\": [";
    for (int32_t i = 2; i + 2 < Count(type); i += 3) {
      if (i > 2) *out += ", ";
      *out += "{\"label\": " + std::to_string(Label(type, i)) + ", \"name\": ";
      Quote(out, Name(type, i + 1));
      *out += ", \"type\": ";
      Write(out, Type(type, i + 2));
      *out += "}";
    }
    *out += "]}";
  }

  detail::CallEnvironment ev_;
  TypeCode int64_;
  TypeCode uint64_;
};

// The attributes of the interface named className, as one JSON object.
void WriteClass(std::string* out, Repository* repository, TypeWriter* types,
                const std::string& className) {
  detail::CallEnvironment ev;
  InterfaceDef* definition = repository->kivLookupId(ev, className.c_str());
  ev.check("describing class " + className);
  if (definition == nullptr) return;  // cannot happen: registrations are permanent
  KIVSequence<Contained*> attributes = definition->kivContents(ev, "AttributeDef", false);
  KIVOwnedMemory<Contained*> held(attributes._buffer);
  ev.check("describing class " + className);
  *out += "    ";
  Quote(out, className);
  *out += ": {";
  std::set<std::string_view> named;
  for (uint32_t i = 0; i < attributes._length; ++i) {
    auto* attribute = dynamic_cast<AttributeDef*>(attributes._buffer[i]);
    const char* name = attribute != nullptr ? attribute->kivName(ev) : nullptr;
    if (name == nullptr || !named.insert(name).second) continue;  // the reader takes the first
    *out += named.size() > 1 ? ",\n      " : "\n      ";
    Quote(out, name);
    *out += ": ";
    types->Write(out, attribute->kivType(ev));
  }
  ev.check("describing class " + className);
  *out += named.empty() ? "}" : "\n    }";
}

}  // namespace

std::string class_description() try {
  detail::declare_library_classes();
  detail::CallEnvironment ev;
  std::vector<std::string> names = kivRegisteredInterfaces(ev);
  ev.check("describing the classes");
  KIVOwned<Repository> repository(kivCreateInstanceOf<Repository>(RepositoryNewClass(2, 1)));
  if (repository == nullptr) detail::fail(KIVP_SYSTEM_ERROR, ENOMEM, "describing the classes");
  TypeWriter types;
  std::string out = "{\n  \"classes\": {";
  for (size_t i = 0; i < names.size(); ++i) {
    out += i > 0 ? ",\n" : "\n";
    WriteClass(&out, repository.get(), &types, names[i]);
  }
  out += names.empty() ? "}\n}\n" : "\n  }\n}\n";
  return out;
} catch (const std::bad_alloc&) {
  detail::fail(KIVP_SYSTEM_ERROR, ENOMEM, "describing the classes");
}

namespace {

// Writes all of text to the new file path, forced to the disk; 0 or the errno value.
// *made tells whether the file was made (and so is the caller's to remove).
int WriteNewFile(const std::string& path, const std::string& text, bool* made) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  *made = fd >= 0;
  if (fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < text.size() && error == 0;) {
    ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno != EINTR) error = errno;
    if (written > 0) done += static_cast<size_t>(written);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Puts text at path whole: written into a file of this writer's own beside it, which is
// then renamed over path, so that concurrent writers (threads or processes) never mix
// their bytes and the last rename wins. 0 or the errno value; nothing is left behind.
int ReplaceWithText(const std::string& path, const std::string& text) {
  static std::atomic<unsigned> written{0};
  std::string fresh =
      path + ".kivp-new." + std::to_string(::getpid()) + "." + std::to_string(written.fetch_add(1));
  bool made = false;
  int error = WriteNewFile(fresh, text, &made);
  if (error == 0 && std::rename(fresh.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0 && made) ::unlink(fresh.c_str());
  return error;
}

std::string WriteContext(const char* path) {
  return std::string("write the class description ") + path;
}

}  // namespace

void write_class_description(const std::string& path) {
  int error = ReplaceWithText(path, class_description());
  if (error != 0) detail::fail(KIVP_SYSTEM_ERROR, error, WriteContext(path.c_str()));
}

}  // namespace kivp

void kivpWriteClassDescription(Environment* ev, const char* path) {
  if (path == nullptr) {
    kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    return;
  }
  try {
    std::string text = kivp::class_description();
    int error = kivp::ReplaceWithText(path, text);
    if (error != 0) {
      char reason[KIVP_ERROR_TEXT_SIZE];
      std::string message = kivp::WriteContext(path) + ": " +
                            kivpErrorText(KIVP_SYSTEM_ERROR, error, reason, sizeof reason);
      kivpRaiseExceptionMessage(ev, KIVP_SYSTEM_ERROR, error, message.c_str());
    }
  } catch (const kivp::Error& error) {
    if (error.category() != 0) {
      kivpRaiseExceptionMessage(ev, error.category(), error.code(), error.what());
    } else {
      kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, KIV_EX_BAD_PARAM);
    }
  } catch (const std::bad_alloc&) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, ENOMEM);
  }
}
