// kivp-demo: stores a small library (shelves, books, authors) under a persistence
// directory, then restores it in a fresh process and prints what came back.
//
//   kivp-demo [DIR]   DIR is created when missing; without it a new temporary directory
//                     is used.
//
// One store of the first shelf reaches everything: the shelves through their "next"
// references, the books through the shelves' "books" sequences (and each shelf's
// featured book through its registered persistent pointer), the authors through the
// books' "author" references. Each shelf's books and the authors live in groups of their
// own, so the store writes several group files.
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
#include <string>
#include <vector>

#include "demo_classes.h"
#include "kivp/kivp.h"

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

bool Failed(Environment* ev, const char* what) {
  if (!kivEnvHasException(ev)) return false;
  const kivpException* raised = kivpPendingException(ev);
  char text[KIVP_ERROR_TEXT_SIZE] = "an exception of the object runtime";
  if (raised != nullptr) kivpErrorText(raised->category, raised->code, text, sizeof(text));
  std::fprintf(stderr, "kivp-demo: %s failed: (%d, %d) %s\n", what, raised ? raised->category : 0,
               raised ? raised->code : 0, text);
  return true;
}

std::string IdStringOf(Environment* ev, KIVPPersistentObject* object) {
  char buffer[KIVP_ID_BUFFER_SIZE];
  return object->kivpGetPersistentIdString(ev, buffer);
}

std::string GroupOf(Environment* ev, KIVPPersistentObject* object) {
  char buffer[KIVP_ID_BUFFER_SIZE];
  return object->kivpGetPersistentId(ev)->kivpGetIOGroupName(ev, buffer);
}

// Gives object a place: the first of a group asks the id assigner for a new group, the
// others join the group of the one before.
void Place(Environment* ev, KIVPPersistentObject* object, KIVPPersistentObject* near,
           KIVPIdAssigner* assigner) {
  if (near == nullptr) {
    object->kivpInitNextAvail(ev, assigner);
  } else {
    object->kivpInitNearObject(ev, near);
  }
}

template <typename T>
T* Make(KIVClass* cls) {
  return kivCreateInstanceOf<T>(cls);
}

int StorePhase(Environment* ev, const std::string& directory, std::string* rootId) {
  auto* assigner = kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1));
  std::vector<DemoAuthor*> authors;
  for (const AuthorData& data : kAuthors) {
    auto* author = Make<DemoAuthor>(demoClasses.author);
    Place(ev, author, authors.empty() ? nullptr : authors.back(), assigner);
    // The authors' group is kept in a binary file: its first object's identifier names the
    // binary manager, and the authors placed near it take the name along.
    if (authors.empty() && !kivEnvHasException(ev)) {
      author->kivpGetPersistentId(ev)->kivpSetIOGroupMgrClassName(ev, "KIVPBinary");
    }
    author->name = data.name;
    author->born = data.born;
    authors.push_back(author);
  }
  std::vector<DemoShelf*> shelves;
  int objects = static_cast<int>(authors.size());
  for (size_t s = 0; s < std::size(kShelves); ++s) {
    auto* shelf = Make<DemoShelf>(demoClasses.shelf);
    Place(ev, shelf, shelves.empty() ? nullptr : shelves.back(), assigner);
    shelf->label = kShelves[s];
    if (!shelves.empty()) shelves.back()->next = shelf;
    shelves.push_back(shelf);
    ++objects;
    DemoBook* previous = nullptr;
    for (size_t a = 2 * s; a < 2 * s + 2; ++a) {
      for (int b = 0; b < 4; ++b) {
        auto* book = Make<DemoBook>(demoClasses.book);
        Place(ev, book, previous, assigner);
        book->title = kAuthors[a].books[b];
        book->year = kAuthors[a].years[b];
        book->author = authors[a];
        book->tags = {kShelves[s], std::to_string(book->year / 10 * 10) + "s"};
        shelf->books.push_back(book);
        previous = book;
        ++objects;
      }
    }
    shelf->setFeatured(ev, shelf->books[static_cast<size_t>(s) * 3 % shelf->books.size()]);
  }
  kivDestroyObject(assigner);
  if (Failed(ev, "making the objects")) return 1;

  *rootId = IdStringOf(ev, shelves.front());
  kivpStorageManager(ev)->kivpStoreObject(ev, shelves.front());
  if (Failed(ev, "storing")) return 1;
  std::printf("stored %d objects with one store of the first shelf, %s\n", objects,
              rootId->c_str());

  std::printf("files in %s:\n", directory.c_str());
  std::vector<std::filesystem::directory_entry> entries{
      std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()};
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::printf("  %-12s %7ju bytes%s\n", entry.path().filename().c_str(),
                static_cast<uintmax_t>(entry.file_size()),
                entry.path().filename() == "kivplast.id" ? "  (the id assigner's counter)" : "");
  }
  return 0;
}

