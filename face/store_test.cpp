// The store handle: references and cycles, typed loads, existence, deletion, groups,
// errors, several stores, named roots across processes, the classic API on the same
// objects, and threads.
#include "kivp/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kivp/kivp.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"

namespace {

// FaceLine points to its order before FaceOrder is defined, and FaceOrder holds lines in turn, so
// one of the two has to be declared ahead.
struct FaceOrder;
struct FaceProduct : kivp::Persistent {
  std::string name;
};
struct FaceLine : kivp::Persistent {
  FaceOrder* order = nullptr;  // back reference
  FaceProduct* product = nullptr;
  int32_t quantity = 0;
};
struct FaceOrder : kivp::Persistent {
  std::vector<FaceLine*> lines;
};

// A class declared the classic way, with accessors.
class ClassicNote : public KIVPPersistentObject {
 public:
  // Hands out the string's own buffer, so the pointer holds only until text changes or the note
  // goes.
  char* getText(Environment*) { return text.data(); }
  void setText(Environment*, char* value) {
    text = value != nullptr ? value : "";
    // The setter copies the characters first and then frees the buffer it was given, so a caller
    // must pass memory it can give up and not use it afterwards.
    kivMemFree(value);
  }
  KIVObject* getAbout(Environment*) { return about; }
  void setAbout(Environment*, KIVObject* value) { about = value; }
  std::string text;
  KIVObject* about = nullptr;
};

// A face class and a subclass of it.
struct FaceItem : kivp::Persistent {
  std::string label;
  FaceItem* next = nullptr;
};
struct FaceBoxedItem : FaceItem {
  int32_t weight = 0;
};

struct FaceNoted : kivp::Persistent {
  ClassicNote* note = nullptr;
  int32_t serial = 0;
};

// SetUp calls this before each test, but a C++ type may be declared only once per process: a
// second kivp::Class for FaceProduct throws "declared already", as the failure table below
// expects. The flag is set before the declarations run, so they are not tried again even if one of
// them fails.
void Declare() {
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<FaceProduct>("FaceProduct").field("name", &FaceProduct::name);
  kivp::Class<FaceOrder>("FaceOrder").field("lines", &FaceOrder::lines);
  kivp::Class<FaceLine>("FaceLine")
      .field("order", &FaceLine::order)
      .field("product", &FaceLine::product)
      .field("quantity", &FaceLine::quantity);
  Environment ev;
  KIVPClassDeclaration<ClassicNote>("ClassicNote")
      .persistent("text, about")
      .attribute<&ClassicNote::getText, &ClassicNote::setText>("text", TC_string)
      .attribute<&ClassicNote::getAbout, &ClassicNote::setAbout>("about", TC_Object)
      .declare(&ev);
  ASSERT_FALSE(kivEnvHasException(&ev));
  kivp::Class<FaceItem>("FaceItem").field("label", &FaceItem::label).field("next", &FaceItem::next);
  kivp::Class<FaceBoxedItem, FaceItem>("FaceBoxedItem").field("weight", &FaceBoxedItem::weight);
  kivp::Class<FaceNoted>("FaceNoted")
      .field("note", &FaceNoted::note)
      .field("serial", &FaceNoted::serial);
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override { Declare(); }

  // An order of count lines, each referring back to it, all on one product.
  FaceOrder* MakeOrder(int count, FaceProduct* product) {
    // Quantities count from 1, so three lines carry 1, 2 and 3, and a loaded line can be told by
    // its position.
    auto* order = kivp::make<FaceOrder>();
    for (int i = 0; i < count; ++i) {
      auto* line = kivp::make<FaceLine>();
      line->order = order;
      line->product = product;
      line->quantity = i + 1;
      order->lines.push_back(line);
    }
    return order;
  }
  static void DestroyOrder(FaceOrder* order) {
    // The lines share one product, so the objects are gathered in a set and each is destroyed
    // once: an order of three lines makes seven insertions but five objects. The set is complete
    // before the first destroy, because line->product can be read only while the line lives.
    std::set<KIVObject*> all{order};
    for (FaceLine* line : order->lines) all.insert({line, line->product});
    for (KIVObject* each : all) kivp::destroy(each);
  }

  // Member order matters here. The variables are set before store_ is built, and in destruction
  // the store goes first, then its directory, then the settings are put back.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "0"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
  TemporaryDirectory dir_;
  kivp::Store store_{dir_.path()};
};

TEST_F(StoreTest, ReferencesAndCyclesComeBackAsOneGraph) {
  auto* product = kivp::make<FaceProduct>();
  product->name = "tea";
  FaceOrder* order = MakeOrder(3, product);
  // Only the order is saved explicitly; the lines and the product are stored because they are
  // reached from it.
  store_.save(order);
  kivp::Id id = store_.id(order);
  // Everything reached joined the order's group.
  EXPECT_EQ(store_.id(product).group(), id.group());
  // One order, three lines and one shared product.
  EXPECT_EQ(store_.ids_in(id.group()).size(), 5u);
  // While an object is in memory, a load of its id returns that same object, so the graph is
  // destroyed first to make the load below rebuild it from the file.
  DestroyOrder(order);

  auto* back = store_.load<FaceOrder>(id);
  ASSERT_EQ(back->lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // These compare addresses, not contents: the back reference must close on the very order that
    // was loaded, and the three lines must share one product rather than hold equal copies.
    EXPECT_EQ(back->lines[i]->order, back);
    EXPECT_EQ(back->lines[i]->quantity, static_cast<int32_t>(i + 1));
    EXPECT_EQ(back->lines[i]->product, back->lines[0]->product);
  }
  EXPECT_EQ(back->lines[0]->product->name, "tea");
  DestroyOrder(back);
}

TEST_F(StoreTest, SubclassStoresItsParentsFieldsAndReferencesReachedThroughThem) {
  auto* boxed = kivp::make<FaceBoxedItem>();
  boxed->label = "box";
  boxed->weight = 12;
  boxed->next = kivp::make<FaceItem>();  // reached through the parent's field
  boxed->next->label = "plain";
  store_.save(boxed);
  kivp::Id id = store_.id(boxed);
  EXPECT_EQ(store_.id(boxed->next).group(), id.group());
  // next goes first, since its pointer is read out of boxed.
  kivp::destroy(boxed->next);
  kivp::destroy(boxed);
  // The load asks for the parent class, and the cast then proves that the object was created as
  // the subclass it was stored as.
  auto* back = store_.load<FaceItem>(id);
  auto* typed = dynamic_cast<FaceBoxedItem*>(back);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->label, "box");
  EXPECT_EQ(typed->weight, 12);
  ASSERT_NE(typed->next, nullptr);
  EXPECT_EQ(typed->next->label, "plain");
  kivp::destroy(typed->next);
  kivp::destroy(typed);
}

