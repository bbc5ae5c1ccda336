// Every crash state of a first store, an appending store, a full rewrite and a deletion of
// each format (tests/support/crash_states.h), for both KIVP_SYNC settings: the operation
// runs once over a recording file system, then each state the disk may hold after a crash
// at any point is put into a fresh in-memory file system and read back as a process that
// starts afresh would. What each setting promises:
//  - KIVP_SYNC=1: in every state each object of the group reads as its old or its new
//    version, never some objects old and others new, without an error; once the operation
//    returned, only the new version; the independent reader of the tests accepts the file;
//    a later store works and reads back.
//  - KIVP_SYNC=0: the same for every state of a process crash (all that was handed to the
//    system kept); a power failure may lose or damage, so its states are only read (no
//    crash, no hang, whatever the library answers).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "crash_states.h"
#include "forwarding_file_system.h"
#include "group_file_fixture.h"
#include "group_file_format.h"
#include "kivp/errors.h"
#include "kivp/framework_entry.h"
#include "kivp/storage_manager.h"
#include "memory_file_system.h"
#include "recording_file_system.h"
#include "scoped_environment_variable.h"
#include "test_record.h"

namespace {

constexpr char kDirectory[] = "/crash";
constexpr char kGroupFile[] = "/crash/g";
constexpr int32_t kObjects = 3;
constexpr int32_t kDeletedOffset = 1;
constexpr int32_t kLaterVersion = 7;

enum class Operation { kFirstStore, kAppendingStore, kFullRewrite, kDeletion };

const char* NameOf(Operation operation) {
  switch (operation) {
    case Operation::kFirstStore:
      return "FirstStore";
    case Operation::kAppendingStore:
      return "AppendingStore";
    case Operation::kFullRewrite:
      return "FullRewrite";
    case Operation::kDeletion:
      return "Deletion";
  }
  return "?";
}

// Long enough that a group's records cross several sectors, and different in length for
// each version so that a record of one version is not a record of another.
std::string TextOf(int32_t version) {
  return std::string(300 + 17 * static_cast<size_t>(version), static_cast<char>('a' + version));
}

// The version each offset reads as; nothing where the object does not exist.
using GroupVersion = std::map<int32_t, std::optional<int32_t>>;

GroupVersion Uniform(std::optional<int32_t> version) {
  GroupVersion result;
  for (int32_t offset = 0; offset < kObjects; ++offset) result[offset] = version;
  return result;
}

std::string Show(const GroupVersion& version) {
  std::string text;
  for (const auto& [offset, value] : version) {
    text += " " + std::to_string(offset) + ":" + (value ? std::to_string(*value) : "-");
  }
  return text;
}

using Setting = std::tuple<const GroupFileFormat*, const char*, Operation>;

class CrashStateTest : public testing::TestWithParam<Setting> {
 protected:
  // What every run sets: the sync setting under test, no waiting for a held file, and
  // appending stores that stay appending (a full rewrite is asked for by marking objects
  // dirty).
  struct RunSettings {
    explicit RunSettings(const char* syncValue) : sync("KIVP_SYNC", syncValue) {}
    ScopedEnvironmentVariable sync;
    ScopedEnvironmentVariable retry{"KIVP_RETRY", "0"};
    ScopedEnvironmentVariable compact{"KIVP_COMPACT", "0"};
  };

  void SetUp() override {
    KIVPPersistentStorageMgr* psm = nullptr;
    KIVPNameSpaceMgr* nsm = nullptr;
    ASSERT_EQ(kivpInitPersistenceFW(&psm, &nsm), 0);
    RegisterTestRecord();
    live_.AddDirectory(kDirectory);
  }
  void TearDown() override { ForgetGroup(kGroupFile); }

  const GroupFileFormat& format() const { return *std::get<0>(GetParam()); }
  bool forcing() const { return std::string(std::get<1>(GetParam())) == "1"; }
  Operation operation() const { return std::get<2>(GetParam()); }

  std::string IdString(int32_t offset, const std::string& group = kGroupFile) const {
    return std::string(format().managerClass()) + ":" + group + ":" + std::to_string(offset);
  }

