#include "kivp/id_assigner.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/error_messages.h"
#include "framework/file_system.h"
#include "framework/raise.h"
#include "framework/settings.h"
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
  FileCloser(KIVPFileSystem* fileSystem, int handle) : fileSystem_(fileSystem), handle_(handle) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { fileSystem_->Close(handle_); }

 private:
  KIVPFileSystem* fileSystem_;
  int handle_;
};

bool IsDirectory(KIVPFileSystem* fileSystem, const std::string& name) {
  struct stat status;
  return fileSystem->PathStatus(kivpSystemPath(name.c_str()).c_str(), true, &status) == 0 &&
         S_ISDIR(status.st_mode);
}

// The name as the group managers reach files by it: its environment-variable references
// expanded (taken as it is when it cannot be expanded).
std::string Expanded(const std::string& name) {
  int16_t result = 0;
  char* expanded = kivpExpandPidString(name.c_str(), &result);
  std::string path = expanded != nullptr && result == 0 ? std::string(expanded) : name;
  kivMemFree(expanded);
  return path;
}

// Whether anything stands at the place of the group's file.
bool GroupFileExists(KIVPFileSystem* fileSystem, const std::string& groupName) {
  std::string path = Expanded(groupName);
  struct stat status;
  return fileSystem->PathStatus(kivpSystemPath(path.c_str()).c_str(), false, &status) == 0;
}

std::string GroupName(const std::string& directory, uint32_t value) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "p%07x", value);
  return directory + "\\" + suffix;
}

// The counter as "%u" reads it: leading white space skipped, an optional sign, the digits;
// no number reads as 0.
uint32_t ParseCounter(const char* bytes, size_t length) {
  std::string text(bytes, length);
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Rewrites the record at the start of the file (nothing is truncated); 0 or an errno value.
int WriteCounter(KIVPFileSystem* fileSystem, int handle, uint32_t value) {
  char record[64];
  int length = std::snprintf(record, sizeof record, "%12u is the next available ID\r\n", value);
  return fileSystem->WriteAt(handle, record, static_cast<size_t>(length), 0);
}

void AssignGroupName(Environment* ev, const std::string& directory, KIVPPersistentId** id) {
  std::string shownDirectory = kivpBoundedText(directory, KIVP_MESSAGE_FILE_LENGTH);
  if (directory.size() > kMaxDirectoryLength) {
    kivpRaiseFrameworkError(ev, KIVP_ERR_BAD_ID_STRING,
                            ("persistence directory " + shownDirectory + " is longer than " +
                             std::to_string(kMaxDirectoryLength) + " characters")
                                .c_str());
    return;
  }
  KIVPFileSystem* fileSystem = kivpFileSystem();
  // Group names keep the directory as given; the files are reached through its expansion.
  const std::string place = Expanded(directory);
  if (!IsDirectory(fileSystem, place)) {
    kivpRaiseFrameworkError(
        ev, KIVP_ERR_PERSISTENCE_DIRECTORY_MISSING,
        ("persistence directory " + shownDirectory + " is not a directory (KIVP_PERSIST)").c_str());
    return;
  }
  // Creating, reading and advancing the counter all happen under one exclusive hold of
  // the file. A process that opens a file another has just created therefore waits for
  // the creator's record, and an empty file (created but not yet written) reads as 0, like
  // one without a number; no two processes hand out the same value. Only a regular file is
  // taken, and never through a symbolic link at its name: reading a FIFO or a device of
  // that name could wait for ever, and writing the record through a link would overwrite
  // whatever file the link names. With KIVP_CONFINE, the file lies in an allowed directory.
  std::string path = place + "\\" + kIdFileName;
  int handle = kivpOpenRegularFile(
      fileSystem, path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_READ_WRITE,
      KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE, nullptr, KIVPFinalLink::kNever);
  std::string shownPath = kivpBoundedText(kivpSystemPath(path.c_str()), KIVP_MESSAGE_FILE_LENGTH);
  std::string idFile = "id file " + shownPath;
  if (handle == -1) {
    int error = errno;
    if (error == EXDEV) {
      kivpRaiseFrameworkError(ev, KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES,
                              kivpConfinementMessage(shownPath, "id file").c_str());
    } else if (error == ELOOP) {
      kivpRaiseSystemError(ev, error,
                           (idFile + " is a symbolic link, which is never followed").c_str());
    } else if (error == EISDIR || error == EINVAL) {
      kivpRaiseSystemError(ev, error, (idFile + " is not a regular file").c_str());
    } else {
      kivpRaiseSystemError(ev, error, ("cannot open " + idFile).c_str());
    }
    return;
  }
  std::string groupName;
  {
    FileCloser closer(fileSystem, handle);
    char bytes[kReadLength];
    size_t got = 0;
    int error = fileSystem->ReadAt(handle, bytes, sizeof bytes, 0, &got);
    if (error != 0) {
      kivpRaiseSystemError(ev, error, ("cannot read " + idFile).c_str());
      return;
    }
    uint32_t value = ParseCounter(bytes, got);

    // A name whose group file exists already (the counter wrapped round, or the id file
    // was deleted while its groups stayed) is passed over: a new group under it would
    // later be stored over the old group's file.
    groupName = GroupName(directory, value);
    for (uint64_t passed = 0; GroupFileExists(fileSystem, groupName); ++passed) {
      if (passed == UINT32_MAX) {
        kivpRaiseSystemError(ev, EEXIST, ("every group name of " + idFile + " is taken").c_str());
        return;
      }
      groupName = GroupName(directory, ++value);
    }
    // Unsigned: 4294967295 is followed by 0.
    error = WriteCounter(fileSystem, handle, value + 1);
    if (error != 0) kivpRaiseSystemError(ev, error, ("cannot write " + idFile).c_str());
  }

  KIVPIdAssigner::kivpHandOut(ev, groupName, id);
}

}  // namespace

std::string KIVPIdAssigner::kivpDirectory() const {
  return directory_ ? *directory_ : kivpPersistenceDirectory();
}

std::string KIVPIdAssigner::kivpGroupNameOf(const std::string& directory, uint32_t value) {
  return GroupName(directory, value);
}

bool KIVPIdAssigner::kivpGroupFileExists(const std::string& groupName) {
  return GroupFileExists(kivpFileSystem(), groupName);
}

void KIVPIdAssigner::kivpHandOut(Environment* ev, const std::string& groupName,
                                 KIVPPersistentId** id) {
  KIVOwned<KIVPPersistentId> newId(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  if (newId == nullptr) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  KIVLocalEnvironment naming;
  newId->kivpSetIOGroupName(naming, groupName.c_str());
  if (kivEnvHasException(naming)) {
    kivpRaiseOutOfMemory(ev);
    return;
  }
  *id = newId.release();
}

void KIVPIdAssigner::kivpGetSystemAssignedId(Environment* ev, KIVPPersistentId** id) {
  if (id == nullptr) return;
  kivpGuarded(ev, [&] { AssignGroupName(ev, kivpDirectory(), id); });
}

void KIVPIdAssigner::kivpSetPersistenceDirectory(Environment* ev, const char* directory) {
  kivpGuarded(ev, [&] {
    directory_ = directory != nullptr ? std::optional<std::string>(directory) : std::nullopt;
  });
}

KIV_DEFINE_CLASS(KIVPIdAssigner, KIVPIdAssignerAbstractNewClass(2, 1), nullptr)
