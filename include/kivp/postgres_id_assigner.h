// KIVPPostgresIdAssigner hands out new group names from a counter kept in the database
// that the setting KIVP_PG names (the sequence kivp_group_name_counter), so processes on
// any number of machines sharing that database never draw the same name. The identifiers
// it hands out name the manager class KIVPPostgres, so that their groups are kept in that
// database, and their group names are "p%07x" of the counter's value: nothing of the
// machine that drew them (the persistence directory plays no part). It is chosen as any
// assigner is: the application makes one and hands it to kivpInitNextAvail.
//
// The class lives in the library libkivp_postgres, with KIVPPostgres.
#ifndef KIVP_POSTGRES_ID_ASSIGNER_H
#define KIVP_POSTGRES_ID_ASSIGNER_H

#include "kivp/id_assigner.h"

// An id assigner whose counter is the database's sequence instead of the id file.
class KIV_EXPORT KIVPPostgresIdAssigner : public KIVPIdAssigner {
 public:
  // Draws the next counter value and stores in *id a new identifier "KIVPPostgres:p%07x:0"
  // of it. A value whose name the database has a group of already (a group copied in, say)
  // is passed over (each value is drawn once by one process only). Raises, leaving *id as
  // it was: (1, EEXIST) when every value names a group already, and the database's
  // failures as KIVPPostgres raises them.
  void kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) override;
};

KIV_DECLARE_CLASS(KIVPPostgresIdAssigner)

#endif
