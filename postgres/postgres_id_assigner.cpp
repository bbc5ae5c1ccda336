// KIVPPostgresIdAssigner: new group names from a database sequence. A sequence hands each
// value out once, to whichever session asks, with no lock held between the sessions, and
// a value is never handed out again (until the counter wraps round, where names already
// taken are passed over).
#include "kivp/postgres_id_assigner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "framework/raise.h"
#include "kiv/class.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "postgres/postgres_session.h"

namespace {

// Every value of the counter.
constexpr uint64_t kCounterValues = uint64_t{1} << 32;
// The database's groups have no directory: only the database decides which names are taken.
constexpr char kManagerClass[] = "KIVPPostgres";

using Value = KIVPPostgresValue;

std::string GroupNameOf(uint32_t value) {
  char name[16];
  std::snprintf(name, sizeof name, "p%07x", value);
  return name;
}

// The next value of the counter, or none with an exception pending.
std::optional<uint32_t> DrawValue(Environment* ev, KIVPPostgresSession* session) {
  KIVPPostgresResult drawn =
      session->kivpExecute(ev, std::string(), KIVPPostgresStatement::kDrawGroupNumber, {});
  if (drawn == nullptr) return std::nullopt;
  return static_cast<uint32_t>(std::strtoull(PQgetvalue(drawn.get(), 0, 0), nullptr, 10));
}

// Whether the database has a group of the name; false with an exception pending when it
// cannot tell.
bool NameTaken(Environment* ev, KIVPPostgresSession* session, const std::string& name) {
  KIVPPostgresResult head =
      session->kivpExecute(ev, name, KIVPPostgresStatement::kGroupHead, {Value::Text(name)});
  return head != nullptr && PQntuples(head.get()) > 0;
}

// Stores in *id a new identifier of the group name at offset 0, naming KIVPPostgres.
void HandOut(Environment* ev, const std::string& name, KIVPPersistentId** id) {
  KIVOwned<KIVPPersistentId> made(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  if (made == nullptr) {
    kivpRaiseSystemError(ev, ENOMEM);
    return;
  }
  KIVLocalEnvironment naming;
  made->kivpSetIOGroupMgrClassName(naming, kManagerClass);
  if (!kivEnvHasException(naming)) made->kivpSetIOGroupName(naming, name.c_str());
  if (kivEnvHasException(naming)) {
    kivpRaiseSystemError(ev, ENOMEM);
    return;
  }
  *id = made.release();
}

}  // namespace

void KIVPPostgresIdAssigner::kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) {
  if (id == nullptr) return;
  kivpGuarded(ev, [&] {
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForThread(ev, std::string());
    if (session == nullptr) return;
    for (uint64_t drawn = 0; drawn < kCounterValues; ++drawn) {
      std::optional<uint32_t> value = DrawValue(ev, session);
      if (!value) return;
      std::string name = GroupNameOf(*value);
      bool taken = NameTaken(ev, session, name);
      if (kivEnvHasException(ev)) return;
      if (!taken) {
        HandOut(ev, name, id);
        return;
      }
    }
    kivpRaiseSystemError(ev, EEXIST);
  });
}

KIV_DEFINE_CLASS(KIVPPostgresIdAssigner, KIVPIdAssignerNewClass(2, 1), nullptr)
