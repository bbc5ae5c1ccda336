/*
 * Runs the group manager's statements on connections kept per thread, one to the primary and one
 * to an optional replica. A store goes through kivpBegin, its locks and statements, then
 * kivpCommit or kivpRollback; after a failure kivpRunAgain says whether to start over. The first
 * failure inside a transaction is kept in broken_ and answers every later statement, while
 * lockFirst_ carries the groups it met into the next run. The position of the newest commit is
 * shared by the whole process and decides whether a replica is recent enough to read from.
 */
#include "postgres/postgres_session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kivp/errors.h"
#include "kivp/postgres_group_mgr.h"
#include "postgres/postgres_migration.h"
#include "postgres/postgres_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using Failure = KIVPPostgresFailure;

// The first wait between two attempts; the retry loops double it after each wait.
constexpr std::chrono::milliseconds kFirstPause{100};
// A replica that could not be reached is not asked again before this.
constexpr std::chrono::seconds kReplicaRest{1};
// The groups whose count of deletions a thread keeps at most.
constexpr size_t kMaxDeletionsSeen = 4096;

// The server's last message on this thread, passwords removed. Touched by its own thread.
thread_local std::string lastMessage;

// The position in the write-ahead log of the newest transaction this process committed, so
// that its restores read from a replica only once the replica has replayed it. Atomic:
// every thread of the process raises it and reads it.
std::atomic<uint64_t> processCommitPosition{0};

// A log position as the server writes it ("16/B374D848"); 0 for anything else.
uint64_t ParsePosition(const char* text) {
  // The two halves are hexadecimal: "16/B374D848" gives high 0x16 and low 0xB374D848, joined to
  // 0x16B374D848, so that positions compare as plain numbers. The 0 for unreadable text raises no
  // commit position and proves no replay.
  unsigned high = 0;
  unsigned low = 0;
  if (text == nullptr || std::sscanf(text, "%X/%X", &high, &low) != 2) return 0;
  return (static_cast<uint64_t>(high) << 32) | low;
}

// Only ever moves the position up. A failed exchange reloads known: if this thread brings 80 over
// 50 while another stores 90, known becomes 90 and the loop ends without lowering it.
void RaiseCommitPosition(uint64_t position) {
  uint64_t known = processCommitPosition.load();
  while (known < position && !processCommitPosition.compare_exchange_weak(known, position)) {
  }
}

// A lock wait that ran out has been turned into kLockTimedOut before it gets here, so it is not
// repeated. The kLockBusy that remains comes from a group asked for out of order, which a run with
// ordered locks can cure.
bool MayPassOnARunAgain(Failure failure) {
  return failure == Failure::kLost || failure == Failure::kAborted || failure == Failure::kLockBusy;
}

// names as a text array literal: each in double quotes, with '\' and '"' escaped.
std::string TextArray(const std::set<std::string>& names) {
  // The names a"b and c become {"a\"b","c"}. A length above 1 means that an element already
  // follows the brace and a comma is due; an empty set gives {}.
  std::string array = "{";
  for (const std::string& name : names) {
    if (array.size() > 1) array += ',';
    array += '"';
    for (char c : name) {
      if (c == '\\' || c == '"') array += '\\';
      array += c;
    }
    array += '"';
  }
  return array + "}";
}

KIVPPostgresOutcome LockWaitedTooLong(int32_t lockMs) {
  return {Failure::kLockTimedOut, "another connection holds the group: no lock within " +
                                      std::to_string(lockMs) + " ms (KIVP_PG_LOCK_TIMEOUT)"};
}

