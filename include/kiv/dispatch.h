// Dispatch by method name, and the typed helpers that bind an application's attribute
// accessors ("_get_<attribute>", "_set_<attribute>") into a class's method table.
//
// Arguments travel as a C variadic list, so they arrive with C's default promotions.
// A caller passes, after the method id, the target object again, then (IDL call style)
// the Environment, then the method's own arguments:
//   getter   kivDispatchMethod(obj, &value, getId, obj, ev)     IDL style
//            kivDispatchMethod(obj, &value, getId, obj)         older style
//   setter   kivDispatchMethod(obj, nullptr, setId, obj, ev, v)  IDL style
//            kivDispatchMethod(obj, nullptr, setId, obj, v)      older style
// A setter's value v is passed by the kind of its type code:
//   short, unsigned short          an int, the 16 bits sign-extended (for both kinds)
//   long, unsigned long, enum      the 32-bit value (int or unsigned int)
//   float, double                  a double
//   boolean, char, octet           an int, the byte zero-extended
//   any, struct, union, sequence,  the address of the value
//   array
//   TypeCode, object reference,    the pointer itself
//   string
// A getter writes its value into the result place in the value's in-memory form
// (kiv/value_forms.h): an int32_t for a long, a char* for a string, the whole struct for
// a struct, the KIVSequence record for a sequence, the elements for an array.
#ifndef KIV_DISPATCH_H
#define KIV_DISPATCH_H

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>

#include "kiv/class.h"
#include "kiv/environment.h"
#include "kiv/export.h"
#include "kiv/id.h"
#include "kiv/object.h"
#include "kiv/runtime_exceptions.h"

// Calls the method named by methodId on target: looks the name up in target's class and
// then its ancestors (KIVClass::kivFindBinding) and calls the invoker found with the
// arguments after methodId. result is the place for the method's result, or null.
// Returns true when a method was found and returned normally; false when target or
// methodId is null, no class on the chain binds the name, or the method ended with a C++
// exception (caught here; a typed accessor in IDL style also raises KIV_EX_UNKNOWN or
// KIV_EX_NO_MEMORY in its Environment). Exceptions that the method raises in the
// Environment do not change the result.
KIV_EXPORT bool kivDispatchMethod(KIVObject* target, void* result, kivId methodId, ...);
// The same with the arguments as a va_list, which is left for the caller to end.
KIV_EXPORT bool kivDispatchMethodV(KIVObject* target, void* result, kivId methodId, va_list args);
// The same for a binding already found (KIVClass::kivFindBinding on target's class), so
// that a caller that looked the method up first does not look it up again; false for an
// empty binding.
KIV_EXPORT bool kivDispatchBinding(const KIVMethodBinding& binding, KIVObject* target, void* result,
                                   ...);

// The accessor names' prefixes:
inline constexpr const char kKIVGetterPrefix[] = "_get_";
inline constexpr const char kKIVSetterPrefix[] = "_set_";

// Binds prefix + attribute to invoker in cls's own table (replacing an earlier binding).
// False for a null class, attribute or invoker, or when memory runs out.
KIV_EXPORT bool kivBindMethod(KIVClass* cls, const char* prefix, const char* attribute,
                              KIVMethodInvoker invoker);
// The same for an invoker with data of its own (kept, not owned, by the class).
KIV_EXPORT bool kivBindBoundMethod(KIVClass* cls, const char* prefix, const char* attribute,
                                   KIVBoundMethodInvoker invoker, const void* data);

namespace kiv_dispatch_detail {

// What an accessor looks like: the class it works on, its result and its arguments
// after the object. Member functions (const or not, noexcept or not) and free functions
// taking the object first are accepted.
template <typename F>
struct Signature;
template <typename C, typename R, typename... A>
struct SignatureOf {
  using Self = C;
  using Result = R;
  using Arguments = std::tuple<A...>;
  static constexpr size_t kArity = sizeof...(A);
};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> : SignatureOf<C, R, A...> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : SignatureOf<C, R, A...> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) noexcept> : SignatureOf<C, R, A...> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const noexcept> : SignatureOf<C, R, A...> {};
template <typename C, typename R, typename... A>
struct Signature<R (*)(C*, A...)> : SignatureOf<C, R, A...> {};
template <typename C, typename R, typename... A>
struct Signature<R (*)(C*, A...) noexcept> : SignatureOf<C, R, A...> {};

