// The text medium's life cycle, its file status, positioning, raw bytes, characters and
// lines, each a call to the medium's stream under the framework mutex. Numbers, strings
// and type codes are in text_file_media_numbers.cpp, object references in
// text_file_media_references.cpp.
#include "kivp/text_file_media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/error_messages.h"
#include "framework/expand_pid_string.h"
#include "framework/file_system.h"
#include "framework/framework_mutex.h"
#include "framework/operation.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/persistent_id.h"
#include "kivp/system_services.h"
#include "media/file_stream.h"
#include "media/media_errors.h"

namespace {

constexpr int32_t kBlockSize = 4096;
constexpr uint16_t kReadWritePermissions = 0664;

// Why the group file at path (expanded) could not be opened for reading and writing, or
// for reading only, and created when missing with create, after the open had waited
// waited. A refusal with EACCES is either another opener's share mode, once the open gave
// up waiting, or the permission bits of the file or its directory, which an open that
// takes no lock tells apart.
std::string OpenFailureMessage(KIVPFileSystem* fileSystem, const char* path, bool readWrite,
                               bool create, int error, std::chrono::steady_clock::duration waited) {
  std::string systemPath = kivpSystemPath(path);
  std::string file = "group file " + kivpBoundedText(systemPath, KIVP_MESSAGE_FILE_LENGTH);
  // EACCES with no other opener found falls through to the permission messages below.
  if (error == EACCES &&
      kivpHeldByAnotherOpener(fileSystem, path, readWrite ? KIVP_OPEN_READWRITE : KIVP_OPEN_READ)) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(waited).count());
    return "another process or thread holds " + file + " (waited " + seconds + " s)";
  }
  if (error != EACCES && error != EROFS) return "cannot open " + file;
  if (!readWrite) return file + " may not be read";
  struct stat status = {};
  // With create asked for and the file still missing, it was the creation that was refused, so the
  // directory is blamed and not the file.
  if (create && fileSystem->PathStatus(systemPath.c_str(), true, &status) == ENOENT) {
    return "cannot create " + file + ": its directory is read-only";
  }
  return file + " is read-only";
}

}  // namespace

// Life cycle.

KIVPAsciiMediaInterface::KIVPAsciiMediaInterface() = default;
// Defaulted here, where KIVPFileStream is a complete type, as deleting stream_ requires.
KIVPAsciiMediaInterface::~KIVPAsciiMediaInterface() = default;

void KIVPAsciiMediaInterface::kivInit() {
  KIVPFileMediaAbstract::kivInit();
  KIVPFrameworkLock lock;
  mediumName_.reset();
}

// Closes and drops the stream before the base class is torn down. kivpClose takes the framework
// mutex again while it is held here, so that mutex has to allow nested locking by one thread.
void KIVPAsciiMediaInterface::kivUninit() {
  {
    KIVPFrameworkLock lock;
    if (stream_ != nullptr && stream_->IsOpen()) {
      // There is no caller's environment here, so whatever closing raises ends with this local
      // one.
      KIVLocalEnvironment ev;
      kivpClose(ev);
    }
    stream_.reset();
  }
  KIVPFileMediaAbstract::kivUninit();
}

void KIVPAsciiMediaInterface::kivpInitReadWrite(Environment* ev, const char* mediumName) {
  MediaOpenRequest request{mediumName, 0, 1, 1, 0, kReadWritePermissions};
  kivpInitSpecific(ev, &request);
}

void KIVPAsciiMediaInterface::kivpInitReadOnly(Environment* ev, const char* mediumName) {
  MediaOpenRequest request{mediumName, 1, 0, 0, 0, 0};
  kivpInitSpecific(ev, &request);
}

// Closes what is open and replaces the settings and the name that the next kivpOpen will use; it
// opens nothing itself.
void KIVPAsciiMediaInterface::kivpInitSpecific(Environment* ev, MediaOpenRequest* request) {
  if (!kivpRequireArgument(ev, request)) return;
  // Copied first: the name given may be this medium's own, which closing discards.
  std::optional<std::string> name;
  bool copied = kivpGuarded(ev, false, [&] {
    if (request->name != nullptr) name = request->name;
    return true;
  });
  // Nothing has been changed yet, so a failed copy leaves the medium open and named as it was.
  if (!copied) return;
  KIVPFrameworkLock lock;
  if (stream_ != nullptr && stream_->IsOpen()) kivpClose(ev);
  readOnly_ = request->readOnly != 0;
  readWrite_ = request->readWrite != 0;
  create_ = request->create != 0;
  shareDenyNone_ = request->shareDenyNone != 0;
  permissions_ = request->permissions;
  // Assigned after kivpClose, which resets mediumName_. A null name in the request leaves it
  // without a value, and StartOpen then hands a null name to the expansion.
  mediumName_ = std::move(name);
}