// Turns an outcome into the pending exception and keeps its text for kivpPostgresLastError. A
// success raises nothing and leaves the last message alone. The group is named in the message when
// there is one.
void RaiseOutcome(Environment* ev, const std::string& group, const KIVPPostgresOutcome& outcome) {
  struct Code {
    int32_t category;
    int32_t code;
  };
  // What a statement refused for some other reason is raised as, since kRefused sets no code of
  // its own.
  Code code = {KIVP_SYSTEM_ERROR, EIO};
  switch (outcome.failure) {
    case Failure::kNone:
      return;
    case Failure::kNotSet:
      code = {KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_TARGET_MEDIUM};
      break;
    case Failure::kMalformedSetting:
      code = {KIVP_FRAMEWORK_ERROR, KIVP_ERR_MALFORMED_SETTING};
      break;
    case Failure::kUnreachable:
    case Failure::kLost:
      code = {KIVP_FRAMEWORK_ERROR, KIVP_ERR_SERVER_UNREACHABLE};
      break;
    case Failure::kLoginRefused:
      code = {KIVP_FRAMEWORK_ERROR, KIVP_ERR_LOGIN_REFUSED};
      break;
    case Failure::kNoSuchDatabase:
      code = {KIVP_FRAMEWORK_ERROR, KIVP_ERR_NO_SUCH_DATABASE};
      break;
    case Failure::kTimedOut:
      code = {KIVP_SYSTEM_ERROR, ETIMEDOUT};
      break;
    case Failure::kLockTimedOut:
    case Failure::kNoRights:
      code = {KIVP_SYSTEM_ERROR, EACCES};
      break;
    case Failure::kLockBusy:
    case Failure::kAborted:
      code = {KIVP_SYSTEM_ERROR, EAGAIN};
      break;
    case Failure::kSchemaNewer:
      code = {KIVP_FRAMEWORK_ERROR, KIVP_ERR_WRONG_GROUP_FILE};
      break;
    case Failure::kRefused:
      break;
  }
  std::string message = group.empty() ? "KIVPPostgres: " : "KIVPPostgres group " + group + ": ";
  message += outcome.message;
  lastMessage = message;
  kivpRaiseExceptionMessage(ev, code.category, code.code, message.c_str());
}

