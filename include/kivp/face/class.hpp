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
// A class whose C++ type derives from a declared face class is its subclass: the nearest
// such base is found by itself (kivp::Class<D, B> and .base<B>() say it, and are checked);
// its fields are inherited and stored first. Bases are declared before the classes that
// derive from them. A class may be declared again with the same name, parent and fields
// (once per test, say), which changes nothing; kivp::declared<T>() tells whether it is.
// Throws Error (0, 0) for an empty or repeated field name, a class declared again
// otherwise, a C++ type or interface of that name declared already, a parent not declared
// or not the nearest declared base, a base declared after a class deriving from it;
// objects of a class whose registration failed when its declaration ended cannot be made
// (kivp::make throws the failure).
//
// Objects are made with kivp::make<T>() (the runtime's kivCreateInstance) and ended with
// kivp::destroy (kivDestroyObject); a plain `new` makes no runtime object.
#ifndef KIVP_FACE_CLASS_HPP
#define KIVP_FACE_CLASS_HPP

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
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
  // construct makes a plain C++ object of the class, holds tells whether an object is of
  // it; parent is the class named as its parent (kivp::Persistent's when none is).
  ClassDeclaration(std::type_index type, const char* name, int32_t version, KIVClass* parent,
                   KIVObject* (*construct)(), bool (*holds)(KIVObject*));
  ClassDeclaration(const ClassDeclaration&) = delete;
  ClassDeclaration& operator=(const ClassDeclaration&) = delete;
  // Registers the interface; a failure is kept and thrown by every later use. A second
  // declaration of the class throws here when it declared fewer fields than the first.
  ~ClassDeclaration() noexcept(false);
  void add(const char* name, const ValueCodec& codec, std::unique_ptr<FieldAccess> access,
           bool persistent);
  // Throws Error (0, 0) when the class's parent is not parent.
  void expect_parent(KIVClass* parent) const;
  // Lets records hold the attribute name (any attribute for "*") that the class does not
  // declare.
  void tolerate(const char* name);
  // Calls upgrade(object, stored version) for each object read from a record of an older
  // version of the class.
  void set_upgrade(std::function<void(KIVObject*, int32_t)> upgrade);

 private:
  // Held for the whole statement: one declaration at a time in the process, so that a
  // second declaration of a class on another thread compares with the first once it ended.
  std::unique_lock<std::recursive_mutex> statement_;
  std::type_index type_;
  bool again_ = false;       // a second declaration, checked against the first
  std::size_t checked_ = 0;  // the fields of the first that it repeated so far
};

// The lock every declaration statement holds (ClassDeclaration, StructDeclaration).
KIV_EXPORT std::recursive_mutex& declaration_statements();

// Whether the C++ type is a class or struct whose declaration has ended.
KIV_EXPORT bool declared(std::type_index type);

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
  // name: the class name that the runtime, the repository and group files use; version:
  // the class's (major) version, which every record written holds (1 unless the class
  // changed and upgrades older records).
  explicit Class(const char* name, int32_t version = 1)
      : declaration_(
            typeid(C), name, version, parent(), []() -> KIVObject* { return new C; },
            [](KIVObject* object) { return dynamic_cast<C*>(object) != nullptr; }) {}

  // Says that the class's parent is the face class B; throws Error (0, 0) when it is not
  // (the parent is found from the C++ bases: the nearest declared one).
  template <typename B>
  Class& base() {
    static_assert(std::is_base_of_v<B, C> && std::is_base_of_v<Persistent, B>,
                  "the base is a persistent class the class derives from");
    declaration_.expect_parent(detail::class_object(typeid(B)));
    return *this;
  }

  template <typename T, typename Owner>
  Class& field(const char* name, T Owner::*member) {
    return add(name, member, true);
  }

  // Class evolution. A record holding an attribute its class does not declare fails to
  // load with KIVP_ERR_NO_SUCH_ATTRIBUTE, unless the declaration tolerates it: removed names an
  // attribute the class had (records written before still load), tolerate_unknown lets records hold
  // any attribute (those of a newer program load in an older one). A tolerated
  // attribute's value is read past and dropped: the object's next save writes only the
  // declared fields. For the class declared only, not its subclasses.
  Class& removed(const char* name) {
    declaration_.tolerate(name);
    return *this;
  }
  Class& tolerate_unknown() {
    declaration_.tolerate("*");
    return *this;
  }
  // Calls convert(object, stored version) for each object read from a record that an older
  // version of the class wrote, once the record's fields are set (those it holds; the
  // others keep their defaults): the place to fill new fields from old ones. What it throws
  // fails the load. Written again, the record holds the class's version.
  template <typename Convert>
  Class& upgrade(Convert convert) {
    declaration_.set_upgrade(
        [convert](KIVObject* object, int32_t from) { convert(*static_cast<C*>(object), from); });
    return *this;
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

// Whether T has been declared, with kivp::Class or kivp::Struct.
template <typename T>
bool declared() {
  return detail::declared(typeid(T));
}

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
