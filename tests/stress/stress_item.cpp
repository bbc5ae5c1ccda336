// StressItem, the shared groups, and the logs with what they imply.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "kiv/memory.h"
#include "kivp/persistent_class.h"
#include "stress.h"

// Makes objects whose content can be verified alone, and turns the workers' logs into the states
// each object may be in. Become derives text and checksum from the id string and version, and
// Intact repeats that derivation to compare. kivInit and kivUninit keep a process-wide set of live
// items, from which ForgetForeignStressItems picks those to destroy. StressLog appends lines, and
// ReadStressLogs replays them in order, keeping for each object one definite state and a list of
// uncertain ones.
const std::vector<SharedGroup> kSharedGroups = {
    {"KIVPAscii", "text0"},    {"KIVPAscii", "text1"},    {"KIVPAscii", "text2"},
    {"KIVPBinary", "binary0"}, {"KIVPBinary", "binary1"},
};

namespace {

// Every StressItem alive in the process; guarded by ItemsMutex().
std::mutex& ItemsMutex() {
  // A local static is built on first use, and the language makes that safe when several threads
  // arrive at once.
  static std::mutex mutex;
  return mutex;
}
std::set<StressItem*>& Items() {
  static std::set<StressItem*> items;
  return items;
}

}  // namespace

void StressItem::kivInit() {
  KIVPPersistentObject::kivInit();
  std::lock_guard<std::mutex> lock(ItemsMutex());
  Items().insert(this);
}

// Leaves the set before the base class is torn down, so that ForgetForeignStressItems cannot pick
// up a half-dismantled object. The lock is released before the base call.
void StressItem::kivUninit() {
  {
    std::lock_guard<std::mutex> lock(ItemsMutex());
    Items().erase(this);
  }
  KIVPPersistentObject::kivUninit();
}

// The items are picked under the lock but destroyed after it is released, because kivUninit takes
// the same mutex, which is not recursive. No other thread may destroy or still use an unowned item
// meanwhile.
void ForgetForeignStressItems() {
  std::vector<StressItem*> foreign;
  {
    std::lock_guard<std::mutex> lock(ItemsMutex());
    for (StressItem* item : Items()) {
      if (!item->owned) foreign.push_back(item);
    }
  }
  for (StressItem* item : foreign) kivDestroyObject(item);
}

// Takes ownership of v: the text is copied before v is freed, so v must be memory that kivMemFree
// may release. Null stores an empty text.
void StressItem::setText(Environment*, char* v) {
  text_ = v != nullptr ? v : "";
  kivMemFree(v);
}

// Version 10 gives the id, "#10#" and 70 letters 'k', as 370 % 300 is 70 and 'a' + 10 is 'k'. The
// length thus varies between versions. The version must not be negative, or the count would turn
// into a huge size.
std::string StressText(const std::string& idString, int32_t version) {
  std::string text = idString + "#" + std::to_string(version) + "#";
  text.append(static_cast<size_t>((version * 37) % 300), static_cast<char>('a' + version % 26));
  return text;
}

