#include "postgres/postgres_transaction.h"

#include "kivp/persistent_object.h"
#include "postgres/postgres_session.h"

namespace {

constexpr uint16_t kWrittenMarks = KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK;

}  // namespace

KIVPPostgresTransaction* KIVPPostgresTransaction::kivpFor(
    Environment* ev, KIVPPostgresSession* session, std::unique_ptr<KIVPPostgresTransaction>* own) {
  if (auto* joined =
          dynamic_cast<KIVPPostgresTransaction*>(KIVPStoreScope::kivpParticipant(session))) {
    return joined;
  }
  session->kivpBegin(ev);
  if (kivEnvHasException(ev)) return nullptr;
  std::unique_ptr<KIVPPostgresTransaction> made(new KIVPPostgresTransaction(session));
  KIVPPostgresTransaction* transaction = made.get();
  if (!KIVPStoreScope::kivpJoin(session, std::move(made))) {
    own->reset(new KIVPPostgresTransaction(session));
    transaction = own->get();
  }
  return transaction;
}

KIVPPostgresTransaction::~KIVPPostgresTransaction() {
  if (session_->kivpInTransaction()) kivpRollback();
}

void KIVPPostgresTransaction::kivpFinishOwn(Environment* ev) {
  if (!kivEnvHasException(ev)) kivpCommit(ev);
  if (kivEnvHasException(ev)) kivpRollback();
}

void KIVPPostgresTransaction::kivpSave(Environment* ev, KIVPPersistentObject* object) {
  uint16_t marks = 0;
  for (uint16_t mark : {KIVP_STATE_DIRTY, KIVP_STATE_COMPACTION_MARK}) {
    if (object->kivpCheckState(ev, mark)) marks |= mark;
  }
  saved_.push_back({object, object->kivpGetMIOffset(ev), object->kivpGetStoredLength(ev), marks,
                    object->kivpGetRecordDigest(ev)});
}

void KIVPPostgresTransaction::kivpCommit(Environment* ev) {
  session_->kivpCommit(ev);
  if (!kivEnvHasException(ev)) saved_.clear();
}

void KIVPPostgresTransaction::kivpRollback() {
  session_->kivpRollback();
  KIVLocalEnvironment ev;
  // Put back last to first, so that an object written twice gets its first state.
  for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
    saved->object->kivpSetMIOffset(ev, saved->mediaOffset);
    saved->object->kivpSetStoredLength(ev, saved->storedLength);
    saved->object->kivpSetRecordDigest(ev, saved->digest);
    saved->object->kivpClearState(ev, kWrittenMarks);
    if (saved->marks != 0) saved->object->kivpSetState(ev, saved->marks);
  }
  saved_.clear();
}
