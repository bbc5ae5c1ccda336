#include "kivp/id_assigner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/file_system.h"
#include "framework/raise.h"
#include "kiv/memory.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/system_services.h"

namespace {

constexpr char kIdFileName[] = "kivplast.id";
// A group name is the directory, a backslash and "p" with at least 7 hexadecimal digits
// (up to 8), and must fit the 255 characters of a name.
constexpr size_t kMaxDirectoryLength = 245;
// What is read of the id file: the record without its carriage return.
constexpr size_t kReadLength = 38;

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { close(fd_); }

 private:
  int fd_;
};

bool IsDirectory(const std::string& name) {
  struct stat status;
  return stat(kivpSystemPath(name.c_str()).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether anything stands at the place of the group's file, found as the group managers
// find it: the name with its environment-variable references expanded (taken as it is when
// it cannot be expanded).
bool GroupFileExists(const std::string& groupName) {
  int16_t result = 0;
  char* expanded = kivpExpandPidString(groupName.c_str(), &result);
  std::string path = expanded != nullptr && result == 0 ? std::string(expanded) : groupName;
  kivMemFree(expanded);
  struct stat status;
  return lstat(kivpSystemPath(path.c_str()).c_str(), &status) == 0;
}

std::string GroupName(const std::string& directory, uint32_t value) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "p%07x", value);
  return directory + "\\" + suffix;
}

// Up to length bytes from the current position; the count read, or -1 with errno.
ssize_t ReadUpTo(int fd, char* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = read(fd, buffer + done, length - done);
    if (got == -1 && errno == EINTR) continue;
    if (got == -1) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t put = write(fd, bytes + done, length - done);
    if (put == -1 && errno == EINTR) continue;
    if (put == -1) return false;
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// The counter as "%u" reads it: leading white space skipped, an optional sign, the digits;
// no number reads as 0.
uint32_t ParseCounter(const char* bytes, size_t length) {
  std::string text(bytes, length);
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Rewrites the record at the start of the file (nothing is truncated); false with errno.
bool WriteCounter(int fd, uint32_t value) {
  char record[64];
  int length = std::snprintf(record, sizeof record, "%12u is the next available ID\r\n", value);
  return lseek(fd, 0, SEEK_SET) != -1 && WriteAll(fd, record, static_cast<size_t>(length));
}

void AssignGroupName(Environment* ev, const std::string& directory, KIVPPersistentId** id) {
  if (directory.size() > kMaxDirectoryLength) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING);
    return;
  }
  if (!IsDirectory(directory)) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING);
    return;
  }
  KIVOwned<KIVPPersistentId> newId(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  if (newId == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return;
  }

  // Creating, reading and advancing the counter all happen under one exclusive hold of
  // the file. A process that opens a file another has just created therefore waits for
  // the creator's record, and an empty file (created but not yet written) reads as 0, like
  // one without a number; no two processes hand out the same value. Only a regular file is
  // taken: reading a FIFO or a device of that name could wait for ever.
  std::string path = directory + "\\" + kIdFileName;
  int fd =
      kivpOpenRegularFile(path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE,
                          KIVP_SHARE_DENY_READ_WRITE, KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
  if (fd == -1) {
    kivpRaiseSystemError(ev, errno);
    return;
  }
  std::string groupName;
  {
    FileCloser closer(fd);
    char bytes[kReadLength];
    ssize_t got = ReadUpTo(fd, bytes, sizeof bytes);
    if (got == -1) {
      kivpRaiseSystemError(ev, errno);
      return;
    }
    uint32_t value = ParseCounter(bytes, static_cast<size_t>(got));

    // A name whose group file exists already (the counter wrapped round, or the id file
    // was deleted while its groups stayed) is passed over: a new group under it would
    // later be stored over the old group's file.
    groupName = GroupName(directory, value);
    for (uint64_t passed = 0; GroupFileExists(groupName); ++passed) {
      if (passed == UINT32_MAX) {
        kivpRaiseSystemError(ev, EEXIST);
        return;
      }
      groupName = GroupName(directory, ++value);
    }
    // Unsigned: 4294967295 is followed by 0.
    if (!WriteCounter(fd, value + 1)) kivpRaiseSystemError(ev, errno);
  }

  KIVLocalEnvironment naming;
  newId->kivpSetIOGroupName(naming, groupName.c_str());
  if (kivEnvHasException(naming)) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  *id = newId.release();
}

}  // namespace

void KIVPIdAssigner::kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) {
  if (id == nullptr) return;
  kivpGuarded(ev, [&] {
    const char* setting = std::getenv("KIVP_PERSIST");
    std::string directory = directory_                               ? *directory_
                            : setting != nullptr && *setting != '\0' ? setting
                                                                     : ".";
    AssignGroupName(ev, directory, id);
  });
}

void KIVPIdAssigner::kivpSetPersistenceDirectory(Environment* ev, const char* directory) {
  kivpGuarded(ev, [&] {
    directory_ = directory != nullptr ? std::optional<std::string>(directory) : std::nullopt;
  });
}

KIV_DEFINE_CLASS(KIVPIdAssigner, KIVPIdAssignerAbstractNewClass(2, 1), nullptr)
