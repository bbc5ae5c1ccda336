// Declaring a plain struct once, so that fields of that type (and vectors and arrays of
// it) can be stored; it is stored as a struct of its members, in declaration order:
//
//   kivp::Struct<Address>("Address").member("street", &Address::street).member(...);
//
// Members are of any supported type (kivp/face/value_codec.hpp), other declared structs
// and references included. The declaration ends with the statement. A struct may be
// declared again with the same name and members, which changes nothing. Throws Error
// (0, 0) for a second declaration that differs, an empty or repeated member name; Error
// KIVP_ERR_UNSUPPORTED_TYPE when the library cannot build its type code.
#ifndef KIVP_FACE_STRUCT_HPP
#define KIVP_FACE_STRUCT_HPP

#include <memory>
#include <type_traits>
#include <typeindex>

#include "kiv/export.h"
#include "kivp/face/class.hpp"
#include "kivp/face/value_codec.hpp"

namespace kivp {
namespace detail {

// Where a member lies in a whole value.
class MemberAccess {
 public:
  virtual ~MemberAccess() = default;
  virtual void* address(void* whole) const = 0;
};

template <typename S, typename Owner, typename T>
class MemberOf final : public MemberAccess {
 public:
  explicit MemberOf(T Owner::*member) : member_(member) {}
  void* address(void* whole) const override { return &(static_cast<S*>(whole)->*member_); }

 private:
  T Owner::*member_;
};

class KIV_EXPORT StructDeclaration {
 public:
  StructDeclaration(std::type_index type, const char* name);
  StructDeclaration(const StructDeclaration&) = delete;
  StructDeclaration& operator=(const StructDeclaration&) = delete;
  // Ends the declaration: from now on the struct can be used. A second declaration throws
  // here when it declared fewer members than the first.
  ~StructDeclaration() noexcept(false);
  void add(const char* name, const ValueCodec& codec, std::unique_ptr<MemberAccess> access);

 private:
  // One declaration statement at a time (kivp/face/class.hpp).
  std::unique_lock<std::recursive_mutex> statement_;
  std::type_index type_;
  bool again_ = false;       // a second declaration, checked against the first
  std::size_t checked_ = 0;  // the members of the first that it repeated so far
};

}  // namespace detail

template <typename S>
class Struct {
  static_assert(std::is_class_v<S> && std::is_default_constructible_v<S>,
                "a declared struct is a class type made without arguments");

 public:
  explicit Struct(const char* name) : declaration_(typeid(S), name) {}

  template <typename T, typename Owner>
  Struct& member(const char* name, T Owner::*member) {
    static_assert(!std::is_function_v<T>, "a member is a data member");
    static_assert(std::is_base_of_v<Owner, S>, "the member belongs to the declared struct");
    declaration_.add(name, detail::codec_of<T>(),
                     std::make_unique<detail::MemberOf<S, Owner, T>>(member));
    return *this;
  }

 private:
  detail::StructDeclaration declaration_;
};

}  // namespace kivp

#endif
