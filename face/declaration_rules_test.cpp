// What declarations accept and refuse: a class declared again, subclasses and their bases,
// the messages of a value that cannot be stored, and an erased object still referred to.
// Only <kivp/store.hpp> is included: the error code names come with it.
#include "kivp/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

// The string field can take a value that the store refuses, and the integer serves as a second
// type when a declaration is repeated with the wrong member.
struct RuleProbe : kivp::Persistent {
  std::string text;
  int32_t count = 0;
};

// This and the next two structs form a chain of three levels, so a test can name a base that is
// real but not the nearest one.
struct RuleTask : kivp::Persistent {
  std::string title;
};
struct RuleBug : RuleTask {
  int32_t severity = 0;
};
struct RuleRegression : RuleBug {
  std::string since;
};

struct RuleHolder : kivp::Persistent {
  std::vector<RuleProbe*> probes;
};

// Not persistent, so it is declared with kivp::Struct and member instead of kivp::Class and field.
struct RulePlain {
  int32_t x = 0;
};

// Declares each class after its bases, since a base declared later than its subclass is refused.
// Tests call this freely; only the first call does the work.
void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<RuleProbe>("RuleProbe")
      .field("text", &RuleProbe::text)
      .field("count", &RuleProbe::count);
  kivp::Class<RuleTask>("RuleTask").field("title", &RuleTask::title);
  // No base named: RuleTask is found from the C++ bases.
  kivp::Class<RuleBug>("RuleBug").field("severity", &RuleBug::severity);
  // Names its base explicitly, where RuleBug above leaves it to be found, so both ways are
  // exercised.
  kivp::Class<RuleRegression>("RuleRegression")
      .base<RuleBug>()
      .field("since", &RuleRegression::since);
  kivp::Class<RuleHolder>("RuleHolder").field("probes", &RuleHolder::probes);
  kivp::Struct<RulePlain>("RulePlain").member("x", &RulePlain::x);
}

class DeclarationRulesTest : public testing::TestWithParam<kivp::Format> {
 protected:
  void SetUp() override { Declare(); }
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
  TemporaryDirectory dir_;
};

// Runs call and returns the Error it throws (a failure when it throws none).
kivp::Error Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const kivp::Error& error) {
    return error;
  }
  ADD_FAILURE() << "no exception";
  // The values of -1 differ from the categories the tests expect, so the caller's own checks fail
  // as well and the test runs on to its end.
  return kivp::Error(-1, -1, "");
}

TEST(ClassDeclarationTest, SameDeclarationAgainIsAcceptedAndAnyOtherIsRefused) {
  Declare();
  EXPECT_TRUE(kivp::declared<RuleProbe>());
  EXPECT_TRUE(kivp::declared<RulePlain>());
  struct NeverDeclared : kivp::Persistent {};
  EXPECT_FALSE(kivp::declared<NeverDeclared>());
  // The same fields in the same order. An exception from either repeated declaration would escape
  // and fail the test.
  kivp::Class<RuleProbe>("RuleProbe")
      .field("text", &RuleProbe::text)
      .field("count", &RuleProbe::count);
  kivp::Struct<RulePlain>("RulePlain").member("x", &RulePlain::x);

  // The lambda holds the whole declaration because a missing field can be noticed only when the
  // declaration ends, as the temporary is destroyed at the end of its statement.
  struct Case {
    const char* label;
    std::function<void()> declare;
    const char* message;
  };
  // The order of fields counts: "another field" names count, which does exist, but in the first
  // place, where text was declared.
  const std::vector<Case> cases = {
      {"another name", [] { kivp::Class<RuleProbe>("RuleProbe2"); }, "declared already as"},
      {"another field",
       [] { kivp::Class<RuleProbe>("RuleProbe").field("count", &RuleProbe::count); },
       "other fields (field count)"},
      {"a field of another type",
       [] { kivp::Class<RuleProbe>("RuleProbe").field("text", &RuleProbe::count); },
       "other fields (field text)"},
      {"a field made transient",
       [] { kivp::Class<RuleProbe>("RuleProbe").field("text", &RuleProbe::text, kivp::transient); },
       "other fields (field text)"},
      {"fewer fields", [] { kivp::Class<RuleProbe>("RuleProbe").field("text", &RuleProbe::text); },
       "fewer fields"},
      {"a parent that is not the nearest base",
       [] { kivp::Class<RuleRegression, RuleTask>("RuleRegression"); },
       "its C++ base RuleBug is declared"},
      {"a struct with fewer members", [] { kivp::Struct<RulePlain>("RulePlain"); },
       "fewer members"},
  };
  for (const Case& c : cases) {
    kivp::Error error = Thrown(c.declare);
    // A refused declaration carries category 0, neither a framework nor a system error, so the
    // message is what tells the cases apart.
    EXPECT_EQ(error.category(), 0) << c.label;
    EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
        << c.label << ": " << error.what();
  }
}

