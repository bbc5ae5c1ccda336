// kivp::Ref<T>, a reference field that loads its target on first use:
//
//   struct Package : kivp::Persistent { std::vector<kivp::Ref<Package>> depends; };
//   Package* root = store.load<Package>(id);      // reads root's record alone
//   root->depends[0]->name;                       // reads that package now
//
// It is stored exactly as a T* field is (an object reference). Reading a record that holds
// one keeps only the target's id: nothing of the target is read until get() (or -> or *)
// asks for it, which loads it as Store::load does (the object in memory when it is there)
// and throws Error when it cannot: KIVP_ERR_GROUP_MISSING or KIVP_ERR_OBJECT_NOT_IN_GROUP for a
// target that is gone, KIVP_ERR_DAMAGED_GROUP_FILE for a damaged group,
// KIVP_ERR_BAD_OBJECT_REFERENCE when it is no T. A save of the object holding it loads the targets
// it has not loaded yet (their ids are written as references to them) and stores only what was
// loaded before. Like a T*, a Ref does not own its target, and it dangles when the target is ended.
// Two threads may load the same Ref at once (both get the one object in memory); changing a Ref is,
// as any field, for one thread at a time.
#ifndef KIVP_FACE_REF_HPP
#define KIVP_FACE_REF_HPP

#include <atomic>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>

#include "kiv/export.h"
#include "kivp/persistent_object.h"

namespace kivp {
namespace detail {

// The object id names, loaded as Store::load loads it; throws Error.
KIV_EXPORT KIVPPersistentObject* load_referenced(const std::string& id);
// Throws Error KIVP_ERR_BAD_OBJECT_REFERENCE saying that object (loaded as context) is no wanted.
[[noreturn]] KIV_EXPORT void refuse_class(KIVObject* object, std::type_index wanted,
                                          std::string_view context);

template <typename T>
class RefCodec;

}  // namespace detail

// T may be incomplete where the Ref is declared (a class referring to itself).
template <typename T>
class Ref {
 public:
  using Target = T;

  Ref() = default;
  Ref(T* object) : object_(object) {}  // NOLINT(google-explicit-constructor): as a T*
  Ref(const Ref& other) : object_(other.object_.load()), id_(other.id_) {}
  Ref& operator=(const Ref& other) {
    object_ = other.object_.load();
    id_ = other.id_;
    return *this;
  }
  Ref& operator=(T* object) {
    object_ = object;
    id_.clear();
    return *this;
  }
  ~Ref() = default;

  // The target, loaded on first use; null for a null reference. Throws Error.
  T* get() const {
    static_assert(std::is_base_of_v<KIVPPersistentObject, T>,
                  "a kivp::Ref refers to a persistent class");
    if (T* object = object_.load()) return object;
    if (id_.empty()) return nullptr;
    KIVPPersistentObject* loaded = detail::load_referenced(id_);
    T* typed = dynamic_cast<T*>(loaded);
    if (typed == nullptr) detail::refuse_class(loaded, typeid(T), "load " + id_);
    object_ = typed;
    return typed;
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  // Whether it refers to an object, without loading it.
  explicit operator bool() const { return object_.load() != nullptr || !id_.empty(); }
  // Whether the target is in hand (or there is none): get() reads nothing.
  bool loaded() const { return object_.load() != nullptr || id_.empty(); }

 private:
  friend class detail::RefCodec<T>;

  mutable std::atomic<T*> object_{nullptr};
  std::string id_;  // the target's id while it has not been loaded
};

}  // namespace kivp

#endif
