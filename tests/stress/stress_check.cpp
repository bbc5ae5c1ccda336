// The check after a run, in a process that has not touched the directory before: every
// group file reads back with an independent reader (tests/support/text_group_file.h and
// binary_group_file.h), every object is in a state its logged
// operations allow, no file lists an object nobody stored, the library's own reading
// agrees, and every drawn group name is distinct.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "binary_group_file.h"
#include "kiv/owned.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/io_group.h"
#include "kivp/name_space_mgr.h"
#include "kivp/persistent_id.h"
#include "kivp/storage_manager.h"
#include "stress.h"
#include "text_group_file.h"

namespace {

// Judges the directory in passes that share files_, the map from a group file's path to its
// entries. The two Parse functions reduce both file formats to Entry, an object's number in its
// group and whether it is live, so later passes need not know the format. Checker::Run then sets
// these entries against the logged history in both directions, from logged object to file and from
// live entry to log, and also asks the library about the logged objects. Problems found in a pass
// are counted and do not stop it, so one check can report many.
struct Entry {
  int64_t num;
  bool live;
};

// Binary mode and a string with its own length keep every byte as stored, NUL bytes included,
// which the binary groups need.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The binary reader's entries, with what the check adds: flags are 0 or 32768 and every
// record lies between the header and T.
std::optional<std::vector<Entry>> ParseBinaryGroup(const std::string& bytes, std::string* error) {
  std::optional<BinaryGroupFile> file = ParseBinaryGroupFile(bytes, error);
  if (!file) return std::nullopt;
  std::vector<Entry> entries;
  for (const BinaryGroupEntry& entry : file->entries) {
    if (entry.flag != 0 && entry.flag != 32768) {
      *error = "a flag is neither 0 nor 32768";
      return std::nullopt;
    }
    // The cast makes the sum 64 bits wide. A record may end exactly at tocOffset: start 100 with
    // len 20 passes when tocOffset is 120 and fails when it is 119.
    if (static_cast<int64_t>(entry.start) + entry.len > file->tocOffset) {
      *error = "a record lies outside the records";
      return std::nullopt;
    }
    entries.push_back({entry.num, !entry.deleted()});
  }
  return entries;
}

// Applies the same flag and end tests as the binary form. One bad entry rejects the whole file, so
// the caller never works with a partial list.
std::optional<std::vector<Entry>> ParseTextGroup(const std::string& bytes, std::string* error) {
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes, error);
  if (!file) return std::nullopt;
  std::vector<Entry> entries;
  for (const TextGroupEntry& entry : file->entries) {
    if (entry.flag != 0 && entry.flag != 32768) {
      *error = "a flag is neither 0 nor 32768";
      return std::nullopt;
    }
    if (entry.start + entry.len > file->tocOffset) {
      *error = "a record lies outside the records";
      return std::nullopt;
    }
    entries.push_back({entry.num, !entry.deleted()});
  }
  return entries;
}

// "<manager>:<group>:<offset>" split at its first and last colon.
bool SplitId(const std::string& id, std::string* manager, std::string* group, int64_t* offset) {
  // "KIVPAscii:/tmp/d\text0:5" gives manager KIVPAscii, group /tmp/d\text0 and offset 5. Cutting
  // at the last colon lets the group contain colons itself. With fewer than two colons the outputs
  // stay untouched.
  size_t first = id.find(':');
  size_t last = id.rfind(':');
  if (first == std::string::npos || first == last) return false;
  *manager = id.substr(0, first);
  *group = id.substr(first + 1, last - first - 1);
  *offset = std::stoll(id.substr(last + 1));
  return true;
}

