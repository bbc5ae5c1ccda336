// ForwardingFileSystem, a file system that hands every operation to another one: the
// base of the layers that tests put over a file system (faults, recording), each of which
// overrides only the operations it changes. It keeps the path each directory handle was
// opened on, so that a layer can tell the path an operation below a handle acts on.
#ifndef KIVP_TESTS_SUPPORT_FORWARDING_FILE_SYSTEM_H
#define KIVP_TESTS_SUPPORT_FORWARDING_FILE_SYSTEM_H

#include <map>
#include <mutex>
#include <string>

#include "framework/file_system.h"

class ForwardingFileSystem : public KIVPFileSystem {
 public:
  // target is not owned and must outlive this file system.
  explicit ForwardingFileSystem(KIVPFileSystem* target) : target_(target) {}

  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override {
    return target_->OpenAt(directory, path, openFlags, shareMode, permission, options, handle);
  }
  int OpenDirectory(int directory, const char* path, bool beneath, int* handle) override {
    int error = target_->OpenDirectory(directory, path, beneath, handle);
    if (error == 0) {
      std::string opened = PathAt(directory, path);
      std::lock_guard<std::mutex> lock(mutex_);
      directories_[*handle] = opened;
    }
    return error;
  }
  void Close(int handle) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      directories_.erase(handle);
    }
    target_->Close(handle);
  }
  int ReadAt(int handle, void* data, size_t length, int64_t offset, size_t* got) override {
    return target_->ReadAt(handle, data, length, offset, got);
  }
  int WriteAt(int handle, const void* data, size_t length, int64_t offset) override {
    return target_->WriteAt(handle, data, length, offset);
  }
  int Sync(int handle) override { return target_->Sync(handle); }
  int HandleStatus(int handle, struct stat* status) override {
    return target_->HandleStatus(handle, status);
  }
  int StatusAt(int directory, const char* path, bool followLink, struct stat* status) override {
    return target_->StatusAt(directory, path, followLink, status);
  }
  int RealPath(const char* path, std::string* resolved) override {
    return target_->RealPath(path, resolved);
  }
  int RenameAt(int directory, const char* from, const char* to) override {
    return target_->RenameAt(directory, from, to);
  }
  int LinkAt(int directory, const char* from, const char* to) override {
    return target_->LinkAt(directory, from, to);
  }
  int RemoveAt(int directory, const char* path) override {
    return target_->RemoveAt(directory, path);
  }
  int SyncDirectory(const char* directory) override { return target_->SyncDirectory(directory); }

 protected:
  KIVPFileSystem* target() const { return target_; }
  // The path that path, resolved from directory, stands for: path itself from the working
  // directory or when absolute, otherwise joined to the directory handle's path.
  std::string PathAt(int directory, const char* path) const {
    std::string name = path != nullptr ? path : "";
    if (directory == kWorkingDirectory || (!name.empty() && name[0] == '/')) return name;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = directories_.find(directory);
    std::string base = found != directories_.end() ? found->second : std::string(".");
    if (name.empty() || name == ".") return base;
    return base == "." ? name : base + "/" + name;
  }

 private:
  KIVPFileSystem* target_;
  mutable std::mutex mutex_;                // guards directories_
  std::map<int, std::string> directories_;  // the path of each open directory handle
};

// Puts a file system in use for the lifetime of a scope, then the one before it again.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(KIVPFileSystem* fileSystem)
      : previous_(kivpUseFileSystem(fileSystem)) {}
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
  ~ScopedFileSystem() { kivpUseFileSystem(previous_); }

 private:
  KIVPFileSystem* previous_;
};

#endif
