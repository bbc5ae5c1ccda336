/*
 * Lets processes notice each other's changes to group files and keep out of each other's way. A
 * file's status is condensed into a FileVersion to compare with a later one, GroupFilePath finds
 * the file to ask about, and a LockFile holds its lock from constructor to destructor.
 */
#include "face/file_coordination.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "framework/file_system.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/face/error.hpp"
#include "kivp/system_services.h"

namespace kivp::detail {

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileVersion::operator==(const FileVersion& other) const {
  // Two missing files are equal, whatever their other fields hold.
  if (!exists || !other.exists) return exists == other.exists;
  // Device and inode reveal a replaced file; the change time reveals a write whose modification
  // time was set back.
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

FileVersion VersionOf(const std::string& path) {
  struct stat status = {};
  FileVersion version;
  // Any failed status call counts as no file, not only a missing one.
  if (kivpFileSystem()->PathStatus(path.c_str(), true, &status) != 0) return version;
  version.exists = true;
  version.device = status.st_dev;
  version.inode = status.st_ino;
  version.size = status.st_size;
  version.modified = status.st_mtim;
  version.changed = status.st_ctim;
  return version;
}

std::string GroupFilePath(const std::string& groupName) {
  int16_t result = 0;
  KIVOwnedMemory<char> expanded(kivpExpandPidString(groupName.c_str(), &result));
  if (result != 0 || expanded == nullptr) return {};
  return kivpSystemPath(expanded.get());
}

LockFile::LockFile(const std::string& path, std::string_view marker, std::string_view context)
    : fileSystem_(kivpFileSystem()) {
  struct stat status = {};
  handle_ = kivpOpenRegularFile(
      fileSystem_, path.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE, KIVP_SHARE_DENY_READ_WRITE,
      KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE, &status, KIVPFinalLink::kNever);
  if (handle_ < 0) {
    int error = errno;
    const char* why = error == EACCES  ? " is held by another process or may not be written"
                      : error == ELOOP ? " is a symbolic link, which is never followed"
                                       : "";
    fail(KIVP_SYSTEM_ERROR, error, std::string(context) + ": " + path + why);
  }
  // Should the write fail, the empty file locks as well.
  if (status.st_size == 0) fileSystem_->WriteAt(handle_, marker.data(), marker.size(), 0);
}

// Closing ends the lock; the file stays on disk for the next holder.
LockFile::~LockFile() { fileSystem_->Close(handle_); }

}  // namespace kivp::detail
