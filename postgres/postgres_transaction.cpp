/*
 * Ties the writes made on one session to the memory state of the objects written, so that both are
 * undone together. A writer gets the transaction for its group, saves each object before changing
 * it, and the end either commits or rolls back. The session does the database work; the list kept
 * here restores the objects. It holds plain pointers, so a saved object must live until that end.
 */
#include "postgres/postgres_transaction.h"

#include <algorithm>

#include "kivp/persistent_object.h"
#include "postgres/postgres_session.h"

namespace {

constexpr uint16_t kWrittenMarks = KIVP_STATE_DIRTY | KIVP_STATE_COMPACTION_MARK;

}  // namespace

KIVPPostgresTransaction* KIVPPostgresTransaction::kivpFor(
    Environment* ev, KIVPOperation* operation, KIVPPostgresSession* session,
    const std::string& group, std::unique_ptr<KIVPPostgresTransaction>* own) {
  auto* transaction =
      dynamic_cast<KIVPPostgresTransaction*>(KIVPStoreScope::kivpParticipant(operation, session));
  if (transaction == nullptr) {
    session->kivpBegin(ev, group);
    if (kivEnvHasException(ev)) return nullptr;
    std::unique_ptr<KIVPPostgresTransaction> made(new KIVPPostgresTransaction(session));
    transaction = made.get();
    if (!KIVPStoreScope::kivpJoin(operation, session, std::move(made))) {
      own->reset(new KIVPPostgresTransaction(session));
      transaction = own->get();
    }
  }
  auto& groups = transaction->groups_;
  // Each group is kept once, however often it is written; kivpCommit joins the names, as in "a,
  // b", for the session's messages.
  if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  return transaction;
}

KIVPPostgresTransaction::~KIVPPostgresTransaction() {
  if (session_->kivpInTransaction()) kivpRollback();
}

bool KIVPPostgresTransaction::kivpFinishOwn(Environment* ev) {
  if (!kivEnvHasException(ev)) kivpCommit(ev);
  // Catches a failure of the caller's work, which skipped the commit, as well as one the commit
  // raised.
  if (!kivEnvHasException(ev)) return false;
  kivpRollback();
  // Without a run again the exception stays pending for the caller.
  if (!kivpRunAgain()) return false;
  kivEnvClearException(ev);
  return true;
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
  std::string what;
  for (const std::string& group : groups_) what += (what.empty() ? "" : ", ") + group;
  session_->kivpCommit(ev, what);
  // After a failed commit the list must stay, because the rollback that follows restores the
  // objects from it.
  if (!kivEnvHasException(ev)) saved_.clear();
}

bool KIVPPostgresTransaction::kivpRunAgain() { return session_->kivpRunAgain(); }

void KIVPPostgresTransaction::kivpRollback() {
  session_->kivpRollback();
  KIVLocalEnvironment ev;
  // Put back last to first, so that an object written twice gets its first state.
  for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
    saved->object->kivpSetMIOffset(ev, saved->mediaOffset);
    saved->object->kivpSetStoredLength(ev, saved->storedLength);
    saved->object->kivpSetRecordDigest(ev, saved->digest);
    // Clearing both marks first drops one gained since the save: an object saved with only
    // KIVP_STATE_DIRTY ends with only that.
    saved->object->kivpClearState(ev, kWrittenMarks);
    if (saved->marks != 0) saved->object->kivpSetState(ev, saved->marks);
  }
  saved_.clear();
}
