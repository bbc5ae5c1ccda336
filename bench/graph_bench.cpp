// kivp_graph_bench: a package graph through the C++ face, SQLite (indexed tables) and
// Boost binary archives, measured as an application would use them.
//
// The graph: COUNT packages (60000 by default), each with a name ("pkg-<n>"), a version,
// a description and a size, and two or three references to other packages. Measured:
//   store       the whole graph, durable (kivp: one save of the catalog, groups bounded,
//               and the name index filled; SQLite: one transaction with its indexes; Boost:
//               one archive, flushed to disk)
//   restore     the whole graph, in a fresh process
//   lookup      1000 packages found by name in a fresh process, each with what it references
//               read (the name and size of each dependency)
//   update      a durable one-field update (the size of one package), mean of 50
//   bytes       on disk after the store
//
//   kivp_graph_bench [COUNT] [DIR] [unbounded]   DIR ("" or none: a new temporary one);
//                                    unbounded: save puts the whole graph in one group
//   kivp_graph_bench --index COUNT DIR   an index of COUNT integer keys alone: filled in
//                                    batches, then 1000 look-ups in a fresh process
//   kivp_graph_bench --phase PHASE PEER COUNT DIR   one fresh process's part
//
// KIVP_SYNC is 1 unless set (every kivp store waits for the disk) and SQLite runs with its
// default journal and synchronous=FULL, so that both stores are durable.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivp/face/index.hpp"
#include "kivp/store.hpp"

