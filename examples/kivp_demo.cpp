// kivp-demo: stores a small library (shelves, books, authors) under a persistence
// directory, then restores it in a fresh process and prints what came back. It is
// written against the C++ face (kivp/store.hpp); examples/declare_class_example.cpp
// shows the classic API.
//
//   kivp-demo [DIR]   DIR is created when missing; without it a new temporary directory
//                     is used.
//
// One save of the first shelf reaches everything: the shelves through their "next"
// references, the books through the shelves' "books" sequences, the authors through the
// books' "author" references. Each shelf's books and the authors live in groups of their
// own, the shelves (placed by the save) in the first shelf's group, so the store writes
// several group files; the first shelf is a named root.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "demo_classes.h"
#include "kivp/kivp.h"
#include "kivp/store.hpp"

namespace {

struct AuthorData {
  const char* name;
  DemoDate born;
  const char* books[4];
  int32_t years[4];
};

const AuthorData kAuthors[] = {
    {"Ursula K. Le Guin",
     {1929, 10, 21},
     {"A Wizard of Earthsea", "The Left Hand of Darkness", "The Lathe of Heaven",
      "The Dispossessed"},
     {1968, 1969, 1971, 1974}},
    {"Frank Herbert",
     {1920, 10, 8},
     {"Dune", "Dune Messiah", "Children of Dune", "The Dosadi Experiment"},
     {1965, 1969, 1976, 1977}},
    {"Octavia E. Butler",
     {1947, 6, 22},
     {"Kindred", "Wild Seed", "Dawn", "Parable of the Sower"},
     {1979, 1980, 1987, 1993}},
    {"Stanislaw Lem",
     {1921, 9, 12},
     {"Solaris", "The Cyberiad", "His Master's Voice", "Fiasco"},
     {1961, 1965, 1968, 1986}},
    {"Italo Calvino",
     {1923, 10, 15},
     {"The Baron in the Trees", "Cosmicomics", "Invisible Cities",
      "If on a winter's night a traveler"},
     {1957, 1965, 1972, 1979}},
    {"Jorge Luis Borges",
     {1899, 8, 24},
     {"Ficciones", "The Aleph", "Labyrinths", "The Book of Sand"},
     {1944, 1949, 1962, 1975}},
};

// Each shelf holds the books of two authors.
const char* const kShelves[] = {"Other worlds", "Futures", "Labyrinths"};

std::string GroupOf(kivp::Store& store, KIVPPersistentObject* object) {
  return store.id(object).group_name();
}

int StorePhase(kivp::Store& store) {
  std::vector<DemoAuthor*> authors;
  for (const AuthorData& data : kAuthors) {
    auto* author = kivp::make<DemoAuthor>();
    // The authors' group is kept in a binary file; the others follow the store's format.
    if (authors.empty()) {
      store.place_new(author, kivp::Format::binary);
    } else {
      store.place_near(author, authors.back());
    }
    author->name = data.name;
    author->born = data.born;
    authors.push_back(author);
  }
  std::vector<DemoShelf*> shelves;
  int objects = static_cast<int>(authors.size());
  for (size_t s = 0; s < std::size(kShelves); ++s) {
    auto* shelf = kivp::make<DemoShelf>();
    shelf->label = kShelves[s];
    if (!shelves.empty()) shelves.back()->next = shelf;
    shelves.push_back(shelf);
    ++objects;
    for (size_t a = 2 * s; a < 2 * s + 2; ++a) {
      for (int b = 0; b < 4; ++b) {
        auto* book = kivp::make<DemoBook>();
        // Each shelf's books in a group of their own.
        if (shelf->books.empty()) {
          store.place_new(book);
        } else {
          store.place_near(book, shelf->books.front());
        }
        book->title = kAuthors[a].books[b];
        book->year = kAuthors[a].years[b];
        book->author = authors[a];
        book->tags = {kShelves[s], std::to_string(book->year / 10 * 10) + "s"};
        shelf->books.push_back(book);
        ++objects;
      }
    }
    shelf->featured = shelf->books[s * 3 % shelf->books.size()];
  }
  store.set_root("library", shelves.front());
  std::printf("stored %d objects with one save of the first shelf, %s, the root \"library\"\n",
              objects, store.id(shelves.front()).str().c_str());

  std::printf("files in %s:\n", store.directory().c_str());
  std::vector<std::filesystem::directory_entry> entries{
      std::filesystem::directory_iterator(store.directory()),
      std::filesystem::directory_iterator()};
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::string name = entry.path().filename();
    const char* note = name == "kivplast.id"      ? "  (the id assigner's counter)"
                       : name == "kivproots"      ? "  (the named roots)"
                       : name == "kivproots.lock" ? "  (held while the roots change)"
                                                  : "";
    std::printf("  %-14s %7ju bytes%s\n", name.c_str(), static_cast<uintmax_t>(entry.file_size()),
                note);
  }
  return 0;
}

