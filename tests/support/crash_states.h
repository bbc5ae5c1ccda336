// The crash states of a logged run of file operations (recording_file_system.h): what a
// disk may hold when the process or the machine stops at some point of the run.
//
// A disk keeps a file's bytes as of its last forcing (Sync) plus any subset of the writes
// since, the last kept one possibly torn at a 512-byte sector boundary; it keeps a directory
// operation for sure only once that directory was forced (SyncDirectory), and without that
// either keeps or loses it. A process crash loses nothing the system was handed: its states
// are the prefixes of the log.
//
// The power-failure states are taken at every forcing of the log and at its end: any state
// of a crash between two forcings is also one of the crash just before the second, since
// each subset of the writes pending then is one of those pending later. Up to
// kExhaustivePending pending events every subset is made; above that a bounded,
// deterministic choice: every prefix (each is a process crash in the middle of the run),
// every omission of one event (each write, or directory operation, lost alone), and
// kRandomSubsets subsets drawn from a fixed seed.
#ifndef KIVP_TESTS_SUPPORT_CRASH_STATES_H
#define KIVP_TESTS_SUPPORT_CRASH_STATES_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "memory_file_system.h"
#include "recording_file_system.h"

inline constexpr size_t kExhaustivePending = 10;
inline constexpr int kRandomSubsets = 48;
inline constexpr int64_t kSectorSize = 512;

// What a file system holds: its directories, its names, each naming a file, and the bytes
// of each file.
struct FileSystemImage {
  std::set<std::string> directories;
  std::map<std::string, ino_t> names;
  std::map<ino_t, std::string> contents;

  // The image of the regular files and the given directories of fileSystem.
  static FileSystemImage Of(MemoryFileSystem& fileSystem, const std::set<std::string>& directories);
  // Puts the image into an empty file system (each name a file of its own).
  void InstallInto(MemoryFileSystem* fileSystem) const;
  // Applies one event as the system does.
  void Apply(const FileSystemEvent& event);
};

struct CrashState {
  std::string description;
  // Every event handed to the system before the crash is kept: what a process crash leaves.
  bool processCrash = false;
  // The crash came after the last event of the log: after the run returned.
  bool afterRun = false;
  FileSystemImage image;
};

// Calls visit with every crash state of the run of events that started from before.
void ForEachCrashState(const FileSystemImage& before, const std::vector<FileSystemEvent>& events,
                       const std::function<void(const CrashState&)>& visit);

#endif
