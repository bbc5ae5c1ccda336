// The codecs of the standard library's types, on the kinds the format has (the table is in
// kivp/face/value_codec.hpp): containers as sequences of their entries, optional values as
// sequences of at most one, pairs and tuples as structs, variants as unions, and std::chrono
// values as 64-bit counts of their own unit. Included by value_codec.hpp only.
#ifndef KIVP_FACE_STANDARD_CODECS_HPP
#define KIVP_FACE_STANDARD_CODECS_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivp::detail {

template <typename T>
const ValueCodec& codec_of();

// The type codes and layouts the codecs below are built on.
// A sequence of element, of at most bound elements (0: unbounded).
KIV_EXPORT TypeCode sequence_type(const ValueCodec& element, int32_t bound);
// A struct of count members ("first" and "second" for a pair, "_0", "_1", ... otherwise).
KIV_EXPORT TypeCode tuple_type(bool pair, const ValueCodec* const* members, std::size_t count);
// A union whose discriminator is a long holding the member's index, 0 to count - 1.
KIV_EXPORT TypeCode variant_type(const ValueCodec* const* members, std::size_t count);
// The members' offsets in whole's in-memory form, a struct of count members laid out as
// the library lays one out; throws Error KIVP_ERR_UNSUPPORTED_TYPE when whole's size disagrees.
KIV_EXPORT void struct_offsets(const ValueCodec& whole, const ValueCodec* const* members,
                               std::size_t count, int32_t* offsets);
// Where a union's member lies in its in-memory form, after the discriminator.
KIV_EXPORT int32_t variant_offset(const ValueCodec& member);

// The entry a container's take makes before inserting it: a map's key made writable.
template <typename T>
struct WritableEntry {
  using type = T;
};
template <typename K, typename V>
struct WritableEntry<std::pair<const K, V>> {
  using type = std::pair<K, V>;
};

template <typename V>
concept Reservable = requires(V v) {
  v.reserve(std::size_t{});
};

// Any container read by iteration and filled by insertion at its end, as a sequence of its
// entries: vectors, lists, deques, strings of wide characters, sets and maps. put reads
// V's entries with read; take makes entries with write and inserts them.
template <typename V>
class ContainerCodec final : public ValueCodec {
 public:
  using Entry = typename WritableEntry<typename V::value_type>::type;
  ContainerCodec(const ValueCodec& read, const ValueCodec& write) : read_(read), write_(write) {
    set_type(sequence_type(read, 0), read.refers());
  }
  void put(const void* value, void* memory) const override {
    const V& elements = *static_cast<const V*>(value);
    char* buffer = sequence_buffer(read_, elements.size());
    const auto step = static_cast<std::size_t>(read_.size());
    std::size_t i = 0;
    for (const auto& item : elements) {
      if constexpr (std::is_same_v<Entry, bool>) {
        const bool copy = item;  // vector<bool> hands out no references
        read_.put(&copy, buffer + i * step);
      } else {
        read_.put(std::addressof(item), buffer + i * step);  // may point into the entry
      }
      ++i;
    }
    const auto count = static_cast<uint32_t>(elements.size());
    KIVSequence<void> form{count, count, buffer};
    std::memcpy(memory, &form, sizeof form);
  }
  void take(const void* memory, void* value) const override {
    KIVSequence<void> form;
    std::memcpy(&form, memory, sizeof form);
    V elements;
    if constexpr (Reservable<V>) elements.reserve(form._length);
    const auto step = static_cast<std::size_t>(write_.size());
    for (uint32_t i = 0; i < form._length; ++i) {
      Entry item{};
      write_.take(static_cast<const char*>(form._buffer) + i * step, &item);
      elements.insert(elements.end(), std::move(item));
    }
    *static_cast<V*>(value) = std::move(elements);
  }
  void visit(const void* value, ReferenceSink& sink) const override {
    if constexpr (!std::is_same_v<Entry, bool>) {
      for (const auto& item : *static_cast<const V*>(value)) read_.visit(&item, sink);
    }
  }

 private:
  const ValueCodec& read_;
  const ValueCodec& write_;
};