  // Gives every object of the group the version and stores the group (and what the first
  // object's registered pointers reach).
  void StoreVersion(const std::vector<TestRecord*>& things, int32_t version, bool rewrite) {
    for (TestRecord* thing : things) {
      thing->number = version;
      thing->text = TextOf(version);
      if (rewrite) thing->kivpSetDirty(ev_);
    }
    kivpPersistentStorageMgr->kivpStoreObject(ev_, things.front());
  }

  std::vector<TestRecord*> MakeAll(int32_t version, const std::string& group = kGroupFile) {
    std::vector<TestRecord*> things;
    for (int32_t offset = 0; offset < kObjects; ++offset) {
      things.push_back(NewTestRecord(ev_, IdString(offset, group), version, TextOf(version)));
    }
    return things;
  }

  // The objects restored from the file system in use, from an empty memory.
  std::vector<TestRecord*> RestoreAll(const std::string& group = kGroupFile) {
    std::vector<TestRecord*> things;
    for (int32_t offset = 0; offset < kObjects; ++offset) {
      auto* thing =
          dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
              ev_, IdString(offset, group).c_str()));
      if (thing != nullptr) things.push_back(thing);
    }
    return things;
  }

  // What the file system in use holds, as a fresh process reads it; an error other than a
  // missing object (a restore that fails but not for want of the object, or an object
  // whose data is not that of any version) gives nothing.
  std::optional<GroupVersion> ReadBack(std::string* problem,
                                       const std::string& group = kGroupFile) {
    ForgetGroup(group);
    GroupVersion version;
    bool sound = true;
    for (int32_t offset = 0; offset < kObjects; ++offset) {
      Environment ev;
      auto* thing =
          dynamic_cast<TestRecord*>(kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(
              &ev, IdString(offset, group).c_str()));
      const kivpException* raised = kivpPendingException(&ev);
      if (raised != nullptr || kivEnvHasException(&ev) || thing == nullptr) {
        // The only failures of an object that is not there.
        bool missing = raised != nullptr &&
                       ((raised->category == KIVP_SYSTEM_ERROR && raised->code == ENOENT) ||
                        (raised->category == KIVP_FRAMEWORK_ERROR &&
                         (raised->code == KIVP_ERR_OBJECT_NOT_IN_GROUP ||
                          raised->code == KIVP_ERR_GROUP_MISSING)));
        if (!missing) {
          sound = false;
          *problem +=
              " offset " + std::to_string(offset) + " raised (" +
              (raised ? std::to_string(raised->category) + ", " + std::to_string(raised->code)
                      : std::string("?")) +
              ")";
        }
        version[offset] = std::nullopt;
        kivEnvClearException(&ev);
        continue;
      }
      if (thing->text != TextOf(thing->number)) {
        sound = false;
        *problem += " offset " + std::to_string(offset) + " holds a text of no version";
      }
      version[offset] = thing->number;
    }
    ForgetGroup(group);
    if (!sound) return std::nullopt;
    return version;
  }

  // The group as the state holds it is stored again, all its objects at a later version,
  // and reads back so.
  void ExpectLaterStoreWorks(const GroupVersion& found) {
    std::vector<TestRecord*> things;
    for (const auto& [offset, value] : found) {
      if (!value) continue;
      things.push_back(dynamic_cast<TestRecord*>(
          kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev_, IdString(offset).c_str())));
      ASSERT_TRUE(NothingRaised(ev_));
      ASSERT_NE(things.back(), nullptr);
    }
    if (things.empty()) things = MakeAll(kLaterVersion);
    StoreVersion(things, kLaterVersion, false);
    ASSERT_TRUE(NothingRaised(ev_));
    std::string problem;
    std::optional<GroupVersion> after = ReadBack(&problem);
    ASSERT_TRUE(after.has_value()) << problem;
    for (const auto& [offset, value] : *after) {
      bool wasThere = found.at(offset).has_value() || Show(found) == Show(Uniform(std::nullopt));
      EXPECT_EQ(value.has_value(), wasThere) << "offset " << offset;
      if (value) {
        EXPECT_EQ(*value, kLaterVersion) << "offset " << offset;
      }
    }
  }

  // The events one a line, for messages; printed too when CRASH_SHOW is set.
  static std::string Log(const std::vector<FileSystemEvent>& events) {
    std::string log;
    for (size_t i = 0; i < events.size(); ++i) {
      log += "\n  " + std::to_string(i) + ": " + events[i].Describe();
    }
    if (std::getenv("CRASH_SHOW")) std::printf("%s\n", log.c_str());
    return log;
  }

  // Reads group from the crash state that replayed (the file system in use) holds, into
  // *found, and checks it against what the setting promises: its old or its new version,
  // only the new one after the run, a file the independent reader accepts. *checked tells
  // whether the state is one the setting promises anything for.
  void CheckGroup(const CrashState& state, const MemoryFileSystem& replayed,
                  const std::string& group, const GroupVersion& oldVersion,
                  const GroupVersion& newVersion, std::optional<GroupVersion>* found,
                  bool* checked) {
    std::string problem;
    *found = ReadBack(&problem, group);
    *checked = forcing() || state.processCrash;  // a power failure without forcing: only read
    if (!*checked) return;
    ASSERT_TRUE(found->has_value()) << problem;
    if (state.afterRun) {
      ASSERT_EQ(Show(**found), Show(newVersion)) << "an operation that returned was lost";
    } else {
      ASSERT_TRUE(Show(**found) == Show(oldVersion) || Show(**found) == Show(newVersion))
          << "a mix of versions:" << Show(**found);
    }
    std::optional<std::string> bytes = replayed.Contents(group);
    if (bytes) {
      std::string error;
      ASSERT_TRUE(format().Parse(*bytes, &error).has_value()) << error;
    }
  }

  MemoryFileSystem live_;
  RecordingFileSystem recorder_{&live_};
  KIVLocalEnvironment ev_;
};