int RestorePhase(Environment* ev, const char* rootId) {
  std::printf("restoring %s in a fresh process (pid %d)\n", rootId, static_cast<int>(getpid()));
  KIVPPersistentStorageMgr* storageMgr = kivpStorageManager(ev);
  if (Failed(ev, "starting the framework")) return 1;
  auto* shelf = dynamic_cast<DemoShelf*>(storageMgr->kivpRestoreObjectFromIdString(ev, rootId));
  if (Failed(ev, "restoring") || shelf == nullptr) return 1;

  std::map<std::string, int> perGroup;
  int unread = 0;
  auto count = [&](KIVPPersistentObject* object) {
    ++perGroup[GroupOf(ev, object)];
    if (!object->kivpCheckState(ev, KIVP_STATE_STABLE)) ++unread;
  };
  std::vector<KIVPPersistentObject*> authorsSeen;
  for (; shelf != nullptr; shelf = dynamic_cast<DemoShelf*>(shelf->next)) {
    count(shelf);
    auto* featured = dynamic_cast<DemoBook*>(shelf->featured);
    std::printf("shelf \"%s\": %zu books, featured \"%s\" (a registered persistent pointer: %d)\n",
                shelf->label.c_str(), shelf->books.size(),
                featured != nullptr ? featured->title.c_str() : "-",
                static_cast<int>(shelf->kivpPersistentPointerCount(ev)));
    for (KIVObject* item : shelf->books) {
      auto* book = dynamic_cast<DemoBook*>(item);
      if (book == nullptr) continue;
      count(book);
      auto* author = dynamic_cast<DemoAuthor*>(book->author);
      std::string tags;
      for (const std::string& tag : book->tags) tags += (tags.empty() ? "" : ", ") + tag;
      std::printf("  %-36s %d  %-18s born %04d-%02d-%02d  [%s]\n", book->title.c_str(), book->year,
                  author != nullptr ? author->name.c_str() : "?",
                  author != nullptr ? author->born.year : 0,
                  author != nullptr ? author->born.month : 0,
                  author != nullptr ? author->born.day : 0, tags.c_str());
      if (author != nullptr &&
          std::find(authorsSeen.begin(), authorsSeen.end(), author) == authorsSeen.end()) {
        authorsSeen.push_back(author);
        count(author);
      }
    }
  }
  int total = 0;
  std::printf("restored from %zu group files:\n", perGroup.size());
  for (const auto& [group, objects] : perGroup) {
    std::printf("  %-40s %2d objects\n", group.c_str(), objects);
    total += objects;
  }
  std::printf("%d objects restored, %d left unread\n", total, unread);
  return unread == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Environment ev;
  std::string why;
  if (kivpStorageManager(&ev) == nullptr || !DeclareDemoClasses(&ev, &why)) {
    Failed(&ev, "declaring the classes");
    std::fprintf(stderr, "kivp-demo: %s\n", why.c_str());
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--restore") == 0) return RestorePhase(&ev, argv[2]);

  std::string directory;
  if (argc >= 2) {
    directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      std::fprintf(stderr, "kivp-demo: cannot make %s: %s\n", directory.c_str(),
                   error.message().c_str());
      return 1;
    }
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivp-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("kivp-demo: mkdtemp");
      return 1;
    }
    directory = pattern;
  }
  setenv("KIVP_PERSIST", directory.c_str(), 1);
  std::printf("persistence directory (KIVP_PERSIST): %s\n", directory.c_str());

  std::string rootId;
  if (StorePhase(&ev, directory, &rootId) != 0) return 1;
  std::fflush(stdout);

  // The restore runs in a new program image, which holds nothing of what was stored.
  pid_t child = fork();
  if (child == 0) {
    char restoreFlag[] = "--restore";
    char* arguments[] = {argv[0], restoreFlag, rootId.data(), nullptr};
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
}