template <typename S, size_t I>
using ArgumentOf = std::tuple_element_t<I, typename S::Arguments>;

// IDL call style: the first argument after the object is the Environment.
template <typename S>
constexpr bool takesEnvironment() {
  if constexpr (S::kArity == 0) {
    return false;
  } else {
    return std::is_same_v<ArgumentOf<S, 0>, Environment*>;
  }
}

template <typename T, typename = void>
struct IsComplete : std::false_type {};
template <typename T>
struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// A pointer to a (complete) runtime class: an object reference, checked on the way in.
// Other pointers (strings, type codes, aggregates' addresses) are taken as they come.
template <typename T>
constexpr bool isObjectPointer() {
  if constexpr (std::is_pointer_v<T>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_class_v<Pointee> && IsComplete<Pointee>::value) {
      return std::is_base_of_v<KIVObject, Pointee>;
    }
  }
  return false;
}

// A value form's C++ type is a scalar of at most 32 bits, float, double, a pointer, or a
// plain aggregate copied as bytes.
template <typename V>
constexpr void checkValueType() {
  static_assert(!std::is_void_v<V>, "an accessor's value cannot be void");
  if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
    static_assert(sizeof(V) <= 4, "integer attributes are at most 32 bits (use int32_t)");
  } else if constexpr (std::is_floating_point_v<V>) {
    static_assert(sizeof(V) == 4 || sizeof(V) == 8, "floating attributes are float or double");
  } else if constexpr (!std::is_pointer_v<V>) {
    static_assert(std::is_trivially_copyable_v<V>,
                  "aggregate values are copied as bytes: use a plain struct, union or array");
  }
}

inline void raise(Environment* ev, const char* name) {
  kivRaiseRuntimeException(ev, KIV_SYSTEM_EXCEPTION, name);
}
// Thrown when a typed accessor refuses a call (after raising in the Environment, if it
// has one), so that kivDispatchMethod reports the method as not called.
struct CallRefused {};

// Takes a setter's value off the argument list, undoing the promotion of its kind.
template <typename P>
decltype(auto) takeValue(va_list* args, Environment* ev) {
  using V = std::remove_cvref_t<P>;
  if constexpr (std::is_reference_v<P>) {
    static_assert(std::is_class_v<V> || std::is_union_v<V> || std::is_array_v<V>,
                  "only aggregates are taken by reference");
    return *static_cast<V*>(va_arg(*args, void*));
  } else if constexpr (std::is_same_v<V, bool>) {
    return static_cast<bool>(va_arg(*args, int) != 0);
  } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
    return static_cast<V>(va_arg(*args, int));
  } else if constexpr (std::is_floating_point_v<V>) {
    return static_cast<V>(va_arg(*args, double));
  } else if constexpr (isObjectPointer<V>()) {
    KIVObject* object = static_cast<KIVObject*>(va_arg(*args, void*));
    V typed = dynamic_cast<V>(object);
    if (object != nullptr && typed == nullptr) {
      raise(ev, KIV_EX_BAD_PARAM);
      throw CallRefused{};
    }
    return typed;
  } else if constexpr (std::is_pointer_v<V>) {
    return static_cast<V>(va_arg(*args, void*));
  } else {
    return V(*static_cast<const V*>(va_arg(*args, void*)));
  }
}

// The object the accessor works on, or a refusal when the target is of another class.
template <typename C>
C* selfOf(KIVObject* target, Environment* ev) {
  C* self = kivObjectAs<C>(target);
  if (self == nullptr) {
    raise(ev, KIV_EX_BAD_OPERATION);
    throw CallRefused{};
  }
  return self;
}

