// A program that writes group files through the library for the tool's tests, with the
// demo's classes, and reads objects back in a process of its own.
//
//   group_writer write   in KIVP_PERSIST: a text group of four books and a binary group of
//                        two authors; then one book and one author changed and stored
//                        again (appended: dead bytes) and one book deleted. Prints the id
//                        strings of the live objects, one a line.
//   group_writer read ID...   restores each object and prints one line for it.
//   group_writer counters   in KIVP_PERSIST, through a kivp::Store: one Counters object,
//                        whose fields hold 64-bit integers, kept as the root "counters".
//                        Prints its id string.
//   group_writer describe FILE   writes the description of the classes it declares.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "demo_classes.h"
#include "kivp/kivp.h"

namespace {

// 64-bit integers of both signs, at the edges of their ranges and between.
struct Counters : kivp::Persistent {
  int64_t smallest = std::numeric_limits<int64_t>::min();
  int64_t debt = -5'000'000'000;
  uint64_t largest = std::numeric_limits<uint64_t>::max();
  std::vector<int64_t> history = {1, -1, int64_t{1} << 40};
  int32_t plain = 7;
};

void DeclareCounters() {
  kivp::Class<Counters>("Counters")
      .field("smallest", &Counters::smallest)
      .field("debt", &Counters::debt)
      .field("largest", &Counters::largest)
      .field("history", &Counters::history)
      .field("plain", &Counters::plain);
}

int StoreCounters() {
  const char* directory = std::getenv("KIVP_PERSIST");
  kivp::Store store{directory != nullptr ? directory : "."};
  auto* counters = kivp::make<Counters>();
  store.set_root("counters", counters);
  std::printf("%s\n", store.id(counters).str().c_str());
  return 0;
}

bool Failed(Environment* ev, const char* what) {
  if (!kivEnvHasException(ev)) return false;
  const kivpException* raised = kivpPendingException(ev);
  std::fprintf(stderr, "group_writer: %s failed: (%d, %d)\n", what, raised ? raised->category : 0,
               raised ? raised->code : 0);
  return true;
}

std::string IdOf(Environment* ev, KIVPPersistentObject* object) {
  char buffer[KIVP_ID_BUFFER_SIZE];
  return object->kivpGetPersistentIdString(ev, buffer);
}

int Write(Environment* ev) {
  auto* assigner = kivCreateInstanceOf<KIVPIdAssigner>(KIVPIdAssignerNewClass(2, 1));
  std::vector<DemoAuthor*> authors;
  for (const char* name : {"Ursula K. Le Guin", "Stanislaw Lem"}) {
    auto* author = kivp::make<DemoAuthor>();
    if (authors.empty()) {
      author->kivpInitNextAvail(ev, assigner);
      author->kivpGetPersistentId(ev)->kivpSetIOGroupMgrClassName(ev, "KIVPBinary");
    } else {
      author->kivpInitNearObject(ev, authors.front());
    }
    author->name = name;
    author->born = {1929, 10, 21};
    authors.push_back(author);
  }
  std::vector<DemoBook*> books;
  const char* titles[] = {"Solaris", "The Cyberiad", "Fiasco", "The Dispossessed"};
  for (int i = 0; i < 4; ++i) {
    auto* book = kivp::make<DemoBook>();
    if (books.empty()) {
      book->kivpInitNextAvail(ev, assigner);
    } else {
      book->kivpInitNearObject(ev, books.front());
    }
    book->title = titles[i];
    book->year = 1961 + i;
    book->author = authors[static_cast<size_t>(i) % 2];
    book->tags = {"novel"};
    books.push_back(book);
  }
  kivDestroyObject(assigner);
  if (Failed(ev, "making the objects")) return 1;
  for (DemoBook* book : books) kivpPersistentStorageMgr->kivpStoreObject(ev, book);
  if (Failed(ev, "storing")) return 1;
  books[1]->year = 1965;
  books[1]->kivpSetDirty(ev);
  authors[1]->name = "Stanislaw Herman Lem";
  authors[1]->kivpSetDirty(ev);
  kivpPersistentStorageMgr->kivpStoreObject(ev, books[1]);
  kivpPersistentStorageMgr->kivpStoreObject(ev, authors[1]);
  if (Failed(ev, "storing the changes")) return 1;
  std::string deleted = IdOf(ev, books[2]);
  kivpPersistentStorageMgr->kivpDeleteObject(ev, books[2]->kivpGetPersistentId(ev));
  if (Failed(ev, "deleting")) return 1;
  for (DemoAuthor* author : authors) std::printf("%s\n", IdOf(ev, author).c_str());
  for (DemoBook* book : {books[0], books[1], books[3]}) std::printf("%s\n", IdOf(ev, book).c_str());
  return 0;
}

int Read(Environment* ev, int count, char** ids) {
  for (int i = 0; i < count; ++i) {
    KIVPPersistentObject* object =
        kivpPersistentStorageMgr->kivpRestoreObjectFromIdString(ev, ids[i]);
    if (Failed(ev, ids[i])) return 1;
    if (auto* book = dynamic_cast<DemoBook*>(object)) {
      std::printf("%s book %s %d\n", ids[i], book->title.c_str(), book->year);
    } else if (auto* author = dynamic_cast<DemoAuthor*>(object)) {
      std::printf("%s author %s\n", ids[i], author->name.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Environment ev;
  KIVPPersistentStorageMgr* storage = nullptr;
  KIVPNameSpaceMgr* names = nullptr;
  if (kivpInitPersistenceFW(&storage, &names) != 0) {
    std::fprintf(stderr, "group_writer: the framework did not start\n");
    return 1;
  }
  try {
    DeclareDemoClasses();
    DeclareCounters();
    if (argc >= 2 && std::strcmp(argv[1], "write") == 0) return Write(&ev);
    if (argc >= 2 && std::strcmp(argv[1], "read") == 0) return Read(&ev, argc - 2, argv + 2);
    if (argc == 2 && std::strcmp(argv[1], "counters") == 0) return StoreCounters();
    if (argc == 3 && std::strcmp(argv[1], "describe") == 0) {
      kivp::write_class_description(argv[2]);
      return 0;
    }
  } catch (const kivp::Error& error) {
    std::fprintf(stderr, "group_writer: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: group_writer write | read ID... | counters | describe FILE\n");
  return 2;
}