TEST_P(CrashStateTest, EveryStateReadsAsTheOldOrTheNewVersion) {
  RunSettings settings(std::get<1>(GetParam()));
  GroupVersion oldVersion = Uniform(1);
  GroupVersion newVersion = Uniform(2);
  std::vector<FileSystemEvent> events;
  FileSystemImage before;
  {
    ScopedFileSystem inUse(&live_);
    if (operation() != Operation::kFirstStore) {
      StoreVersion(MakeAll(1), 1, false);
      ASSERT_TRUE(NothingRaised(ev_));
      ForgetGroup(kGroupFile);
    }
    before = FileSystemImage::Of(live_, {kDirectory});
    std::vector<TestRecord*> things =
        operation() == Operation::kFirstStore || operation() == Operation::kDeletion
            ? std::vector<TestRecord*>()
            : RestoreAll();
    ASSERT_TRUE(NothingRaised(ev_));
    ScopedFileSystem recording(&recorder_);
    switch (operation()) {
      case Operation::kFirstStore:
        oldVersion = Uniform(std::nullopt);
        newVersion = Uniform(1);
        StoreVersion(MakeAll(1), 1, false);
        break;
      case Operation::kAppendingStore:
      case Operation::kFullRewrite:
        StoreVersion(things, 2, operation() == Operation::kFullRewrite);
        break;
      case Operation::kDeletion: {
        newVersion = oldVersion;
        newVersion[kDeletedOffset] = std::nullopt;
        ScopedId id(IdString(kDeletedOffset));
        kivpPersistentStorageMgr->kivpDeleteObject(ev_, id.get());
        break;
      }
    }
    ASSERT_TRUE(NothingRaised(ev_));
    events = recorder_.Take();
    ForgetGroup(kGroupFile);
  }
  ASSERT_FALSE(events.empty());
  SCOPED_TRACE("events:" + Log(events));

  int states = 0;
  int checked = 0;
  ForEachCrashState(before, events, [&](const CrashState& state) {
    ++states;
    SCOPED_TRACE(state.description);
    MemoryFileSystem replayed;
    state.image.InstallInto(&replayed);
    ScopedFileSystem inUse(&replayed);
    std::optional<GroupVersion> found;
    bool promised = false;
    CheckGroup(state, replayed, kGroupFile, oldVersion, newVersion, &found, &promised);
    if (!promised || HasFatalFailure()) return;
    ++checked;
    ExpectLaterStoreWorks(*found);
  });
  EXPECT_GT(checked, 1) << states << " states";
  RecordProperty("states", states);
  RecordProperty("checked", checked);
}

