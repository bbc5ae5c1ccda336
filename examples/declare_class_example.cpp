// Declaring a persistent class: a ship with a long, a double, a string, a sequence of
// longs, a struct and an object reference, stored to a text group file and read back.
//
//   declare_class_example [directory]      (the group file goes there; default /tmp)
#include <cstdio>
#include <string>
#include <vector>

#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/persistent_class.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"

// Must stay in step with the struct type code built in DeclareShip: x and then y, both TC_long,
// which this class pairs with int32_t.
struct Position {
  int32_t x;
  int32_t y;
};

// The getters for name and log lend the ship's own storage, valid until that member changes or the
// ship is destroyed. Their setters take over the argument's memory, so it must come from the
// kivMem allocation functions; a literal or a stack buffer must not be passed.
class Ship : public KIVPPersistentObject {
 public:
  int32_t crew(Environment*) { return crew_; }
  void setCrew(Environment*, int32_t crew) { crew_ = crew; }
  double speed(Environment*) { return speed_; }
  void setSpeed(Environment*, double speed) { speed_ = speed; }
  const char* name(Environment*) { return name_.c_str(); }
  void setName(Environment*, char* name) {  // a restored string is ours to release
    // The text is copied before the argument is released; a null name becomes the empty string.
    name_ = name != nullptr ? name : "";
    kivMemFree(name);
  }
  KIVSequence<int32_t> log(Environment*) {
    uint32_t n = static_cast<uint32_t>(log_.size());
    // Maximum and length are both the current size, and the buffer is the vector's own, so the
    // caller must not release it.
    return {n, n, log_.data()};
  }
  void setLog(Environment*, const KIVSequence<int32_t>& log) {  // and so is the storage
    log_.assign(log._buffer, log._buffer + log._length);
    // The reference is const, but the buffer it points to is gone after this call, and the caller
    // must not use or free it again.
    kivMemFree(log._buffer);
  }
  Position position(Environment*) { return position_; }
  void setPosition(Environment*, const Position& position) { position_ = position; }
  Ship* escort(Environment*) { return escort_; }
  void setEscort(Environment*, Ship* escort) { escort_ = escort; }

 private:
  int32_t crew_ = 0;
  double speed_ = 0;
  std::string name_;
  std::vector<int32_t> log_;
  Position position_{};
  Ship* escort_ = nullptr;  // not owned
};

// Makes the class known to the runtime and its interface to the repository.
KIVClass* DeclareShip(Environment* ev) {
  // Both holders are declared before the class declaration, so the type codes are still held when
  // declare runs.
  KIVTypeCodeHolder position(tcNewStruct(ev, "Position", {{"x", TC_long}, {"y", TC_long}}));
  KIVTypeCodeHolder longs(tcNewSequence(ev, TC_long, 0));
  KIVPClassDeclaration<Ship> ship("Ship");
  ship.version(1, 0)
      .attribute<&Ship::crew, &Ship::setCrew>("crew", TC_long)
      .attribute<&Ship::speed, &Ship::setSpeed>("speed", TC_double)
      .attribute<&Ship::name, &Ship::setName>("name", TC_string)
      .attribute<&Ship::log, &Ship::setLog>("log", longs)
      .attribute<&Ship::position, &Ship::setPosition>("position", position)
      .attribute<&Ship::escort, &Ship::setEscort>("escort", TC_Object);
  KIVClass* cls = ship.declare(ev);
  // The reason is kept in the declaration object, which ends with this function, so it is printed
  // here; the caller sees only null.
  if (cls == nullptr) std::fprintf(stderr, "%s\n", ship.failure().c_str());
  return cls;
}

// A new ship living at offset in the group file.
Ship* NewShip(Environment* ev, KIVClass* cls, const std::string& group, int offset) {
  Ship* ship = kivCreateInstanceOf<Ship>(cls);
  auto* id = kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1));
  // The identifier reads manager class, group file, offset: with the default directory the
  // flagship gets KIVPAscii:/tmp/fleet.grp:0 and the tender the same with :1.
  id->kivutSetIdString(ev, ("KIVPAscii:" + group + ":" + std::to_string(offset)).c_str());
  ship->kivpInitGivenId(ev, id);
  kivDestroyObject(id);
  return ship;
}

int main(int argc, char** argv) {
  Environment ev;
  KIVClass* shipClass = DeclareShip(&ev);
  if (shipClass == nullptr) return 1;

  std::string group = std::string(argc > 1 ? argv[1] : "/tmp") + "/fleet.grp";
  // Clears the group file of an earlier run; the result is ignored because having no such file is
  // the normal first case.
  std::remove(group.c_str());
  Ship* flagship = NewShip(&ev, shipClass, group, 0);
  Ship* tender = NewShip(&ev, shipClass, group, 1);
  flagship->setCrew(&ev, 120);
  flagship->setSpeed(&ev, 21.5);
  flagship->setName(&ev, kivMemStrdup("Endeavour"));
  flagship->setPosition(&ev, {48, -5});
  flagship->setEscort(&ev, tender);
  tender->setName(&ev, kivMemStrdup("Supply"));
  // Allocated with kivMemAlloc because setLog releases the buffer with kivMemFree.
  auto* entries = static_cast<int32_t*>(kivMemAlloc(2 * sizeof(int32_t)));
  entries[0] = 1768;
  entries[1] = 1771;
  flagship->setLog(&ev, {2, 2, entries});

  KIVPPersistentStorageMgr* storageMgr = kivpStorageManager(&ev);
  if (storageMgr == nullptr) return 1;
  storageMgr->kivpStoreObject(&ev, flagship);  // the tender goes with it
  // Neither ship owns the other, so each is destroyed separately. This comes after the store and
  // before the restore, so that what is printed does not come from these two objects.
  kivDestroyObject(flagship);
  kivDestroyObject(tender);

  std::string id = "KIVPAscii:" + group + ":0";
  // Offset 0 is the flagship. The cast gives null for an object that is not a Ship, which the
  // check below treats as a failure even with no exception pending; the pair is then printed as
  // (0, 0).
  auto* back = dynamic_cast<Ship*>(storageMgr->kivpRestoreObjectFromIdString(&ev, id.c_str()));
  if (kivEnvHasException(&ev) || back == nullptr) {
    const kivpException* failure = kivpPendingException(&ev);
    std::fprintf(stderr, "failed: (%d, %d)\n", failure ? failure->category : 0,
                 failure ? failure->code : 0);
    return 1;
  }
  // With the values set above, the line printed begins "Endeavour: crew 120, 21.5 knots, at (48,
  // -5), log 2 entries" and names Supply as the escort.
  Position at = back->position(&ev);
  std::printf("%s: crew %d, %.1f knots, at (%d, %d), log %u entries, escorted by %s\n",
              back->name(&ev), back->crew(&ev), back->speed(&ev), at.x, at.y,
              back->log(&ev)._length, back->escort(&ev) ? back->escort(&ev)->name(&ev) : "none");
  return 0;
}