TEST_F(StoreTest, TypedLoadOfAnotherClassThrows21AndNamesBoth) {
  auto* product = kivp::make<FaceProduct>();
  store_.save(product);
  kivp::Id id = store_.id(product);
  try {
    store_.load<FaceOrder>(id);
    FAIL() << "no exception";
  } catch (const kivp::Error& error) {
    EXPECT_EQ(error.category(), KIVP_FRAMEWORK_ERROR);
    EXPECT_EQ(error.code(), KIVP_ERR_BAD_OBJECT_REFERENCE);
    EXPECT_NE(std::string(error.what()).find("is a FaceProduct, not a FaceOrder"),
              std::string::npos)
        << error.what();
  }
  // Loading as the common base accepts the product and returns the same pointer, so the refused
  // load above neither replaced the live object nor took away its place.
  EXPECT_EQ(store_.load<kivp::Persistent>(id), product);
  kivp::destroy(product);
}

TEST_F(StoreTest, EraseRemovesTheEntryAndExistsAsksTheFile) {
  auto* first = kivp::make<FaceProduct>();
  auto* second = kivp::make<FaceProduct>();
  // The places are chosen before saving: first opens a new binary group and second joins it, so
  // erasing one can be seen to leave the other in the same group.
  store_.place_new(first, kivp::Format::binary);
  store_.place_near(second, first);
  store_.save(first);
  store_.save(second);
  kivp::Id a = store_.id(first);
  kivp::Id b = store_.id(second);
  EXPECT_EQ(a.manager(), "KIVPBinary");
  EXPECT_EQ(b.group(), a.group());
  EXPECT_TRUE(store_.exists(b));
  store_.erase(b);  // second stays the application's, without a place
  EXPECT_FALSE(store_.exists(b));
  EXPECT_THROW(store_.id(second), kivp::Error);
  EXPECT_EQ(store_.ids_in(a.group()), std::vector<kivp::Id>{a});
  // Two ways of not existing: here the group is there but has no entry at offset 7, and on the
  // next line the group itself is missing. Both answer false, although loading from a missing
  // group throws.
  EXPECT_FALSE(store_.exists(kivp::Id::of(a.group(), 7)));
  EXPECT_FALSE(store_.exists(kivp::Id::of({"KIVPAscii", dir_.path() + "\\nothing"}, 0)));
  kivp::destroy(first);
  kivp::destroy(second);
}