int RestorePhase(kivp::Store& store) {
  std::printf("restoring the root \"library\" in a fresh process (pid %d)\n",
              static_cast<int>(getpid()));
  auto* shelf = store.root<DemoShelf>("library");
  if (shelf == nullptr) {
    std::fprintf(stderr, "kivp-demo: no root \"library\"\n");
    return 1;
  }
  std::map<std::string, int> perGroup;
  int unread = 0;
  Environment ev;
  auto count = [&](KIVPPersistentObject* object) {
    ++perGroup[GroupOf(store, object)];
    if (!object->kivpCheckState(&ev, KIVP_STATE_STABLE)) ++unread;
  };
  std::set<DemoAuthor*> authorsSeen;
  for (; shelf != nullptr; shelf = shelf->next) {
    count(shelf);
    std::printf("shelf \"%s\": %zu books, featured \"%s\"\n", shelf->label.c_str(),
                shelf->books.size(),
                shelf->featured != nullptr ? shelf->featured->title.c_str() : "-");
    for (DemoBook* book : shelf->books) {
      count(book);
      DemoAuthor* author = book->author;
      std::string tags;
      for (const std::string& tag : book->tags) tags += (tags.empty() ? "" : ", ") + tag;
      std::printf("  %-36s %d  %-18s born %04d-%02d-%02d  [%s]\n", book->title.c_str(), book->year,
                  author != nullptr ? author->name.c_str() : "?",
                  author != nullptr ? author->born.year : 0,
                  author != nullptr ? author->born.month : 0,
                  author != nullptr ? author->born.day : 0, tags.c_str());
      if (author != nullptr && authorsSeen.insert(author).second) count(author);
    }
  }
  int total = 0;
  std::printf("restored from %zu group files:\n", perGroup.size());
  for (const auto& [group, objects] : perGroup) {
    std::printf("  %-40s %2d objects\n", group.c_str(), objects);
    total += objects;
  }
  std::printf("%d objects restored, %d left unread\n", total, unread);
  return unread == 0 && total == 33 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    DeclareDemoClasses();
    if (argc == 3 && std::strcmp(argv[1], "--restore") == 0) {
      kivp::Store store{argv[2]};
      return RestorePhase(store);
    }
    std::string directory;
    if (argc >= 2) {
      directory = argv[1];
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "kivp-demo-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("kivp-demo: mkdtemp");
        return 1;
      }
      directory = pattern;
    }
    kivp::Store store{directory};
    std::printf("persistence directory: %s\n", store.directory().c_str());
    if (StorePhase(store) != 0) return 1;
    std::fflush(stdout);

    // The restore runs in a new program image, which holds nothing of what was stored.
    pid_t child = fork();
    if (child == 0) {
      char restoreFlag[] = "--restore";
      std::string absolute = store.directory();
      char* arguments[] = {argv[0], restoreFlag, absolute.data(), nullptr};
      execv("/proc/self/exe", arguments);
      std::perror("kivp-demo: exec");
      _exit(127);
    }
    if (child < 0) {
      std::perror("kivp-demo: fork");
      return 1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  } catch (const kivp::Error& error) {
    std::fprintf(stderr, "kivp-demo: %s\n", error.what());
    return 1;
  }
}