// One outermost store that reaches several groups (the first object of the first group
// has registered pointers to the first object of each other one): with KIVP_SYNC=1 they
// are forced and switched together, so every state must read each group as its old or
// its new version on its own, and all of them new once the store returned.
class MultiGroupCrashStateTest : public CrashStateTest {
 protected:
  static constexpr int kGroups = 3;
  static std::string Group(int index) {
    return std::string(kDirectory) + "/m" + std::to_string(index);
  }
  void TearDown() override {
    for (int index = 0; index < kGroups; ++index) ForgetGroup(Group(index));
  }
};

TEST_P(MultiGroupCrashStateTest, EveryStateReadsEachGroupAsItsOldOrItsNewVersion) {
  RunSettings settings(std::get<1>(GetParam()));
  GroupVersion oldVersion = Uniform(1);
  GroupVersion newVersion = Uniform(2);
  std::vector<FileSystemEvent> events;
  FileSystemImage before;
  {
    ScopedFileSystem inUse(&live_);
    if (operation() != Operation::kFirstStore) {
      std::vector<std::vector<TestRecord*>> first;
      for (int index = 0; index < kGroups; ++index) first.push_back(MakeAll(1, Group(index)));
      for (size_t index = 1; index < first.size(); ++index) {
        first[0].front()->kivpRegisterPersistentPointer(ev_, first[index].front());
      }
      StoreVersion(first[0], 1, false);
      ASSERT_TRUE(NothingRaised(ev_));
      for (int index = 0; index < kGroups; ++index) ForgetGroup(Group(index));
    }
    before = FileSystemImage::Of(live_, {kDirectory});
    std::vector<std::vector<TestRecord*>> groups;
    for (int index = 0; index < kGroups; ++index) {
      groups.push_back(operation() == Operation::kFirstStore ? MakeAll(1, Group(index))
                                                             : RestoreAll(Group(index)));
      ASSERT_TRUE(NothingRaised(ev_));
    }
    if (operation() == Operation::kFirstStore) {
      oldVersion = Uniform(std::nullopt);
      newVersion = Uniform(1);
    }
    int32_t version = operation() == Operation::kFirstStore ? 1 : 2;
    bool rewrite = operation() == Operation::kFullRewrite;
    for (size_t index = 1; index < groups.size(); ++index) {
      groups[0].front()->kivpRegisterPersistentPointer(ev_, groups[index].front());
      for (TestRecord* thing : groups[index]) {
        thing->number = version;
        thing->text = TextOf(version);
        if (rewrite) thing->kivpSetDirty(ev_);
      }
    }
    ScopedFileSystem recording(&recorder_);
    StoreVersion(groups[0], version, rewrite);
    ASSERT_TRUE(NothingRaised(ev_));
    events = recorder_.Take();
    for (int index = 0; index < kGroups; ++index) ForgetGroup(Group(index));
  }
  ASSERT_FALSE(events.empty());
  SCOPED_TRACE("events:" + Log(events));

  int checked = 0;
  ForEachCrashState(before, events, [&](const CrashState& state) {
    SCOPED_TRACE(state.description);
    MemoryFileSystem replayed;
    state.image.InstallInto(&replayed);
    ScopedFileSystem inUse(&replayed);
    for (int index = 0; index < kGroups && !HasFatalFailure(); ++index) {
      SCOPED_TRACE(Group(index));
      std::optional<GroupVersion> found;
      bool promised = false;
      CheckGroup(state, replayed, Group(index), oldVersion, newVersion, &found, &promised);
      if (promised) ++checked;
    }
  });
  EXPECT_GT(checked, kGroups);
  RecordProperty("checked", checked);
}

std::string SettingName(const testing::TestParamInfo<Setting>& info) {
  return std::string(std::get<0>(info.param)->name()) + NameOf(std::get<2>(info.param)) + "Sync" +
         std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CrashStateTest,
    testing::Combine(testing::ValuesIn(AllGroupFileFormats()), testing::Values("0", "1"),
                     testing::Values(Operation::kFirstStore, Operation::kAppendingStore,
                                     Operation::kFullRewrite, Operation::kDeletion)),
    SettingName);

INSTANTIATE_TEST_SUITE_P(Stores, MultiGroupCrashStateTest,
                         testing::Combine(testing::ValuesIn(AllGroupFileFormats()),
                                          testing::Values("0", "1"),
                                          testing::Values(Operation::kFirstStore,
                                                          Operation::kAppendingStore,
                                                          Operation::kFullRewrite)),
                         SettingName);

}  // namespace