// Used by no other test, so the two threads compete for its first declaration and not for a repeat
// of a finished one.
struct RaceTwice : kivp::Persistent {
  std::string a;
  int32_t b = 0;
  std::vector<double> c;
};

// Two threads declaring one class at once, as two fixtures may: whichever comes second
// finds the first complete, and both succeed.
TEST(ClassDeclarationTest, OneClassDeclaredOnTwoThreadsAtOnceIsDeclaredOnce) {
  std::atomic<int> failures{0};
  auto declare = [&] {
    // An exception leaving a thread's function would end the process, so a refusal is counted here
    // and checked after the joins.
    try {
      kivp::Class<RaceTwice>("RaceTwice")
          .field("a", &RaceTwice::a)
          .field("b", &RaceTwice::b)
          .field("c", &RaceTwice::c);
    } catch (const kivp::Error&) {
      ++failures;
    }
  };
  std::thread first(declare);
  std::thread second(declare);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(kivp::declared<RaceTwice>());
  // Making an object shows that the class is usable after the race, not just marked as declared.
  kivp::destroy(kivp::make<RaceTwice>());
}

TEST(ClassDeclarationTest, RefusalsNameTypesReadably) {
  struct UndeclaredShape {
    int32_t side = 0;
  };
  struct HoldsShape : kivp::Persistent {
    UndeclaredShape shape;
  };
  kivp::Error error =
      Thrown([] { kivp::Class<HoldsShape>("HoldsShape").field("shape", &HoldsShape::shape); });
  EXPECT_NE(std::string(error.what()).find("UndeclaredShape"), std::string::npos) << error.what();
  // In the Itanium C++ ABI the raw name of a type local to a function contains a Z, and neither
  // type name here has one, so a Z would betray an unreadable name.
  EXPECT_EQ(std::string(error.what()).find("Z"), std::string::npos) << error.what();
}

TEST(ClassDeclarationTest, BaseDeclaredAfterItsSubclassIsRefused) {
  struct LateBase : kivp::Persistent {
    int32_t kept = 0;
  };
  struct EarlyDerived : LateBase {};
  // This is accepted although LateBase is not declared yet; it is the later declaration of
  // LateBase that is refused.
  kivp::Class<EarlyDerived>("EarlyDerived");
  kivp::Error error =
      Thrown([] { kivp::Class<LateBase>("LateBase").field("kept", &LateBase::kept); });
  EXPECT_NE(std::string(error.what()).find("EarlyDerived derives from it"), std::string::npos)
      << error.what();
  EXPECT_THROW(kivp::Class<RuleRegression>("RuleRegression").base<RuleTask>(), kivp::Error);
}

TEST_P(DeclarationRulesTest, SubclassKeepsTheFieldsOfItsDeclaredBases) {
  kivp::Store store(dir_.path(), GetParam());
  auto* regression = kivp::make<RuleRegression>();
  regression->title = "crash on save";
  regression->severity = 3;
  regression->since = "2.0";
  store.save(regression);
  kivp::Id id = store.id(regression);
  // With the object gone from memory, the load below has to build it from the stored record.
  kivp::destroy(regression);
  // Loaded through the topmost base on purpose: the record, not the type asked for, must decide
  // the class, and the cast below proves it.
  auto* back = store.load<RuleTask>(id);
  auto* typed = dynamic_cast<RuleRegression*>(back);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->title, "crash on save");
  EXPECT_EQ(typed->severity, 3);
  EXPECT_EQ(typed->since, "2.0");
  kivp::destroy(back);
}

