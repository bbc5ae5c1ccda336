// How the processes of a directory coordinate through files: the version a file's status
// shows, and a lock file held while a process changes what several group files hold.
// Internal to face/.
#ifndef KIVP_FACE_FILE_COORDINATION_H
#define KIVP_FACE_FILE_COORDINATION_H

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

class KIVPFileSystem;

namespace kivp::detail {

// What a file's status says of its version; equal for two stats only when nothing wrote
// to the file, or replaced it, in between.
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {};
  timespec changed = {};
  bool operator==(const FileVersion& other) const;
};

// The version of the file at path (one status call); exists is false when there is none.
FileVersion VersionOf(const std::string& path);

// The path of the file that holds the group named groupName (variable references
// expanded, backslashes read as separators); "" when the name does not expand.
std::string GroupFilePath(const std::string& groupName);

// A lock file held while it lives: opened shared with nobody (an exclusive lock, which also
// excludes the other opens of this process), waiting as KIVP_RETRY and KIVP_RETRYI say.
// Never through a symbolic link at its name, which would have the marker written into
// whatever file the link names. A new lock file gets marker (one line of text) so that
// tools that look for group files pass it by. Throws Error KIVP_SYSTEM_ERROR EACCES when it stays
// held or may not be written, its message beginning with context.
class LockFile {
 public:
  LockFile(const std::string& path, std::string_view marker, std::string_view context);
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  KIVPFileSystem* fileSystem_;
  int handle_;
};

}  // namespace kivp::detail

#endif