// Turns /tmp/d\text0 into /tmp/d/text0, the form of the keys in files_. The two are compared as
// plain strings, so the directory in the ids must be spelled exactly as in config_.directory.
std::string FileOfGroup(const std::string& group) {
  std::string path = group;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// Destroys the objects in memory that belong to the group of idString; any id of the group will
// do, as it only serves to find the group. Does nothing when the library finds no such group.
void ForgetGroup(const std::string& idString) {
  KIVOwned<KIVPPersistentId> id(
      kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
  KIVLocalEnvironment ev;
  id->kivutSetIdString(ev, idString.c_str());
  KIVPIOGroup* group = kivpNameSpaceMgr->kivpFindGroupById(ev, id.get());
  if (group == nullptr) return;
  // The members are collected first and destroyed after the iterator is freed, so that the group
  // does not change while it is being walked.
  std::vector<KIVObject*> members;
  Iterator* iterator = group->kivpNewIterator(ev);
  while (KIVObject* member = group->kivpNextObjectInGroup(ev, iterator)) members.push_back(member);
  group->kivpFreeIterator(ev, iterator);
  for (KIVObject* member : members) kivDestroyObject(member);
}

// Holds one check's state. ReadGroupFiles fills files_, and CheckObjects and CheckNoPhantoms read
// it, so it must run before both.
class Checker {
 public:
  Checker(const StressConfig& config, const StressHistory& history)
      : config_(config), history_(history) {}

  // The framework and the StressItem classes must be ready before CheckObjects restores anything;
  // without them the check ends at once. Each violation logged by a worker counts as a problem, so
  // it fails the run even if the files are in order.
  bool Run() {
    KIVPNameSpaceMgr* nsm = nullptr;
    kivpInitPersistenceFW(&psm_, &nsm);
    KIVLocalEnvironment ev;
    if (DeclareStressItems(ev).empty() || psm_ == nullptr) return Fail("no framework");
    for (const std::string& v : history_.violations) Fail("a worker saw: " + v);
    CheckDrawnNames();
    ReadGroupFiles();
    CheckObjects();
    CheckNoPhantoms();
    std::printf("stress check: %zu objects, %zu group files, %zu groups drawn, %d problems\n",
                history_.objects.size(), files_.size(), history_.drawn.size(), problems_);
    return problems_ == 0;
  }

 private:
  // Counts every problem but prints only the first 50. It returns false so that Run can report and
  // leave in one statement.
  bool Fail(const std::string& what) {
    if (problems_++ < 50) std::printf("stress check: %s\n", what.c_str());
    return false;
  }

  void CheckDrawnNames() {
    std::set<std::string> seen;
    // The drawn names of all logs are in one list, so a name drawn by two different processes is
    // caught as well as a repeat within one.
    for (const std::string& name : history_.drawn) {
      if (!seen.insert(name).second) Fail("the group name " + name + " was drawn twice");
    }
  }

  // Every file in the directory that is not a log, the id file or a replacement left by
  // a killed rewrite is a group file and must read back.
  void ReadGroupFiles() {
    DIR* dir = opendir(config_.directory.c_str());
    if (dir == nullptr) {
      Fail("cannot list " + config_.directory);
      return;
    }
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || name == "logs" || name == "kivplast.id" ||
          name.find(".kivp-tmp.") != std::string::npos) {
        continue;
      }
      std::string path = config_.directory + "/" + name;
      std::string bytes = ReadFile(path);
      std::string error;
      std::optional<std::vector<Entry>> entries;
      if (bytes.empty()) {
        entries.emplace();  // an empty file is an empty group
      } else if (bytes.compare(0, 4, std::string("\x0a\0\0\0", 4)) == 0) {
        // The prefix above is built with an explicit length because a plain literal would end at
        // its first NUL. A file shorter than four bytes cannot match it and goes to the text
        // reader.
        entries = ParseBinaryGroup(bytes, &error);
      } else {
        entries = ParseTextGroup(bytes, &error);
      }
      if (!entries) {
        // The file stays out of files_, so CheckObject will count no live entries for its objects
        // and may report them too.
        Fail(path + " does not read back: " + error);
        continue;
      }
      files_[path] = *entries;
    }
    closedir(dir);
  }

  // Each logged object: the live entries its file has for it, and the library's answer.
  void CheckObjects() {
    // Ids are gathered by group so that each group's restored objects can be destroyed before the
    // next group is read, instead of all staying in memory until the end.
    std::map<std::string, std::vector<std::string>> byGroup;
    for (const auto& [id, object] : history_.objects) {
      std::string manager, group;
      int64_t offset = 0;
      if (!SplitId(id, &manager, &group, &offset)) {
        Fail("a log names the malformed id " + id);
        continue;
      }
      byGroup[group].push_back(id);
    }
    for (const auto& [group, ids] : byGroup) {
      for (const std::string& id : ids) CheckObject(id, history_.objects.at(id));
      ForgetGroup(ids.front());
    }
  }

  // Compares three accounts of one object: the entries of its file, the library's answers and the
  // states its log allows. The id was already split successfully in CheckObjects, so the result of
  // SplitId is not tested here.
  void CheckObject(const std::string& idString, const StressObject& object) {
    std::string manager, group;
    int64_t offset = 0;
    SplitId(idString, &manager, &group, &offset);
    int live = 0;
    auto file = files_.find(FileOfGroup(group));
    if (file != files_.end()) {
      // Adds one for each entry that is live and has this number; deleted entries with the same
      // number do not count.
      for (const Entry& entry : file->second) live += entry.live && entry.num == offset;
    }
    if (live > 1) Fail(idString + " is listed live " + std::to_string(live) + " times");

    KIVOwned<KIVPPersistentId> id(
        kivCreateInstanceOf<KIVPPersistentId>(KIVPPersistentIdNewClass(2, 1)));
    KIVLocalEnvironment ev;
    id->kivutSetIdString(ev, idString.c_str());
    bool exists = psm_->kivpObjectExists(ev, id.get());
    if (kivEnvHasException(ev)) Fail("kivpObjectExists raised for " + idString);
    kivEnvClearException(ev);
    // Exactly one live entry means that the object exists. With two, a library that finds the
    // object is reported here as well as above.
    if (exists != (live == 1)) {
      Fail("the library and the file disagree on whether " + idString + " exists");
    }
    StressState state;
    if (exists) {
      // The cast gives null both for a failed restore and for an object of another type. Either
      // way there is no version to compare, so the check of this object ends.
      auto* item = dynamic_cast<StressItem*>(psm_->kivpRestoreObject(ev, id.get()));
      if (kivEnvHasException(ev) || item == nullptr) {
        Fail(idString + " is listed but does not restore");
        kivEnvClearException(ev);
        return;
      }
      if (!item->Intact(ev)) Fail(idString + " restores damaged");
      state.exists = true;
      state.version = item->getVersion(ev);
    }
    // After "store 1 ok" and "store 2 failed", definite is version 1 and maybe holds version 2, so
    // both pass and version 3 or absence does not. An absent state has version 0 on both sides,
    // which the equality needs because it compares both fields.
    bool allowed = state == object.definite;
    for (const StressState& maybe : object.maybe) allowed = allowed || state == maybe;
    if (!allowed) {
      std::string expected =
          object.definite.exists ? "version " + std::to_string(object.definite.version) : "absent";
      Fail(idString + " is " +
           (state.exists ? "version " + std::to_string(state.version) : "absent") +
           ", its log allows " + expected + " and " + std::to_string(object.maybe.size()) +
           " uncertain states");
    }
  }

  // Every live entry of every file belongs to an object some worker began to store.
  void CheckNoPhantoms() {
    // Keyed by file path and offset, since offsets are only distinct within a group. Malformed ids
    // are skipped because CheckObjects has reported them.
    std::set<std::pair<std::string, int64_t>> known;
    for (const auto& [id, object] : history_.objects) {
      std::string manager, group;
      int64_t offset = 0;
      if (SplitId(id, &manager, &group, &offset)) known.insert({FileOfGroup(group), offset});
    }
    for (const auto& [path, entries] : files_) {
      for (const Entry& entry : entries) {
        if (entry.live && known.count({path, entry.num}) == 0) {
          Fail(path + " lists offset " + std::to_string(entry.num) + ", which nobody stored");
        }
      }
    }
  }

  // Both are references, so the config and the history must outlive the Checker.
  const StressConfig& config_;
  const StressHistory& history_;
  KIVPPersistentStorageMgr* psm_ = nullptr;
  std::map<std::string, std::vector<Entry>> files_;
  int problems_ = 0;
};

}  // namespace

// The Checker lives only for this call, so a new check starts with no files and no problems.
bool CheckStressRun(const StressConfig& config, const StressHistory& history) {
  Checker checker(config, history);
  return checker.Run();
}
