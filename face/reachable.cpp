/*
 * Traverses the object graph through declared persistent fields, letting each field's codec show
 * the referenced objects to a sink. One sink ignores them, so its visit serves only to load lazy
 * targets; the other queues them and repeats the visit until nothing new turns up. The second also
 * follows registered pointers and hands objects without a place to the caller's callback.
 */
#include "face/reachable.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "face/declarations.h"
#include "kiv/class.h"
#include "kivp/face/error.hpp"

namespace kivp::detail {

namespace {

// The face classes along an object's class chain, nearest first, kept per class.
class FieldTables {
 public:
  const std::vector<const ClassRecord*>& of(KIVPPersistentObject* object) {
    const KIVClass* cls = kivClassOf(object);
    auto found = chains_.find(cls);
    if (found != chains_.end()) return found->second;
    // References to mapped values survive a rehash of an unordered_map, so a chain returned
    // earlier stays valid as others are added. Classes for which face_class gives null are
    // skipped.
    std::vector<const ClassRecord*>& chain = chains_[cls];
    for (const KIVClass* at = cls; at != nullptr; at = at->kivParentClass()) {
      if (const ClassRecord* record = face_class(at)) chain.push_back(record);
    }
    return chain;
  }

 private:
  std::unordered_map<const KIVClass*, std::vector<const ClassRecord*>> chains_;
};

// Shows sink every object object's persistent fields refer to.
void VisitFields(FieldTables& tables, KIVPPersistentObject* object, ReferenceSink& sink) {
  for (const ClassRecord* record : tables.of(object)) {
    for (const auto& field : record->fields) {
      if (field->persistent && field->codec->refers()) {
        field->codec->visit(field->access->address(object), sink);
      }
    }
  }
}

// Follows nothing: visiting loads the lazy references' targets not loaded yet.
class LoadOnly final : public ReferenceSink {
 public:
  void reach(KIVObject*) override {}
};

class Walk final : public ReferenceSink {
 public:
  explicit Walk(const std::function<void(KIVPPersistentObject*, KIVPPersistentObject*)>& place)
      : place_(place) {}

  void run(KIVPPersistentObject* root) {
    seen_.insert(root);
    pending_.push_back(root);
    while (!pending_.empty()) {
      current_ = pending_.back();
      pending_.pop_back();
      VisitFields(tables_, current_, *this);
      CallEnvironment ev;
      int32_t count = current_->kivpPersistentPointerCount(ev);
      for (int32_t i = 0; i < count; ++i) {
        reach(current_->kivpGetNthPersistentPointer(ev, static_cast<uint32_t>(i)));
      }
      ev.check("following the registered pointers");
    }
  }

  // Null and objects that are not persistent fail the cast, and repeats fail the insert, so cycles
  // end here, root included. place_ runs before the push: an object has been through it by the
  // time it becomes current_ and is passed as near.
  void reach(KIVObject* object) override {
    auto* persistent = dynamic_cast<KIVPPersistentObject*>(object);
    if (persistent == nullptr || !seen_.insert(persistent).second) return;
    if (unplaced(persistent)) place_(persistent, current_);
    pending_.push_back(persistent);
  }

 private:
  // Only a reference: the caller's function must outlive the walk, as it does for the temporary in
  // place_reachable.
  const std::function<void(KIVPPersistentObject*, KIVPPersistentObject*)>& place_;
  FieldTables tables_;
  std::unordered_set<KIVPPersistentObject*> seen_;
  std::vector<KIVPPersistentObject*> pending_;
  KIVPPersistentObject* current_ = nullptr;
};

}  // namespace

bool unplaced(KIVPPersistentObject* object) {
  CallEnvironment ev;
  // An id alone is not enough: an object still in the undefined state counts as unplaced.
  return object->kivpGetPersistentId(ev) == nullptr ||
         object->kivpCheckState(ev, KIVP_STATE_UNDEFINED);
}

void load_lazy_targets(KIVPPersistentObject* object) {
  FieldTables tables;
  LoadOnly sink;
  VisitFields(tables, object, sink);
}

void place_reachable(
    KIVPPersistentObject* root,
    const std::function<void(KIVPPersistentObject*, KIVPPersistentObject*)>& place) {
  Walk(place).run(root);
}

}  // namespace kivp::detail