// How an optional value, or an owning pointer to a plain value, is asked and filled.
template <typename O>
struct OptionalAccess;
template <typename E>
struct OptionalAccess<std::optional<E>> {
  using Element = E;
  static void fill(std::optional<E>& holder, E&& item) { holder = std::move(item); }
};
template <typename E, typename D>
struct OptionalAccess<std::unique_ptr<E, D>> {
  using Element = E;
  static void fill(std::unique_ptr<E, D>& holder, E&& item) {
    holder.reset(new E(std::move(item)));
  }
};
template <typename E>
struct OptionalAccess<std::shared_ptr<E>> {
  using Element = E;
  static void fill(std::shared_ptr<E>& holder, E&& item) {
    holder = std::make_shared<E>(std::move(item));
  }
};

// An optional value as a sequence of at most one element.
template <typename O>
class OptionalCodec final : public ValueCodec {
 public:
  using Element = typename OptionalAccess<O>::Element;
  explicit OptionalCodec(const ValueCodec& element) : element_(element) {
    set_type(sequence_type(element, 1), element.refers());
  }
  void put(const void* value, void* memory) const override {
    const O& holder = *static_cast<const O*>(value);
    const uint32_t count = holder ? 1 : 0;
    char* buffer = sequence_buffer(element_, count);
    if (holder) element_.put(&*holder, buffer);
    KIVSequence<void> form{count, count, buffer};
    std::memcpy(memory, &form, sizeof form);
  }
  void take(const void* memory, void* value) const override {
    KIVSequence<void> form;
    std::memcpy(&form, memory, sizeof form);
    O& holder = *static_cast<O*>(value);
    if (form._length > 1) {
      refuse_value(KIVP_FRAMEWORK_ERROR, KIVP_ERR_BOUND_EXCEEDED,
                   "an optional value stored with " + std::to_string(form._length) + " elements");
    }
    holder = O{};
    if (form._length == 0) return;
    Element item{};
    element_.take(form._buffer, &item);
    OptionalAccess<O>::fill(holder, std::move(item));
  }
  void visit(const void* value, ReferenceSink& sink) const override {
    const O& holder = *static_cast<const O*>(value);
    if (holder) element_.visit(&*holder, sink);
  }

 private:
  const ValueCodec& element_;
};

template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

// A pair or tuple as a struct of its elements.
template <typename T>
class TupleCodec final : public ValueCodec {
 public:
  static constexpr std::size_t kCount = std::tuple_size_v<T>;
  static_assert(kCount > 0, "an empty tuple holds nothing to store");

  TupleCodec() : members_(Members(std::make_index_sequence<kCount>())) {
    bool refers = false;
    for (const ValueCodec* member : members_) refers = refers || member->refers();
    set_type(tuple_type(IsPair<T>::value, members_.data(), kCount), refers);
    struct_offsets(*this, members_.data(), kCount, offsets_.data());
  }
  void put(const void* value, void* memory) const override {
    Each([&](auto index) {
      members_[index]->put(&std::get<index>(*static_cast<const T*>(value)),
                           static_cast<char*>(memory) + offsets_[index]);
    });
  }
  void take(const void* memory, void* value) const override {
    Each([&](auto index) {
      using Element = std::tuple_element_t<index, T>;
      if constexpr (std::is_const_v<Element>) {
        // Only a map's entries have a const key; they are read, never filled (see
        // ContainerCodec).
        refuse_value(KIVP_FRAMEWORK_ERROR, KIVP_ERR_UNSUPPORTED_TYPE, "a const tuple element");
      } else {
        members_[index]->take(static_cast<const char*>(memory) + offsets_[index],
                              &std::get<index>(*static_cast<T*>(value)));
      }
    });
  }
  void visit(const void* value, ReferenceSink& sink) const override {
    Each([&](auto index) {
      members_[index]->visit(&std::get<index>(*static_cast<const T*>(value)), sink);
    });
  }

 private:
  template <std::size_t... I>
  static std::array<const ValueCodec*, kCount> Members(std::index_sequence<I...>) {
    return {&codec_of<std::remove_const_t<std::tuple_element_t<I, T>>>()...};
  }
  template <typename Work>
  static void Each(Work work) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (work(std::integral_constant<std::size_t, I>()), ...);
    }
    (std::make_index_sequence<kCount>());
  }

  std::array<const ValueCodec*, kCount> members_;
  std::array<int32_t, kCount> offsets_{};
};

// A variant as a union: a long discriminator holding the alternative's index, then the
// alternative.
template <typename V>
class VariantCodec final : public ValueCodec {
 public:
  static constexpr std::size_t kCount = std::variant_size_v<V>;

