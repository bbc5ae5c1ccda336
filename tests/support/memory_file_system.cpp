/*
 * Keeps each file as a shared File record, reached by name through files_ and by open handle
 * through handles_, so the record lasts as long as a name or a handle holds it. Calls that take a
 * path join it to a directory handle, tidy it into a map key and look it up, while calls on a
 * handle go straight to the record. Results are 0 or an errno value. One mutex that is not
 * recursive guards the maps and counters: public methods take it, private helpers don't, so no
 * public method may call another while holding it.
 */
#include "memory_file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kivp/system_services.h"

namespace {

// Two bits can hold a fourth value besides the three access modes, so OpenAt still compares the
// masked value with each mode.
constexpr int32_t kAccessMask = 0x0003;
constexpr int32_t kKnownOpenFlags =
    kAccessMask | KIVP_OPEN_CREATE | KIVP_OPEN_TRUNCATE | KIVP_OPEN_EXCLUSIVE | KIVP_OPEN_NONBLOCK;
// Files and directories alike report this device, so the inode number alone tells two files apart.
constexpr dev_t kDevice = 1;

}  // namespace

// Both roots must be there from the start: AddDirectory climbs from parent to parent until it
// meets a known directory, and a climb ends at one of these at the latest.
MemoryFileSystem::MemoryFileSystem() : directories_{".", "/"} {}

