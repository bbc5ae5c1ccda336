// The attempt loop behind kivpFileOpen, with a probe that tests use to count attempts and
// pauses and to act just before a pause.
#ifndef KIVP_FRAMEWORK_FILE_OPEN_H
#define KIVP_FRAMEWORK_FILE_OPEN_H

#include <fcntl.h>

#include <cstdint>
#include <functional>

#include "framework/file_system.h"
#include "framework/operation.h"

struct KIVPFileOpenProbe {
  int32_t attempts = 0;               // opens tried
  int32_t pauses = 0;                 // pauses taken between them
  std::function<void()> beforePause;  // when set, called before each pause
};

// While one is alive, the opens of operation (KIVPOpenOptions::operation) make one attempt:
// a share mode's lock that another open holds refuses the open at once (EACCES) rather
// than being waited for. A store that holds group files open uses it, so that it never
// waits for one file while others wait for the files it holds.
class KIVPOpenWithoutWaiting {
 public:
  explicit KIVPOpenWithoutWaiting(KIVPOperation* operation);
  KIVPOpenWithoutWaiting(const KIVPOpenWithoutWaiting&) = delete;
  KIVPOpenWithoutWaiting& operator=(const KIVPOpenWithoutWaiting&) = delete;
  ~KIVPOpenWithoutWaiting();

 private:
  KIVPOperation* operation_;
  bool previous_;
};

// kivpFileOpen, recording into probe (which may be null), with path resolved from the
// directory handle directory (AT_FDCWD: as usual) and as options ask (null: the defaults);
// options' mode without KIVP_OPEN_EXCLUSIVE fails with EINVAL.
int32_t kivpFileOpenProbed(const char* path, int32_t openFlags, int32_t shareMode,
                           int32_t permission, KIVPFileOpenProbe* probe, int directory = AT_FDCWD,
                           const KIVPOpenOptions* options = nullptr);

#endif