void Pause(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace

// Holds the thread's sessions; the sessions of a forked parent are let go without a word to
// the server, which still serves the parent on their connections.
struct KIVPPostgresSessionHolder {
  std::unique_ptr<KIVPPostgresSession> primary;
  std::unique_ptr<KIVPPostgresSession> replica;

  // Fork copies the thread's sessions into the child, where the process id no longer matches
  // owner_. An owner of 0 marks a session that has not connected yet and has nothing to give up.
  // The connection is abandoned before the reset, because the session's destructor would otherwise
  // close it in the ordinary way.
  static void LetGoIfInherited(std::unique_ptr<KIVPPostgresSession>& session) {
    if (session == nullptr || session->owner_ == 0 || session->owner_ == getpid()) return;
    if (session->connection_ != nullptr) session->connection_->kivpAbandon();
    session.reset();
  }
  // The thread's session in slot, one of this process's.
  static KIVPPostgresSession* Own(std::unique_ptr<KIVPPostgresSession>& slot,
                                  KIVPPostgresSession::Role role) {
    // The inherited session must go first, or the child would be handed the parent's. A new
    // session is not connected yet, and the holder keeps ownership of the returned pointer.
    LetGoIfInherited(slot);
    if (slot == nullptr) slot.reset(new KIVPPostgresSession(role));
    return slot.get();
  }
  // Runs when the thread ends. Sessions of this process stay in place here and close their
  // connections as the members are destroyed.
  ~KIVPPostgresSessionHolder() {
    LetGoIfInherited(primary);
    LetGoIfInherited(replica);
  }
};

namespace {
thread_local KIVPPostgresSessionHolder threadSessions;
}  // namespace

// Returns the thread's primary session, ready for statements, or null with an exception pending.
// Outside a transaction this is also where a lost connection or a changed setting leads to a new
// connection. The session belongs to the calling thread.
KIVPPostgresSession* KIVPPostgresSession::kivpForThread(Environment* ev, const std::string& group) {
  KIVPPostgresSession* session =
      KIVPPostgresSessionHolder::Own(threadSessions.primary, Role::kPrimary);
  // An open transaction keeps its connection; one that broke says so at its next statement.
  if (session->inTransaction_) return session;
  KIVPPostgresOutcome outcome = session->EnsureConnected();
  if (!outcome.ok()) {
    RaiseOutcome(ev, group, outcome);
    return nullptr;
  }
  return session;
}

// Prefers the replica, but falls back to the primary without raising anything for the replica's
// sake. Inside a transaction the primary is needed, since the store's own uncommitted rows are
// visible only on its connection.
KIVPPostgresSession* KIVPPostgresSession::kivpForReading(Environment* ev,
                                                         const std::string& group) {
  KIVPPostgresSession* primary =
      KIVPPostgresSessionHolder::Own(threadSessions.primary, Role::kPrimary);
  if (!primary->inTransaction_ && !kivpPostgresSettingText(kKivpPostgresReplicaSetting).empty()) {
    KIVPPostgresSession* replica =
        KIVPPostgresSessionHolder::Own(threadSessions.replica, Role::kReplica);
    // After a failed connection at second 5, reads before second 6 skip the replica and spend no
    // time on it. A replica that is merely behind gets no such rest and is asked again at the next
    // read.
    if (Clock::now() >= replica->nextTry_) {
      KIVPPostgresOutcome outcome = replica->EnsureConnected();
      if (outcome.ok() && replica->CaughtUp()) return replica;
      if (!outcome.ok()) {
        // Restores go to the primary meanwhile.
        lastMessage = "KIVPPostgres: the replica is not used: " + outcome.message;
        replica->nextTry_ = Clock::now() + kReplicaRest;
      }
    }
  }
  return kivpForThread(ev, group);
}

KIVPPostgresSession::~KIVPPostgresSession() { Drop(); }

// Lets go of the connection only. The transaction flag, broken_ and lockFirst_ stay, because a
// transaction whose connection died must still report its failure and pass its groups to the next
// run.
void KIVPPostgresSession::Drop() { connection_.reset(); }

const char* KIVPPostgresSession::SettingName() const {
  return role_ == Role::kPrimary ? kKivpPostgresSetting : kKivpPostgresReplicaSetting;
}

// Makes sure of a usable connection to the database the setting names now. The setting is read at
// each call, and an empty one fails even while an older connection is still open.
KIVPPostgresOutcome KIVPPostgresSession::EnsureConnected() {
  std::string setting = kivpPostgresSettingText(SettingName());
  if (setting.empty()) {
    return {Failure::kNotSet,
            std::string(SettingName()) + " is not set: no database to keep the group in"};
  }
  // A changed setting takes effect between transactions.
  if (connection_ != nullptr && connection_->kivpUsable() && setting == setting_) return {};
  return Connect(setting);
}

// Opens a connection and checks its schema before storing it, so connection_ never holds one whose
// schema was not accepted. The old connection is closed first and stays closed if this fails.
KIVPPostgresOutcome KIVPPostgresSession::Connect(const std::string& setting) {
  Drop();
  const KIVPPostgresTimeouts timeouts = kivpPostgresTimeouts();
  // One deadline covers all attempts and the pauses between them, not each attempt by itself.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeouts.connectMs);
  // A replica is tried once: restores read from the primary when it cannot be reached.
  const int attempts = role_ == Role::kPrimary ? kAttempts : 1;
  KIVPPostgresOutcome outcome;
  auto pause = kFirstPause;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) {
      // Gives up rather than sleep past the deadline. With 250 ms to connect and attempts that
      // fail at once, the first pause ends at 100 ms and the second, which would end at 300 ms, is
      // not begun.
      if (Clock::now() + pause >= deadline) break;
      Pause(pause);
      pause *= 2;
    }
    // A sleep can overrun, leaving nothing or less than nothing; the attempt is still given at
    // least 1 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::unique_ptr<KIVPPostgresConnection> made = KIVPPostgresConnection::kivpOpen(
        setting, static_cast<int32_t>(std::max<int64_t>(left.count(), 1)), &outcome);
    if (made != nullptr) {
      int32_t version = 0;
      // Only the primary may be migrated from here. A replica whose schema is behind is turned
      // down, and its reads go to the primary.
      outcome = kivpCheckPostgresSchema(made.get(), role_ == Role::kPrimary, timeouts.statementMs,
                                        &version);
      if (outcome.ok()) {
        connection_ = std::move(made);
        owner_ = getpid();
        setting_ = setting;
        // The position belonged to the server of the former connection; the new one has to show
        // its own progress.
        replayedSeen_ = 0;
        // What was seen of the groups' deletions may be of another database, or of one
        // restored from a backup.
        deletionsSeen_.clear();
        return outcome;
      }
    }
    // Only a server that could not be reached may answer later; a refused login, a missing
    // database or a malformed setting stay as they are.
    if (outcome.failure != Failure::kUnreachable && outcome.failure != Failure::kLost) break;
  }
  if (outcome.failure == Failure::kMalformedSetting) {
    outcome.message = std::string(SettingName()) + " is malformed: " + outcome.message;
  }
  return outcome;
}

