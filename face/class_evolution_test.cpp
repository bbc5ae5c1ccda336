// Records of a class that changed between programs: each program is a process of its own
// with its own declaration of the class "EvolvingTask". A program reads records that hold
// attributes it does not declare when it tolerates them (removed names, or any), and
// refuses them with KIVP_ERR_NO_SUCH_ATTRIBUTE otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "kivp/store.hpp"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

// The newer shape: a field more, of a nested kind, and a reference.
struct NewTask : kivp::Persistent {
  std::string title;
  std::vector<std::pair<int32_t, std::string>> notes;
  NewTask* parent = nullptr;
  int32_t priority = 0;
};
// The older shape.
struct OldTask : kivp::Persistent {
  std::string title;
  int32_t priority = 0;
};

enum class Shape { kNew, kOld, kOldToleratingAny, kNewWithoutRemoved, kNewWithRemoved };

void Declare(Shape shape) {
  if (shape == Shape::kNew || shape == Shape::kNewWithoutRemoved) {
    kivp::Class<NewTask>("EvolvingTask")
        .field("title", &NewTask::title)
        .field("notes", &NewTask::notes)
        .field("parent", &NewTask::parent)
        .field("priority", &NewTask::priority);
  } else if (shape == Shape::kNewWithRemoved) {
    kivp::Class<NewTask>("EvolvingTask")
        .field("title", &NewTask::title)
        .field("notes", &NewTask::notes)
        .field("parent", &NewTask::parent)
        .field("priority", &NewTask::priority)
        .removed("estimate");
  } else {
    kivp::Class<OldTask> declaration("EvolvingTask");
    declaration.field("title", &OldTask::title).field("priority", &OldTask::priority);
    if (shape == Shape::kOldToleratingAny) declaration.tolerate_unknown();
  }
}

// Runs body in a process of its own that declares shape; the process's result.
int InProcess(Shape shape, const std::function<int()>& body) {
  ChildProcess child([&](const ProcessChannel&) {
    try {
      Declare(shape);
      return body();
    } catch (const kivp::Error& error) {
      return error.category() == KIVP_FRAMEWORK_ERROR ? 100 + error.code() : 99;
    }
  });
  return child.started() ? child.Wait(std::chrono::seconds(30)) : -1;
}

class ClassEvolutionTest : public testing::TestWithParam<kivp::Format> {
 protected:
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
  TemporaryDirectory dir_;
};

// A newer program's record, read by an older one.
TEST_P(ClassEvolutionTest, OlderProgramReadsNewerRecordsWhenItToleratesUnknownFields) {
  const std::string dir = dir_.path();
  const kivp::Format format = GetParam();
  ASSERT_EQ(InProcess(Shape::kNew,
                      [&] {
                        kivp::Store store(dir, format);
                        auto* parent = kivp::make<NewTask>();
                        auto* task = kivp::make<NewTask>();
                        task->title = "ship";
                        task->notes = {{1, "a"}, {2, "b"}};
                        task->parent = parent;
                        task->priority = 7;
                        store.save(task);
                        store.set_root("task", task);
                        return 0;
                      }),
            0);
  struct Case {
    Shape reader;
    int expected;  // 0: read, else 100 + the framework code
  };
  for (Case c :
       {Case{Shape::kOld, 100 + KIVP_ERR_NO_SUCH_ATTRIBUTE}, Case{Shape::kOldToleratingAny, 0}}) {
    int result = InProcess(c.reader, [&] {
      kivp::Store store(dir, format);
      auto* task = store.root<OldTask>("task");
      if (task->title != "ship" || task->priority != 7) return 1;
      // Saved again, the record holds the declared fields only, and reads back.
      task->priority = 8;
      store.save(task);
      kivp::Id id = store.id(task);
      kivp::destroy(task);
      auto* again = store.load<OldTask>(id);
      return again->title == "ship" && again->priority == 8 ? 0 : 2;
    });
    EXPECT_EQ(result, c.expected) << static_cast<int>(c.reader);
  }
}