// Every failure is a kivp::Error with the library's pair and a message giving the
// context and the pair's text.
TEST_F(StoreTest, FailuresThrowErrorsWithCategoryCodeAndContext) {
  auto* product = kivp::make<FaceProduct>();
  store_.save(product);
  kivp::Id id = store_.id(product);
  // Without this the load in the table would find the product in memory and never read the damaged
  // file.
  kivp::destroy(product);
  // The file name is what follows the last backslash of the group name: a name ending in
  // "\p0000000" gives "p0000000" in the store's directory.
  std::string file = dir_.path() + "/" + id.group_name().substr(id.group_name().rfind('\\') + 1);
  std::filesystem::resize_file(file, 40);  // cut inside the record
  // Each row holds a call that must throw, with the category and code expected and a piece of text
  // that the message must contain. The mistakes in declaring classes and structs carry 0 and 0;
  // the other rows carry category 2.
  struct Case {
    const char* label;
    std::function<void()> call;
    int32_t category;
    int32_t code;
    const char* message;
  } cases[] = {
      {"malformed id", [] { kivp::Id::parse("no offset"); }, 2, KIVP_ERR_BAD_ID_STRING,
       "id no offset: bad id string"},
      {"missing group",
       [&] {
         store_.load<FaceProduct>(kivp::Id::of({"KIVPAscii", dir_.path() + "\\none"}, 0));
       },
       2, KIVP_ERR_GROUP_MISSING, "does not exist (2, 23)"},
      {"damaged file", [&] { store_.load<FaceProduct>(id); }, 2, KIVP_ERR_DAMAGED_GROUP_FILE,
       "(2, 45)"},
      {"listing a damaged file", [&] { store_.ids_in(id.group()); }, 2, KIVP_ERR_DAMAGED_GROUP_FILE,
       "ids in KIVPAscii:"},
      {"id of an object without a place",
       [&] {
         FaceProduct* loose = kivp::make<FaceProduct>();
         // store_.id throws, so the loose object is destroyed by this local's destructor during
         // unwinding.
         struct End {
           FaceProduct* p;
           ~End() { kivp::destroy(p); }
         } end{loose};
         store_.id(loose);
       },
       2, KIVP_ERR_OBJECT_UNDEFINED, "object undefined (2, 17)"},
      {"directory with a quote", [&] { kivp::Store bad{dir_.path() + "/\"HOME\""}; }, 2,
       KIVP_ERR_BAD_ID_STRING, "store "},
      {"class declared twice", [] { kivp::Class<FaceProduct>("FaceProduct2"); }, 0, 0,
       "declared already"},
      {"struct never declared",
       [] {
         // The struct is local to the lambda, so no declaration elsewhere can have made it known.
         struct Loose {
           int32_t x;
         };
         kivp::detail::codec_of<Loose>();
       },
       0, 0, "not declared"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // ADD_FAILURE records the miss and goes on, where FAIL would leave the test and skip the
      // remaining rows.
      ADD_FAILURE() << c.label << ": no exception";
    } catch (const kivp::Error& error) {
      EXPECT_EQ(error.category(), c.category) << c.label;
      EXPECT_EQ(error.code(), c.code) << c.label;
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.label << ": " << error.what();
    }
  }
}

TEST_F(StoreTest, StoresOfTwoDirectoriesNameTheirOwnGroups) {
  TemporaryDirectory otherDir;
  // The path is normalized, so "/./sub/" becomes "/sub". Nothing in the test creates that
  // directory, yet the files looked for at the end are in it.
  kivp::Store other(otherDir.path() + "/./sub/", kivp::Format::binary);
  EXPECT_EQ(other.directory(), otherDir.path() + "/sub");
  // A relative directory is taken against the working directory, once.
  std::filesystem::path working = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed only around the
  // constructor. The check comes after it is put back, which shows that the path was fixed when
  // the store was built.
  std::filesystem::current_path(otherDir.path());
  kivp::Store relative("rel");
  std::filesystem::current_path(working);
  EXPECT_EQ(relative.directory(), otherDir.path() + "/rel");
  auto* here = kivp::make<FaceProduct>();
  auto* there = kivp::make<FaceProduct>();
  store_.save(here);
  other.save(there);
  // Each names its groups through a variable of its own, bound to its directory.
  const std::string hereGroup = store_.id(here).group_name();
  const std::string thereGroup = other.id(there).group_name();
  EXPECT_EQ(hereGroup.rfind("\"KIVPSTORE_", 0), 0u) << hereGroup;
  // Nine characters: the backslash and the eight of "p0000000".
  EXPECT_EQ(hereGroup.substr(hereGroup.size() - 9), "\\p0000000");
  // Both stores number their first group 0, so only the variable in front keeps the two names
  // apart.
  EXPECT_NE(hereGroup, thereGroup);
  EXPECT_EQ(other.id(there).str(), "KIVPBinary:" + thereGroup + ":0");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/p0000000"));
  EXPECT_TRUE(std::filesystem::exists(otherDir.path() + "/sub/p0000000"));
  EXPECT_TRUE(std::filesystem::exists(otherDir.path() + "/sub/kivplast.id"));
  kivp::destroy(here);
  kivp::destroy(there);
}