// First half of an open, run with the framework mutex held: closes the stream, expands the
// medium's name into *path and makes sure a stream object exists, which FinishOpen uses without
// checking. False means that the reason was raised and that the caller must not go on to open a
// file.
bool KIVPAsciiMediaInterface::StartOpen(Environment* ev, std::string* path) {
  kivpExpectFrameworkMutexHeld();
  // Closed before the expansion, so an open that fails from here on leaves the medium closed, not
  // still on its former file.
  if (stream_ != nullptr) stream_->Close();
  int16_t result = 0;
  std::string failure;
  KIVOwnedMemory<char> expanded(kivpExpandPidStringExplained(
      mediumName_ ? mediumName_->c_str() : nullptr, &result, &failure));
  if (result != 0) {
    kivpRaiseFrameworkError(ev, result, failure.empty() ? nullptr : failure.c_str());
    return false;
  }
  // Copying the path and making the stream both allocate, so they run guarded and a failure
  // reaches ev.
  return kivpGuarded(ev, false, [&] {
    kivpExpectFrameworkMutexHeld();
    *path = expanded.get();
    if (stream_ == nullptr) stream_ = std::make_unique<KIVPFileStream>();
    return true;
  });
}

// Second half of an open, given the error number and the file of the attempt. A failure is
// reported before the mutex is taken, since telling its cause apart may probe the file again; on
// success the stream takes the file over and the position goes to its start.
void KIVPAsciiMediaInterface::FinishOpen(Environment* ev, int error, const std::string& path,
                                         bool readWrite, bool create, const KIVPOpenedFile& opened,
                                         int64_t waitedMilliseconds) {
  if (error != 0) {
    if (error == EXDEV) {
      // Outside the directories KIVP_CONFINE allows: KIVP_ERR_GROUP_OUTSIDE_ALLOWED_DIRECTORIES.
      kivpRaiseOpenFailure(ev, error,
                           kivpBoundedText(kivpSystemPath(path.c_str()), KIVP_MESSAGE_FILE_LENGTH));
    } else {
      kivpRaiseSystemError(
          ev, error,
          OpenFailureMessage(kivpOperation()->FileSystem(), path.c_str(), readWrite, create, error,
                             std::chrono::milliseconds(waitedMilliseconds))
              .c_str());
    }
    return;
  }
  KIVPFrameworkLock lock;
  // A kept copy standing in for the file needs no buffer.
  if (opened.handle >= 0) {
    error = stream_->ReserveBuffers();
    if (error != 0) {
      // The stream does not have the handle yet, so it must be closed here or it would leak.
      opened.fileSystem->Close(opened.handle);
      kivpRaiseSystemError(ev, error);
      return;
    }
  }
  stream_->Attach(opened);  // closes what another thread may have opened meanwhile
  kivpSeekPosition(ev, 0);
  if (kivEnvHasException(ev)) return;
  kivpSeekPositionRel(ev, 0);
}

// Opens in three steps: StartOpen under the mutex, the open itself without it, then FinishOpen,
// which takes it again. The medium may be changed by another thread in between.
void KIVPAsciiMediaInterface::kivpOpen(Environment* ev) {
  std::string path;
  bool readWrite = false;
  bool create = false;
  bool shareDenyNone = false;
  {
    KIVPFrameworkLock lock;
    if (!StartOpen(ev, &path)) return;
    // Copied while the mutex is held, so that the open and its failure message use the same
    // settings even if the medium is initialized anew meanwhile.
    readWrite = readWrite_;
    create = create_;
    shareDenyNone = shareDenyNone_;
  }
  // Not under the framework mutex: while the open waits for a file that another opener
  // holds, that opener, which may be another thread of this process, needs the mutex to
  // finish its work and let the file go.
  KIVPOpenedFile opened;
  KIVPOperation* operation = kivpOperation();
  std::chrono::steady_clock::time_point began = operation->Clock()->Now();
  // The clock is read on both sides of this call because the time spent waiting goes into the
  // message when another opener still holds the file.
  int error =
      KIVPFileStream::OpenFile(*operation, path.c_str(), readWrite, create, shareDenyNone, &opened);
  auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(operation->Clock()->Now() - began);
  FinishOpen(ev, error, path, readWrite, create, opened, waited.count());
}

