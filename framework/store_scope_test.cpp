// The scope of an outermost store: participants commit in the order they joined, one that
// joined first before them all; a failed commit rolls back the ones not committed yet.
#include "framework/store_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/operation.h"
#include "framework/raise.h"
#include "kiv/environment.h"

namespace {

// A participant that writes each call it gets into a shared log, so that a test can compare the
// whole sequence of commits, rollbacks and questions as one string.
class Recorder : public KIVPStoreParticipant {
 public:
  Recorder(std::string* log, char name, bool fails, bool runAgain = false)
      : log_(log), name_(name), fails_(fails), runAgain_(runAgain) {}
  void kivpCommit(Environment* ev) override {
    *log_ += std::string("commit ") + name_ + "; ";
    // The raised exception is the only sign of failure: kivpFinish looks in ev after each commit.
    if (fails_) kivpRaiseSystemError(ev, 5);
  }
  void kivpRollback() override { *log_ += std::string("rollback ") + name_ + "; "; }
  bool kivpRunAgain() override {
    *log_ += std::string("again? ") + name_ + "; ";
    return runAgain_;
  }

 private:
  std::string* log_;
  char name_;
  bool fails_;
  bool runAgain_;
};

// One way for a, b and c to join, in that order, with the log expected from finishing the scope.
struct JoinCase {
  const char* name;
  bool bFirst;  // b joins as the one that commits first
  bool aFails;
  const char* log;
};

// In the last case b has moved to the front and commits; a then fails and is rolled back itself,
// and c is rolled back without a commit attempt. No "rollback b" appears, because a finished
// commit is not undone.
TEST(StoreScopeTest, ParticipantsCommitInJoinOrderTheFirstOneBeforeAll) {
  const JoinCase cases[] = {
      {"in join order", false, false, "commit a; commit b; commit c; "},
      {"one joined first", true, false, "commit b; commit a; commit c; "},
      {"a failed commit rolls back the rest", true, true,
       "commit b; commit a; rollback a; rollback c; "},
  };
  for (const JoinCase& each : cases) {
    SCOPED_TRACE(each.name);
    // Declared before the scope and so destroyed after it: if an assertion returns early, the
    // scope's destructor rolls back the recorders, which still write here.
    std::string log;
    KIVLocalEnvironment ev;
    KIVPOperation operation;
    KIVPStoreScope scope(&operation);
    // Only the addresses matter, as distinct keys; the values are not read.
    int keyA = 0, keyB = 0, keyC = 0;
    ASSERT_TRUE(KIVPStoreScope::kivpJoin(&operation, &keyA,
                                         std::make_unique<Recorder>(&log, 'a', each.aFails)));
    ASSERT_TRUE(KIVPStoreScope::kivpJoin(
        &operation, &keyB, std::make_unique<Recorder>(&log, 'b', false), each.bFirst));
    ASSERT_TRUE(
        KIVPStoreScope::kivpJoin(&operation, &keyC, std::make_unique<Recorder>(&log, 'c', false)));
    EXPECT_NE(KIVPStoreScope::kivpParticipant(&operation, &keyB), nullptr);
    scope.kivpFinish(ev);
    EXPECT_EQ(log, each.log);
    EXPECT_EQ(KIVPStoreScope::kivpParticipant(&operation, &keyA), nullptr);  // the scope is closed
  }
}

// What goes wrong in a store with participants a and b, what each answers when asked, and the
// result and log expected of kivpFinish.
struct RunAgainCase {
  const char* name;
  bool storeFailed;  // the store raised before its end
  bool aFails;       // a's commit fails
  bool aAgain;
  bool bAgain;
  bool runAgain;
  const char* log;
};

// A store runs again only when nothing of it was committed and every participant asks.
TEST(StoreScopeTest, AStoreRunsAgainWhenNothingCommittedAndEveryParticipantAsks) {
  // The success case shows that nobody is asked when no exception is pending, although both would
  // say yes. When a's commit fails, b has not committed yet, so nothing of the store is kept and
  // both are asked.
  const RunAgainCase cases[] = {
      {"succeeded", false, false, true, true, false, "commit a; commit b; "},
      {"failed, both ask", true, false, true, true, true,
       "rollback a; rollback b; again? a; again? b; "},
      {"failed, one declines", true, false, true, false, false,
       "rollback a; rollback b; again? a; again? b; "},
      {"first commit failed, both ask", false, true, true, true, true,
       "commit a; rollback a; rollback b; again? a; again? b; "},
  };
  for (const RunAgainCase& each : cases) {
    SCOPED_TRACE(each.name);
    std::string log;
    KIVLocalEnvironment ev;
    KIVPOperation operation;
    KIVPStoreScope scope(&operation);
    int keyA = 0, keyB = 0;
    ASSERT_TRUE(KIVPStoreScope::kivpJoin(
        &operation, &keyA, std::make_unique<Recorder>(&log, 'a', each.aFails, each.aAgain)));
    ASSERT_TRUE(KIVPStoreScope::kivpJoin(
        &operation, &keyB, std::make_unique<Recorder>(&log, 'b', false, each.bAgain)));
    // Raised before the finish, so no commit is tried and both participants go straight to
    // rollback.
    if (each.storeFailed) kivpRaiseSystemError(ev, 5);
    EXPECT_EQ(scope.kivpFinish(ev), each.runAgain);
    EXPECT_EQ(log, each.log);
  }
}

// A nested store's scope is the outer one's; another operation (another thread's) has a
// scope of its own.
TEST(StoreScopeTest, ANestedScopeIsTheOuterOnesAndOperationsShareNone) {
  std::string log;
  KIVLocalEnvironment ev;
  KIVPOperation operation;
  KIVPOperation other;
  KIVPStoreScope outer(&operation);
  int key = 0;
  {
    // The operation already has a scope, so this one does not become an owner, and the join below
    // lands in the outer scope.
    KIVPStoreScope nested(&operation);
    ASSERT_TRUE(
        KIVPStoreScope::kivpJoin(&operation, &key, std::make_unique<Recorder>(&log, 'a', false)));
    // Returns false without touching the participant, since only the owner finishes the store.
    EXPECT_FALSE(nested.kivpFinish(ev));
  }
  // Still empty after the nested scope's destructor has run as well: neither its finish nor its
  // end commits or rolls back.
  EXPECT_EQ(log, "");
  EXPECT_NE(KIVPStoreScope::kivpParticipant(&operation, &key), nullptr);
  EXPECT_EQ(KIVPStoreScope::kivpParticipant(&other, &key), nullptr);
  // No scope was opened on this operation, so the join is refused and the recorder is destroyed
  // without a log entry.
  EXPECT_FALSE(
      KIVPStoreScope::kivpJoin(&other, &key, std::make_unique<Recorder>(&log, 'b', false)));
  outer.kivpFinish(ev);
  EXPECT_EQ(log, "commit a; ");
}

// With no participants the loop that asks them would leave its answer at true, so kivpFinish has
// to return false before it.
TEST(StoreScopeTest, AStoreWithoutParticipantsNeverRunsAgain) {
  KIVLocalEnvironment ev;
  KIVPOperation operation;
  KIVPStoreScope scope(&operation);
  kivpRaiseSystemError(ev, 5);
  EXPECT_FALSE(scope.kivpFinish(ev));
}

}  // namespace