// Sends the statement once, with no retry and no exception, and needs connection_ to be set. The
// extra wait lengthens the statement's time by the lock timeout, so that a long but permitted wait
// for a lock is not cut off as a slow statement.
KIVPPostgresResult KIVPPostgresSession::RunOnce(KIVPPostgresStatement statement,
                                                const std::vector<KIVPPostgresValue>& values,
                                                KIVPPostgresOutcome* outcome, int32_t extraWaitMs) {
  const KIVPPostgresStatementText& text = kivpPostgresStatementText(statement);
  return connection_->kivpRun(text.sql, values, text.resultFormat,
                              kivpPostgresTimeouts().statementMs + extraWaitMs, outcome);
}

// Records why the transaction failed. The first cause is kept, as later failures only follow from
// it. A store holding b that is refused a leaves a and b in lockFirst_, so its next run locks a
// before b. The dead connection is dropped while inTransaction_ stays set, which keeps later
// statements from running outside the transaction on a new one.
void KIVPPostgresSession::Break(const KIVPPostgresOutcome& outcome, const std::string& group) {
  if (broken_.ok()) {
    broken_ = outcome;
    // A run again takes first, in order, every group this one met.
    lockFirst_.insert(locked_.begin(), locked_.end());
    if (!group.empty()) lockFirst_.insert(group);
  }
  if (connection_ != nullptr && !connection_->kivpUsable()) Drop();
}

// Returns the result, or an empty one with an exception pending. Inside a transaction the
// statement is sent once, because the server has discarded the earlier work after a failure and
// repeating one statement could not restore it. Outside, a lost connection or an aborted statement
// is tried again.
KIVPPostgresResult KIVPPostgresSession::kivpExecute(Environment* ev, const std::string& group,
                                                    KIVPPostgresStatement statement,
                                                    const std::vector<KIVPPostgresValue>& values) {
  KIVPPostgresOutcome outcome;
  KIVPPostgresResult result;
  if (inTransaction_) {
    outcome = broken_;
    // The check of broken_ also protects the connection pointer, which Break may have set to null.
    if (outcome.ok()) result = RunOnce(statement, values, &outcome, kivpPostgresTimeouts().lockMs);
    if (outcome.ok()) return result;
    // The server reports a lock timeout as kLockBusy; it is renamed here so that kivpRunAgain does
    // not repeat a wait that has already run its full time.
    if (outcome.failure == Failure::kLockBusy)
      outcome = LockWaitedTooLong(kivpPostgresTimeouts().lockMs);
    Break(outcome, group);
    RaiseOutcome(ev, group, outcome);
    return result;
  }
  // Outside a transaction a statement changes nothing that running it again could spoil.
  auto pause = kFirstPause;
  // A repeated draw of a group number is harmless as well: a value whose answer was lost is
  // skipped, not given out twice.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      Pause(pause);
      pause *= 2;
    }
    outcome = EnsureConnected();
    if (!outcome.ok()) break;  // it tried again itself
    result = RunOnce(statement, values, &outcome);
    if (outcome.ok()) return result;
    if (!connection_->kivpUsable()) Drop();
    if (outcome.failure != Failure::kLost && outcome.failure != Failure::kAborted) break;
  }
  RaiseOutcome(ev, group, outcome);
  return result;
}

// Returns the group's head row, with no rows when the group does not exist. Without a transaction
// the row lock ends with the statement itself, so only the row's contents are of use then.
KIVPPostgresResult KIVPPostgresSession::kivpLockGroup(Environment* ev, const std::string& group) {
  if (!inTransaction_)
    return kivpExecute(ev, group, KIVPPostgresStatement::kLockGroup,
                       {KIVPPostgresValue::Text(group)});
  // With b and d held, e may be waited for and b is already ours, but a or c is asked for with
  // NOWAIT. Two stores that wait only upwards cannot wait for each other in a circle. The
  // comparison is by bytes, matching the COLLATE "C" order of kLockGroups.
  const int32_t lockMs = kivpPostgresTimeouts().lockMs;
  // Waiting only for a group after every group held keeps all stores in one order.
  bool outOfOrder = locked_.count(group) == 0 && !locked_.empty() && *locked_.rbegin() > group;
  KIVPPostgresOutcome outcome = broken_;
  KIVPPostgresResult head;
  if (outcome.ok()) {
    head = RunOnce(
        outOfOrder ? KIVPPostgresStatement::kLockGroupNoWait : KIVPPostgresStatement::kLockGroup,
        {KIVPPostgresValue::Text(group)}, &outcome, outOfOrder ? 0 : lockMs);
  }
  if (outcome.ok()) {
    // A group without a row has nothing to lock and must not count as held, or it would distort
    // the order test for the next group.
    if (PQntuples(head.get()) > 0) locked_.insert(group);
    return head;
  }
  if (outcome.failure == Failure::kLockBusy) {
    if (outOfOrder) {
      outcome.message =
          "another store holds the group, which comes before a group this store holds: the "
          "store runs again, taking its groups in order";
    } else {
      outcome = LockWaitedTooLong(lockMs);
    }
  }
  Break(outcome, group);
  RaiseOutcome(ev, group, outcome);
  return KIVPPostgresResult();
}