namespace {

// Shared by the package look-ups and the integer index test. The result label in main spells out
// 1000 itself, so a new value here has to be copied there.
constexpr int kLookups = 1000;
// Both update phases divide their total by this count, so they return the mean seconds of one
// update.
constexpr int kUpdates = 50;

// The persistent twin of Package: the same five fields, with references held as pointers to other
// objects instead of positions in the graph.
struct GraphPackage : kivp::Persistent {
  std::string name;
  std::string version;
  std::string description;
  int32_t size = 0;
  // Targets are drawn at random from the whole graph, so a package can refer to a later one, to
  // itself, or to the same one twice, and cycles are possible.
  std::vector<GraphPackage*> depends;
};
struct GraphCatalog : kivp::Persistent {
  std::vector<GraphPackage*> packages;
};

// Runs at the start of main, before any store is opened. A phase process needs it as well, because
// exec starts the program afresh and nothing declared in the parent survives.
void Declare() {
  kivp::Class<GraphPackage>("GraphPackage")
      .field("name", &GraphPackage::name)
      .field("version", &GraphPackage::version)
      .field("description", &GraphPackage::description)
      .field("size", &GraphPackage::size)
      .field("depends", &GraphPackage::depends);
  kivp::Class<GraphCatalog>("GraphCatalog").field("packages", &GraphCatalog::packages);
}

// The graph as plain data, the same for every peer: package n depends on two or three
// packages chosen at random.
struct Package {
  std::string name, version, description;
  int32_t size = 0;
  std::vector<int32_t> depends;
  // One function serves both directions: & writes with an output archive and reads with an input
  // archive. The field order is therefore the file layout, and changing it makes existing archives
  // unreadable.
  template <typename Archive>
  void serialize(Archive& archive, unsigned /*version*/) {
    archive& name& version& description& size& depends;
  }
};

// The stores and the look-ups both build names here, so number 42 is "pkg-42" on either side and a
// look-up needs no copy of the graph.
std::string Name(int n) { return "pkg-" + std::to_string(n); }

std::vector<Package> MakeGraph(int count) {
  // A fixed seed repeats the same graph on the next run of the same build, so timings from
  // separate runs stay comparable.
  std::mt19937 random(27);
  std::vector<Package> graph(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    Package& p = graph[static_cast<size_t>(n)];
    p.name = Name(n);
    p.version = std::to_string(random() % 10) + "." + std::to_string(random() % 100) + "-" +
                std::to_string(random() % 5);
    p.description = "package " + p.name + ": a library of the sample graph, kept for tests";
    p.size = static_cast<int32_t>(random() % 1000000);
    // The remainder is 0 or 1, which gives two or three links. A target is any number from 0 to
    // count - 1, with no check for repeats.
    int links = 2 + static_cast<int>(random() % 2);
    for (int l = 0; l < links; ++l) p.depends.push_back(static_cast<int32_t>(random() % count));
  }
  return graph;
}

// The names the look-ups ask for, the same for every peer.
std::vector<int> LookupTargets(int count) {
  // Each look-up process draws its own list, and the fixed seed makes the lists equal without
  // passing them around. Numbers are drawn with replacement, so one package may be asked for more
  // than once.
  std::mt19937 random(4);
  std::vector<int> targets;
  for (int i = 0; i < kLookups; ++i) targets.push_back(static_cast<int>(random() % count));
  return targets;
}

// The steady clock is not moved by changes to the system time. An exception from the work passes
// straight through and no time is returned. Calls may be nested, as KivpStore does to time one
// part of a larger whole.
double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Adds up file lengths, not the disk blocks they occupy. A path that does not exist makes the
// iterator throw.
uint64_t BytesUnder(const std::filesystem::path& path) {
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// ---- kivp

std::string KivpDirectory(const std::string& dir) { return dir + "/kivp"; }

// The objects are built before the clock starts, so the time covers saving the catalog and filling
// the name index, but not copying the plain data into persistent objects.
double KivpStore(const std::vector<Package>& graph, const std::string& dir, bool unbounded) {
  kivp::Store store{KivpDirectory(dir), kivp::Format::binary};
  if (unbounded) store.set_group_limit(kivp::GroupLimit::unbounded());
  std::vector<GraphPackage*> objects;
  auto* catalog = kivp::make<GraphCatalog>();
  for (const Package& p : graph) {
    auto* object = kivp::make<GraphPackage>();
    object->name = p.name;
    object->version = p.version;
    object->description = p.description;
    object->size = p.size;
    objects.push_back(object);
  }
  // Links need a second pass because a target may come later in the graph: if package 5 refers to
  // package 900, that object exists only once the first loop has ended.
  for (size_t n = 0; n < graph.size(); ++n) {
    for (int32_t d : graph[n].depends)
      objects[n]->depends.push_back(objects[static_cast<size_t>(d)]);
  }
  catalog->packages = objects;
  return Seconds([&] {
    // This inner time is printed as the save alone. The outer one also covers collecting the ids
    // and filling the index, and is the figure compared with the other stores.
    double saving = Seconds([&] { store.set_root("catalog", catalog); });
    std::printf("  kivp: saving the graph %.3f s\n", saving);
    std::vector<std::pair<std::string, kivp::Id>> names;
    names.reserve(objects.size());
    for (GraphPackage* object : objects) names.emplace_back(object->name, store.id(object));
    kivp::Index<std::string, GraphPackage> byName{store, "names"};
    // All names go in with a single insert call. KivpLookups and KivpUpdate open the index again
    // by the same name, "names".
    byName.insert(names);
  });
}

// Opening the store is left out of the time; fetching the root is what is measured. The size check
// comes after the clock has stopped.
double KivpRestore(int count, const std::string& dir) {
  kivp::Store store{KivpDirectory(dir)};
  GraphCatalog* catalog = nullptr;
  double seconds = Seconds([&] { catalog = store.root<GraphCatalog>("catalog"); });
  if (catalog == nullptr || catalog->packages.size() != static_cast<size_t>(count))
    throw std::runtime_error("kivp restored another graph");
  return seconds;
}

double KivpLookups(int count, const std::string& dir) {
  kivp::Store store{KivpDirectory(dir)};
  std::vector<int> targets = LookupTargets(count);
  // The sum makes the loop really read each dependency, and it is checked at the end so that a
  // walk that read nothing cannot pass for a fast one.
  int64_t sum = 0;
  double first = 0;
  double seconds = Seconds([&] {
    // The index is opened inside the timed part, so its opening cost counts towards the look-ups.
    kivp::Index<std::string, GraphPackage> byName{store, "names"};
    for (int n : targets) {
      double one = Seconds([&] {
        GraphPackage* found = byName.find(Name(n));
        if (found == nullptr) throw std::runtime_error("kivp lost " + Name(n));
        for (GraphPackage* d : found->depends) {
          sum += d->size + static_cast<int64_t>(d->name.size());
        }
      });
      // Zero means that no look-up has been timed yet. The first is reported apart from the rest,
      // and the remainder printed below also contains the opening of the index.
      if (first == 0) first = one;
    }
  });
  std::printf("  kivp: the first look-up %.3f s, the other %d %.3f s\n", first, kLookups - 1,
              seconds - first);
  if (sum == 0) throw std::runtime_error("kivp walked nothing");
  return seconds;
}

double KivpUpdate(int count, const std::string& dir) {
  kivp::Store store{KivpDirectory(dir)};
  kivp::Index<std::string, GraphPackage> byName{store, "names"};
  std::vector<GraphPackage*> targets;
  // Targets are found before the clock starts, so the time is that of changing and saving. Steps
  // of 997 spread them out: with 60000 packages they are 0, 997, 1994 and so on to 48853, all
  // different. SqliteUpdate picks the same numbers.
  for (int u = 0; u < kUpdates; ++u) targets.push_back(byName.find(Name(u * 997 % count)));
  return Seconds([&] {
           for (GraphPackage* p : targets) {
             p->size += 1;
             // Saved inside the loop, one object at a time, so each update waits for its own save
             // and 50 changes are not gathered into one.
             store.save_only(p);
           }
         }) /
         kUpdates;
}

// ---- SQLite

struct Sqlite {
  // The connection is owned here and closed by the destructor. Copying is deleted because two
  // owners would close the same handle. Statements from Prepare must be finalized first, since
  // sqlite3_close refuses to close a connection that still has some.
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    // This setting belongs to the connection and is not stored in the file, so it is made on each
    // open.
    Exec("PRAGMA synchronous=FULL");
  }
  ~Sqlite() { sqlite3_close(db); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  void Exec(const char* sql) const {
    // sqlite3_exec runs all the statements in the string one after another, which lets SqliteStore
    // pass its whole schema in one call.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  }
  // The caller owns the returned statement and has to finalize it.
  sqlite3_stmt* Prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    return statement;
  }
};

std::string SqlitePath(const std::string& dir) { return dir + "/graph.sqlite"; }

double SqliteStore(const std::vector<Package>& graph, const std::string& dir) {
  Sqlite sql(SqlitePath(dir));
  return Seconds([&] {
    // The schema is part of the timed work. It runs before BEGIN, so these statements commit on
    // their own, and the indexes are then kept up to date during the inserts.
    sql.Exec(
        "CREATE TABLE package(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, version TEXT, "
        "description TEXT, size INTEGER);"
        "CREATE TABLE depends(package INTEGER, target INTEGER);"
        "CREATE INDEX depends_by_package ON depends(package);");
    // Without an explicit transaction each insert would commit by itself and wait for the disk,
    // once per package and once per link.
    sql.Exec("BEGIN");
    sqlite3_stmt* row = sql.Prepare("INSERT INTO package VALUES(?, ?, ?, ?, ?)");
    sqlite3_stmt* link = sql.Prepare("INSERT INTO depends VALUES(?, ?)");
    for (size_t n = 0; n < graph.size(); ++n) {
      const Package& p = graph[n];
      // The position in the graph becomes the primary key, so the numbers in depends can be stored
      // as they are and SqliteRestore can use the id as a position again.
      sqlite3_bind_int64(row, 1, static_cast<sqlite3_int64>(n));
      // SQLITE_STATIC tells SQLite not to copy the text. That holds here because the strings
      // belong to the graph, which outlives the step.
      sqlite3_bind_text(row, 2, p.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(row, 3, p.version.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(row, 4, p.description.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(row, 5, p.size);
      sqlite3_step(row);
      // A statement must be reset before it can be bound again for the next row.
      sqlite3_reset(row);
      for (int32_t d : p.depends) {
        sqlite3_bind_int64(link, 1, static_cast<sqlite3_int64>(n));
        sqlite3_bind_int(link, 2, d);
        sqlite3_step(link);
        sqlite3_reset(link);
      }
    }
    sqlite3_finalize(row);
    sqlite3_finalize(link);
    // The inserts become durable at this point, so the commit has to stay inside the timed part.
    sql.Exec("COMMIT");
  });
}

double SqliteRestore(int count, const std::string& dir) {
  Sqlite sql(SqlitePath(dir));
  std::vector<Package> graph;
  double seconds = Seconds([&] {
    sqlite3_stmt* rows = sql.Prepare("SELECT id, name, version, description, size FROM package");
    while (sqlite3_step(rows) == SQLITE_ROW) {
      Package p;
      // The pointer from sqlite3_column_text is valid only until the next step, so the text is
      // copied into the string at once.
      p.name = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
      p.version = reinterpret_cast<const char*>(sqlite3_column_text(rows, 2));
      p.description = reinterpret_cast<const char*>(sqlite3_column_text(rows, 3));
      p.size = sqlite3_column_int(rows, 4);
      size_t id = static_cast<size_t>(sqlite3_column_int64(rows, 0));
      // Rows are placed by id and may arrive in any order. If id 7 came first, the vector would
      // grow to 8 entries and the earlier ones would be filled in later.
      if (graph.size() <= id) graph.resize(id + 1);
      graph[id] = std::move(p);
    }
    sqlite3_finalize(rows);
    // Links are read after all packages, so the vector already has its full size when a link is
    // appended to its owner.
    sqlite3_stmt* links = sql.Prepare("SELECT package, target FROM depends");
    while (sqlite3_step(links) == SQLITE_ROW) {
      graph[static_cast<size_t>(sqlite3_column_int64(links, 0))].depends.push_back(
          sqlite3_column_int(links, 1));
    }
    sqlite3_finalize(links);
  });
  if (graph.size() != static_cast<size_t>(count))
    throw std::runtime_error("sqlite restored another graph");
  return seconds;
}

double SqliteLookups(int count, const std::string& dir) {
  Sqlite sql(SqlitePath(dir));
  std::vector<int> targets = LookupTargets(count);
  int64_t sum = 0;
  double seconds = Seconds([&] {
    // The three statements are prepared once, inside the timed part, and reused for all targets.
    // One finds the package, one lists its targets, and one reads each target's name and size.
    sqlite3_stmt* byName =
        sql.Prepare("SELECT id, version, description, size FROM package WHERE name = ?");
    sqlite3_stmt* links = sql.Prepare("SELECT target FROM depends WHERE package = ?");
    sqlite3_stmt* byId = sql.Prepare("SELECT name, size FROM package WHERE id = ?");
    for (int n : targets) {
      std::string name = Name(n);
      sqlite3_bind_text(byName, 1, name.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(byName) != SQLITE_ROW) throw std::runtime_error("sqlite lost " + name);
      // The id must be read before the reset below, because a reset statement has no current row.
      // The name stays alive until that reset, as its binding needs.
      sqlite3_bind_int64(links, 1, sqlite3_column_int64(byName, 0));
      sqlite3_reset(byName);
      while (sqlite3_step(links) == SQLITE_ROW) {
        sqlite3_bind_int64(byId, 1, sqlite3_column_int64(links, 0));
        if (sqlite3_step(byId) == SQLITE_ROW) {
          sum +=
              sqlite3_column_int(byId, 1) +
              static_cast<int64_t>(
                  std::string(reinterpret_cast<const char*>(sqlite3_column_text(byId, 0))).size());
        }
        // Reset before the next target is bound: SQLite refuses to bind a statement that is still
        // in the middle of a run.
        sqlite3_reset(byId);
      }
      sqlite3_reset(links);
    }
    sqlite3_finalize(byName);
    sqlite3_finalize(links);
    sqlite3_finalize(byId);
  });
  if (sum == 0) throw std::runtime_error("sqlite walked nothing");
  return seconds;
}

double SqliteUpdate(int count, const std::string& dir) {
  Sqlite sql(SqlitePath(dir));
  // The row is addressed by its primary key, and the statement is compiled before the clock
  // starts, so neither a search by name nor parsing is timed.
  sqlite3_stmt* update = sql.Prepare("UPDATE package SET size = size + 1 WHERE id = ?");
  double seconds = Seconds([&] {
    for (int u = 0; u < kUpdates; ++u) {
      sqlite3_bind_int(update, 1, u * 997 % count);
      // With no BEGIN, each step is a transaction of its own, and SQLITE_DONE comes back after its
      // commit. This is what makes the figure a durable update.
      if (sqlite3_step(update) != SQLITE_DONE) throw std::runtime_error("sqlite update");
      sqlite3_reset(update);
    }
  });
  sqlite3_finalize(update);
  return seconds / kUpdates;
}

// ---- Boost binary

std::string BoostPath(const std::string& dir) { return dir + "/graph.boost"; }

double BoostStore(const std::vector<Package>& graph, const std::string& dir) {
  return Seconds([&] {
    {
      // The inner block ends the archive first and the stream after it, so all buffered bytes have
      // been handed to the system before the flush below.
      std::ofstream out(BoostPath(dir), std::ios::binary);
      boost::archive::binary_oarchive archive(out);
      archive << graph;
    }
    // Durable as the others: the file's bytes on the disk.
    FILE* file = std::fopen(BoostPath(dir).c_str(), "rb");
    if (file != nullptr) {
      // fsync acts on the file, not on what was written through this descriptor, so a handle
      // opened for reading is enough.
      fsync(fileno(file));
      std::fclose(file);
    }
  });
}

double BoostRestore(int count, const std::string& dir) {
  std::vector<Package> graph;
  double seconds = Seconds([&] {
    // Opening the file and building all the packages are both timed, since the archive is read as
    // a whole.
    std::ifstream in(BoostPath(dir), std::ios::binary);
    boost::archive::binary_iarchive archive(in);
    archive >> graph;
  });
  if (graph.size() != static_cast<size_t>(count))
    throw std::runtime_error("boost restored another graph");
  return seconds;
}

// ---- a large index alone

constexpr int kIndexBatch = 10000;

std::string IndexDirectory(const std::string& dir) { return dir + "/index"; }

// Files count integer keys (0, 1, ...) in batches, each under a made-up id.
double IndexFill(int count, const std::string& dir) {
  kivp::Store store{IndexDirectory(dir), kivp::Format::binary};
  kivp::Index<int64_t, GraphPackage> index{store, "numbers"};
  // All ids share this one group and no objects are stored for them. The key doubles as the
  // offset, which lets IndexFind check an answer without loading anything.
  const kivp::Group group{"KIVPBinary", IndexDirectory(dir) + "\\p9999999"};
  return Seconds([&] {
    for (int start = 0; start < count; start += kIndexBatch) {
      std::vector<std::pair<int64_t, kivp::Id>> batch;
      // The last batch is cut to what remains: a count of 25000 gives batches starting at 0, 10000
      // and 20000, the last with 5000 keys. Building the batches is part of the time.
      for (int n = start; n < std::min(count, start + kIndexBatch); ++n) {
        batch.emplace_back(n, kivp::Id::of(group, n));
      }
      index.insert(batch);
    }
  });
}

// 1000 keys at random, in a fresh process.
double IndexFind(int count, const std::string& dir) {
  kivp::Store store{IndexDirectory(dir)};
  std::vector<int> targets = LookupTargets(count);
  return Seconds([&] {
    kivp::Index<int64_t, GraphPackage> index{store, "numbers"};
    for (int n : targets) {
      // Asks for the id alone, because there is no object behind it to load. Key 1234 must come
      // back with offset 1234.
      std::optional<kivp::Id> id = index.find_id(n);
      if (!id || id->offset() != n) throw std::runtime_error("the index lost " + std::to_string(n));
    }
  });
}

// ---- running

using Phase = double (*)(int, const std::string&);
// The keys are also the words passed after --phase. The map is walked in sorted order, so for each
// store the look-ups and the restore run before the update changes its files.
const std::map<std::string, Phase>& Phases() {
  static const std::map<std::string, Phase> phases = {
      {"kivp restore", KivpRestore},    {"kivp lookup", KivpLookups},
      {"kivp update", KivpUpdate},      {"sqlite restore", SqliteRestore},
      {"sqlite lookup", SqliteLookups}, {"sqlite update", SqliteUpdate},
      {"boost restore", BoostRestore},  {"index find", IndexFind},
  };
  return phases;
}

// Runs one phase in a fresh process (this program again) and returns its seconds.
double InFreshProcess(const std::string& phase, int count, const std::string& dir) {
  std::string result = dir + "/phase.result";
  // A result left by an earlier phase is removed first, so it cannot be taken for the answer of a
  // child that failed.
  std::filesystem::remove(result);
  // The child prints to the same output. Flushing first keeps the parent's earlier lines ahead of
  // the child's when output goes to a file or pipe.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    std::string counted = std::to_string(count);
    // Runs this same executable again. The phase name contains a space but travels as one
    // argument, so main sees the five arguments its --phase branch expects.
    execl("/proc/self/exe", "kivp_graph_bench", "--phase", phase.c_str(), counted.c_str(),
          dir.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit ends the copy without running the parent's exit
    // handlers, and 127 makes the check below report the phase.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(result);
  double seconds = -1;
  // A phase counts only if its number can be read, it ended normally and its status is zero.
  // Otherwise the exception ends the whole benchmark.
  if (!(in >> seconds) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(phase + " failed");
  return seconds;
}

void Row(const char* what, double kivp, double peer, const char* peerName, double target) {
  // Lower is better for every figure passed in. With kivp 3.0 and a peer at 2.0 the ratio is 1.50,
  // which meets a target of 2 but not one of 1.
  double ratio = kivp / peer;
  std::printf("%-34s kivp %10.3f   %-13s %10.3f   ratio %6.2f   target <= %.0fx: %s\n", what, kivp,
              peerName, peer, ratio, target, ratio <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a value the user has already set. Phase processes inherit the
  // result.
  setenv("KIVP_SYNC", "1", 0);
  try {
    Declare();
    if (argc == 5 && std::string(argv[1]) == "--phase") {
      // An unknown phase makes at() throw, which ends in the handler below with status 1 and no
      // result file.
      double seconds = Phases().at(argv[2])(std::atoi(argv[3]), argv[4]);
      // The temporary stream is closed at the end of the statement, so the number is in the file
      // before the process returns and InFreshProcess reads it.
      std::ofstream(std::string(argv[4]) + "/phase.result") << seconds << "\n";
      return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--index") {
      int count = std::atoi(argv[2]);
      std::filesystem::create_directories(argv[3]);
      double fill = IndexFill(count, argv[3]);
      double find = InFreshProcess("index find", count, argv[3]);
      size_t nodes = 0;
      for (const auto& entry : std::filesystem::directory_iterator(IndexDirectory(argv[3]))) {
        // Searching from position 0 only makes this a test for names that begin with p, and those
        // files are counted as nodes.
        nodes += entry.path().filename().string().rfind('p', 0) == 0 ? 1 : 0;
      }
      std::printf(
          "index of %d integer keys: filled in batches of %d in %.3f s (%zu nodes, %.1f "
          "MB); %d look-ups in a fresh process %.3f s\n",
          count, kIndexBatch, fill, nodes, BytesUnder(IndexDirectory(argv[3])) / 1e6, kLookups,
          find);
      return 0;
    }
    int count = argc > 1 ? std::atoi(argv[1]) : 60000;
    std::string dir = argc > 2 ? argv[2] : "";
    const bool temporary = dir.empty();
    if (temporary) {
      char pattern[] = "/tmp/kivp_graph_bench.XXXXXX";
      // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
      // holds the real name afterwards.
      if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
      dir = pattern;
    }
    // An existing directory is accepted and not emptied. One that still holds the tables of an
    // earlier run stops the benchmark when SqliteStore creates them again.
    std::filesystem::create_directories(dir);
    std::vector<Package> graph = MakeGraph(count);
    size_t links = 0;
    for (const Package& p : graph) links += p.depends.size();
    std::printf("graph: %d packages, %zu references, in %s\n", count, links, dir.c_str());

    const bool unbounded = argc > 3 && std::string(argv[3]) == "unbounded";
    // The three stores run in this process and must come before the phases, which open the files
    // they leave behind.
    double kivpStore = KivpStore(graph, dir, unbounded);
    double sqliteStore = SqliteStore(graph, dir);
    double boostStore = BoostStore(graph, dir);
    std::printf("store (s): kivp %.3f, sqlite %.3f, boost binary %.3f\n", kivpStore, sqliteStore,
                boostStore);
    std::map<std::string, double> fresh;
    for (const auto& [phase, run] : Phases()) {
      // The index phase is skipped because its files are made only by the --index form.
      if (phase.rfind("index", 0) != 0) fresh[phase] = InFreshProcess(phase, count, dir);
    }
    uint64_t kivpBytes = BytesUnder(KivpDirectory(dir));
    uint64_t sqliteBytes = std::filesystem::file_size(SqlitePath(dir));
    uint64_t boostBytes = std::filesystem::file_size(BoostPath(dir));

    std::printf("\n(seconds; update: seconds per update; bytes in MB)\n");
    Row("store the graph", kivpStore, sqliteStore, "sqlite", 1);
    Row("restore the whole graph", fresh["kivp restore"], fresh["boost restore"], "boost binary",
        1);
    std::printf("%-34s sqlite %.3f\n", "  (restore, for reference)", fresh["sqlite restore"]);
    Row("1000 look-ups by name, fresh", fresh["kivp lookup"], fresh["sqlite lookup"], "sqlite", 2);
    // Both sides are scaled from seconds to milliseconds, so 0.004 s is shown as 4.000. The ratio
    // is unaffected.
    Row("durable one-field update (ms)", 1000 * fresh["kivp update"], 1000 * fresh["sqlite update"],
        "sqlite", 2);
    Row("bytes on disk", kivpBytes / 1e6, sqliteBytes / 1e6, "sqlite", 2);
    std::printf("%-34s boost binary %.3f MB\n", "  (bytes, for reference)", boostBytes / 1e6);
    // Reached only when everything above succeeded. An exception goes past it, and a directory
    // named by the user is kept in either case.
    if (temporary) std::filesystem::remove_all(dir);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kivp_graph_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