// Opens a file by its place and name instead of the expanded path. StartOpen still runs, to close
// the former stream and provide the object FinishOpen attaches to; its path serves the failure
// message.
void KIVPAsciiMediaInterface::kivpOpenNewFile(Environment* ev, const KIVPFilePlace& place,
                                              const std::string& name, int32_t mode) {
  std::string path;
  {
    KIVPFrameworkLock lock;
    if (!StartOpen(ev, &path)) return;
  }
  KIVPOpenedFile opened;
  int error = KIVPFileStream::OpenNewFile(place, name, mode, &opened);
  // No wait is timed here, so a failure message would give 0.0 s.
  FinishOpen(ev, error, path, true, true, opened, 0);
}

// Takes over the open stream of other, so the file goes on being used without being opened again.
// Name and settings stay with their own medium.
void KIVPAsciiMediaInterface::kivpContinueOn(Environment* ev, KIVPAsciiMediaInterface* other) {
  KIVPFrameworkLock lock;
  if (other == nullptr || other->stream_ == nullptr || !other->stream_->IsOpen()) {
    kivpRaiseSystemError(ev, EBADF);
    return;
  }
  if (stream_ != nullptr) stream_->Close();
  // Swapped, not moved: other is left with this medium's closed stream, or with none, and so
  // raises EBADF when used.
  std::swap(stream_, other->stream_);
  kivpSeekPosition(ev, 0);
}

// 0 when the medium has no stream object; a closed stream is still asked.
uint64_t KIVPAsciiMediaInterface::kivpContentVersion() {
  KIVPFrameworkLock lock;
  return stream_ != nullptr ? stream_->ContentVersion() : 0;
}

void KIVPAsciiMediaInterface::kivpClose(Environment*) {
  KIVPFrameworkLock lock;
  if (stream_ != nullptr) stream_->Close();
  // The name goes with the stream: a later kivpOpen has none to expand unless an init call gives
  // one first.
  mediumName_.reset();
}

// The mutex must be held by the caller and kept until it is done with the stream, or another
// thread could close it between this check and the use.
bool KIVPAsciiMediaInterface::RequireStream(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  if (stream_ != nullptr && stream_->IsOpen()) return true;
  kivpRaiseSystemError(ev, EBADF);
  return false;
}

// File status and names.

