// Named roots shared by processes and threads: roots set at once are all kept, a store sees
// what another process set without being made again and reads the table file only after it
// changed, set_root holds the table's lock file, and the single table of directories made
// before the table was split is read and moved into buckets.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "face/root_tables.h"
#include "forwarding_file_system.h"
#include "kivp/errors.h"
#include "kivp/store.hpp"
#include "kivp/system_services.h"
#include "scoped_environment_variable.h"
#include "temporary_directory.h"
#include "text_group_file.h"

namespace {

using std::chrono::seconds;

// The one stored class of these tests. Its text tells the notes apart, so that a test can see
// which object a root leads to.
struct RootNote : kivp::Persistent {
  std::string text;
};

void Declare() {
  // SetUp calls this before a test starts a child or a thread. The child bodies use RootNote
  // without declaring it themselves, and done has no lock, so the call must stay ahead of both.
  static bool done = false;
  if (done) return;
  done = true;
  kivp::Class<RootNote>("RootNote").field("text", &RootNote::text);
}

// count names beginning with prefix that all fall in bucket.
std::vector<std::string> NamesInBucket(const std::string& prefix, uint32_t bucket, int count) {
  // Tries prefix0, prefix1 and so on, keeping those that hash to bucket, in the order found. The
  // loop ends only when count names are found, so bucket must be a value root_bucket can return.
  std::vector<std::string> names;
  for (int i = 0; static_cast<int>(names.size()) < count; ++i) {
    std::string name = prefix + std::to_string(i);
    if (kivp::detail::root_bucket(name) == bucket) names.push_back(name);
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A record of a KIVPRootTable as the face writes it: the sequences names and ids, each
// element of kind 19 (string).
std::string TableRecord(const std::vector<std::string>& names,
                        const std::vector<std::string>& ids) {
  auto sequence = [](const std::string& field, const std::vector<std::string>& values) {
    // The field's name is followed by the four numbers that NamesOnFile reads back as kind,
    // element kind, maximum and length. Maximum and length are both the number of values here:
    // three names give 20 19 3 3, then 19 and the string for each.
    std::string bytes = TextString(field) + TextNumber(20) + TextNumber(19) +
                        TextNumber(static_cast<int64_t>(values.size())) +
                        TextNumber(static_cast<int64_t>(values.size()));
    for (const std::string& value : values) bytes += TextNumber(19) + TextString(value);
    return bytes;
  };
  // The head is the class name, major 1, minor 0 and the encoder's name. "names" must stay the
  // first field, since NamesOnFile reads it straight after the head and refuses a record that
  // begins with another.
  return TextString("KIVPRootTable") + TextNumber(1) + TextNumber(0) +
         TextString("KIVPAttrEncoderDecoder") + sequence("names", names) + sequence("ids", ids) +
         TextString("$_EOA_$");
}

// The names each table of the group file at path lists, by offset, read by the tests' own
// reader of the format.
std::map<int64_t, std::vector<std::string>> NamesOnFile(const std::string& path) {
  std::map<int64_t, std::vector<std::string>> tables;
  std::string bytes = FileBytes(path);
  std::string error;
  std::optional<TextGroupFile> file = ParseTextGroupFile(bytes, &error);
  // A file that does not parse fails the test here and gives an empty map, so the caller's own
  // comparison may fail as well.
  if (!file) {
    ADD_FAILURE() << path << ": " << error;
    return tables;
  }
  for (const TextGroupEntry& entry : file->entries) {
    if (entry.deleted()) continue;
    TextRecordReader reader(bytes, static_cast<size_t>(entry.start),
                            static_cast<size_t>(entry.start + entry.len));
    TextRecordHead head;
    std::string field;
    int64_t kind = 0, elementKind = 0, maximum = 0, length = 0;
    // The chain stops at the first read that fails. Then ok is false, the loop below reads no
    // names, and the expectation after it reports the record by its offset.
    bool ok = reader.String(&head.className) && reader.Long(&head.major) &&
              reader.Long(&head.minor) && reader.String(&head.encoderDecoder) &&
              reader.String(&field) && field == "names" && reader.Long(&kind) &&
              reader.Long(&elementKind) && reader.Long(&maximum) && reader.Long(&length);
    // Makes the map's entry even when the table lists no names, so that a caller can tell an empty
    // table from one that is not in the file.
    std::vector<std::string>& names = tables[entry.num];
    for (int64_t i = 0; ok && i < length; ++i) {
      std::string name;
      // Each element carries its own kind before its string, so both are read to reach the next
      // name.
      ok = reader.Long(&elementKind) && reader.String(&name);
      names.push_back(name);
    }
    EXPECT_TRUE(ok && head.className == "KIVPRootTable") << "record at offset " << entry.num;
  }
  return tables;
}

std::vector<std::string> AllNamesOnFile(const std::string& path) {
  // Joins the names of all tables and keeps duplicates: a name left in two tables appears twice,
  // and the comparison with a list that holds it once fails.
  std::vector<std::string> all;
  for (const auto& [offset, names] : NamesOnFile(path))
    all.insert(all.end(), names.begin(), names.end());
  return Sorted(all);
}

// Counts the opens of the root table's group file.
class CountingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  int OpenAt(int directory, const char* path, int32_t openFlags, int32_t shareMode,
             int32_t permission, const KIVPOpenOptions& options, int* handle) override {
    std::string name = PathAt(directory, path);
    // The ten characters compared are "/kivproots", so the lock file, whose path ends in
    // "/kivproots.lock", is not counted. The count goes up before the open is forwarded, so an
    // open that fails counts too. opens is a plain int, for use from one thread.
    if (name.size() >= 10 && name.compare(name.size() - 10, 10, "/kivproots") == 0) ++opens;
    return ForwardingFileSystem::OpenAt(directory, path, openFlags, shareMode, permission, options,
                                        handle);
  }
  int opens = 0;
};

class NamedRootsTest : public testing::Test {
 protected:
  void SetUp() override { Declare(); }

  RootNote* Note(const std::string& text) {
    // The note is saved before it is returned, so it has an id at once. The caller owns it and
    // must destroy it.
    auto* note = kivp::make<RootNote>();
    note->text = text;
    store_.save(note);
    return note;
  }

  // Waits for a lock another process holds in steps of a millisecond, for long enough.
  ScopedEnvironmentVariable retry_{"KIVP_RETRY", "100000"};
  ScopedEnvironmentVariable interval_{"KIVP_RETRYI", "-1"};
  TemporaryDirectory dir_;
  // Declared last, so it is made after the directory and the environment variables and ended
  // before them: the directory exists for as long as the store does.
  kivp::Store store_{dir_.path()};
};

// A child's body that reports a thrown error as its result.
int Reporting(const std::function<int()>& body) {
  try {
    // An Error must not leave the child's body. 99 differs from the results the bodies return
    // themselves (0 to 4), so the exit status tells a thrown error from a failed check.
    return body();
  } catch (const kivp::Error& error) {
    std::fprintf(stderr, "child: %s\n", error.what());
    return 99;
  }
}

// The parent leads both children in steps. 'g' lets them set their 40 roots each at about the same
// time, 'd' says that one has finished, and 'c' is sent only after both have, so each child then
// expects all 80 names. Results 1 to 4 say which step of a child failed.
TEST_F(NamedRootsTest, RootsSetFromTwoProcessesAtOnceAreAllKeptAndEachSeesTheOthers) {
  // Every name of both falls in one bucket: each set_root merges into what the other wrote.
  const std::vector<std::string> names[2] = {NamesInBucket("first-", 7, 40),
                                             NamesInBucket("second-", 7, 40)};
  std::vector<std::string> all = names[0];
  all.insert(all.end(), names[1].begin(), names[1].end());
  all = Sorted(all);
  const std::string labels[2] = {"first", "second"};
  std::string directory = dir_.path();
  auto body = [&](int which) {
    return [&, which](const ProcessChannel& channel) {
      return Reporting([&] {
        kivp::Store store{directory};
        auto* note = kivp::make<RootNote>();
        note->text = labels[which];
        store.save(note);
        if (channel.Receive(seconds(30)) != 'g') return 1;
        for (const std::string& name : names[which]) store.set_root(name, note);
        channel.Send('d');
        if (channel.Receive(seconds(120)) != 'c') return 2;
        // Without a new store: the other's roots, and its object through one of them.
        if (store.root_names() != all) return 3;
        // The last name the other child set. Its text must be the other's label, which shows that
        // the root leads to the right object and not just that the name is listed.
        auto* other = store.root<RootNote>(names[1 - which].back());
        return other != nullptr && other->text == labels[1 - which] ? 0 : 4;
      });
    };
  };
  ChildProcess first(body(0));
  ChildProcess second(body(1));
  ASSERT_TRUE(first.started() && second.started());
  ASSERT_TRUE(first.channel().Send('g') && second.channel().Send('g'));
  EXPECT_EQ(first.channel().Receive(seconds(120)), 'd');
  EXPECT_EQ(second.channel().Receive(seconds(120)), 'd');
  ASSERT_TRUE(first.channel().Send('c') && second.channel().Send('c'));
  EXPECT_EQ(first.Wait(seconds(60)), 0);
  EXPECT_EQ(second.Wait(seconds(60)), 0);
  EXPECT_EQ(AllNamesOnFile(dir_.File("kivproots")), all);
  EXPECT_EQ(store_.root_names(), all);  // made before either child began
}

TEST_F(NamedRootsTest, RootSetByAnotherProcessIsSeenWithoutANewStoreAndKeptByTheNextSetRoot) {
  const std::vector<std::string> names = NamesInBucket("shared-", 3, 3);
  RootNote* mine = Note("mine");
  store_.set_root(names[0], mine);
  EXPECT_EQ(store_.root_names(), std::vector<std::string>{names[0]});
  EXPECT_EQ(store_.root<RootNote>(names[1]), nullptr);  // the bucket is in memory now

  std::string directory = dir_.path();
  ChildProcess child([&](const ProcessChannel&) {
    return Reporting([&] {
      kivp::Store store{directory};
      auto* theirs = kivp::make<RootNote>();
      theirs->text = "theirs";
      // The note was not saved first. The parent expects to read its text below, so set_root has
      // to store a new object as well as its name.
      store.set_root(names[1], theirs);
      store.set_root("elsewhere", theirs);
      return 0;
    });
  });
  ASSERT_TRUE(child.started());
  // The child has ended before the parent looks again, so the lookups below cannot run ahead of
  // its writes.
  ASSERT_EQ(child.Wait(seconds(60)), 0);

  auto* theirs = store_.root<RootNote>(names[1]);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(theirs->text, "theirs");
  EXPECT_EQ(store_.root_names(), Sorted({names[0], names[1], "elsewhere"}));
  // Merged into the bucket the child wrote, not over it.
  store_.set_root(names[2], mine);
  // Read from the file and not through store_, so that names held only in memory cannot hide one
  // lost on disk.
  EXPECT_EQ(AllNamesOnFile(dir_.File("kivproots")),
            Sorted({names[0], names[1], names[2], "elsewhere"}));
  kivp::destroy(theirs);
  kivp::destroy(mine);
}

TEST_F(NamedRootsTest, LookupsReadTheTableFileOnlyAfterItChanged) {
  RootNote* note = Note("one");
  store_.set_root("one", note);
  // These lookups, one of a name that is not there, bring the table into memory before counting
  // begins. Without them the loop's first round could open the file and the count would not be 0.
  EXPECT_EQ(store_.root<RootNote>("none"), nullptr);
  EXPECT_EQ(store_.root_names(), std::vector<std::string>{"one"});

  CountingFileSystem counting(kivpFileSystem());
  // counting forwards to the file system that was in use before, and is declared first so that it
  // outlives its use here.
  ScopedFileSystem use(&counting);
  for (int i = 0; i < 3; ++i) {
    // The same pointer is expected, not an equal copy: a root whose object is in memory leads to
    // that object.
    EXPECT_EQ(store_.root<RootNote>("one"), note);
    EXPECT_EQ(store_.root<RootNote>("none"), nullptr);
    EXPECT_EQ(store_.root_names(), std::vector<std::string>{"one"});
  }
  EXPECT_EQ(counting.opens, 0);

  std::string directory = dir_.path();
  ChildProcess child([&](const ProcessChannel&) {
    return Reporting([&] {
      kivp::Store store{directory};
      store.set_root("two", kivp::make<RootNote>());
      return 0;
    });
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Wait(seconds(60)), 0);
  // Taken after the child has ended, so that a greater count below comes from this store's own
  // lookup of "two".
  int before = counting.opens;
  EXPECT_NE(store_.root<RootNote>("two"), nullptr);
  EXPECT_GT(counting.opens, before);
  kivp::destroy(store_.root<RootNote>("two"));
  kivp::destroy(note);
}

TEST_F(NamedRootsTest, SetRootWaitsForTheLockFileAndNamesItWhenItStaysHeld) {
  RootNote* note = Note("note");
  std::string lockFile = dir_.File("kivproots.lock");
  ChildProcess holder([&](const ProcessChannel& channel) {
    int handle =
        kivpFileOpen(lockFile.c_str(), KIVP_OPEN_READWRITE | KIVP_OPEN_CREATE,
                     KIVP_SHARE_DENY_READ_WRITE, KIVP_PERMISSION_READ | KIVP_PERMISSION_WRITE);
    // 'h' is sent only once the file is open with sharing denied, so the parent's first set_root
    // is sure to find it held. The child then keeps it until 'r' comes.
    if (handle < 0 || !channel.Send('h') || channel.Receive(seconds(60)) != 'r') return 1;
    // Holds the file a little longer after 'r', so that the parent's next set_root normally starts
    // while it is still held and has to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(handle);
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.channel().Receive(seconds(30)), 'h');
  {
    // No retries within this block, so set_root fails at once with EACCES. At its end the
    // fixture's 100000 is back, which the waiting call further down needs.
    ScopedEnvironmentVariable once("KIVP_RETRY", "0");
    try {
      store_.set_root("held", note);
      ADD_FAILURE() << "set_root did not wait for the lock file";
    } catch (const kivp::Error& error) {
      EXPECT_EQ(error.category(), KIVP_SYSTEM_ERROR);
      EXPECT_EQ(error.code(), EACCES);
      EXPECT_NE(std::string(error.what()).find("set_root held: " + lockFile + " is held"),
                std::string::npos)
          << error.what();
    }
  }
  // The refused set_root must leave no root behind, in memory either.
  EXPECT_EQ(store_.root<RootNote>("held"), nullptr);
  ASSERT_TRUE(holder.channel().Send('r'));
  store_.set_root("held", note);  // waits until the holder lets go
  EXPECT_EQ(holder.Wait(seconds(30)), 0);
  EXPECT_EQ(store_.root<RootNote>("held"), note);
  kivp::destroy(note);
}

// A symbolic link at the lock file is never followed: the marker would be written into
// whatever file it names, and a link to nothing would make one there.
TEST_F(NamedRootsTest, SetRootRefusesALinkAtTheLockFileAndWritesNothingThroughIt) {
  RootNote* note = Note("note");
  TemporaryDirectory outside;
  const std::string victim = outside.File("victim");
  { std::ofstream create(victim); }
  // The first round links to an empty file, which would show a write through the link. The second
  // links to a path with no file, which would show one being made.
  for (const std::string& target : {victim, outside.File("missing")}) {
    std::string lockFile = dir_.File("kivproots.lock");
    // Clears the lock file or the link of the round before, since symlink fails when the path
    // exists. In a round where nothing is there the failure is ignored.
    unlink(lockFile.c_str());
    ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0);
    try {
      store_.set_root("linked", note);
      ADD_FAILURE() << "set_root went through a link at " << lockFile;
    } catch (const kivp::Error& error) {
      EXPECT_EQ(error.category(), KIVP_SYSTEM_ERROR);
      EXPECT_EQ(error.code(), ELOOP);
      EXPECT_NE(std::string(error.what()).find(lockFile + " is a symbolic link"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(FileBytes(victim), "");
  EXPECT_NE(access(outside.File("missing").c_str(), F_OK), 0);
  EXPECT_EQ(store_.root<RootNote>("linked"), nullptr);
  kivp::destroy(note);
}

// The table as the face wrote it before it was split into buckets: one KIVPRootTable at
// offset 0 holding every root, here of a directory /tmp/kivp-old-shop.
constexpr char kSingleTableFile[] =
    "KIVPAscii OTOC          279\n\r13 KIVPRootTable1 0 22 KIVPAttrEncoderDecoder5 names20 19 3 "
    "3 19 5 alpha19 4 beta19 5 gamma3 ids20 19 3 3 19 39 KIVPAscii:/tmp/kivp-old-shop\\p0000001:"
    "019 39 KIVPAscii:/tmp/kivp-old-shop\\p0000001:019 39 KIVPAscii:/tmp/kivp-old-shop\\p0000000:"
    "07 $_EOA_$\n\rNumber of Persistent Objects:            1\n\rLast assigned offset:          "
    "  0\n\rNum          flag         start        len         \n\r------------ ------------ ----"
    "-------- ------------\n\r           0            0           29          250\n\r";

TEST_F(NamedRootsTest, SingleTableOfAnOldDirectoryIsReadAndMovedIntoBucketsByTheNextSetRoot) {
  const std::vector<std::string> names = {"alpha", "beta", "gamma"};
  auto oldId = [](const char* group) {
    return std::string("KIVPAscii:/tmp/kivp-old-shop\\") + group + ":0";
  };
  // Checks that the tests' builder gives the very bytes of the table above. The file written
  // below, with ids of this test's directory, can then stand for one of the old layout.
  ASSERT_EQ(
      BuildTextGroupFile(
          "KIVPAscii",
          {TableRecord(names, {oldId("p0000001"), oldId("p0000001"), oldId("p0000000")})}, {0}, 0),
      kSingleTableFile);

  RootNote* first = Note("first");
  RootNote* second = Note("second");
  std::string a = store_.id(first).str();
  std::string b = store_.id(second).str();
  // Asked before the file exists, so the store has already found no roots and must notice the
  // table when it appears.
  EXPECT_EQ(store_.root_names(), std::vector<std::string>{});
  std::ofstream(dir_.File("kivproots"), std::ios::binary)
      << BuildTextGroupFile("KIVPAscii", {TableRecord(names, {b, b, a})}, {0}, 0);

  EXPECT_EQ(store_.root_names(), names);
  EXPECT_EQ(store_.root<RootNote>("alpha"), second);
  EXPECT_EQ(store_.root<RootNote>("gamma"), first);

  // Setting one new root has to move the three old ones too, not only add "delta".
  store_.set_root("delta", first);
  std::map<int64_t, std::vector<std::string>> tables = NamesOnFile(dir_.File("kivproots"));
  // Asserted before tables[0] is used, because operator[] would make an empty entry and the next
  // check would pass without a table at offset 0.
  ASSERT_EQ(tables.count(0), 1u);
  EXPECT_EQ(tables[0], std::vector<std::string>{});  // emptied into the buckets
  EXPECT_EQ(AllNamesOnFile(dir_.File("kivproots")), Sorted({"alpha", "beta", "delta", "gamma"}));
  for (const auto& [offset, held] : tables) {
    for (const std::string& name : held) {
      // Bucket n is kept at offset 1 + n, since offset 0 belongs to the single table: a name of
      // bucket 7 is in the table at offset 8.
      EXPECT_EQ(offset, 1 + kivp::detail::root_bucket(name)) << name;
    }
  }

  std::string directory = dir_.path();
  // A store in a new process has nothing in memory, so it must find all four roots, old and new,
  // from the split file alone.
  ChildProcess child([&](const ProcessChannel&) {
    return Reporting([&] {
      kivp::Store store{directory};
      auto* alpha = store.root<RootNote>("alpha");
      auto* delta = store.root<RootNote>("delta");
      return store.root_names() == Sorted({"alpha", "beta", "delta", "gamma"}) &&
                     alpha != nullptr && alpha->text == "second" && delta != nullptr &&
                     delta->text == "first"
                 ? 0
                 : 1;
    });
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(seconds(60)), 0);
  kivp::destroy(first);
  kivp::destroy(second);
}

TEST_F(NamedRootsTest, ConcurrentSetRootFromThreadsAndTwoStoresOfOneDirectoryKeepsEveryRoot) {
  kivp::Store other{dir_.path()};
  constexpr int kThreads = 3;
  std::vector<std::string> all;
  std::vector<std::vector<std::string>> names;
  std::vector<RootNote*> notes;
  for (int t = 0; t < kThreads; ++t) {
    // Half of each thread's names share one bucket with the others'.
    names.push_back(NamesInBucket("thread-" + std::to_string(t) + "-", 11, 10));
    // The "/" keeps these ten names apart from the picked ones, which have "-" there. Each thread
    // thus sets 20 roots, 60 in all. The lists are complete before a thread starts, so the threads
    // just read them.
    for (int i = 0; i < 10; ++i)
      names[t].push_back("thread-" + std::to_string(t) + "/" + std::to_string(i));
    all.insert(all.end(), names[t].begin(), names[t].end());
    notes.push_back(Note("thread " + std::to_string(t)));
  }
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread 0 works through the second store while threads 1 and 2 share store_, so the test
      // covers both threads within one store and two stores of one directory.
      kivp::Store& store = t == 0 ? other : store_;
      try {
        for (const std::string& name : names[t]) {
          store.set_root(name, notes[t]);
          // notes[0] was saved through store_ but is set and looked up through other, so the two
          // stores must agree on the one object in memory.
          if (store.root<RootNote>(name) != notes[t]) failures[t] = "lost " + name;
        }
      } catch (const kivp::Error& error) {
        // Each thread writes to a slot of its own, so no lock is needed. The main thread checks
        // the slots after joining.
        failures[t] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  // store_ must list the roots set through other too, and the file must hold the same 60 names.
  EXPECT_EQ(store_.root_names(), Sorted(all));
  EXPECT_EQ(AllNamesOnFile(dir_.File("kivproots")), Sorted(all));
  for (RootNote* note : notes) kivp::destroy(note);
}

}  // namespace