// Gives the form used as key in files_ and directories_: "./a/b/" becomes "a/b". The size checks
// keep a bare root from turning into an empty string, so "./" ends as "." and "/" stays. A "." or
// ".." further inside is left alone; Canonical is for those.
std::string MemoryFileSystem::Normal(const std::string& path) {
  std::string result = path;
  while (result.size() > 2 && result.compare(0, 2, "./") == 0) result.erase(0, 2);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// Expects a path already through Normal: "a/b" gives "a", "a" gives "." and "/a" gives "/".
std::string MemoryFileSystem::Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Works as a stack of names: ".." pops one, and empty names and "." are dropped. "./a/../b" pushes
// a, pops it, pushes b and gives "./b"; "/.." finds the stack empty and gives nothing.
std::optional<std::string> MemoryFileSystem::Canonical(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    // Without a further slash the count is npos, which takes the rest of the string.
    std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (name == "..") {
      if (names.empty()) return std::nullopt;
      names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // An absolute path starts from an empty string, as each name brings its own slash; with no names
  // left, the return below turns it into "/".
  std::string canonical = !path.empty() && path[0] == '/' ? std::string() : std::string(".");
  for (const std::string& name : names) canonical += "/" + name;
  return canonical.empty() ? std::string("/") : canonical;
}

bool MemoryFileSystem::IsDirectory(const std::string& path) const {
  return directories_.count(path) != 0;
}

int MemoryFileSystem::PathFrom(int directory, const char* path, std::string* joined) const {
  if (path == nullptr) return EINVAL;
  // An absolute path is used as it is, and the directory handle is not even looked up.
  if (directory == kWorkingDirectory || path[0] == '/') {
    *joined = path;
    return 0;
  }
  // A handle on "." adds no prefix, because the keys of files_ carry no leading "./".
  auto found = directoryHandles_.find(directory);
  if (found == directoryHandles_.end()) return EBADF;
  *joined = found->second == "." ? std::string(path) : found->second + "/" + path;
  return 0;
}

// The caller still has to enter the record in files_; its link count already starts at 1 for that
// first name.
std::shared_ptr<MemoryFileSystem::File> MemoryFileSystem::NewFile() {
  auto file = std::make_shared<File>();
  file->inode = nextInode_++;
  NoteChange(file.get());
  return file;
}

// The count rises before it is stored, so the first stamp is 1 and no two changes share a stamp.
void MemoryFileSystem::NoteChange(File* file) { file->changed = ++changes_; }

void MemoryFileSystem::FillStatus(const File& file, struct stat* status) {
  *status = {};
  status->st_dev = kDevice;
  status->st_ino = file.inode;
  status->st_mode = file.type | file.permissions;
  status->st_nlink = file.links;
  status->st_size = static_cast<off_t>(file.bytes.size());
  // The change count is read as nanoseconds: change 5 gives 0 s and 5 ns, change 1,000,000,007
  // gives 1 s and 7 ns.
  status->st_mtim.tv_sec = static_cast<time_t>(file.changed / 1'000'000'000);
  status->st_mtim.tv_nsec = static_cast<long>(file.changed % 1'000'000'000);
  status->st_ctim = status->st_mtim;
}

void MemoryFileSystem::AddDirectory(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // For "a/b/c" this inserts a/b/c, a/b and a, then stops at ".". Stopping at the first known
  // directory is enough, since its parents were inserted along with it.
  for (std::string directory = Normal(path); !IsDirectory(directory);
       directory = Parent(directory)) {
    directories_.insert(directory);
  }
}

std::optional<std::string> MemoryFileSystem::Contents(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = files_.find(Normal(path));
  if (found == files_.end()) return std::nullopt;
  return found->second->bytes;
}

void MemoryFileSystem::SetContents(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An existing record is changed in place, so its inode stays and open handles and other links
  // see the new bytes. A missing path yields a null entry, filled on the next line.
  std::shared_ptr<File>& file = files_[Normal(path)];
  if (file == nullptr) file = NewFile();
  file->bytes = bytes;
  NoteChange(file.get());
}

void MemoryFileSystem::AddSpecialFile(const std::string& path, mode_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<File>& file = files_[Normal(path)];
  // A file already at this path is replaced by a new record with a new inode; handles open on the
  // old one keep it.
  file = NewFile();
  file->type = type;
}

std::vector<std::string> MemoryFileSystem::FilePaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& entry : files_) paths.push_back(entry.first);
  return paths;
}

// Checks every argument before taking the mutex, then finds or makes the file, then takes the
// share lock, and truncates last, so a refused lock leaves the bytes untouched.
int MemoryFileSystem::OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
                             int32_t permission, const KIVPOpenOptions& options, int* handle) {
  // A negative mode means that none was given; a given one is accepted only with an exclusive
  // open, which is sure to make the file.
  if (path == nullptr || (openFlags & ~kKnownOpenFlags) != 0 ||
      (permission & ~(KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE)) != 0 || options.mode > 07777 ||
      (options.mode >= 0 && (openFlags & KIVP_OPEN_EXCLUSIVE) == 0)) {
    return EINVAL;
  }
  int32_t access = openFlags & kAccessMask;
  if (access != KIVP_OPEN_READ && access != KIVP_OPEN_WRITE && access != KIVP_OPEN_READWRITE) {
    return EINVAL;
  }
  bool writes = access != KIVP_OPEN_READ;
  int wantedLock = 0;
  switch (shareMode) {
    case KIVP_SHARE_DENY_NONE:
      break;
    case KIVP_SHARE_DENY_WRITE:
      // Readers that deny writing can share the file with each other, but a writer must be the
      // only one holding a lock. Opens that deny nothing take no lock and are not stopped by one.
      wantedLock = writes ? kExclusive : kShared;
      break;
    case KIVP_SHARE_DENY_READ_WRITE:
      wantedLock = kExclusive;
      break;
    default:
      return EINVAL;
  }
  bool truncate = (openFlags & KIVP_OPEN_TRUNCATE) != 0;
  if (truncate && !writes) return EINVAL;

  std::lock_guard<std::mutex> lock(mutex_);
  std::string joined;
  int error = PathFrom(directory, path, &joined);
  if (error != 0) return error;
  std::string name = Normal(joined);
  if (IsDirectory(name)) return EISDIR;
  auto found = files_.find(name);
  if (found == files_.end()) {
    // The exclusive flag is enough to make a file, even without the create flag.
    if ((openFlags & (KIVP_OPEN_CREATE | KIVP_OPEN_EXCLUSIVE)) == 0) return ENOENT;
    if (!IsDirectory(Parent(name))) return ENOENT;
    // The file is entered before the lock check below, which cannot refuse it, as a new file has
    // no locks.
    found = files_.emplace(name, NewFile()).first;
    if (options.mode >= 0) found->second->permissions = static_cast<mode_t>(options.mode);
  } else if ((openFlags & KIVP_OPEN_EXCLUSIVE) != 0) {
    return EEXIST;
  }
  File& file = *found->second;
  // Two readers denying writes bring sharedLocks to 2; an open that wants the exclusive lock then
  // gets EACCES until both are closed.
  if ((wantedLock == kShared && file.exclusiveLock) ||
      (wantedLock == kExclusive && (file.exclusiveLock || file.sharedLocks > 0))) {
    return EACCES;
  }
  if (wantedLock == kShared) ++file.sharedLocks;
  if (wantedLock == kExclusive) file.exclusiveLock = true;
  if (truncate) {
    file.bytes.clear();
    NoteChange(&file);
  }
  // File and directory handles draw on one counter and numbers are not reused, so a number is in
  // at most one of the two handle maps.
  int opened = nextHandle_++;
  handles_[opened] = Handle{found->second, access != KIVP_OPEN_WRITE, writes, wantedLock};
  *handle = opened;
  return 0;
}

int MemoryFileSystem::OpenDirectory(int directory, const char* path, bool beneath, int* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == nullptr) return EINVAL;
  // The added slashes let one search find ".." at the start, middle or end: "a/.." becomes
  // "/a/../" and matches, while "a..b" does not.
  bool climbs = ("/" + std::string(path) + "/").find("/../") != std::string::npos;
  if (beneath && (path[0] == '/' || climbs)) return EXDEV;
  std::string joined;
  int error = PathFrom(directory, path, &joined);
  if (error != 0) return error;
  std::optional<std::string> resolved = Canonical(joined);
  if (!resolved) return ENOENT;
  // Canonical gives "./a" for a relative path, so Normal is needed to get back to the key "a".
  std::string canonical = Normal(*resolved);
  if (!IsDirectory(canonical)) return files_.count(canonical) != 0 ? ENOTDIR : ENOENT;
  int opened = nextHandle_++;
  directoryHandles_[opened] = canonical;
  *handle = opened;
  return 0;
}