void KIVPAsciiMediaInterface::kivpStat(Environment* ev, struct stat* status) {
  if (!kivpRequireArgument(ev, status)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = stream_->Status(status);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpTruncate(Environment*, int32_t) {}

int32_t KIVPAsciiMediaInterface::kivpQueryBlockSize(Environment*) { return kBlockSize; }

char* KIVPAsciiMediaInterface::kivpGetMediaName(Environment*, char* buffer) {
  // A null buffer is answered with null and raises nothing.
  if (buffer == nullptr) return nullptr;
  KIVPFrameworkLock lock;
  size_t length = 0;
  if (mediumName_) {
    // The buffer must have room for KIVP_ID_BUFFER_SIZE bytes. A longer name is cut, without
    // notice, to one less, which leaves room for the closing null; a medium without a name gives
    // an empty string.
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
  return RemainingBytesHeld(ev);
}

// For callers that already hold the mutex. 0 can mean the end of the file or a failure, so a
// caller must look at ev to tell them apart.
int64_t KIVPAsciiMediaInterface::RemainingBytesHeld(Environment* ev) {
  kivpExpectFrameworkMutexHeld();
  if (!RequireStream(ev)) return 0;
  int64_t remaining = 0;
  int error = stream_->RemainingBytes(&remaining);
  if (error != 0) {
    kivpRaiseSystemError(ev, error);
    return 0;
  }
  return remaining;
}

// Checks a length read from the file before it is used. With 12 bytes left, 12 passes and 13 is
// refused; a negative length is refused without asking how much is left.
bool KIVPAsciiMediaInterface::kivpCheckStoredLength(Environment* ev, int32_t length) {
  int64_t remaining = 0;
  if (length >= 0) {
    remaining = kivpRemainingBytes(ev);
    // A failure to learn what is left stays in ev as it is, and is not reported as damage.
    if (kivEnvHasException(ev)) return false;
    if (length <= remaining) return true;
  }
  kivpRaiseDamageAt(ev, kivpGetOffset(ev), kivpStoredLengthRefusal(length, remaining));
  return false;
}

void KIVPAsciiMediaInterface::kivpSync(Environment* ev) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  // The operation's sync setting is handed on for the stream to act on.
  int error = stream_->Sync(kivpOperation()->Settings().sync);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

// Flushes the streams under the mutex, then forces their files to disk in one call without it.
// Nothing is raised: the result holds one error number per medium, in the order given, 0 for
// success. The media must stay open until this returns, since their handles are used after the
// mutex is let go.
std::vector<int> KIVPAsciiMediaInterface::kivpSyncTogether(
    const std::vector<KIVPAsciiMediaInterface*>& media) {
  std::vector<int> errors(media.size(), 0);
  std::vector<int> handles;
  std::vector<size_t> forced;  // the index in media of each of handles
  KIVPFileSystem* fileSystem = nullptr;
  {
    KIVPFrameworkLock lock;
    for (size_t i = 0; i < media.size(); ++i) {
      KIVPFileStream* stream = media[i]->stream_.get();
      if (stream == nullptr || !stream->IsOpen()) {
        errors[i] = EBADF;
        continue;
      }
      errors[i] = stream->Flush();
      bool sync = media[i]->kivpOperation()->Settings().sync;
      // After a failed flush there is no point in forcing the file, and with the sync setting off
      // the flush is all that is asked.
      if (errors[i] != 0 || !sync) continue;
      // The first medium to be forced decides the file system of the joint call; handles of
      // another one cannot go into it.
      if (fileSystem == nullptr) fileSystem = stream->FileSystem();
      if (stream->FileSystem() != fileSystem) {
        errors[i] =
            stream->Sync(sync);  // a medium opened before another file system was put in use
        continue;
      }
      handles.push_back(stream->Handle());
      forced.push_back(i);
    }
  }
  // Not under the framework mutex: the other threads go on while the disk is waited for.
  std::vector<int> outcomes(handles.size(), 0);
  if (!handles.empty()) fileSystem->SyncEach(handles.data(), handles.size(), outcomes.data());
  // Puts the outcomes back in the order of media. Of three media with the second closed, forced is
  // {0, 2}, so outcomes 0 and 1 go to errors 0 and 2, and errors 1 stays EBADF.
  for (size_t k = 0; k < forced.size(); ++k) errors[forced[k]] = outcomes[k];
  return errors;
}

void KIVPAsciiMediaInterface::kivpFlush(Environment* ev) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  // Flushes without forcing the file to disk, whatever the sync setting.
  int error = stream_->Flush();
  if (error != 0) kivpRaiseSystemError(ev, error);
}

// Positioning and raw bytes.

void KIVPAsciiMediaInterface::kivpSeekPosition(Environment* ev, int32_t position) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = stream_->MoveTo(position);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpSeekPositionRel(Environment* ev, int32_t offset) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  // From position 20, an offset of -8 moves to 12.
  int error = stream_->MoveTo(stream_->Position() + offset);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

int32_t KIVPAsciiMediaInterface::kivpGetOffset(Environment*) {
  KIVPFrameworkLock lock;
  return OffsetHeld();
}

// The position for callers that hold the mutex. -1 stands both for a medium that is not open and
// for a position that does not fit 32 bits; neither raises.
int32_t KIVPAsciiMediaInterface::OffsetHeld() {
  kivpExpectFrameworkMutexHeld();
  if (stream_ == nullptr || !stream_->IsOpen() ||
      stream_->Position() > std::numeric_limits<int32_t>::max()) {
    return -1;
  }
  return static_cast<int32_t>(stream_->Position());
}

void KIVPAsciiMediaInterface::kivpReadBytes(Environment* ev, void* buffer, int32_t length) {
  // Nothing to transfer succeeds even with a null buffer or a closed medium.
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer)) return;
  KIVPFrameworkLock lock;
  ReadBytesHeld(ev, buffer, length);
}