// Each step depends on the hash so far, so the order of bytes matters. The unsigned product wraps
// at 32 bits, and unsigned char keeps bytes above 127 from being sign-extended.
uint32_t StressChecksum(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

// The object must already have its persistent id, since the id is part of the text. The fields are
// written directly, so the object is marked dirty explicitly afterwards.
void StressItem::Become(Environment* ev, int32_t version) {
  char id[256];
  kivpGetPersistentIdString(ev, id);
  version_ = version;
  text_ = StressText(id, version);
  checksum_ = StressChecksum(text_);
  kivpSetDirty(ev);
}

// Text of version 3 beside a version field of 4 fails, and so does text of another object, because
// both id and version are in the text.
bool StressItem::Intact(Environment* ev) {
  char id[256];
  kivpGetPersistentIdString(ev, id);
  return text_ == StressText(id, version_) && checksum_ == StressChecksum(text_);
}

// The declarations run once per process, with the first caller's ev; later callers get a copy of
// the same list.
std::vector<KIVClass*> DeclareStressItems(Environment* ev) {
  static std::once_flag once;
  static std::vector<KIVClass*> declared;  // written once, under once
  std::call_once(once, [ev] {
    for (int i = 0; i < kStressClasses; ++i) {
      std::string name = "StressItem" + std::to_string(i);
      KIVClass* cls =
          KIVPClassDeclaration<StressItem>(name.c_str())
              .persistent("version text checksum")
              .attribute<&StressItem::getVersion, &StressItem::setVersion>("version", TC_long)
              .attribute<&StressItem::getText, &StressItem::setText>("text", TC_string)
              .attribute<&StressItem::getChecksum, &StressItem::setChecksum>("checksum", TC_ulong)
              .declare(ev);
      if (cls == nullptr) {
        // All or nothing: a partial list is never returned.
        declared.clear();
        return;
      }
      declared.push_back(cls);
    }
  });
  return declared;
}

// O_APPEND puts each write at the end of the file. If the open fails, fd_ is -1 and Line does
// nothing.
StressLog::StressLog(const std::string& path)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

StressLog::~StressLog() {
  if (fd_ != -1) close(fd_);
}

// The newline goes out with the line, as it marks the line complete for the reader. A short write
// continues with the rest, an interrupted one is retried, and other errors drop what remains.
void StressLog::Line(const std::string& line) {
  std::string whole = line + "\n";
  size_t done = 0;
  while (fd_ != -1 && done < whole.size()) {
    ssize_t put = write(fd_, whole.data() + done, whole.size() - done);
    if (put == -1 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

namespace {

// Splits at tabs only, so spaces stay within a field. An empty line gives no fields.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::vector<std::string> LogFiles(const std::string& directory) {
  std::vector<std::string> files;
  std::string logs = directory + "/logs";
  if (DIR* dir = opendir(logs.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
        files.push_back(logs + "/" + name);
      }
    }
    closedir(dir);
  }
  // readdir has no fixed order; sorting makes the history the same on each reading.
  std::sort(files.begin(), files.end());
  return files;
}

// Complete lines only: a killed writer may leave the last one cut.
std::vector<std::string> CompleteLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t start = 0;
  // Dropping an unterminated tail matters: a begun version 12 cut after its first digit would
  // otherwise be read as version 1.
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.substr(start, end - start));
  }
  return lines;
}

// A delete ignores its version and gives 0, so that it equals a default StressState.
StressState StateAfter(const std::string& op, int32_t version) {
  return op == "delete" ? StressState{false, 0} : StressState{true, version};
}

}  // namespace

StressHistory ReadStressLogs(const std::string& directory) {
  StressHistory history;
  for (const std::string& file : LogFiles(directory)) {
    // The operation begun and not yet ended, per object.
    std::map<std::string, std::pair<std::string, int32_t>> open;
    for (const std::string& line : CompleteLines(file)) {
      std::vector<std::string> f = Fields(line);
      if (f.empty()) continue;
      if (f[0] == "D" && f.size() == 2) {
        history.drawn.push_back(f[1]);
      } else if (f[0] == "V") {
        history.violations.push_back(file + ": " + line);
      } else if (f[0] == "B" && f.size() == 4) {
        // The first mention creates the object with definite absent, so a first store that never
        // ends allows both absence and its version.
        StressObject& object = history.objects[f[2]];
        object.owner = file;
        int32_t version = std::stoi(f[3]);
        if (f[1] == "store") object.begunVersions.push_back(version);
        open[f[2]] = {f[1], version};
      } else if (f[0] == "E" && f.size() >= 5) {
        StressObject& object = history.objects[f[2]];
        StressState after = StateAfter(f[1], std::stoi(f[3]));
        open.erase(f[2]);
        // A success settles the state: after store 1 ok, store 2 failed and store 3 ok, only
        // version 3 remains. A failure leaves definite alone and adds its own outcome to maybe.
        if (f[4] == "ok") {
          object.definite = after;
          object.maybe.clear();
          ++history.ended;
        } else {
          object.maybe.push_back(after);
          ++history.failed;
        }
      }
    }
    // Operations still open at the end of the log may or may not have taken effect. Store 1 ok
    // followed by a begun delete leaves version 1 definite and absence in maybe.
    for (const auto& [id, op] : open) {
      history.objects[id].maybe.push_back(StateAfter(op.first, op.second));
      ++history.unfinished;
    }
  }
  return history;
}

// Compares whole lines, so version 1 does not match a line for version 12. The log is read afresh
// on each call and may still be growing.
bool StressVersionBegun(const std::string& logPath, const std::string& idString, int32_t version) {
  std::string wanted = "B\tstore\t" + idString + "\t" + std::to_string(version);
  for (const std::string& line : CompleteLines(logPath)) {
    if (line == wanted) return true;
  }
  return false;
}