// An unknown handle is ignored.
void MemoryFileSystem::Close(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (directoryHandles_.erase(handle) != 0) return;
  auto found = handles_.find(handle);
  if (found == handles_.end()) return;
  // The locks are given back before the handle is erased, because the handle may be the last owner
  // of the record.
  File& file = *found->second.file;
  if (found->second.lock == kShared) --file.sharedLocks;
  if (found->second.lock == kExclusive) file.exclusiveLock = false;
  handles_.erase(found);
}

int MemoryFileSystem::ReadAt(int handle, void* data, size_t length, int64_t offset, size_t* got) {
  *got = 0;
  if (offset < 0) return EINVAL;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.readable) return EBADF;
  const std::string& bytes = found->second.file->bytes;
  // Reading at or past the end succeeds with no bytes. Otherwise the read is cut at the end: 8
  // bytes asked at offset 6 of a 10-byte file give 4.
  if (static_cast<uint64_t>(offset) >= bytes.size()) return 0;
  *got = std::min(length, bytes.size() - static_cast<size_t>(offset));
  std::memcpy(data, bytes.data() + offset, *got);
  return 0;
}

int MemoryFileSystem::WriteAt(int handle, const void* data, size_t length, int64_t offset) {
  if (offset < 0) return EINVAL;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = handles_.find(handle);
  if (found == handles_.end() || !found->second.writable) return EBADF;
  std::string& bytes = found->second.file->bytes;
  size_t end = static_cast<size_t>(offset) + length;
  // A gap before the offset is filled with zeros: writing 2 bytes at offset 5 of a 3-byte file
  // makes it 7 long, with bytes 3 and 4 zero.
  if (bytes.size() < end) bytes.resize(end, '\0');
  std::memcpy(bytes.data() + offset, data, length);
  NoteChange(found->second.file.get());
  return 0;
}

