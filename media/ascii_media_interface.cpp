// The text medium's life cycle, its file status, positioning, raw bytes, characters and
// lines. Numbers, strings and type codes are in ascii_media_numbers.cpp, object
// references in ascii_media_references.cpp.
#include "kivp/ascii_media_interface.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "kiv/memory.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_mgr.h"
#include "kivp/system_services.h"
#include "media/media_errors.h"

namespace {

constexpr int32_t kBlockSize = 4096;
constexpr uint16_t kReadWritePermissions = 0664;

}  // namespace

// Life cycle.

void KIVPAsciiMediaInterface::kivInit() {
  KIVPFileMediaAbstract::kivInit();
  stream_ = nullptr;
  handle_ = -1;
  mediumName_.reset();
  lastUse_ = StreamUse::kNone;
  // Object references go through the storage manager.
  KIV_CLASS_OF(KIVPPersistentStorageMgr);
}

void KIVPAsciiMediaInterface::kivUninit() {
  if (stream_ != nullptr || handle_ >= 0) {
    KIVLocalEnvironment ev;
    kivpClose(ev);
  }
  KIVPFileMediaAbstract::kivUninit();
}

void KIVPAsciiMediaInterface::kivpInitReadWrite(Environment* ev, const char* mediumName) {
  MediaOpenSpec spec{mediumName, 0, 1, 1, 0, kReadWritePermissions};
  kivpInitSpecific(ev, &spec);
}

void KIVPAsciiMediaInterface::kivpInitReadOnly(Environment* ev, const char* mediumName) {
  MediaOpenSpec spec{mediumName, 1, 0, 0, 0, 0};
  kivpInitSpecific(ev, &spec);
}

void KIVPAsciiMediaInterface::kivpInitSpecific(Environment* ev, MediaOpenSpec* spec) {
  if (!kivpRequireArgument(ev, spec)) return;
  // Copied first: the name given may be this medium's own, which closing discards.
  std::optional<std::string> name;
  try {
    if (spec->name != nullptr) name = spec->name;
  } catch (const std::bad_alloc&) {
    kivpRaiseSystemError(ev, ENOMEM);
    return;
  }
  KIVPFrameworkLock lock;
  if (stream_ != nullptr) kivpClose(ev);
  readOnly_ = spec->readOnly != 0;
  readWrite_ = spec->readWrite != 0;
  create_ = spec->create != 0;
  shareDenyNone_ = spec->shareDenyNone != 0;
  permissions_ = spec->permissions;
  mediumName_ = std::move(name);
}

void KIVPAsciiMediaInterface::kivpOpen(Environment* ev) {
  std::unique_ptr<char, decltype(&kivMemFree)> path(nullptr, kivMemFree);
  int32_t flags = 0;
  int32_t share = 0;
  bool readWrite = false;
  {
    KIVPFrameworkLock lock;
    CloseStream();
    int16_t result = 0;
    path.reset(kivpExpandPidString(mediumName_ ? mediumName_->c_str() : nullptr, &result));
    if (result != 0) {
      kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, result);
      return;
    }
    readWrite = readWrite_;
    flags = (readWrite ? KIVP_OPEN_READWRITE : KIVP_OPEN_READ) | (create_ ? KIVP_OPEN_CREATE : 0);
    share = shareDenyNone_ ? KIVP_SHARE_DENY_NONE : KIVP_SHARE_DENY_WRITE;
  }
  // Not under the framework mutex: while the open waits for a file that another opener
  // holds, that opener, which may be another thread of this process, needs the mutex to
  // finish its work and let the file go.
  errno = 0;
  int fd =
      kivpOpenRegularFile(path.get(), flags, share, KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
  if (fd < 0) {
    kivpRaiseSystemError(ev, kivpErrnoOr(EIO));
    return;
  }
  // The file is never truncated: "r+b" attaches to the handle as it is.
  FILE* stream = fdopen(fd, readWrite ? "r+b" : "rb");
  if (stream == nullptr) {
    int error = kivpErrnoOr(ENOMEM);
    close(fd);
    kivpRaiseSystemError(ev, error);
    return;
  }
  KIVPFrameworkLock lock;
  CloseStream();  // in case another thread opened this medium meanwhile
  stream_ = stream;
  handle_ = fd;
  kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return;
  kivpSeekPositionRel(ev, 0);
}

