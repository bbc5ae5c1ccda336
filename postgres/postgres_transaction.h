// Internal: the transaction that the PostgreSQL group manager's writes on a thread go
// into. Inside an outermost store it is the store's: begun at the store's first write to
// the database, joined to the thread's store scope (framework/store_scope.h), committed
// or rolled back when the store ends, and after a rollback it asks for the whole store to
// be run again when the session says its failure may pass (postgres/postgres_session.h).
// Outside a store, each write or deletion has one of its own, which the manager finishes
// when it is done, and runs again itself.
//
// A rollback also puts back, in memory, the record bookkeeping (with the digest of the
// record last read or written) and the dirty and compaction marks of every object written
// in the transaction, so that a failed store
// leaves memory as if it had not run and the next store writes those objects again.
#ifndef KIVP_POSTGRES_POSTGRES_TRANSACTION_H
#define KIVP_POSTGRES_POSTGRES_TRANSACTION_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/store_scope.h"
#include "kiv/environment.h"
#include "kivp/record_digest.h"

class KIVPPersistentObject;
class KIVPPostgresSession;

class KIVPPostgresTransaction : public KIVPStoreParticipant {
 public:
  // The transaction for a write of group on session: the store's of operation, begun and
  // joined if need be, or, when no store runs, a new one that *own receives. Null with an
  // exception pending.
  static KIVPPostgresTransaction* kivpFor(Environment* ev, KIVPOperation* operation,
                                          KIVPPostgresSession* session, const std::string& group,
                                          std::unique_ptr<KIVPPostgresTransaction>* own);

  // Finishes a transaction of one's own: commits when ev holds no exception, otherwise
  // (and when the commit fails) rolls back. True when the work is to be run again from its
  // start, with a new transaction (the exception is cleared then).
  bool kivpFinishOwn(Environment* ev);
  // Remembers object's bookkeeping before it is written.
  void kivpSave(Environment* ev, KIVPPersistentObject* object);

  void kivpCommit(Environment* ev) override;
  void kivpRollback() override;
  bool kivpRunAgain() override;

  // A transaction left open (a C++ exception skipped its end) is rolled back.
  ~KIVPPostgresTransaction() override;

 private:
  explicit KIVPPostgresTransaction(KIVPPostgresSession* session) : session_(session) {}

  struct Saved {
    KIVPPersistentObject* object;
    int32_t mediaOffset;
    int32_t storedLength;
    uint16_t marks;
    std::optional<KIVPRecordDigest> digest;
  };
  KIVPPostgresSession* session_;
  std::vector<Saved> saved_;
  std::vector<std::string> groups_;
};

#endif
