// KIVPRadosIdAssigner: new group names from a counter object, advanced by compare and
// swap. The counter holds the next value to hand out as decimal text; a missing counter
// stands for 0 and is created exclusively, so two first draws cannot both take 0.
#include "kivp/rados_id_assigner.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "framework/raise.h"
#include "framework/settings.h"
#include "kivp/errors.h"
#include "rados/rados_connection.h"

namespace {

// As for KIVPIdAssigner: the directory, a backslash and "p" with up to 8 hexadecimal
// digits must fit the 255 characters of a name.
constexpr size_t kMaxDirectoryLength = 245;
// Every value of the counter.
constexpr uint64_t kCounterValues = uint64_t{1} << 32;
// Colons separate the parts of an identifier, so no group can have this name.
constexpr const char* kCounterObject = "kivp:group-counter";

// The value the counter holds and the object's version (0: no counter yet); none with an
// exception pending.
std::optional<uint32_t> ReadCounter(Environment* ev, KIVPRadosPool* pool, uint64_t* version) {
  librados::ObjectReadOperation op;
  ceph::bufferlist bytes;
  int readResult = 0;
  op.read(0, 0, &bytes, &readResult);
  int result = pool->kivpIo().operate(kCounterObject, &op, nullptr);
  if (result == 0) result = readResult;
  if (result == -ENOENT) {
    *version = 0;
    return 0;
  }
  if (result != 0) {
    kivpRaiseRadosError(ev, result, "reading the group name counter", kCounterObject,
                        pool->kivpSetting());
    return std::nullopt;
  }
  *version = pool->kivpIo().get_last_version();
  std::string text(bytes.c_str(), bytes.length());
  size_t digits = text.find_first_not_of("0123456789");
  if (text.empty() || digits == 0 || (digits != std::string::npos && text.substr(digits) != "\n") ||
      text.size() > 11 || std::stoull(text) >= kCounterValues) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_DAMAGED_GROUP_FILE,
                            "the group name counter 'kivp:group-counter' holds no number");
    return std::nullopt;
  }
  return static_cast<uint32_t>(std::stoull(text));
}

// Writes next if the counter is still at version (0: still missing). 1 when written, 0
// when another process was quicker, -1 with an exception pending.
int SwapCounter(Environment* ev, KIVPRadosPool* pool, uint64_t version, uint32_t next) {
  librados::ObjectWriteOperation op;
  if (version == 0) {
    op.create(true);
  } else {
    op.assert_version(version);
  }
  ceph::bufferlist bytes;
  bytes.append(std::to_string(next) + "\n");
  op.write_full(bytes);
  int result = pool->kivpIo().operate(kCounterObject, &op);
  if (result == 0) return 1;
  if (result == -EEXIST || result == -ERANGE || result == -EOVERFLOW) return 0;
  kivpRaiseRadosError(ev, result, "advancing the group name counter", kCounterObject,
                      pool->kivpSetting());
  return -1;
}

// Whether the pool has an object of the name (or cannot tell: an exception is pending).
bool ObjectExists(Environment* ev, KIVPRadosPool* pool, const std::string& name) {
  uint64_t size = 0;
  time_t modified = 0;
  int result = pool->kivpIo().stat(name, &size, &modified);
  if (result == -ENOENT) return false;
  if (result != 0)
    kivpRaiseRadosError(ev, result, "looking for the group", name, pool->kivpSetting());
  return true;
}

}  // namespace

void KIVPRadosIdAssigner::kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) {
  if (id == nullptr) return;
  kivpGuarded(ev, [&] {
    std::string directory = kivpDirectory();
    if (directory.size() > kMaxDirectoryLength) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
      return;
    }
    KIVPRadosPool pool;
    if (!pool.kivpOpen(ev)) return;
    const auto deadline = std::chrono::steady_clock::now() + kivpOpenWaitLimit();
    auto pause = std::chrono::milliseconds(1);
    for (uint64_t drawn = 0; drawn < kCounterValues;) {
      uint64_t version = 0;
      std::optional<uint32_t> value = ReadCounter(ev, &pool, &version);
      if (!value) return;
      int swapped = SwapCounter(ev, &pool, version, static_cast<uint32_t>(*value + 1u));
      if (swapped < 0) return;
      if (swapped == 0) {
        // Another process drew this value: draw again, after a pause that grows.
        if (std::chrono::steady_clock::now() >= deadline) {
          kivpRaiseSystemError(ev, EAGAIN,
                               "other processes kept drawing group names first; waited as "
                               "KIVP_RETRY and KIVP_RETRYI allow");
          return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
        continue;
      }
      ++drawn;
      std::string name = kivpGroupNameOf(directory, *value);
      bool taken = kivpGroupFileExists(name) || ObjectExists(ev, &pool, name);
      if (kivEnvHasException(ev)) return;
      if (!taken) {
        kivpHandOut(ev, name, id);
        return;
      }
    }
    kivpRaiseSystemError(ev, EEXIST);
  });
}

KIV_DEFINE_CLASS(KIVPRadosIdAssigner, KIVPIdAssignerNewClass(2, 1), nullptr)