void KIVPAsciiMediaInterface::kivpClose(Environment*) {
  KIVPFrameworkLock lock;
  CloseStream();
  mediumName_.reset();
}

void KIVPAsciiMediaInterface::CloseStream() {
  if (stream_ != nullptr) {
    fclose(stream_);  // closes the handle too, and with it the share mode's lock
  } else if (handle_ >= 0) {
    close(handle_);
  }
  stream_ = nullptr;
  handle_ = -1;
  lastUse_ = StreamUse::kNone;
}

// File status and names.

void KIVPAsciiMediaInterface::kivpStat(Environment* ev, struct stat* status) {
  if (!kivpRequireArgument(ev, status)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = FlushPendingOutput();
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return;
  }
  struct stat result;
  if (fstat(handle_, &result) == -1) {
    kivpRaiseSystemError(ev, kivpErrnoOr(EIO));
    return;
  }
  *status = result;
}

void KIVPAsciiMediaInterface::kivpTruncate(Environment*, int32_t) {}

int32_t KIVPAsciiMediaInterface::kivpQueryBlockSize(Environment*) { return kBlockSize; }

char* KIVPAsciiMediaInterface::kivpGetMediaName(Environment*, char* buffer) {
  if (buffer == nullptr) return nullptr;
  KIVPFrameworkLock lock;
  size_t length = 0;
  if (mediumName_) {
    length = std::min(mediumName_->size(), KIVP_ID_BUFFER_SIZE - 1);
    std::memcpy(buffer, mediumName_->data(), length);
  }
  buffer[length] = '\0';
  return buffer;
}

std::string KIVPAsciiMediaInterface::MediumName() {
  KIVPFrameworkLock lock;
  return mediumName_.value_or(std::string());
}

int64_t KIVPAsciiMediaInterface::kivpRemainingBytes(Environment* ev) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return 0;
  int error = FlushPendingOutput();
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return 0;
  }
  struct stat status;
  if (fstat(handle_, &status) == -1) {
    kivpRaiseSystemError(ev, kivpErrnoOr(EIO));
    return 0;
  }
  off_t position = ftello(stream_);
  if (position < 0) {
    kivpRaiseSystemError(ev, kivpErrnoOr(EIO));
    return 0;
  }
  return std::max<int64_t>(static_cast<int64_t>(status.st_size) - position, 0);
}

bool KIVPAsciiMediaInterface::kivpCheckStoredLength(Environment* ev, int32_t length) {
  if (length >= 0) {
    int64_t remaining = kivpRemainingBytes(ev);
    if (kivEnvHasException(ev)) return false;
    if (length <= remaining) return true;
  }
  kivpRaiseException(ev, KIVP_FRAMEWORK_ERROR, KIVP_ERR_DAMAGED_GROUP_FILE);
  return false;
}

void KIVPAsciiMediaInterface::kivpSync(Environment* ev) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = kivpTakeIoFault(KIVPIoOperation::kFlush);
  if (error == 0 && fflush(stream_) != 0) error = kivpErrnoOr(EIO);
  if (error != 0) {
    if (lastUse_ == StreamUse::kWrite) __fpurge(stream_);
    clearerr(stream_);
    kivpRaiseSystemError(ev, error);
    return;
  }
  lastUse_ = StreamUse::kNone;
  error = kivpSyncFileDescriptor(handle_);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

// Stream helpers; the caller holds the framework mutex.

bool KIVPAsciiMediaInterface::RequireStream(Environment* ev) {
  if (stream_ != nullptr) return true;
  kivpRaiseSystemError(ev, EBADF);
  return false;
}

int KIVPAsciiMediaInterface::PrepareFor(StreamUse use) {
  if (lastUse_ != StreamUse::kNone && lastUse_ != use && fseeko(stream_, 0, SEEK_CUR) != 0) {
    return kivpErrnoOr(EIO);
  }
  lastUse_ = use;
  return 0;
}

