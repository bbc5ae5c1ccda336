// KIVPPostgresIdAssigner: new group names from a database sequence. A sequence hands each
// value out once, to whichever session asks, with no lock held between the sessions, and
// a value is never handed out again (until the counter wraps round, where names already
// taken are passed over).
#include "kivp/postgres_id_assigner.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "framework/raise.h"
#include "kivp/errors.h"
#include "postgres/postgres_session.h"

namespace {

// As for KIVPIdAssigner: the directory, a backslash and "p" with up to 8 hexadecimal
// digits must fit the 255 characters of a name.
constexpr size_t kMaxDirectoryLength = 245;
// Every value of the counter.
constexpr uint64_t kCounterValues = uint64_t{1} << 32;

using Value = KIVPPostgresValue;

// The next value of the counter, or none with an exception pending.
std::optional<uint32_t> DrawValue(Environment* ev, KIVPPostgresSession* session) {
  KIVPPostgresResult drawn = session->kivpExecute(ev, KIVPPostgresStatement::kDrawGroupNumber, {});
  if (drawn == nullptr) return std::nullopt;
  return static_cast<uint32_t>(std::strtoull(PQgetvalue(drawn.get(), 0, 0), nullptr, 10));
}

// Whether the database or the file system has a group of the name; false with an
// exception pending when the database cannot tell.
bool NameTaken(Environment* ev, KIVPPostgresSession* session, const std::string& name) {
  if (KIVPIdAssigner::kivpGroupFileExists(name)) return true;
  KIVPPostgresResult head =
      session->kivpExecute(ev, KIVPPostgresStatement::kGroupHead, {Value::Text(name)});
  return head != nullptr && PQntuples(head.get()) > 0;
}

}  // namespace

void KIVPPostgresIdAssigner::kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) {
  if (id == nullptr) return;
  kivpGuarded(ev, [&] {
    std::string directory = kivpDirectory();
    if (directory.size() > kMaxDirectoryLength) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return;
    }
    KIVPPostgresSession* session = KIVPPostgresSession::kivpForThread(ev);
    if (session == nullptr) return;
    for (uint64_t drawn = 0; drawn < kCounterValues; ++drawn) {
      std::optional<uint32_t> value = DrawValue(ev, session);
      if (!value) return;
      std::string name = kivpGroupNameOf(directory, *value);
      bool taken = NameTaken(ev, session, name);
      if (kivEnvHasException(ev)) return;
      if (!taken) {
        kivpHandOut(ev, name, id);
        return;
      }
    }
    kivpRaiseSystemError(ev, EEXIST);
  });
}

KIV_DEFINE_CLASS(KIVPPostgresIdAssigner, KIVPIdAssignerNewClass(2, 1), nullptr)