// Opens the transaction and takes the groups an earlier, broken run met. On success inTransaction_
// is set; otherwise it is clear and an exception is pending. lockFirst_ and runsAgain_ are not
// reset at the start, since they carry over from that earlier run.
void KIVPPostgresSession::kivpBegin(Environment* ev, const std::string& group) {
  inTransaction_ = false;
  locked_.clear();
  broken_ = {};
  transactionId_.clear();
  deletionsPending_.clear();
  const KIVPPostgresTimeouts timeouts = kivpPostgresTimeouts();
  // All three commands go in one exchange. SET LOCAL ends with the transaction, so the connection
  // keeps no altered timeout. The id comes last because its row is the result read below;
  // kivpCommit needs it if the answer to COMMIT is lost.
  const std::string begin = "BEGIN; SET LOCAL lock_timeout = " + std::to_string(timeouts.lockMs) +
                            "; SELECT txid_current()";
  KIVPPostgresOutcome outcome;
  auto pause = kFirstPause;
  // Nothing is decided before the groups are locked: the beginning may be tried again.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      Pause(pause);
      pause *= 2;
    }
    outcome = EnsureConnected();
    if (!outcome.ok()) break;
    KIVPPostgresResult begun =
        connection_->kivpRunCommands(begin.c_str(), timeouts.statementMs, &outcome);
    if (outcome.ok()) {
      transactionId_ = PQgetvalue(begun.get(), 0, 0);
      inTransaction_ = true;
      if (lockFirst_.empty()) return;
      KIVPPostgresResult locked =
          RunOnce(KIVPPostgresStatement::kLockGroups,
                  {KIVPPostgresValue::Text(TextArray(lockFirst_))}, &outcome, timeouts.lockMs);
      if (outcome.ok()) {
        // Only the rows that came back are locked; a name with no row in kivp_groups stays out of
        // locked_.
        for (int row = 0; row < PQntuples(locked.get()); ++row) {
          locked_.insert(PQgetvalue(locked.get(), row, 0));
        }
        return;
      }
      // The transaction had begun, so it is ended before another attempt sends BEGIN. The outcome
      // of the lock statement is kept for the decision that follows.
      kivpRollback();
      if (outcome.failure == Failure::kLockBusy) outcome = LockWaitedTooLong(timeouts.lockMs);
    }
    if (connection_ != nullptr && !connection_->kivpUsable()) Drop();
    if (outcome.failure != Failure::kLost && outcome.failure != Failure::kAborted) break;
  }
  // The work that broke an earlier transaction, if any, ends here.
  lockFirst_.clear();
  // Otherwise the thread's next, unrelated store would start with these groups locked and some of
  // its runs used up.
  runsAgain_ = 0;
  RaiseOutcome(ev, group, outcome);
}

// Ends the transaction's bookkeeping after a commit, whether the server answered directly or was
// asked afterwards. Only now do the pending deletion counts become seen ones, as those of a
// transaction rolled back never held for anyone else.
void KIVPPostgresSession::Committed(PGresult* lastResult) {
  inTransaction_ = false;
  locked_.clear();
  lockFirst_.clear();
  runsAgain_ = 0;
  broken_ = {};
  // Clearing everything is enough, because a missing count is reported as not seen. With 4000
  // counts seen and 100 pending, the 4000 go and the 100 are kept.
  if (deletionsSeen_.size() + deletionsPending_.size() > kMaxDeletionsSeen) deletionsSeen_.clear();
  for (const auto& [group, count] : deletionsPending_) deletionsSeen_[group] = count;
  deletionsPending_.clear();
  // The position is in the last column: the only one after a plain commit with a replica set, the
  // second one in the status query. A bare COMMIT returns no rows and leaves the process's
  // position as it is.
  if (lastResult != nullptr && PQntuples(lastResult) > 0 && PQnfields(lastResult) > 0) {
    RaiseCommitPosition(ParsePosition(PQgetvalue(lastResult, 0, PQnfields(lastResult) - 1)));
  }
}

