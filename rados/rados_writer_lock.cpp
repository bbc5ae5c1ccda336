// The writer lock through the cluster's lock class. Its requests are the class's own
// encodings: a versioned envelope (version 1, compatible with 1, the body's length) around
// the fields, strings as a 32-bit length and the bytes, numbers little-endian.
#include "rados/rados_writer_lock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "framework/raise.h"
#include "framework/settings.h"
#include "kivp/errors.h"

namespace {

constexpr const char* kLockClass = "lock";
constexpr const char* kLockName = "kivp.writer";
constexpr uint8_t kExclusive = 1;

// Numbers the holds of this process; atomic, shared by all threads.
std::atomic<uint64_t> holds{0};

class Request {
 public:
  void Byte(uint8_t value) { body_.append(reinterpret_cast<const char*>(&value), 1); }
  void Word(uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    body_.append(reinterpret_cast<const char*>(bytes), 4);
  }
  void Text(const std::string& text) {
    Word(static_cast<uint32_t>(text.size()));
    body_.append(text.data(), text.size());
  }
  ceph::bufferlist Sealed() const {
    ceph::bufferlist sealed;
    Request head;
    head.Byte(1);
    head.Byte(1);
    head.Word(body_.length());
    sealed.append(head.body_);
    sealed.append(body_);
    return sealed;
  }

 private:
  ceph::bufferlist body_;
};

// lock: name, type, cookie, tag, description, duration (seconds, nanoseconds), flags.
ceph::bufferlist LockRequest(const std::string& cookie, int32_t leaseSeconds) {
  Request request;
  request.Text(kLockName);
  request.Byte(kExclusive);
  request.Text(cookie);
  request.Text("");
  request.Text("kivp group writer");
  request.Word(static_cast<uint32_t>(leaseSeconds));
  request.Word(0);
  request.Byte(0);
  return request.Sealed();
}

// assert_locked: name, type, cookie, tag.
ceph::bufferlist AssertRequest(const std::string& cookie) {
  Request request;
  request.Text(kLockName);
  request.Byte(kExclusive);
  request.Text(cookie);
  request.Text("");
  return request.Sealed();
}

// unlock: name, cookie.
ceph::bufferlist UnlockRequest(const std::string& cookie) {
  Request request;
  request.Text(kLockName);
  request.Text(cookie);
  return request.Sealed();
}

}  // namespace

KIVPRadosWriterLock::Taken KIVPRadosWriterLock::kivpTake(Environment* ev, KIVPRadosPool* pool,
                                                         const std::string& group, Wait wait,
                                                         std::optional<uint64_t> unchangedSince,
                                                         bool* unchanged, uint64_t* version) {
  cookie_ = KIVPRadosPool::kivpProcessTag() + "." + std::to_string(holds.fetch_add(1) + 1);
  const auto deadline = std::chrono::steady_clock::now() + kivpOpenWaitLimit();
  auto pause = std::chrono::milliseconds(2);
  *unchanged = false;
  for (;;) {
    librados::ObjectWriteOperation op;
    if (unchangedSince) op.assert_version(*unchangedSince);
    ceph::bufferlist request = LockRequest(cookie_, pool->kivpSetting().leaseSeconds);
    op.exec(kLockClass, "lock", request);
    int result = pool->kivpIo().operate(group, &op);
    if (result == 0) {
      *unchanged = unchangedSince.has_value();
      *version = pool->kivpIo().get_last_version();
      return Taken::kHeld;
    }
    // The object changed since: the lock is asked for without the condition.
    if (unchangedSince && (result == -ERANGE || result == -EOVERFLOW)) {
      unchangedSince.reset();
      continue;
    }
    if (result != -EBUSY && result != -EEXIST) {
      kivpRaiseRadosError(ev, result, "taking the writer lock", group, pool->kivpSetting());
      cookie_.clear();
      return Taken::kFailed;
    }
    if (wait == Wait::kNot) {
      cookie_.clear();
      return Taken::kBusy;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string message = "group '" + group + "' in pool '" + pool->kivpSetting().pool +
                            "' is being written by another process or thread (it holds the "
                            "writer lock); waited as KIVP_RETRY and KIVP_RETRYI allow";
      kivpRaiseSystemError(ev, EACCES, message.c_str());
      cookie_.clear();
      return Taken::kBusy;
    }
    // Short steps, so that the lock is taken soon after its holder lets go.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

void KIVPRadosWriterLock::kivpFence(librados::ObjectWriteOperation* op) const {
  ceph::bufferlist request = AssertRequest(cookie_);
  op->exec(kLockClass, "assert_locked", request);
}

void KIVPRadosWriterLock::kivpRelease(librados::ObjectWriteOperation* op) const {
  ceph::bufferlist request = UnlockRequest(cookie_);
  op->exec(kLockClass, "unlock", request);
}

void KIVPRadosWriterLock::kivpRelease(Environment* ev, KIVPRadosPool* pool,
                                      const std::string& group) {
  if (cookie_.empty()) return;
  librados::ObjectWriteOperation op;
  kivpRelease(&op);
  int result = pool->kivpIo().operate(group, &op);
  cookie_.clear();
  if (result != 0) {
    kivpRaiseRadosError(ev, result, "releasing the writer lock", group, pool->kivpSetting());
  }
}

void KIVPRadosWriterLock::kivpReleaseNow(KIVPRadosPool* pool, const std::string& group) {
  if (cookie_.empty()) return;
  librados::ObjectWriteOperation op;
  kivpRelease(&op);
  // Not waited for: when the cluster does not answer, the lease ends the hold.
  librados::AioCompletion* completion = librados::Rados::aio_create_completion();
  if (completion != nullptr) {
    pool->kivpIo().aio_operate(group, completion, &op);
    completion->release();
  }
  cookie_.clear();
}