int KIVPAsciiMediaInterface::FlushPendingOutput() {
  if (lastUse_ != StreamUse::kWrite) return 0;
  if (fflush(stream_) != 0) return kivpErrnoOr(EIO);
  lastUse_ = StreamUse::kNone;
  return 0;
}

int KIVPAsciiMediaInterface::StreamErrorCheck() {
  int result = ferror(stream_) ? kivpErrnoOr(EIO) : 0;
  clearerr(stream_);
  return result;
}

// Positioning and raw bytes.

void KIVPAsciiMediaInterface::kivpSeekPosition(Environment* ev, int32_t position) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  if (fseeko(stream_, position, SEEK_SET) != 0) {
    kivpRaiseSystemError(ev, kivpErrnoOr(EINVAL));
    return;
  }
  lastUse_ = StreamUse::kNone;
}

void KIVPAsciiMediaInterface::kivpSeekPositionRel(Environment* ev, int32_t offset) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  if (fseeko(stream_, offset, SEEK_CUR) != 0) {
    kivpRaiseSystemError(ev, kivpErrnoOr(EINVAL));
    return;
  }
  lastUse_ = StreamUse::kNone;
}

int32_t KIVPAsciiMediaInterface::kivpGetOffset(Environment*) {
  KIVPFrameworkLock lock;
  if (stream_ == nullptr) return -1;
  off_t position = ftello(stream_);
  if (position < 0 || position > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(position);
}

void KIVPAsciiMediaInterface::kivpReadBytes(Environment* ev, void* buffer, int32_t length) {
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = PrepareFor(StreamUse::kRead);
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return;
  }
  if (fread(buffer, 1, static_cast<size_t>(length), stream_) == 0) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, StreamErrorCheck());  // (1, 0): end of file
  }
}

void KIVPAsciiMediaInterface::kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) {
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = kivpTakeIoFault(KIVPIoOperation::kWrite);
  if (error == 0) error = PrepareFor(StreamUse::kWrite);
  if (error == 0 && fwrite(buffer, 1, static_cast<size_t>(length), stream_) == 0) {
    error = kivpErrnoOr(EIO);
    clearerr(stream_);
  }
  if (error != 0) kivpRaiseSystemError(ev, error);
}

// Characters and lines.

void KIVPAsciiMediaInterface::kivpWriteCharacter(Environment* ev, char value) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = kivpTakeIoFault(KIVPIoOperation::kWrite);
  if (error == 0) error = PrepareFor(StreamUse::kWrite);
  if (error == 0 && fputc(static_cast<unsigned char>(value), stream_) == EOF) {
    error = StreamErrorCheck();
  }
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpReadCharacter(Environment* ev, char* value) {
  if (!kivpRequireArgument(ev, value)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = PrepareFor(StreamUse::kRead);
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return;
  }
  int c = fgetc(stream_);
  if (c == EOF) {
    kivpRaiseException(ev, KIVP_SYSTEM_ERROR, StreamErrorCheck());  // (1, 0): end of file
    return;
  }
  *value = static_cast<char>(c);
}

void KIVPAsciiMediaInterface::kivpWriteLine(Environment* ev, const char* line) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  if (line == nullptr || *line == '\0') return;
  int error = kivpTakeIoFault(KIVPIoOperation::kWrite);
  if (error == 0) error = PrepareFor(StreamUse::kWrite);
  if (error == 0 && fputs(line, stream_) == EOF) error = StreamErrorCheck();
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpReadLine(Environment* ev, char* buffer, int32_t size) {
  if (!kivpRequireArgument(ev, buffer)) return;
  if (size < 1) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  buffer[0] = '\0';
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = PrepareFor(StreamUse::kRead);
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return;
  }
  // At most size - 2 characters: the line reader is given size - 1.
  if (size <= 2) return;
  if (fgets(buffer, size - 1, stream_) == nullptr) {
    buffer[0] = '\0';
    error = StreamErrorCheck();  // end of file gives an empty line and no exception
    if (error != 0) kivpRaiseSystemError(ev, error);
  }
}

KIV_DEFINE_CLASS(KIVPAsciiMediaInterface, KIVPFileMediaAbstractNewClass(2, 1), nullptr)