// Finds out, over a new connection if needed, what became of transactionId_: true for committed,
// false for aborted, and none when it cannot be told, with the reason in *outcome. It asks at
// least once and then polls until one statement timeout has passed.
std::optional<bool> KIVPPostgresSession::AskWhetherCommitted(KIVPPostgresOutcome* outcome) {
  const int32_t statementMs = kivpPostgresTimeouts().statementMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(statementMs);
  do {
    *outcome = EnsureConnected();
    if (!outcome->ok()) return std::nullopt;
    KIVPPostgresResult status =
        connection_->kivpRun("SELECT txid_status($1::bigint), pg_current_wal_insert_lsn()",
                             {KIVPPostgresValue::Text(transactionId_)}, 0, statementMs, outcome);
    if (status == nullptr) return std::nullopt;
    // A null status means the server no longer knows the transaction; it decides nothing and is
    // treated like one still in progress.
    if (PQgetisnull(status.get(), 0, 0) == 0) {
      std::string said = PQgetvalue(status.get(), 0, 0);
      if (said == "committed") {
        // The log position was read once the commit was visible, so it is at or past the commit,
        // and a replica that has replayed that far has the store's rows.
        Committed(status.get());
        return true;
      }
      if (said == "aborted") return false;
    }
    // Still under way: the old connection's backend has not finished it yet.
    Pause(kFirstPause);
  } while (Clock::now() < deadline);
  *outcome = {Failure::kTimedOut,
              "the answer to the commit was lost and the server still has the transaction "
              "under way: whether the store committed is not known"};
  return std::nullopt;
}

// Commits, or raises the failure that broke the transaction without sending COMMIT. A call with no
// transaction open does nothing.
void KIVPPostgresSession::kivpCommit(Environment* ev, const std::string& what) {
  if (!inTransaction_) return;
  KIVPPostgresOutcome outcome = broken_;
  if (outcome.ok()) {
    // The log position is only asked for when a replica is set, as its sole use is to judge how
    // far a replica has come.
    const bool replica = !kivpPostgresSettingText(kKivpPostgresReplicaSetting).empty();
    KIVPPostgresResult committed = connection_->kivpRunCommands(
        replica ? "COMMIT; SELECT pg_current_wal_insert_lsn()" : "COMMIT",
        kivpPostgresTimeouts().statementMs, &outcome);
    if (outcome.ok()) {
      Committed(committed.get());
      return;
    }
    // Losing the answer does not tell whether the commit took effect, so the server is asked
    // before anything is reported. A confirmed commit counts as an ordinary success, its
    // bookkeeping already done by Committed.
    if (outcome.failure == Failure::kLost || outcome.failure == Failure::kTimedOut) {
      Drop();
      KIVPPostgresOutcome asked;
      std::optional<bool> happened = AskWhetherCommitted(&asked);
      if (happened == true) return;
      if (happened == false) {
        // Known not to have happened, so the store is marked kLost, which lets kivpRunAgain offer
        // another run.
        outcome = {Failure::kLost, outcome.message + "; the transaction did not commit"};
      } else {
        outcome = asked;
        outcome.message = "whether the store committed is not known: " + outcome.message;
      }
    }
    Break(outcome, std::string());
  }
  inTransaction_ = false;
  locked_.clear();
  deletionsPending_.clear();
  RaiseOutcome(ev, what, outcome);
}

// Leaves broken_ and lockFirst_ for kivpRunAgain, which is to be called afterwards. With no usable
// connection nothing is sent, since the server rolls back by itself when a connection ends. A
// failed rollback is not raised.
void KIVPPostgresSession::kivpRollback() {
  if (inTransaction_ && connection_ != nullptr && connection_->kivpUsable()) {
    KIVPPostgresOutcome ignored;
    connection_->kivpRunCommands("ROLLBACK", kivpPostgresTimeouts().statementMs, &ignored);
    if (!connection_->kivpUsable()) Drop();
  }
  inTransaction_ = false;
  locked_.clear();
  deletionsPending_.clear();
}

