#include "face/group_limit.h"

#include <sys/stat.h>

#include <cstring>

#include "face/framework_access.h"
#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "kiv/owned.h"
#include "kivp/io_group.h"
#include "kivp/system_services.h"

namespace kivp::detail {

namespace {

// Managers whose groups are files named by the group name.
bool KeptInFile(const std::string& manager) {
  return manager == "KIVPAscii" || manager == "KIVPBinary";
}

}  // namespace

bool GroupBudget::admits(KIVPPersistentObject* near) {
  CallEnvironment ev;
  int64_t slots = 0;
  {
    // The group's last offset changes under the framework mutex as objects join it.
    KIVPFrameworkLock hold;
    KIVPIOGroup* group = near->kivpGetIOGroup(ev);
    slots = group != nullptr ? int64_t{group->kivpGetLastOffset(ev)} + 1 : 0;
  }
  if (static_cast<uint64_t>(slots) >= limit_.objects) return false;
  KIVPPersistentId* id = near->kivpGetPersistentId(ev);
  char manager[KIVP_ID_BUFFER_SIZE];
  char name[KIVP_ID_BUFFER_SIZE];
  id->kivpGetIOGroupMgrClassName(ev, manager);
  id->kivpGetIOGroupName(ev, name);
  return FileBytes(manager, name) < limit_.bytes;
}

std::uint64_t GroupBudget::FileBytes(const std::string& manager, const std::string& group_name) {
  auto [entry, added] = bytes_.try_emplace(group_name, 0);
  if (!added || !KeptInFile(manager)) return entry->second;
  int16_t result = 0;
  KIVOwnedMemory<char> expanded(kivpExpandPidString(group_name.c_str(), &result));
  if (result != 0 || expanded == nullptr) return 0;
  struct stat status = {};
  if (kivpFileSystem()->PathStatus(kivpSystemPath(expanded.get()).c_str(), true, &status) == 0) {
    entry->second = static_cast<std::uint64_t>(status.st_size);
  }
  return entry->second;
}

}  // namespace kivp::detail
