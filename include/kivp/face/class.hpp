// Declaring a persistent class by its data members, with no accessors to write:
//
//   struct Customer : kivp::Persistent { std::string name; std::vector<Order*> orders; };
//   kivp::Class<Customer>("Customer")
//       .field("name", &Customer::name)
//       .field("orders", &Customer::orders)
//       .field("cache", &Customer::cache, kivp::transient);
//
// The face makes the runtime class, generates the "_get_<field>" and "_set_<field>"
// accessors that the encoder/decoder dispatches to, and registers the interface with its
// fields (persistent unless marked transient) when the statement ends. The files are those
// of any class declared with accessors (kivp/persistent_class.h), which the face's classes
// may refer to and be referred to by. Field types: kivp/face/value_codec.hpp.
//
// kivp::Class<D, B> declares D as a subclass of the face class B (declared before); B's
// fields are inherited and stored first. A class is declared once per process. Throws
// Error (0, 0) for an empty or repeated name, a class or interface of that name declared
// already, a parent not declared; objects of a class whose registration failed when its
// declaration ended cannot be made (kivp::make throws the failure).
//
// Objects are made with kivp::make<T>() (the runtime's kivCreateInstance) and ended with
// kivp::destroy (kivDestroyObject); a plain `new` makes no runtime object.
#ifndef KIVP_FACE_CLASS_HPP
#define KIVP_FACE_CLASS_HPP

#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>

#include "kiv/class.h"
#include "kiv/export.h"
#include "kiv/object.h"
#include "kivp/face/value_codec.hpp"
#include "kivp/persistent_object.h"

namespace kivp {

// The base class of every persistent class.
using Persistent = KIVPPersistentObject;

// Marks a field that is declared but never stored.
struct Transient {};
inline constexpr Transient transient{};

namespace detail {

// Where a field lies in an object; null when the object is not of the field's class.
class FieldAccess {
 public:
  virtual ~FieldAccess() = default;
  virtual void* address(KIVObject* object) const = 0;
};

template <typename C, typename Owner, typename T>
class FieldOf final : public FieldAccess {
 public:
  explicit FieldOf(T Owner::*member) : member_(member) {}
  void* address(KIVObject* object) const override {
    C* self = dynamic_cast<C*>(object);
    return self != nullptr ? &(self->*member_) : nullptr;
  }

 private:
  T Owner::*member_;
};

class KIV_EXPORT ClassDeclaration {
 public:
  ClassDeclaration(std::type_index type, const char* name, KIVClass* parent,
                   KIVObject* (*construct)());
  ClassDeclaration(const ClassDeclaration&) = delete;
  ClassDeclaration& operator=(const ClassDeclaration&) = delete;
  // Registers the interface; a failure is kept and thrown by every later use.
  ~ClassDeclaration();
  void add(const char* name, const ValueCodec& codec, std::unique_ptr<FieldAccess> access,
           bool persistent);

 private:
  std::type_index type_;
};

// The class object of the face class of C++ type type; throws Error (0, 0) when it is not
// declared, its declaration has not ended or its registration failed.
KIV_EXPORT KIVClass* class_object(std::type_index type);
// The runtime class name of a C++ type declared with the face, else the C++ name.
KIV_EXPORT std::string class_name(std::type_index type);

}  // namespace detail

template <typename C, typename Base = Persistent>
class Class {
  static_assert(std::is_base_of_v<Base, C> && std::is_base_of_v<Persistent, Base>,
                "a persistent class derives from kivp::Persistent (through its parent)");
  static_assert(std::is_default_constructible_v<C>, "the runtime makes objects without arguments");

 public:
  // name: the class name that the runtime, the repository and group files use.
  explicit Class(const char* name)
      : declaration_(typeid(C), name, parent(), []() -> KIVObject* { return new C; }) {}

  template <typename T, typename Owner>
  Class& field(const char* name, T Owner::*member) {
    return add(name, member, true);
  }
  template <typename T, typename Owner>
  Class& field(const char* name, T Owner::*member, Transient) {
    return add(name, member, false);
  }

 private:
  static KIVClass* parent() {
    if constexpr (std::is_same_v<Base, Persistent>) {
      return KIVPPersistentObjectNewClass(2, 1);
    } else {
      return detail::class_object(typeid(Base));
    }
  }
  template <typename T, typename Owner>
  Class& add(const char* name, T Owner::*member, bool persistent) {
    static_assert(!std::is_function_v<T>, "a field is a data member");
    static_assert(std::is_base_of_v<Owner, C>, "the field belongs to the declared class");
    declaration_.add(name, detail::codec_of<T>(),
                     std::make_unique<detail::FieldOf<C, Owner, T>>(member), persistent);
    return *this;
  }

  detail::ClassDeclaration declaration_;
};

// A new object of the face class T, with no place yet; throws Error (0, 0) when T is not
// declared, (1, ENOMEM) when memory is out.
template <typename T>
T* make() {
  auto* object = kivCreateInstanceOf<T>(detail::class_object(typeid(T)));
  if (object == nullptr) detail::fail(1, ENOMEM, "make " + detail::class_name(typeid(T)));
  return object;
}

// Ends an object made by make or restored by a store (null is ignored). It leaves its
// group in memory; its stored record stays (Store::erase removes it).
inline void destroy(KIVObject* object) { kivDestroyObject(object); }

}  // namespace kivp

#endif
