// The store planner: what a store of a group does with each object and each entry.
#include "groups/group_file_store_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kivp/io_group.h"
#include "kivp/persistent_object.h"

namespace kivp_group_file {

// The first pass settles each object in memory, the second collects the live entries no such
// object claimed.
std::optional<WritePlan> PlanStore(Environment* ev, KIVPAscii* manager, KIVPIOGroup* group,
                                   const std::vector<TOCEntry>& stored, int32_t lastAssigned,
                                   bool rewrite) {
  WritePlan plan;
  plan.rewrite = rewrite;
  // The live entries of the file by group offset; the first one of an offset counts, as
  // for a find.
  std::unordered_map<int32_t, TOCEntry> live;
  for (const TOCEntry& entry : stored) {
    // Deleted entries are left out, so an object whose only entry is deleted counts as not listed.
    if ((entry.flag & KIVP_TOC_DELETED) == 0) live.emplace(entry.num, entry);
  }
  std::unordered_set<int32_t> inMemory;
  for (KIVPPersistentObject* member : ObjectsOfGroup(ev, group)) {
    int32_t offset = GroupOffsetOf(ev, member);
    inMemory.insert(offset);
    auto found = live.find(offset);
    bool listed = found != live.end();
    bool stable = member->kivpCheckState(ev, KIVP_STATE_STABLE);
    StoreStep step;
    step.object = member;
    step.record = listed ? found->second : TOCEntry{};
    step.listed = listed;
    if (rewrite) {
      // A rewrite does not ask kivpObjectIsDirty, so inPlace stays 0. An unread object has no
      // attributes to encode: its record is copied, or it is dropped if the file lists none.
      step.action = stable ? StoreAction::kWrite : listed ? StoreAction::kCopy : StoreAction::kDrop;
    } else if (manager->kivpObjectIsDirty(ev, member, &step.inPlace)) {
      step.action = StoreAction::kWrite;
    } else {
      // A stable object whose record the file no longer lists is written anew.
      step.action = listed ? StoreAction::kKeep : stable ? StoreAction::kWrite : StoreAction::kDrop;
    }
    // One check covers the calls made for this object; the partial plan is thrown away.
    if (kivEnvHasException(ev)) return std::nullopt;
    plan.steps.push_back(std::move(step));
  }
  plan.lastAssignedFloor = lastAssigned;
  std::unordered_set<int32_t> carriedOffsets;
  for (const TOCEntry& entry : stored) {
    // The insert comes last, so only live entries without an object in memory reach it, and a
    // repeated offset is carried once. With 0, 1 and 2 stored and 0 in memory, 1 and 2 are
    // carried.
    if ((entry.flag & KIVP_TOC_DELETED) != 0 || inMemory.count(entry.num) != 0 ||
        !carriedOffsets.insert(entry.num).second) {
      continue;
    }
    plan.carried.push_back(entry);
    // A last assigned offset of 4 with a carried entry at 7 gives 7. Offsets of objects in memory
    // do not count here.
    plan.lastAssignedFloor = std::max(plan.lastAssignedFloor, entry.num);
  }
  return plan;
}

// Objects planned as kWrite or kDrop stay so. Unlike a plan made as a rewrite, stable unchanged
// objects are copied, not encoded again.
void MakeRewrite(WritePlan* plan) {
  plan->rewrite = true;
  for (StoreStep& step : plan->steps) {
    step.inPlace = 0;
    // kKeep is given only to listed objects, so step.record holds the entry to copy from.
    if (step.action == StoreAction::kKeep) step.action = StoreAction::kCopy;
  }
}

std::vector<KIVPPersistentObject*> ListedObjects(const WritePlan& plan) {
  std::vector<KIVPPersistentObject*> listed;
  listed.reserve(plan.steps.size());
  for (const StoreStep& step : plan.steps) {
    if (step.action != StoreAction::kDrop) listed.push_back(step.object);
  }
  return listed;
}

// Must run before EncodeRecord, which replaces the offset and length and clears both marks.
// Dropped objects are saved too.
std::vector<SavedObject> SaveObjects(Environment* ev, const WritePlan& plan) {
  std::vector<SavedObject> saved;
  saved.reserve(plan.steps.size());
  for (const StoreStep& step : plan.steps) {
    KIVPPersistentObject* object = step.object;
    uint16_t marks = 0;
    if (object->kivpCheckState(ev, KIVP_STATE_DIRTY)) marks |= KIVP_STATE_DIRTY;
    if (object->kivpCheckState(ev, KIVP_STATE_COMPACTION_MARK)) {
      marks |= KIVP_STATE_COMPACTION_MARK;
    }
    saved.push_back({object, object->kivpGetMIOffset(ev), object->kivpGetStoredLength(ev), marks});
  }
  return saved;
}

}  // namespace kivp_group_file