// For callers that hold the mutex; it repeats the length test because they may come without
// passing kivpReadBytes. The number of bytes got is not reported, so a short read cannot be seen
// from the result.
void KIVPAsciiMediaInterface::ReadBytesHeld(Environment* ev, void* buffer, int32_t length) {
  kivpExpectFrameworkMutexHeld();
  if (length <= 0 || !RequireStream(ev)) return;
  int error = 0;
  // A short transfer is accepted; one that got nothing raises KIVP_SYSTEM_ERROR 0 at the end of the
  // file.
  if (stream_->Read(buffer, static_cast<size_t>(length), &error) == 0) {
    kivpRaiseSystemError(ev, error);
  }
}

void KIVPAsciiMediaInterface::kivpWriteBytes(Environment* ev, const void* buffer, int32_t length) {
  if (length <= 0) return;
  if (!kivpRequireArgument(ev, buffer)) return;
  KIVPFrameworkLock lock;
  WriteBytesHeld(ev, buffer, length);
}

// The counterpart of ReadBytesHeld: the mutex is already held, and the buffer must not be null
// when length is positive, as that is checked in kivpWriteBytes.
void KIVPAsciiMediaInterface::WriteBytesHeld(Environment* ev, const void* buffer, int32_t length) {
  kivpExpectFrameworkMutexHeld();
  if (length <= 0 || !RequireStream(ev)) return;
  int error = stream_->Write(buffer, static_cast<size_t>(length));
  if (error != 0) kivpRaiseSystemError(ev, error);
}

// Characters and lines.

void KIVPAsciiMediaInterface::kivpWriteCharacter(Environment* ev, char value) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = stream_->Write(&value, 1);
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpReadCharacter(Environment* ev, char* value) {
  if (!kivpRequireArgument(ev, value)) return;
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  int error = 0;
  // Kept as an int until tested, since narrowing first could make the byte 0xFF look negative.
  int c = stream_->ReadByte(&error);
  if (c < 0) {
    kivpRaiseSystemError(ev, error);  // KIVP_SYSTEM_ERROR 0: end of file
    return;
  }
  *value = static_cast<char>(c);
}

void KIVPAsciiMediaInterface::kivpWriteLine(Environment* ev, const char* line) {
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  // Tested after the stream, so an empty line on a closed medium still raises EBADF. The line is
  // written as given, with no line feed added.
  if (line == nullptr || *line == '\0') return;
  int error = stream_->Write(line, std::strlen(line));
  if (error != 0) kivpRaiseSystemError(ev, error);
}

void KIVPAsciiMediaInterface::kivpReadLine(Environment* ev, char* buffer, int32_t size) {
  if (!kivpRequireArgument(ev, buffer)) return;
  if (size < 1) {
    kivpRaiseSystemError(ev, EINVAL);
    return;
  }
  // Emptied before anything can fail, so a closed medium also leaves a terminated string.
  buffer[0] = '\0';
  KIVPFrameworkLock lock;
  if (!RequireStream(ev)) return;
  // At most size - 2 characters, up to and including a line feed.
  if (size <= 2) {
    // No character fits the limit, but pending writes are still flushed and a failure of that is
    // raised.
    int error = stream_->Flush();
    if (error != 0) kivpRaiseSystemError(ev, error);
    return;
  }
  int32_t length = 0;
  int error = 0;
  // With size 10 at most 8 characters are taken and the null goes to index 8 at the furthest. The
  // rest of a longer line stays for the next call.
  while (length < size - 2) {
    int c = stream_->ReadByte(&error);
    if (c < 0) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // The end of the file gives what was read, or an empty line, and no exception.
  buffer[error != 0 ? 0 : length] = '\0';
  // A failure part way has emptied the buffer above, so a partial line is not mistaken for a whole
  // one.
  if (error != 0) kivpRaiseSystemError(ev, error);
}

KIV_DEFINE_CLASS(KIVPAsciiMediaInterface, KIVPFileMediaAbstractNewClass(2, 1), nullptr)

void KIVPAsciiMediaInterface::kivpCaptureWrites(Environment* ev, std::string* sink) {
  KIVPFrameworkLock lock;
  // Starting a capture needs an open stream; ending one, with a null sink, does not.
  if (sink != nullptr && !RequireStream(ev)) return;
  if (stream_ == nullptr) return;
  // The stream may hold captured bytes back until the capture ends or moves to another sink, so
  // *sink must live until then and is complete only after it.
  int error = stream_->Capture(sink);
  if (error != 0) kivpRaiseSystemError(ev, error);
}
