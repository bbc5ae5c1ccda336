// ForwardingFileSystem, a file system that hands every operation to another one: the
// base of the layers that tests put over a file system (faults, recording), each of which
// overrides only the operations it changes.
#ifndef KIVP_TESTS_SUPPORT_FORWARDING_FILE_SYSTEM_H
#define KIVP_TESTS_SUPPORT_FORWARDING_FILE_SYSTEM_H

#include "framework/file_system.h"

class ForwardingFileSystem : public KIVPFileSystem {
 public:
  // target is not owned and must outlive this file system.
  explicit ForwardingFileSystem(KIVPFileSystem* target) : target_(target) {}

  int Open(const char* path, int32_t openFlags, int32_t shareMode, int32_t permission,
           int* handle) override {
    return target_->Open(path, openFlags, shareMode, permission, handle);
  }
  void Close(int handle) override { target_->Close(handle); }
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
  int PathStatus(const char* path, bool followLink, struct stat* status) override {
    return target_->PathStatus(path, followLink, status);
  }
  int Rename(const char* from, const char* to) override { return target_->Rename(from, to); }
  int Link(const char* from, const char* to) override { return target_->Link(from, to); }
  int SetPermissions(const char* path, mode_t mode) override {
    return target_->SetPermissions(path, mode);
  }
  int Remove(const char* path) override { return target_->Remove(path); }
  int SyncDirectory(const char* directory) override { return target_->SyncDirectory(directory); }

 protected:
  KIVPFileSystem* target() const { return target_; }

 private:
  KIVPFileSystem* target_;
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
