// How the face maps C++ field types onto the type codes of the format, and turns a
// field's value into the in-memory form the encoder/decoder reads (kiv/value_forms.h)
// and back. One codec per type, made on first use and kept for the process.
//
//   C++ type                       stored as (type code kind)
//   bool                           boolean
//   char                           char
//   signed char, unsigned char     octet (the byte)
//   16-bit integers                short (signed) or unsigned short
//   32-bit integers                long (signed) or unsigned long
//   64-bit integers                struct KIVPInt64 { long high; unsigned long low; }
//                                  (KIVPUInt64: both halves unsigned long): the two
//                                  32-bit halves of the value, high first
//   float, double                  float, double
//   enum                           the kind of its underlying integer type
//   std::string                    string (a string holding a zero byte is refused on
//                                  store: the format ends strings there)
//   std::vector<T>, std::list<T>,  unbounded sequence of T's kind
//   std::deque<T>
//   std::set<K>, std::multiset,    unbounded sequence of K's kind, in iteration order
//   std::unordered_set<K> (multi)
//   std::map<K, V>, multimap,      unbounded sequence of struct pair {first: K, second: V}
//   std::unordered_map (multi)
//   std::wstring, std::u8string,   unbounded sequence of the characters' kind: long
//   std::u16string, std::u32string (wchar_t), octet, unsigned short, unsigned long
//   std::optional<T>               sequence of T bounded to 1, holding 0 or 1 element
//   std::unique_ptr<S>,            the same as std::optional<S> (S not a persistent class)
//   std::shared_ptr<S>
//   std::pair<A, B>                struct pair {first: A, second: B}
//   std::tuple<A, B, ...>          struct tuple {_0: A, _1: B, ...}
//   std::variant<A, B, ...>        union variant, discriminator long holding the index:
//                                  label 0 member _0 A, label 1 member _1 B, ...
//   std::chrono::duration<R, P>    its count of its own unit P as a 64-bit integer (a
//                                  double for a floating R): seconds count seconds
//   std::chrono::sys_time<D>       its count of D since 1970-01-01 00:00 UTC, as a
//   (sys_days, sys_seconds, ...)   duration (sys_days: days)
//   std::array<T, N>               array of N of T's kind
//   plain struct S                 struct, as declared once with kivp::Struct<S>
//   P* (P a persistent class)      object reference (null allowed)
//   kivp::Ref<P>                   object reference, as P* (kivp/face/ref.hpp)
// Any of these nests in the others. long double, std::bitset, std::complex,
// std::filesystem::path, owning pointers to persistent classes, time points of other
// clocks and other standard types are refused when the program is built (a static
// assertion naming the nearest supported type), an undeclared struct when codec_of runs.
#ifndef KIVP_FACE_VALUE_CODEC_HPP
#define KIVP_FACE_VALUE_CODEC_HPP

#include <any>
#include <array>
#include <bitset>
#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kiv/export.h"
#include "kiv/object.h"
#include "kiv/typecode.h"
#include "kiv/value_forms.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/face/ref.hpp"
#include "kivp/persistent_object.h"

namespace kivp::detail {

// Room for what an in-memory form points to beyond the field itself (element buffers,
// struct copies): size bytes, zeroed, aligned for any value. It belongs to the calling
// thread and lasts until the thread's next getter call (or release_scratch), which is as
// long as the encoder/decoder reads one attribute.
KIV_EXPORT void* scratch_block(std::size_t size);
// Gives the calling thread's scratch memory back.
KIV_EXPORT void release_scratch();

// Receives each object a value refers to.
class ReferenceSink {
 public:
  virtual void reach(KIVObject* object) = 0;

 protected:
  ~ReferenceSink() = default;
};

class KIV_EXPORT ValueCodec {
 public:
  ValueCodec(const ValueCodec&) = delete;
  ValueCodec& operator=(const ValueCodec&) = delete;
  virtual ~ValueCodec();

  TypeCode type() const { return type_; }
  // The in-memory form's size and alignment (tcValueSize, tcAlignment).
  int32_t size() const { return size_; }
  int32_t alignment() const { return alignment_; }
  // Whether values of this type can refer to objects.
  bool refers() const { return refers_; }

  // Writes the in-memory form of the C++ value at value into memory (size() bytes).
  virtual void put(const void* value, void* memory) const = 0;
  // Reads the in-memory form at memory into the C++ value at value. memory stays the
  // caller's, who releases what it points to afterwards. Throws Error KIVP_ERR_BAD_OBJECT_REFERENCE
  // for a reference to an object of a class the C++ type cannot hold.
  virtual void take(const void* memory, void* value) const = 0;
  // Calls sink for every object the value refers to.
  virtual void visit(const void* value, ReferenceSink& sink) const;