int MemoryFileSystem::Sync(int handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return handles_.count(handle) != 0 ? 0 : EBADF;
}

int MemoryFileSystem::HandleStatus(int handle, struct stat* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return EBADF;
  FillStatus(*found->second.file, status);
  return 0;
}

int MemoryFileSystem::StatusAt(int directory, const char* path, bool, struct stat* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string joined;
  int error = PathFrom(directory, path, &joined);
  if (error != 0) return error;
  std::string name = Normal(joined);
  // Directories have no File record, so their status is made up here; inode, size and times stay
  // zero.
  if (IsDirectory(name)) {
    *status = {};
    status->st_dev = kDevice;
    status->st_mode = S_IFDIR | 0775;
    status->st_nlink = 2;
    return 0;
  }
  auto found = files_.find(name);
  if (found == files_.end()) return ENOENT;
  FillStatus(*found->second, status);
  return 0;
}

int MemoryFileSystem::RealPath(const char* path, std::string* resolved) {
  if (path == nullptr) return EINVAL;
  std::optional<std::string> canonical = Canonical(path);
  if (!canonical) return ENOENT;
  std::lock_guard<std::mutex> lock(mutex_);
  // The lookup needs the key form, but the caller gets the canonical one: "a/../b" is looked up as
  // "b" and returned as "./b".
  std::string name = Normal(*canonical);
  if (!IsDirectory(name) && files_.count(name) == 0) return ENOENT;
  *resolved = *canonical;
  return 0;
}

int MemoryFileSystem::RenameAt(int directory, const char* from, const char* to) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string source, target;
  int error = PathFrom(directory, from, &source);
  if (error == 0) error = PathFrom(directory, to, &target);
  if (error != 0) return error;
  source = Normal(source);
  target = Normal(target);
  auto found = files_.find(source);
  if (found == files_.end()) return IsDirectory(source) ? EISDIR : ENOENT;
  if (IsDirectory(target)) return EISDIR;
  if (!IsDirectory(Parent(target))) return ENOENT;
  // The record is held here because erasing ends the iterator. Erasing before assigning also keeps
  // the file when source and target are the same name.
  std::shared_ptr<File> file = found->second;
  files_.erase(found);
  files_[target] = std::move(file);
  return 0;
}

int MemoryFileSystem::LinkAt(int directory, const char* from, const char* to) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string source, target;
  int error = PathFrom(directory, from, &source);
  if (error == 0) error = PathFrom(directory, to, &target);
  if (error != 0) return error;
  source = Normal(source);
  target = Normal(target);
  auto found = files_.find(source);
  if (found == files_.end()) return IsDirectory(source) ? EPERM : ENOENT;
  // Unlike a rename, a link never replaces an existing target.
  if (IsDirectory(target) || files_.count(target) != 0) return EEXIST;
  if (!IsDirectory(Parent(target))) return ENOENT;
  ++found->second->links;
  // Both names now share one record, so bytes, locks and status are common to them.
  files_[target] = found->second;
  return 0;
}

int MemoryFileSystem::RemoveAt(int directory, const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string joined;
  int error = PathFrom(directory, path, &joined);
  if (error != 0) return error;
  auto found = files_.find(Normal(joined));
  if (found == files_.end()) return ENOENT;
  // The count lives in the shared record, so the remaining names and open handles see it drop.
  --found->second->links;
  files_.erase(found);
  return 0;
}

int MemoryFileSystem::SyncDirectory(const char* directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsDirectory(Normal(directory)) ? 0 : ENOENT;
}