// Runs an accessor call, turning C++ exceptions into Environment exceptions.
template <typename Call>
void guardedCall(Environment* ev, Call call) {
  try {
    call();
  } catch (const CallRefused&) {
    throw;
  } catch (const std::bad_alloc&) {
    raise(ev, KIV_EX_NO_MEMORY);
    throw;
  } catch (...) {
    raise(ev, KIV_EX_UNKNOWN);
    throw;
  }
}

template <auto Getter>
void invokeGetter(KIVObject* target, void* result, va_list* args) {
  using S = Signature<decltype(Getter)>;
  constexpr bool kIDL = takesEnvironment<S>();
  static_assert(S::kArity == (kIDL ? 1 : 0), "a getter takes nothing but the Environment");
  using V = std::remove_cvref_t<typename S::Result>;
  checkValueType<V>();
  (void)va_arg(*args, KIVObject*);  // the target, passed again
  Environment* ev = nullptr;
  if constexpr (kIDL) ev = va_arg(*args, Environment*);
  guardedCall(ev, [&] {
    auto* self = selfOf<typename S::Self>(target, ev);
    auto store = [result](const V& value) {
      if (result != nullptr) std::memcpy(result, std::addressof(value), sizeof(V));
    };
    if constexpr (kIDL) {
      store(std::invoke(Getter, self, ev));
    } else {
      store(std::invoke(Getter, self));
    }
  });
}

template <auto Setter>
void invokeSetter(KIVObject* target, void*, va_list* args) {
  using S = Signature<decltype(Setter)>;
  constexpr bool kIDL = takesEnvironment<S>();
  static_assert(std::is_void_v<typename S::Result>, "a setter returns nothing");
  static_assert(S::kArity == (kIDL ? 2 : 1), "a setter takes the value (after the Environment)");
  using P = ArgumentOf<S, kIDL ? 1 : 0>;
  checkValueType<std::remove_cvref_t<P>>();
  (void)va_arg(*args, KIVObject*);  // the target, passed again
  Environment* ev = nullptr;
  if constexpr (kIDL) ev = va_arg(*args, Environment*);
  guardedCall(ev, [&] {
    auto* self = selfOf<typename S::Self>(target, ev);
    if constexpr (kIDL) {
      std::invoke(Setter, self, ev, takeValue<P>(args, ev));
    } else {
      std::invoke(Setter, self, takeValue<P>(args, ev));
    }
  });
}

}  // namespace kiv_dispatch_detail

// Binds Getter as "_get_<attribute>" in cls's table. Getter is a member function of the
// object's class (or a free function taking the object first) returning the value, and
// taking the Environment (IDL style) or nothing (older style); the style, the class and
// the value type come from its type. A getter may return a reference to an aggregate;
// the value is copied into the result place. A target that is not of the getter's class
// is refused (KIV_EX_BAD_OPERATION in IDL style, dispatch returns false). False when
// binding fails (see kivBindMethod).
template <auto Getter>
bool kivBindGetter(KIVClass* cls, const char* attribute) {
  return kivBindMethod(cls, kKIVGetterPrefix, attribute,
                       &kiv_dispatch_detail::invokeGetter<Getter>);
}

// Binds Setter as "_set_<attribute>" in cls's table. Setter returns void and takes the
// value, after the Environment in IDL style. Scalars are taken by value; aggregates by
// value, by reference or by pointer; strings, type codes and object references as the
// pointer (a pointer to a KIVObject subclass is checked: a referenced object of another
// class is refused with KIV_EX_BAD_PARAM in IDL style, dispatch returns false).
template <auto Setter>
bool kivBindSetter(KIVClass* cls, const char* attribute) {
  return kivBindMethod(cls, kKIVSetterPrefix, attribute,
                       &kiv_dispatch_detail::invokeSetter<Setter>);
}

// Binds both accessors of an attribute:
//   kivBindAccessors<&Point::getX, &Point::setX>(PointNewClass(2, 1), "x");
template <auto Getter, auto Setter>
bool kivBindAccessors(KIVClass* cls, const char* attribute) {
  return kivBindGetter<Getter>(cls, attribute) && kivBindSetter<Setter>(cls, attribute);
}

#endif
