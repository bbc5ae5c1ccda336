// KIVPFilePlace: the directory that holds a file, opened once, and the file's name there.
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "framework/file_system.h"
#include "framework/group_confinement.h"
#include "framework/settings.h"

namespace {

// Splits path into the directory that holds its last name and that name.
void Split(const std::string& path, std::string* directory, std::string* name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *directory = ".";
    *name = path;
    return;
  }
  *directory = slash == 0 ? std::string("/") : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

}  // namespace

KIVPFilePlace::~KIVPFilePlace() { Release(); }

void KIVPFilePlace::Release() {
  if (fileSystem_ != nullptr && directory_ >= 0) fileSystem_->Close(directory_);
  fileSystem_ = nullptr;
  directory_ = -1;
}

int KIVPFilePlace::Take(KIVPFileSystem* fileSystem, const std::string& systemPath,
                        KIVPFinalLink finalLink) {
  Release();
  std::optional<std::vector<std::string>> confinement = kivpConfinementDirectories();
  int error = 0;
  if (!confinement) {
    Split(systemPath, &directoryPath_, &name_);
    if (name_.empty() || name_ == "." || name_ == "..") return EISDIR;
    followsName_ = finalLink == KIVPFinalLink::kFollow;
    linkAtNameIsOutside_ = false;
    error = fileSystem->OpenDirectory(KIVPFileSystem::kWorkingDirectory, directoryPath_.c_str(),
                                      false, &directory_);
  } else {
    // Resolved first to find the listed directory, then opened again from its handle: what
    // the resolution saw may have changed since, but nothing below that handle is reached
    // through a link.
    std::optional<KIVPConfinedPath> confined =
        kivpConfinedPath(fileSystem, systemPath, *confinement, finalLink);
    if (!confined) return EXDEV;
    std::string below;
    Split(confined->below, &below, &name_);
    directoryPath_ = below == "." ? confined->directory : confined->directory + "/" + below;
    followsName_ = false;
    linkAtNameIsOutside_ = finalLink == KIVPFinalLink::kFollow;
    int top = -1;
    error = fileSystem->OpenDirectory(KIVPFileSystem::kWorkingDirectory,
                                      confined->directory.c_str(), false, &top);
    if (error == 0) {
      error = fileSystem->OpenDirectory(top, below.c_str(), true, &directory_);
      fileSystem->Close(top);
    }
    if (error == ELOOP) error = EXDEV;
  }
  if (error != 0) {
    directory_ = -1;
    return error;
  }
  fileSystem_ = fileSystem;
  return 0;
}
