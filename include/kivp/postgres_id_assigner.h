// KIVPPostgresIdAssigner hands out new group names from a counter kept in the database
// that the setting KIVP_PG names (the sequence kivp_group_name_counter), so processes on
// any number of machines sharing that database never draw the same name. The names have
// the form KIVPIdAssigner gives them, "<directory>\p%07x" with the persistence directory
// set on the assigner, else KIVP_PERSIST, else "."; the directory need not exist, since
// the groups of KIVPPostgres are no files. It is chosen as any assigner is: the application
// makes one and hands it to kivpInitNextAvail.
//
// The class lives in the library libkivp_postgres, with KIVPPostgres.
#ifndef KIVP_POSTGRES_ID_ASSIGNER_H
#define KIVP_POSTGRES_ID_ASSIGNER_H

#include "kivp/id_assigner.h"

// An id assigner whose counter is the database's sequence instead of the id file.
class KIV_EXPORT KIVPPostgresIdAssigner : public KIVPIdAssigner {
 public:
  // Draws the next counter value and stores in *id a new identifier naming its group. A
  // value whose name the database has a group of, or a group file stands at, is passed
  // over (each value is drawn once by one process only). Raises, leaving *id as it was:
  // (2, 20) when the directory name is longer than 245 characters, (1, EEXIST) when every
  // value names a group already, and the database's failures as KIVPPostgres raises them.
  void kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) override;
};

KIV_DECLARE_CLASS(KIVPPostgresIdAssigner)

#endif