// Tells the caller whether to run the whole store again from kivpBegin. The first run counts as an
// attempt: were kAttempts 3, two more would be allowed. A refusal forgets the groups to lock
// first, and broken_ is cleared either way.
bool KIVPPostgresSession::kivpRunAgain() {
  bool again = MayPassOnARunAgain(broken_.failure) && runsAgain_ + 1 < kAttempts;
  if (again) {
    // The shift makes the pause 100 ms before the first repeat and 200 ms before the second.
    ++runsAgain_;
    // A lock taken out of order passes at once, with the groups locked in order.
    if (broken_.failure != Failure::kLockBusy) Pause(kFirstPause * (1 << (runsAgain_ - 1)));
  } else {
    runsAgain_ = 0;
    lockFirst_.clear();
  }
  broken_ = {};
  return again;
}

// None means the count was not seen on this connection or has been cleared since, and says nothing
// about whether the group has deletions.
std::optional<int64_t> KIVPPostgresSession::kivpDeletionsSeen(const std::string& group) const {
  auto found = deletionsSeen_.find(group);
  if (found == deletionsSeen_.end()) return std::nullopt;
  return found->second;
}

// Held back until the commit; a rollback discards it, and a second call for the same group
// replaces the first.
void KIVPPostgresSession::kivpSeeDeletions(const std::string& group, int64_t count) {
  deletionsPending_[group] = count;
}

// Tells whether the replica has replayed this process's newest known commit. Positions only grow,
// so one answer serves until a later commit: having seen 0x40, any need up to 0x40 is met without
// asking. A process with no known commit needs 0 and may read at once.
bool KIVPPostgresSession::CaughtUp() {
  const uint64_t needed = processCommitPosition.load();
  if (needed <= replayedSeen_) return true;
  KIVPPostgresOutcome outcome;
  KIVPPostgresResult replayed = connection_->kivpRun("SELECT pg_last_wal_replay_lsn()", {}, 0,
                                                     kivpPostgresTimeouts().statementMs, &outcome);
  if (replayed == nullptr) {
    if (!connection_->kivpUsable()) Drop();
    return false;
  }
  // A server that replays nothing (not a standby) cannot say it has this process's writes.
  replayedSeen_ = std::max(replayedSeen_, ParsePosition(PQgetvalue(replayed.get(), 0, 0)));
  return needed <= replayedSeen_;
}

// Uses a connection of its own, closed on return, so the thread's sessions and any open
// transaction are untouched. It tries to connect once and returns the version reached, or -1 with
// an exception pending.
int32_t KIVPPostgresSession::kivpMigrate(Environment* ev) {
  std::string setting = kivpPostgresSettingText(kKivpPostgresSetting);
  KIVPPostgresOutcome outcome;
  int32_t version = -1;
  if (setting.empty()) {
    outcome = {Failure::kNotSet, "KIVP_PG is not set: no database to migrate"};
  } else {
    const KIVPPostgresTimeouts timeouts = kivpPostgresTimeouts();
    std::unique_ptr<KIVPPostgresConnection> connection =
        KIVPPostgresConnection::kivpOpen(setting, timeouts.connectMs, &outcome);
    if (outcome.failure == Failure::kMalformedSetting) {
      outcome.message = "KIVP_PG is malformed: " + outcome.message;
    }
    if (connection != nullptr) {
      outcome = kivpCheckPostgresSchema(connection.get(), true, timeouts.statementMs, &version);
    }
  }
  if (outcome.ok()) return version;
  RaiseOutcome(ev, std::string(), outcome);
  return -1;
}

// Copies the calling thread's last message, cut to fit and always terminated: a size of 5 keeps
// four characters. A null buffer or a size of 0 is returned untouched. Later successes do not
// clear the message, so it is meaningful only after a failure.
char* kivpPostgresLastError(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  size_t length = std::min(lastMessage.size(), size - 1);
  std::memcpy(buffer, lastMessage.data(), length);
  buffer[length] = '\0';
  return buffer;
}

int32_t kivpMigratePostgres(Environment* ev) { return KIVPPostgresSession::kivpMigrate(ev); }
