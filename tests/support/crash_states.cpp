/*
 * Replays a log of file events over a starting image to build what a crash could leave, and hands
 * each result to a callback. ForEachCrashState first grows one image event by event for process
 * crashes. Then, at each forcing and at the end of the log, it splits the earlier events into
 * durable and pending ones and rebuilds an image from the start for each subset that
 * PendingSubsets returns. Kept events are replayed in log order, so each acts on what the kept
 * ones before it left.
 */
#include "crash_states.h"

#include <sys/stat.h>

#include <algorithm>
#include <random>

namespace {

using Kind = FileSystemEvent::Kind;

// A write past the end fills the gap with zero bytes: 3 bytes at offset 5 of "ab" give 8 bytes,
// with zeros at 2 to 4. The offset must not be negative, as it is cast to size_t.
void WriteInto(std::string* bytes, int64_t offset, const std::string& data) {
  auto end = static_cast<size_t>(offset) + data.size();
  if (bytes->size() < end) bytes->resize(end, '\0');
  bytes->replace(static_cast<size_t>(offset), data.size(), data);
}

// The subsets of n pending events to try, each as a list of kept indexes.
std::vector<std::vector<size_t>> PendingSubsets(size_t n, size_t seed) {
  std::vector<std::vector<size_t>> subsets;
  if (n <= kExhaustivePending) {
    // Bit i of mask stands for pending event i: with n = 3, mask 5 keeps 0 and 2. With n = 0 the
    // one mask still yields the empty subset, so a crash point with nothing pending is visited
    // too.
    for (size_t mask = 0; mask < (size_t{1} << n); ++mask) {
      std::vector<size_t> kept;
      for (size_t i = 0; i < n; ++i) {
        if ((mask >> i) & 1) kept.push_back(i);
      }
      subsets.push_back(kept);
    }
    return subsets;
  }
  for (size_t length = 0; length <= n; ++length) {
    std::vector<size_t> kept(length);
    for (size_t i = 0; i < length; ++i) kept[i] = i;
    subsets.push_back(kept);
  }
  for (size_t omitted = 0; omitted + 1 < n; ++omitted) {  // omitting the last is a prefix
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i) {
      if (i != omitted) kept.push_back(i);
    }
    subsets.push_back(kept);
  }
  // The standard fixes this engine's output, so a reported failure can be reproduced; adding the
  // crash point varies the draws between crash points. For n = 11 the result is 12 prefixes, 10
  // omissions and 48 draws, and a draw may repeat an earlier subset.
  std::mt19937_64 random(0x6b697670 + seed);
  for (int draw = 0; draw < kRandomSubsets; ++draw) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < n; ++i) {
      if (random() & 1) kept.push_back(i);
    }
    subsets.push_back(kept);
  }
  return subsets;
}

// pending holds indexes into the log but kept holds positions in pending: pending 4 7 9 with kept
// 0 2 prints "kept 4 9".
std::string Describe(size_t crashPoint, const std::vector<size_t>& pending,
                     const std::vector<size_t>& kept, const std::string& tear) {
  std::string text = "crash before event " + std::to_string(crashPoint) + ", pending events";
  for (size_t index : pending) text += " " + std::to_string(index);
  text += "; kept";
  for (size_t index : kept) text += " " + std::to_string(pending[index]);
  return text + tear;
}

}  // namespace