  VariantCodec() : members_(Members(std::make_index_sequence<kCount>())) {
    bool refers = false;
    for (const ValueCodec* member : members_) refers = refers || member->refers();
    set_type(variant_type(members_.data(), kCount), refers);
  }
  void put(const void* value, void* memory) const override {
    const V& variant = *static_cast<const V*>(value);
    if (variant.valueless_by_exception()) {
      refuse_value(KIVP_FRAMEWORK_ERROR, KIVP_ERR_TYPE_NOT_STORABLE, "a variant without a value");
    }
    const auto index = static_cast<int32_t>(variant.index());
    std::memcpy(memory, &index, sizeof index);
    At(variant.index(), [&](auto at) {
      members_[at]->put(&std::get<at>(variant),
                        static_cast<char*>(memory) + variant_offset(*members_[at]));
    });
  }
  void take(const void* memory, void* value) const override {
    int32_t index;
    std::memcpy(&index, memory, sizeof index);
    // A discriminator no label matches selects the last member, as it was read.
    auto chosen = index >= 0 && static_cast<std::size_t>(index) < kCount
                      ? static_cast<std::size_t>(index)
                      : kCount - 1;
    V& variant = *static_cast<V*>(value);
    At(chosen, [&](auto at) {
      members_[at]->take(static_cast<const char*>(memory) + variant_offset(*members_[at]),
                         &variant.template emplace<at>());
    });
  }
  void visit(const void* value, ReferenceSink& sink) const override {
    const V& variant = *static_cast<const V*>(value);
    if (variant.valueless_by_exception()) return;
    At(variant.index(), [&](auto at) { members_[at]->visit(&std::get<at>(variant), sink); });
  }

 private:
  template <std::size_t... I>
  static std::array<const ValueCodec*, kCount> Members(std::index_sequence<I...>) {
    static_assert((std::is_default_constructible_v<std::variant_alternative_t<I, V>> && ...),
                  "a variant's alternatives are made without arguments when it is read");
    return {&codec_of<std::variant_alternative_t<I, V>>()...};
  }
  // Calls work with the alternative index as a constant.
  template <typename Work>
  static void At(std::size_t index, Work work) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? (work(std::integral_constant<std::size_t, I>()), 0) : 0), ...);
    }
    (std::make_index_sequence<kCount>());
  }

  std::array<const ValueCodec*, kCount> members_;
};

// std::chrono values by their count: a duration's count of its own unit, a time point's
// count of its duration since its clock's epoch.
template <typename T>
struct ChronoCount;
template <typename Rep, typename Period>
struct ChronoCount<std::chrono::duration<Rep, Period>> {
  using Count = Rep;
  static Rep of(const std::chrono::duration<Rep, Period>& value) { return value.count(); }
  static std::chrono::duration<Rep, Period> from(Rep count) {
    return std::chrono::duration<Rep, Period>(count);
  }
};
template <typename Clock, typename Duration>
struct ChronoCount<std::chrono::time_point<Clock, Duration>> {
  using Count = typename Duration::rep;
  static Count of(const std::chrono::time_point<Clock, Duration>& value) {
    return value.time_since_epoch().count();
  }
  static std::chrono::time_point<Clock, Duration> from(Count count) {
    return std::chrono::time_point<Clock, Duration>(Duration(count));
  }
};

// The count is stored as a 64-bit integer (of its signedness), or as a double for a
// floating count.
template <typename T>
class ChronoCodec final : public ValueCodec {
 public:
  using Count = typename ChronoCount<T>::Count;
  using Stored = std::conditional_t<std::is_floating_point_v<Count>, double,
                                    std::conditional_t<std::is_signed_v<Count>, int64_t, uint64_t>>;
  ChronoCodec() : count_(codec_of<Stored>()) { set_type(tcDuplicate(count_.type()), false); }
  void put(const void* value, void* memory) const override {
    const auto count = static_cast<Stored>(ChronoCount<T>::of(*static_cast<const T*>(value)));
    count_.put(&count, memory);
  }
  void take(const void* memory, void* value) const override {
    Stored count{};
    count_.take(memory, &count);
    *static_cast<T*>(value) = ChronoCount<T>::from(static_cast<Count>(count));
  }

 private:
  const ValueCodec& count_;
};

}  // namespace kivp::detail

#endif
