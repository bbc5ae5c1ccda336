// Declaring a persistent class: one statement per class, at start-up, makes the class
// known to the object runtime, binds its attribute accessors and registers its interface
// with the repository, which is all the default encoder/decoder needs to store and
// restore its objects.
//
//   KIVClass* pointClass =
//       KIVPClassDeclaration<Point>("Point")
//           .version(1, 0)
//           .attribute<&Point::x, &Point::setX>("x", TC_long)
//           .attribute<&Point::y, &Point::setY>("y", TC_long)
//           .attribute<&Point::label>("label", TC_string)      // stored, never restored
//           .attribute<&Point::cache>("cache", TC_long, {KIVP_TRANSIENT})  // not stored
//           .declare(ev);
//   Point* p = kivCreateInstanceOf<Point>(pointClass);
//
// Every declared attribute is stored unless the declaration marks it KIVP_TRANSIENT, and
// it stays stored in the classes that inherit it. A class-level persistent list (see
// persistent()) may add inherited attributes that the parent leaves unstored; declare()
// refuses a list naming anything that is not an attribute of the class.
//
// Accessors are member functions (or free functions taking the object first), written in
// either call style: with the Environment first (`int32_t x(Environment*)`,
// `void setX(Environment*, int32_t)`) or without it (`int32_t x()`, `void setX(int32_t)`).
// All accessors of one class share one style, which the declaration writes as the
// class's "callstyle". A getter returns the value in its in-memory form
// (kiv/value_forms.h): int32_t for a long, double, char* for a string (the object keeps
// it), KIVSequence<T>, a plain struct, KIVObject* (or a subclass pointer) for an object
// reference. A setter takes the value; strings, sequences' element storage and anys'
// values that a restore hands to a setter become the object's (release with kivMemFree /
// tcRelease). An attribute without a setter is stored but not restored.
//
// The framework relies on nothing but the "_get_<name>" and "_set_<name>" methods bound
// in the class's table (kiv/dispatch.h); classes may also bind their own invokers.
#ifndef KIVP_PERSISTENT_CLASS_H
#define KIVP_PERSISTENT_CLASS_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "kiv/class.h"
#include "kiv/dispatch.h"
#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/interface_registration.h"
#include "kiv/typecode.h"
#include "kivp/persistent_object.h"

// The attribute-level modifier that marks one attribute as persistent. A declaration
// adds it to every attribute not marked KIVP_TRANSIENT.
inline constexpr KIVModifierEntry KIVP_PERSISTENT{"persistent", nullptr};
// The attribute-level modifier that keeps a declared attribute out of every record: it
// is neither stored nor restored.
inline constexpr KIVModifierEntry KIVP_TRANSIENT{"transient", nullptr};

// What an accessor's value looks like in C++, for checking it against a type code.
struct KIVPValueForm {
  // The kinds of C++ values:
  enum Category : uint8_t { kInteger, kFloating, kPointer, kAggregate };
  Category category;     // the value's kind
  uint32_t size;         // sizeof the value
  uint32_t pointeeSize;  // a pointer to a complete aggregate: its size; otherwise 0
};

// The untyped part of a declaration; use KIVPClassDeclaration<C>.
class KIV_EXPORT KIVPClassDeclarationBase {
 public:
  KIVPClassDeclarationBase(const KIVPClassDeclarationBase&) = delete;
  KIVPClassDeclarationBase& operator=(const KIVPClassDeclarationBase&) = delete;
  ~KIVPClassDeclarationBase();

  // Why the last declare() failed ("" when it did not).
  const std::string& failure() const { return failure_; }

 protected:
  // Binds an accessor of the attribute named to a class's method table.
  using Binder = bool (*)(KIVClass*, const char*);
  // One accessor: how to bind it, its value's C++ form and its call style.
  struct Accessor {
    Binder bind = nullptr;  // binds the accessor
    KIVPValueForm form{};   // the C++ form of its value
    bool idl = true;        // whether it takes the Environment
  };

  // A declaration of the class name whose bare instances construct makes.
  KIVPClassDeclarationBase(const char* name, KIVObject* (*construct)());

  // The builder steps behind KIVPClassDeclaration's, which say what each does:
  void setParent(KIVClass* parent);
  void setVersion(long major, long minor);
  void addClassModifier(const char* name, const char* value);
  void addPersistentNames(const char* names);
  void setEncoderDecoder(const char* className);

  // The builder step behind KIVPClassDeclaration::attribute; setter may be null.
  void addAttribute(const char* name, TypeCode type, const std::vector<KIVModifierEntry>& modifiers,
                    const Accessor& getter, const Accessor* setter);
  // What KIVPClassDeclaration::declare does.
  KIVClass* declareClass(Environment* ev);

 private:
  struct Attribute;
  struct Modifier {
    std::string name;
    std::unique_ptr<std::string> value;  // null: present without a value
  };
  bool check(Environment* ev, bool* idl);
  bool checkPersistentLists(Environment* ev, const std::set<std::string>& inherited);
  bool fail(Environment* ev, std::string why);

  std::string name_;
  KIVObject* (*construct_)();
  KIVClass* parent_ = nullptr;  // null: KIVPPersistentObject
  long major_ = 1;
  long minor_ = 0;
  std::vector<Modifier> modifiers_;
  std::unique_ptr<std::string> encoderDecoder_;
  std::vector<std::unique_ptr<Attribute>> attributes_;
  bool broken_ = false;  // a builder step ran out of memory
  std::string failure_;
};

