// Internal: what threads of this process are reading now. Readers share a group, so two
// threads may restore from one group at the same moment; each of these steps is taken by
// one thread at a time, while the others wait and then find it done:
//  - making the shells of a group's table of contents (a record read meanwhile may refer
//    to an object whose shell the other thread is still to make), claimed by group name;
//  - reading an object's record into it, claimed by the object.
#ifndef KIVP_STORAGE_READ_CLAIMS_H
#define KIVP_STORAGE_READ_CLAIMS_H

#include <string>

class KIVPPersistentObject;

class KIVPReadClaim {
 public:
  // Waits while another thread holds the claim key, with the framework mutex given up
  // (the other thread needs it to finish), then takes it for this thread. A thread that
  // holds the key already (it reads a record of the group whose shells it makes, or a
  // setter restores the object it belongs to) takes nothing and waits for nothing. The
  // caller holds the group (its hold and the file's lock) before it claims, so claims are
  // always taken after holds, and a thread holding a claim never waits for a hold.
  explicit KIVPReadClaim(std::string key);
  KIVPReadClaim(const KIVPReadClaim&) = delete;
  KIVPReadClaim& operator=(const KIVPReadClaim&) = delete;
  // Lets the key go and wakes the threads waiting for it.
  ~KIVPReadClaim();

  // The keys of the two steps.
  static std::string OfGroup(const char* groupName);
  static std::string OfObject(const KIVPPersistentObject* object);

 private:
  std::string key_;  // empty when nothing was taken
};

#endif
