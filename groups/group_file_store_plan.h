// Internal: the store planner. Before a store of a group writes a byte, it decides what
// becomes of each object of the group and which entries of the file come along, and hands
// the decision back as a value, the write plan, which the writer carries out and the new
// table of contents is made from.
#ifndef KIVP_GROUPS_GROUP_FILE_STORE_PLAN_H
#define KIVP_GROUPS_GROUP_FILE_STORE_PLAN_H

#include <cstdint>
#include <optional>
#include <vector>

#include "groups/group_file_internal.h"

namespace kivp_group_file {

// What a store does with one object of the group.
enum class StoreAction {
  kWrite,  // encode the object into a new record
  kCopy,   // copy its stored record into the replacement file (unread objects)
  kKeep,   // keep its stored record where it is (appending stores)
  kDrop,   // not listed: the file no longer lists it and memory cannot encode it
};

struct StoreStep {
  KIVPPersistentObject* object = nullptr;
  StoreAction action = StoreAction::kDrop;
  int32_t inPlace = 0;                // a position proposed by kivpObjectIsDirty, or 0
  TOCEntry record = {};               // the file's entry, for kCopy and kKeep
  bool listed = false;                // the file has a live entry for the object (record)
  KIVPAscii::FreshRecord fresh = {};  // for kWrite: the record to write
};

struct WritePlan {
  // A full rewrite into a replacement file; otherwise an append to the group file.
  bool rewrite = false;
  std::vector<StoreStep> steps;  // one per object of the group in memory, in its order
  // Entries of objects that the file lists and memory does not hold, brought along.
  std::vector<TOCEntry> carried;
  int32_t lastAssignedFloor = 0;  // the file's last assigned offset, or the highest carried
};

// The steps of a store of group over the file's entries (stored: empty for a first store):
// for a rewrite every stable object is written and every unread one copied; for an append
// an object is written when manager's kivpObjectIsDirty says so, and otherwise keeps its
// record. Nothing with an exception pending.
std::optional<WritePlan> PlanStore(Environment* ev, KIVPAscii* manager, KIVPIOGroup* group,
                                   const std::vector<TOCEntry>& stored, int32_t lastAssigned,
                                   bool rewrite);

// Makes an append plan a rewrite: kept records are copied, nothing is written in place.
void MakeRewrite(WritePlan* plan);

// The objects whose record the new version lists, in the plan's order.
std::vector<KIVPPersistentObject*> ListedObjects(const WritePlan& plan);

// The record bookkeeping of the plan's objects, as it is before they are written.
std::vector<SavedObject> SaveObjects(Environment* ev, const WritePlan& plan);

}  // namespace kivp_group_file

#endif