namespace kivp_declaration_detail {

template <typename V>
constexpr KIVPValueForm FormOf() {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return {KIVPValueForm::kInteger, sizeof(T), 0};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {KIVPValueForm::kFloating, sizeof(T), 0};
  } else if constexpr (std::is_pointer_v<T>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr ((std::is_class_v<Pointee> || std::is_union_v<Pointee> ||
                   std::is_array_v<Pointee>)&&kiv_dispatch_detail::IsComplete<Pointee>::value) {
      return {KIVPValueForm::kPointer, sizeof(T), sizeof(Pointee)};
    } else {
      return {KIVPValueForm::kPointer, sizeof(T), 0};
    }
  } else {
    return {KIVPValueForm::kAggregate, sizeof(T), 0};
  }
}

}  // namespace kivp_declaration_detail

// The declaration of persistent class C (derived from KIVPPersistentObject). Each
// builder step returns the declaration; declare() does the work.
template <typename C>
class KIVPClassDeclaration : public KIVPClassDeclarationBase {
  static_assert(std::is_base_of_v<KIVPPersistentObject, C>,
                "a persistent class derives from KIVPPersistentObject");
  static_assert(std::is_default_constructible_v<C>, "the runtime makes objects without arguments");

 public:
  // name: the class name that the runtime, the repository and group files use.
  explicit KIVPClassDeclaration(const char* name)
      : KIVPClassDeclarationBase(name, []() -> KIVObject* { return new C; }) {}

  // The parent class object (a persistent class); KIVPPersistentObject when not given.
  // The parent's registered attributes are inherited and stored first.
  KIVPClassDeclaration& parent(KIVClass* parentClass) {
    setParent(parentClass);
    return *this;
  }
  // The class version recorded with every object (1.0 when not given).
  KIVPClassDeclaration& version(long major, long minor) {
    setVersion(major, minor);
    return *this;
  }
  // Adds names to the class-level "persistent" list (separated by commas or blanks).
  // Only this class's own list counts for its objects; a parent's list is not inherited.
  // Declared attributes are stored without it; it serves to store inherited attributes
  // that the parent leaves unstored. Every name must be an attribute the class declares
  // or inherits, and not one it marks transient.
  KIVPClassDeclaration& persistent(const char* names) {
    addPersistentNames(names);
    return *this;
  }
  // A further class-level modifier (value null: present without a value). "callstyle"
  // is written by the declaration and must not contradict the accessors.
  KIVPClassDeclaration& modifier(const char* name, const char* value) {
    addClassModifier(name, value);
    return *this;
  }
  // The class-level encoder/decoder class name for this class's objects.
  KIVPClassDeclaration& encoderDecoder(const char* className) {
    setEncoderDecoder(className);
    return *this;
  }
  // An attribute: its name, its type code (duplicated; the caller keeps its reference),
  // its own modifiers and its accessors. The attribute is stored unless modifiers hold
  // KIVP_TRANSIENT. Leave Setter out for an attribute that is stored but never restored.
  template <auto Getter, auto Setter = nullptr>
  KIVPClassDeclaration& attribute(const char* name, TypeCode type,
                                  const std::vector<KIVModifierEntry>& modifiers = {}) {
    using GetterSignature = kiv_dispatch_detail::Signature<decltype(Getter)>;
    static_assert(std::is_base_of_v<typename GetterSignature::Self, C>,
                  "the getter belongs to the declared class or a base of it");
    Accessor getter{&kivBindGetter<Getter>,
                    kivp_declaration_detail::FormOf<typename GetterSignature::Result>(),
                    kiv_dispatch_detail::takesEnvironment<GetterSignature>()};
    if constexpr (std::is_null_pointer_v<decltype(Setter)>) {
      addAttribute(name, type, modifiers, getter, nullptr);
    } else {
      using SetterSignature = kiv_dispatch_detail::Signature<decltype(Setter)>;
      static_assert(std::is_base_of_v<typename SetterSignature::Self, C>,
                    "the setter belongs to the declared class or a base of it");
      constexpr bool kIDL = kiv_dispatch_detail::takesEnvironment<SetterSignature>();
      using Value = kiv_dispatch_detail::ArgumentOf<SetterSignature, kIDL ? 1 : 0>;
      Accessor setter{&kivBindSetter<Setter>, kivp_declaration_detail::FormOf<Value>(), kIDL};
      addAttribute(name, type, modifiers, getter, &setter);
    }
    return *this;
  }

  // Makes the class (or finds it when a class of that name and parent exists), sets its
  // class-level encoder/decoder name, binds the accessors and registers the interface.
  // Returns the class object, or null with KIV_EX_BAD_PARAM (KIV_EX_NO_MEMORY) pending
  // and failure() saying why: a persistent list naming an attribute the class neither
  // declares nor inherits, or one it marks transient, an attribute marked both
  // persistent and transient, an accessor whose value type does not fit its type code,
  // accessors of both call styles, a parent of another call style, a parent that is not
  // a persistent class, a version that does not fit an existing class, a class whose
  // interface is registered already. Nothing is made when a check fails.
  KIVClass* declare(Environment* ev) { return declareClass(ev); }
};

#endif
