// A fixture for tests of binary group files: GroupFileTest's directory, settings and
// clean-up, with GroupThing objects whose identifiers name a manager class of the test's
// choice ("KIVPBinary" unless a test asks for another), and group managers of that class
// driven as the storage manager drives them.
#ifndef KIVP_TESTS_SUPPORT_BINARY_GROUP_FIXTURE_H
#define KIVP_TESTS_SUPPORT_BINARY_GROUP_FIXTURE_H

#include <cstdint>
#include <string>

#include "group_file_fixture.h"
#include "kivp/ascii_group_mgr.h"

inline constexpr char kBinaryManager[] = "KIVPBinary";
inline constexpr char kTextManager[] = "KIVPAscii";

// A group manager of class managerClass (KIVPAscii or a subclass) with the named group
// file as its current medium, for one scope.
class ManagedGroup {
 public:
  ManagedGroup(Environment* ev, const std::string& managerClass, const std::string& mediumName);
  ManagedGroup(const ManagedGroup&) = delete;
  ManagedGroup& operator=(const ManagedGroup&) = delete;
  ~ManagedGroup();  // frees the medium and destroys the manager

  KIVPAscii* get() const { return manager_; }
  KIVPAscii* operator->() const { return manager_; }

 private:
  KIVPAscii* manager_;
};

class BinaryGroupFileTest : public GroupFileTest {
 protected:
  // "<manager>:<group file>:<offset>".
  std::string IdOf(const std::string& group, int32_t offset,
                   const std::string& manager = kBinaryManager);
  GroupThing* MakeIn(const std::string& group, int32_t offset, int32_t number,
                     const std::string& text = std::string(), double real = 0,
                     const std::string& manager = kBinaryManager);
  // Writes the object's group with a fresh manager of the class its identifier names, as a
  // store does; what is raised stays in ev_.
  void Store(KIVPPersistentObject* object);
  // Reads the group's TOC with a fresh manager of class manager and returns the object at
  // offset, its data read when readData; what is raised stays in ev_.
  KIVPPersistentObject* Load(const std::string& group, int32_t offset, bool readData,
                             const std::string& manager = kBinaryManager);
  // Reads one object's data with a fresh manager of the class its identifier names.
  void LoadData(KIVPPersistentObject* object);
};

#endif