// An older program's record holding a field the newer one removed.
TEST_P(ClassEvolutionTest, NewerProgramReadsRecordsOfARemovedFieldWhenItNamesIt) {
  const std::string dir = dir_.path();
  const kivp::Format format = GetParam();
  struct Estimated : kivp::Persistent {
    std::string title;
    double estimate = 0;
    int32_t priority = 0;
  };
  ASSERT_EQ(
      [&] {
        ChildProcess child([&](const ProcessChannel&) {
          kivp::Class<Estimated>("EvolvingTask")
              .field("title", &Estimated::title)
              .field("estimate", &Estimated::estimate)
              .field("priority", &Estimated::priority);
          kivp::Store store(dir, format);
          auto* task = kivp::make<Estimated>();
          task->title = "old";
          task->estimate = 2.5;
          task->priority = 3;
          store.set_root("task", task);
          return 0;
        });
        return child.Wait(std::chrono::seconds(30));
      }(),
      0);
  struct Case {
    Shape reader;
    int expected;
  };
  for (Case c : {Case{Shape::kNewWithoutRemoved, 100 + KIVP_ERR_NO_SUCH_ATTRIBUTE},
                 Case{Shape::kNewWithRemoved, 0}}) {
    int result = InProcess(c.reader, [&] {
      kivp::Store store(dir, format);
      auto* task = store.root<NewTask>("task");
      return task->title == "old" && task->priority == 3 && task->notes.empty() ? 0 : 1;
    });
    EXPECT_EQ(result, c.expected) << static_cast<int>(c.reader);
  }
}

struct TaskV1 : kivp::Persistent {
  std::string title;
  int32_t hours = 0;
};
struct TaskV2 : kivp::Persistent {
  std::string title;
  int32_t minutes = 0;
  int32_t hours = 0;  // read from older records only
  int32_t upgrades = 0;
};

void DeclareVersion2() {
  kivp::Class<TaskV2>("VersionedTask", 2)
      .field("title", &TaskV2::title)
      .field("minutes", &TaskV2::minutes)
      .field("hours", &TaskV2::hours, kivp::transient)
      .upgrade([](TaskV2& task, int32_t from) {
        task.minutes = task.hours * 60;
        task.upgrades += from;
      });
}

// A version bump carries a conversion from the older records; records written again hold
// the new version and are not converted again.
TEST_P(ClassEvolutionTest, NewerVersionConvertsOlderRecordsOnce) {
  const std::string dir = dir_.path();
  const kivp::Format format = GetParam();
  ChildProcess writer([&](const ProcessChannel&) {
    kivp::Class<TaskV1>("VersionedTask")
        .field("title", &TaskV1::title)
        .field("hours", &TaskV1::hours);
    kivp::Store store(dir, format);
    auto* task = kivp::make<TaskV1>();
    task->title = "plan";
    task->hours = 2;
    store.set_root("task", task);
    return 0;
  });
  ASSERT_EQ(writer.Wait(std::chrono::seconds(30)), 0);
  ChildProcess reader([&](const ProcessChannel&) {
    try {
      DeclareVersion2();
      kivp::Store store(dir, format);
      auto* task = store.root<TaskV2>("task");
      if (task->title != "plan" || task->minutes != 120 || task->upgrades != 1) return 1;
      task->minutes = 150;
      store.save(task);
      kivp::Id id = store.id(task);
      kivp::destroy(task);
      auto* again = store.load<TaskV2>(id);
      return again->minutes == 150 && again->upgrades == 0 ? 0 : 2;
    } catch (const kivp::Error&) {
      return 3;
    }
  });
  EXPECT_EQ(reader.Wait(std::chrono::seconds(30)), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ClassEvolutionTest,
                         testing::Values(kivp::Format::text, kivp::Format::binary),
                         [](const auto& info) {
                           return info.param == kivp::Format::text ? "Text" : "Binary";
                         });

}  // namespace