 protected:
  ValueCodec() = default;
  // Takes over type (a new reference or a static constant); throws Error when the
  // library cannot size it.
  void set_type(TypeCode type, bool refers);

 private:
  TypeCode type_ = nullptr;
  int32_t size_ = 0;
  int32_t alignment_ = 1;
  bool refers_ = false;
};

// The type codes of the kinds the face builds itself.
KIV_EXPORT TypeCode int64_type(bool isSigned);

template <typename Stored>
TypeCode scalar_type() {
  if constexpr (std::is_same_v<Stored, bool>) return TC_boolean;
  if constexpr (std::is_same_v<Stored, char>) return TC_char;
  if constexpr (std::is_same_v<Stored, uint8_t>) return TC_octet;
  if constexpr (std::is_same_v<Stored, int16_t>) return TC_short;
  if constexpr (std::is_same_v<Stored, uint16_t>) return TC_ushort;
  if constexpr (std::is_same_v<Stored, int32_t>) return TC_long;
  if constexpr (std::is_same_v<Stored, uint32_t>) return TC_ulong;
  if constexpr (std::is_same_v<Stored, float>) return TC_float;
  if constexpr (std::is_same_v<Stored, double>) return TC_double;
}

// A C++ scalar T held in memory as Stored.
template <typename T, typename Stored>
class ScalarCodec final : public ValueCodec {
 public:
  ScalarCodec() { set_type(scalar_type<Stored>(), false); }
  void put(const void* value, void* memory) const override {
    Stored stored = static_cast<Stored>(*static_cast<const T*>(value));
    std::memcpy(memory, &stored, sizeof stored);
  }
  void take(const void* memory, void* value) const override {
    if constexpr (std::is_same_v<Stored, bool>) {
      uint8_t byte;  // a stored boolean may be any byte: not zero is true
      std::memcpy(&byte, memory, 1);
      *static_cast<T*>(value) = static_cast<T>(byte != 0);
    } else {
      Stored stored;
      std::memcpy(&stored, memory, sizeof stored);
      *static_cast<T*>(value) = static_cast<T>(stored);
    }
  }
};

// A 64-bit integer as its two 32-bit halves.
template <typename T>
class Int64Codec final : public ValueCodec {
 public:
  Int64Codec() { set_type(int64_type(std::is_signed_v<T>), false); }
  void put(const void* value, void* memory) const override {
    auto bits = static_cast<uint64_t>(*static_cast<const T*>(value));
    uint32_t halves[2] = {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
    std::memcpy(memory, halves, sizeof halves);
  }
  void take(const void* memory, void* value) const override {
    uint32_t halves[2];
    std::memcpy(halves, memory, sizeof halves);
    *static_cast<T*>(value) = static_cast<T>((uint64_t{halves[0]} << 32) | halves[1]);
  }
};

class KIV_EXPORT StringCodec final : public ValueCodec {
 public:
  StringCodec();
  void put(const void* value, void* memory) const override;
  void take(const void* memory, void* value) const override;
};

// The id string of object when it is a persistent identifier (what a lazy reference's
// read gives), else the empty string.
KIV_EXPORT std::string referenced_id(KIVObject* object);
// Throws Error KIVP_ERR_BAD_OBJECT_REFERENCE: a stored reference to object where the field holds a
// wanted.
[[noreturn]] KIV_EXPORT void refuse_reference(KIVObject* object, std::type_index wanted);

template <typename P>
class ReferenceCodec final : public ValueCodec {
 public:
  ReferenceCodec() { set_type(TC_Object, true); }
  void put(const void* value, void* memory) const override {
    KIVObject* object = *static_cast<P* const*>(value);
    std::memcpy(memory, &object, sizeof(KIVObject*));  // NOLINT(bugprone-sizeof-expression)
  }
  void take(const void* memory, void* value) const override {
    KIVObject* object;
    std::memcpy(&object, memory, sizeof(KIVObject*));  // NOLINT(bugprone-sizeof-expression)
    P* typed = dynamic_cast<P*>(object);
    if (object != nullptr && typed == nullptr) refuse_reference(object, typeid(P));
    *static_cast<P**>(value) = typed;
  }
  void visit(const void* value, ReferenceSink& sink) const override {
    if (P* object = *static_cast<P* const*>(value)) sink.reach(object);
  }
};

// A lazy reference: written as P* is; read as its target's id (a KIVPPersistentId the
// value owns), its target loaded when first asked for. A save's walk (visit) loads the
// targets not loaded yet, so that put always has the object to write.
template <typename P>
class RefCodec final : public ValueCodec {
 public:
  RefCodec() { set_type(TC_LazyObject, true); }
  void put(const void* value, void* memory) const override {
    const Ref<P>& ref = *static_cast<const Ref<P>*>(value);
    if (!ref.loaded()) {
      refuse_value(KIVP_FRAMEWORK_ERROR, KIVP_ERR_OBJECT_UNDEFINED,
                   "a reference not loaded before the store (" + ref.id_ + ")");
    }
    KIVObject* object = ref.object_.load();
    std::memcpy(memory, &object, sizeof(KIVObject*));  // NOLINT(bugprone-sizeof-expression)
  }
  void take(const void* memory, void* value) const override {
    KIVObject* object;
    std::memcpy(&object, memory, sizeof(KIVObject*));  // NOLINT(bugprone-sizeof-expression)
    Ref<P>& ref = *static_cast<Ref<P>*>(value);
    ref = nullptr;
    if (object == nullptr) return;
    if (std::string id = referenced_id(object); !id.empty()) {
      ref.id_ = std::move(id);
      return;
    }
    P* typed = dynamic_cast<P*>(object);
    if (typed == nullptr) refuse_reference(object, typeid(P));
    ref = typed;
  }
  void visit(const void* value, ReferenceSink& sink) const override {
    const Ref<P>& ref = *static_cast<const Ref<P>*>(value);
    if (!ref.loaded()) {
      ref.get();  // stored and unchanged since: written as a reference, not followed
      return;
    }
    if (P* object = ref.object_.load()) sink.reach(object);
  }
};

// A sequence's element buffer of count elements, from scratch memory; throws Error
// KIVP_ERR_BOUND_EXCEEDED when count does not fit 32 bits.
KIV_EXPORT char* sequence_buffer(const ValueCodec& element, std::size_t count);
KIV_EXPORT TypeCode array_type(const ValueCodec& element, std::size_t length);

template <typename E, std::size_t N>
class ArrayCodec final : public ValueCodec {
 public:
  explicit ArrayCodec(const ValueCodec& element) : element_(element) {
    set_type(array_type(element, N), element.refers());
  }
  void put(const void* value, void* memory) const override {
    const auto& elements = *static_cast<const std::array<E, N>*>(value);
    for (std::size_t i = 0; i < N; ++i) {
      element_.put(&elements[i], static_cast<char*>(memory) + i * element_.size());
    }
  }
  void take(const void* memory, void* value) const override {
    auto& elements = *static_cast<std::array<E, N>*>(value);
    for (std::size_t i = 0; i < N; ++i) {
      element_.take(static_cast<const char*>(memory) + i * element_.size(), &elements[i]);
    }
  }
  void visit(const void* value, ReferenceSink& sink) const override {
    for (const E& item : *static_cast<const std::array<E, N>*>(value)) element_.visit(&item, sink);
  }