TEST_F(StoreTest, NamedRootsAreFoundByAFreshProcess) {
  auto* product = kivp::make<FaceProduct>();
  product->name = "catalog";
  // An unknown root gives null rather than an exception, but a root of another class throws, as
  // checked below.
  EXPECT_EQ(store_.root<FaceProduct>("catalog"), nullptr);
  // No save is called for the product; setting it as a root has to store it, or the child process
  // could not load it.
  store_.set_root("catalog", product);
  store_.set_root("again", product);
  EXPECT_EQ(store_.root<FaceProduct>("catalog"), product);
  EXPECT_THROW(store_.root<FaceOrder>("catalog"), kivp::Error);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("kivproots")));

  std::string directory = dir_.path();
  // The child reports through its exit status, 0 when everything matched. It expects both names to
  // lead to one object, and the names to come as "again", "catalog" although they were set the
  // other way round.
  ChildProcess child([directory](const ProcessChannel&) {
    kivp::Store store{directory};
    auto* found = store.root<FaceProduct>("catalog");
    return found != nullptr && found->name == "catalog" &&
                   store.root_names() == std::vector<std::string>{"again", "catalog"} &&
                   store.root<FaceProduct>("again") == found
               ? 0
               : 1;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);
  kivp::destroy(product);
}

TEST_F(StoreTest, ClassicApiReadsWhatTheFaceWroteAndBack) {
  // The face stores a face object that refers to a classic one.
  auto* noted = kivp::make<FaceNoted>();
  noted->serial = 7;
  noted->note = kivCreateInstanceOf<ClassicNote>(kivLookupClassByName("ClassicNote"));
  noted->note->text = "classic";
  store_.save(noted);
  std::string id = store_.id(noted).str();
  // The note is reached through noted, so it must be destroyed before it.
  kivp::destroy(noted->note);
  kivp::destroy(noted);

  Environment ev;
  auto* read = dynamic_cast<FaceNoted*>(
      kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(&ev, id.c_str()));
  ASSERT_FALSE(kivEnvHasException(&ev));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->serial, 7);
  ASSERT_NE(read->note, nullptr);
  EXPECT_EQ(read->note->text, "classic");

  // The classic API stores a classic object that refers to the face object.
  read->note->about = read;
  // The file still says 7, so finding 8 after the load proves that storing the note also stored
  // the changed face object it refers to.
  read->serial = 8;
  kivpPersistentStorageMgr->kivpStoreObject(&ev, read->note);
  ASSERT_FALSE(kivEnvHasException(&ev));
  // The store can give the id of an object that the classic API stored.
  kivp::Id noteId = store_.id(read->note);
  kivp::destroy(read->note);
  kivp::destroy(read);
  auto* note = store_.load<ClassicNote>(noteId);
  auto* about = dynamic_cast<FaceNoted*>(note->about);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->serial, 8);
  // The cycle of one classic and one face object closes on the same note that was loaded.
  EXPECT_EQ(about->note, note);
  kivp::destroy(about);
  kivp::destroy(note);
}

TEST_F(StoreTest, ThreadsWithTheirOwnObjectsStoreAndLoadSideBySide) {
  TemporaryDirectory otherDir;
  kivp::Store other(otherDir.path(), kivp::Format::binary);
  // Each thread works on objects of its own and reports through its own flag. The round goes into
  // the product's name, so a load that returned an object of an earlier round would be noticed.
  auto work = [](kivp::Store* store, int rounds, bool* ok) {
    for (int round = 0; round < rounds; ++round) {
      auto* product = kivp::make<FaceProduct>();
      product->name = "p" + std::to_string(round);
      auto* order = kivp::make<FaceOrder>();
      auto* line = kivp::make<FaceLine>();
      line->order = order;
      line->product = product;
      order->lines = {line};
      store->save(order);
      kivp::Id id = store->id(order);
      for (KIVObject* each : std::initializer_list<KIVObject*>{order, line, product}) {
        kivp::destroy(each);
      }
      auto* back = store->load<FaceOrder>(id);
      *ok = *ok && back->lines.size() == 1 &&
            back->lines[0]->product->name == "p" + std::to_string(round);
      // The list is filled before the loop starts, so back and its line are read while they are
      // still alive.
      for (KIVObject* each :
           std::initializer_list<KIVObject*>{back->lines[0]->product, back->lines[0], back}) {
        kivp::destroy(each);
      }
    }
  };
  bool firstOk = true;
  bool secondOk = true;
  // One store writes ASCII groups and the other binary ones, so both formats are in use at once.
  std::thread first(work, &store_, 20, &firstOk);
  std::thread second(work, &other, 20, &secondOk);
  first.join();
  second.join();
  // The flags are plain bools, and may be read here because both threads have been joined.
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
}

}  // namespace