FileSystemImage FileSystemImage::Of(MemoryFileSystem& fileSystem,
                                    const std::set<std::string>& directories) {
  FileSystemImage image;
  image.directories = directories;
  for (const std::string& path : fileSystem.FilePaths()) {
    struct stat status = {};
    if (fileSystem.PathStatus(path.c_str(), false, &status) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    // Contents are keyed by inode, so two names linked to one file share one entry.
    image.names[path] = status.st_ino;
    image.contents[status.st_ino] = fileSystem.Contents(path).value_or(std::string());
  }
  return image;
}

void FileSystemImage::InstallInto(MemoryFileSystem* fileSystem) const {
  for (const std::string& directory : directories) fileSystem->AddDirectory(directory);
  for (const auto& [name, file] : names) {
    auto found = contents.find(file);
    // A name can lack contents, because applying a kCreate adds the name alone; such a file is
    // installed empty.
    fileSystem->SetContents(name, found == contents.end() ? std::string() : found->second);
  }
}

void FileSystemImage::Apply(const FileSystemEvent& event) {
  switch (event.kind) {
    case Kind::kWrite:
      // The entry is made if missing: a file's data may be kept while the creation of its name was
      // lost. InstallInto walks the names, so such bytes do not show up there.
      WriteInto(&contents[event.file], event.offset, event.bytes);
      break;
    case Kind::kTruncate:
      contents[event.file].clear();
      break;
    case Kind::kCreate:
      if (names.count(event.path) == 0) names[event.path] = event.file;
      break;
    case Kind::kRename: {
      auto found = names.find(event.path);
      // The source is missing when its creation was among the lost events; the target then keeps
      // whatever file it named.
      if (found == names.end()) break;
      // Copied before the erase, which invalidates found. Erasing before assigning also keeps the
      // name when source and target are equal.
      ino_t file = found->second;
      names.erase(found);
      names[event.target] = file;
      break;
    }
    case Kind::kLink: {
      auto found = names.find(event.path);
      if (found != names.end() && names.count(event.target) == 0) {
        names[event.target] = found->second;
      }
      break;
    }
    case Kind::kRemove:
      names.erase(event.path);
      break;
    // Forcings change no bytes or names; their effect is on which events ForEachCrashState counts
    // as durable.
    case Kind::kSync:
    case Kind::kSyncDirectory:
      break;
  }
}

void ForEachCrashState(const FileSystemImage& before, const std::vector<FileSystemEvent>& events,
                       const std::function<void(const CrashState&)>& visit) {
  // A process crash: every prefix of the log.
  {
    CrashState state{"process crash before event 0", true, events.empty(), before};
    visit(state);
    for (size_t i = 0; i < events.size(); ++i) {
      // The same state object is reused and changed after visit returns, so a visitor must copy
      // what it wants to keep. A log of 3 events gives 4 states here.
      state.image.Apply(events[i]);
      state.description = "process crash before event " + std::to_string(i + 1);
      state.afterRun = i + 1 == events.size();
      visit(state);
    }
  }
  // A power failure just before each forcing and after the last event.
  for (size_t crashPoint = 0; crashPoint <= events.size(); ++crashPoint) {
    bool forcing = crashPoint < events.size() && (events[crashPoint].kind == Kind::kSync ||
                                                  events[crashPoint].kind == Kind::kSyncDirectory);
    if (!forcing && crashPoint != events.size()) continue;
    // Which events before the crash point are durable: a file's data up to its last
    // forcing, a directory operation up to that directory's last forcing.
    std::vector<bool> durable(crashPoint, false);
    std::set<ino_t> forcedFiles;
    std::set<std::string> forcedDirectories;
    // Walking backwards means the sets hold just the forcings that come after event i. For write
    // A, sync A, write A and a crash at 3, event 2 finds no forcing and is pending, while event 0
    // finds one and is durable.
    for (size_t i = crashPoint; i-- > 0;) {
      const FileSystemEvent& event = events[i];
      if (event.kind == Kind::kSync) {
        forcedFiles.insert(event.file);
      } else if (event.kind == Kind::kSyncDirectory) {
        forcedDirectories.insert(event.path);
      } else if (event.ChangesDirectory()) {
        durable[i] = forcedDirectories.count(event.Directory()) != 0;
      } else {
        durable[i] = forcedFiles.count(event.file) != 0;
      }
    }
    std::vector<size_t> pending;
    for (size_t i = 0; i < crashPoint; ++i) {
      // Forcings are never marked durable, so they must be left out here; as pending events they
      // would only multiply the subsets with equal images.
      bool forcingEvent = events[i].kind == Kind::kSync || events[i].kind == Kind::kSyncDirectory;
      if (!durable[i] && !forcingEvent) pending.push_back(i);
    }
    for (const std::vector<size_t>& kept : PendingSubsets(pending.size(), crashPoint)) {
      std::vector<bool> keep(crashPoint, false);
      for (size_t i = 0; i < crashPoint; ++i) keep[i] = durable[i];
      for (size_t index : kept) keep[pending[index]] = true;
      bool allKept = kept.size() == pending.size();
      auto build = [&](size_t tornEvent, int64_t boundary, bool keepFront) {
        FileSystemImage image = before;
        for (size_t i = 0; i < crashPoint; ++i) {
          if (!keep[i]) continue;
          const FileSystemEvent& event = events[i];
          if (i != tornEvent) {
            image.Apply(event);
            continue;
          }
          // The number of bytes before the boundary: for 1000 bytes written at 100 and boundary
          // 512 it is 412, so the front is 412 bytes at 100 and the back 588 bytes at 512.
          auto split = static_cast<size_t>(boundary - event.offset);
          if (keepFront) {
            WriteInto(&image.contents[event.file], event.offset, event.bytes.substr(0, split));
          } else {
            WriteInto(&image.contents[event.file], boundary, event.bytes.substr(split));
          }
        }
        return image;
      };
      // Passing crashPoint as the torn event tears nothing, since the replay loop stops before
      // that index.
      visit({Describe(crashPoint, pending, kept, ""), false, allKept && crashPoint == events.size(),
             build(crashPoint, 0, true)});
      // The last kept write torn at each sector boundary inside it, its front or its back
      // reaching the disk.
      for (size_t k = kept.size(); k-- > 0;) {
        const FileSystemEvent& event = events[pending[kept[k]]];
        if (event.kind != Kind::kWrite) continue;
        int64_t end = event.offset + static_cast<int64_t>(event.bytes.size());
        // The first boundary lies strictly after the offset: offsets 100 and 512 start at 512 and
        // 1024. A write within one sector therefore has no torn states.
        for (int64_t boundary = (event.offset / kSectorSize + 1) * kSectorSize; boundary < end;
             boundary += kSectorSize) {
          for (bool keepFront : {true, false}) {
            std::string tear = std::string(", event ") + std::to_string(pending[kept[k]]) +
                               " torn at " + std::to_string(boundary) +
                               (keepFront ? ", its front kept" : ", its back kept");
            visit({Describe(crashPoint, pending, kept, tear), false, false,
                   build(pending[kept[k]], boundary, keepFront)});
          }
        }
        break;
      }
    }
  }
}