 private:
  const ValueCodec& element_;
};

}  // namespace kivp::detail

#include "kivp/face/standard_codecs.hpp"

namespace kivp::detail {

// The codec of a struct declared with kivp::Struct; throws Error (0, 0) when the struct
// has not been declared.
KIV_EXPORT const ValueCodec& struct_codec(std::type_index type);
KIV_EXPORT const ValueCodec& string_codec();

template <typename T, template <typename...> class Template>
struct IsInstance : std::false_type {};
template <template <typename...> class Template, typename... A>
struct IsInstance<Template<A...>, Template> : std::true_type {};
template <typename T, template <typename...> class... Templates>
inline constexpr bool kIsOneOf = (IsInstance<T, Templates>::value || ...);

template <typename T>
struct IsArray : std::false_type {};
template <typename E, std::size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};
template <typename T>
struct IsBitset : std::false_type {};
template <std::size_t N>
struct IsBitset<std::bitset<N>> : std::true_type {};
template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <typename T>
struct IsTimePoint : std::false_type {};
template <typename C, typename D>
struct IsTimePoint<std::chrono::time_point<C, D>> : std::true_type {};

// Strings of other characters than char: std::string itself is the string kind.
template <typename V>
inline constexpr bool kIsWideString =
    IsInstance<V, std::basic_string>::value && !std::is_same_v<V, std::string>;
template <typename V>
inline constexpr bool kIsContainer =
    kIsOneOf<V, std::vector, std::list, std::deque, std::set, std::multiset, std::unordered_set,
             std::unordered_multiset, std::map, std::multimap, std::unordered_map,
             std::unordered_multimap> ||
    kIsWideString<V>;
template <typename V>
inline constexpr bool kIsOwningPointer = kIsOneOf<V, std::unique_ptr, std::shared_ptr>;

// The in-memory type an integer of size and signedness is held as.
template <typename T>
using StoredInteger = std::conditional_t<
    sizeof(T) == 1, uint8_t,
    std::conditional_t<sizeof(T) == 2, std::conditional_t<std::is_signed_v<T>, int16_t, uint16_t>,
                       std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>>>;

template <typename T>
struct Underlying {
  using type = T;
};
template <typename T>
requires std::is_enum_v<T>
struct Underlying<T> {
  using type = std::underlying_type_t<T>;
};

// The codec of T, made on first use and kept for the process.
template <typename T>
const ValueCodec& codec_of() {
  using V = std::remove_cv_t<T>;
  using I = typename Underlying<V>::type;
  if constexpr (std::is_same_v<I, bool> || std::is_same_v<I, char>) {
    static const auto* codec = new ScalarCodec<V, I>();
    return *codec;
  } else if constexpr (std::is_integral_v<I> && sizeof(I) == 8) {
    static const auto* codec = new Int64Codec<V>();
    return *codec;
  } else if constexpr (std::is_integral_v<I>) {
    static_assert(sizeof(I) <= 4, "integers are at most 64 bits");
    static const auto* codec = new ScalarCodec<V, StoredInteger<I>>();
    return *codec;
  } else if constexpr (std::is_floating_point_v<V>) {
    static_assert(std::is_same_v<V, float> || std::is_same_v<V, double>,
                  "floating fields are float or double");
    static const auto* codec = new ScalarCodec<V, V>();
    return *codec;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return string_codec();
  } else if constexpr (kIsContainer<V>) {
    using Entry = typename V::value_type;
    static const auto* codec =
        new ContainerCodec<V>(codec_of<Entry>(), codec_of<typename WritableEntry<Entry>::type>());
    return *codec;
  } else if constexpr (IsArray<V>::value) {
    static_assert(std::tuple_size_v<V> > 0, "an array field holds at least one element");
    static const auto* codec = new ArrayCodec<typename V::value_type, std::tuple_size_v<V>>(
        codec_of<typename V::value_type>());
    return *codec;
  } else if constexpr (IsInstance<V, std::optional>::value) {
    static const auto* codec = new OptionalCodec<V>(codec_of<typename V::value_type>());
    return *codec;
  } else if constexpr (kIsOwningPointer<V>) {
    using E = typename V::element_type;
    static_assert(!std::is_base_of_v<KIVPPersistentObject, E>,
                  "an owning pointer to a persistent class is not stored: one object in memory "
                  "is shared by every object that refers to it, so hold it as P* (or "
                  "kivp::Ref<P>) and end it with kivp::destroy");
    static_assert(!std::is_array_v<E>, "an owning pointer to an array: use std::vector");
    static const auto* codec = new OptionalCodec<V>(codec_of<std::remove_cv_t<E>>());
    return *codec;
  } else if constexpr (IsInstance<V, std::pair>::value || IsInstance<V, std::tuple>::value) {
    static const auto* codec = new TupleCodec<V>();
    return *codec;
  } else if constexpr (IsInstance<V, std::variant>::value) {
    static const auto* codec = new VariantCodec<V>();
    return *codec;
  } else if constexpr (IsDuration<V>::value || IsTimePoint<V>::value) {
    if constexpr (IsTimePoint<V>::value) {
      static_assert(std::is_same_v<typename V::clock, std::chrono::system_clock>,
                    "a time point is stored as std::chrono::sys_time (system_clock): other "
                    "clocks' epochs mean nothing to another process");
    }
    static const auto* codec = new ChronoCodec<V>();
    return *codec;
  } else if constexpr (IsInstance<V, Ref>::value) {
    static const auto* codec = new RefCodec<typename V::Target>();
    return *codec;
  } else if constexpr (std::is_pointer_v<V>) {
    using P = std::remove_cv_t<std::remove_pointer_t<V>>;
    static_assert(std::is_base_of_v<KIVPPersistentObject, P>,
                  "a pointer field points to a persistent class: hold a plain value as "
                  "std::optional<T> or std::unique_ptr<T>");
    static const auto* codec = new ReferenceCodec<P>();
    return *codec;
  } else {
    static_assert(!IsBitset<V>::value,
                  "std::bitset is not stored: use std::array<bool, N> or an unsigned integer");
    static_assert(!IsInstance<V, std::complex>::value,
                  "std::complex is not stored: use std::pair<double, double> (real, imaginary)");
    static_assert(!std::is_same_v<V, std::filesystem::path>,
                  "std::filesystem::path is not stored: use std::string (path.string())");
    static_assert(!IsInstance<V, std::basic_string_view>::value,
                  "a string view does not own its characters: use std::string");
    static_assert(!std::is_same_v<V, std::any>,
                  "std::any is not stored: use std::variant of the types it may hold");
    static_assert(!IsInstance<V, std::function>::value, "a function is not stored");
    static_assert(!std::is_same_v<V, std::monostate>,
                  "std::monostate is not stored: use std::optional<std::variant<...>>");
    static_assert(std::is_class_v<V> && std::is_default_constructible_v<V>,
                  "unsupported field type: see kivp/face/value_codec.hpp for the types");
    return struct_codec(typeid(V));
  }
}

}  // namespace kivp::detail

#endif
