// KIVPIdAssigner hands out new group names from the counter in the id file
// "kivplast.id" of the persistence directory: the one set on the assigner, else
// KIVP_PERSIST ("." when unset or empty), read at every request. The file is opened
// shared with nobody, so processes sharing a directory take turns.
#ifndef KIVP_ID_ASSIGNER_H
#define KIVP_ID_ASSIGNER_H

#include <cstdint>
#include <optional>
#include <string>

#include "kivp/id_assigner_abstract.h"

// The id assigner that names new groups from the counter file of the persistence directory.
class KIV_EXPORT KIVPIdAssigner : public KIVPIdAssignerAbstract {
 public:
  // Takes the next counter value and stores in *id a new identifier naming the group
  // "<directory>\p%07x" of it; a value whose group file exists already is passed over
  // (the counter advances past it), so no name of an existing group is handed out. The id
  // file is created, read and advanced under one exclusive hold. Raises, leaving *id as it
  // was: KIVP_ERR_BAD_ID_STRING when the directory name is longer than 245 characters (its group
  // names would pass 255), KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING when the directory does not exist
  // (or is no directory), and KIVP_SYSTEM_ERROR with the errno when the id file cannot be created,
  // opened (EINVAL: not a regular file) or read. When only the new record cannot be written back,
  // KIVP_SYSTEM_ERROR with the errno is raised and *id is still set.
  void kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) override;

  // Binds the assigner to directory (copied; null: back to KIVP_PERSIST). The assigner
  // takes no lock: set it before the assigner is shared. (1, ENOMEM) when memory is out.
  virtual void kivpSetPersistenceDirectory(Environment* ev, const char* directory);

  // The pieces of the naming rule, for assigners that keep their counter elsewhere.
  // The persistence directory: the one set on the assigner, else KIVP_PERSIST, else ".".
  std::string kivpDirectory() const;
  // "<directory>\p%07x" of value: the name of the group counter value names.
  static std::string kivpGroupNameOf(const std::string& directory, uint32_t value);
  // Whether anything stands at the place of groupName's file, found as the group
  // managers find it.
  static bool kivpGroupFileExists(const std::string& groupName);
  // Stores in *id a new identifier naming groupName at offset 0; (1, ENOMEM) otherwise.
  static void kivpHandOut(Environment* ev, const std::string& groupName, KIVPPersistentId** id);

 private:
  std::optional<std::string> directory_;
};

KIV_DECLARE_CLASS(KIVPIdAssigner)

#endif