// A value the format cannot hold: the first store of its group and a later one (which
// writes a replacement file) both name the class, the field and the cause, and the group
// file, never the replacement.
TEST_P(DeclarationRulesTest, UnstorableValueNamesClassFieldAndCause) {
  kivp::Store store(dir_.path(), GetParam());
  auto* probe = kivp::make<RuleProbe>();
  auto* other = kivp::make<RuleProbe>();
  // The other object is stored first so that its group exists and probe can be placed in it.
  store.save(other);
  store.place_near(probe, other);
  for (const char* when : {"first", "again"}) {
    // The length is given because the literal would otherwise end at its zero byte. That byte is
    // at index 2, the position the message must name.
    probe->text = std::string("ab\0c", 4);
    kivp::Error error = Thrown([&] { store.save(probe); });
    std::string message = error.what();
    EXPECT_EQ(error.category(), KIVP_FRAMEWORK_ERROR) << when;
    EXPECT_EQ(error.code(), KIVP_ERR_TYPE_NOT_STORABLE) << when;
    EXPECT_NE(message.find("field text of RuleProbe: a string holding a zero byte at 2"),
              std::string::npos)
        << when << ": " << message;
    EXPECT_EQ(message.find("kivp-tmp"), std::string::npos) << when << ": " << message;
    EXPECT_NE(message.find(dir_.path() + "/p0000000"), std::string::npos) << message;
    // A good value is saved after each refusal, which shows that the failed save left the store
    // usable. It also means that the second pass replaces a record already stored.
    probe->text = "fine";
    store.save(probe);
  }
  kivp::destroy(probe);
  kivp::destroy(other);
}

// A container still holding an erased object: the object stays valid and the next save
// stores it again as a new object, in another place.
TEST_P(DeclarationRulesTest, EraseLeavesTheObjectToTheApplication) {
  kivp::Store store(dir_.path(), GetParam());
  auto* holder = kivp::make<RuleHolder>();
  auto* probe = kivp::make<RuleProbe>();
  probe->count = 9;
  holder->probes = {probe};
  // Only the holder is saved, yet probe gets an id on the next line: saving follows the
  // references.
  store.save(holder);
  kivp::Id old = store.id(probe);
  store.erase(old);
  EXPECT_FALSE(store.exists(old));
  EXPECT_EQ(probe->count, 9);
  EXPECT_THROW(store.id(probe), kivp::Error);  // no place any more

  // Saving the holder reaches probe again, which now has no place and is given a new one; the old
  // id stays vacant.
  store.save(holder);
  kivp::Id again = store.id(probe);
  EXPECT_NE(again, old);
  EXPECT_FALSE(store.exists(old));
  kivp::Id holderId = store.id(holder);
  // Destroying the holder does not destroy the probes it refers to, so each is destroyed by
  // itself. Both must be gone for the load to read the records afresh.
  kivp::destroy(holder);
  kivp::destroy(probe);
  auto* back = store.load<RuleHolder>(holderId);
  ASSERT_EQ(back->probes.size(), 1u);
  EXPECT_EQ(back->probes[0]->count, 9);
  EXPECT_EQ(store.id(back->probes[0]), again);
  // The probe goes first because it is reached through the holder.
  kivp::destroy(back->probes[0]);
  kivp::destroy(back);
}

INSTANTIATE_TEST_SUITE_P(Formats, DeclarationRulesTest,
                         testing::Values(kivp::Format::text, kivp::Format::binary),
                         [](const auto& info) {
                           // The returned text becomes the end of each test's name, where
                           // googletest permits only letters, digits and underscores.
                           return info.param == kivp::Format::text ? "Text" : "Binary";
                         });

}  // namespace
