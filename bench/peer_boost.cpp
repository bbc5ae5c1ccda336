// Boost.Serialization: the whole graph saved through a pointer to part 0, so the archive
// follows next from part to part. It recurses once per part, so every archive call runs on
// a thread with a 1 GiB stack (only the pages it touches count as memory). random-get and
// update-one load (and rewrite) the whole archive: an archive has no other way in.
#include <pthread.h>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>

#include "peers.h"

namespace bench {

template <class Archive>
void serialize(Archive& ar, Part& part, const unsigned int /*version*/) {
  ar& part.id;
  ar& part.x;
  ar& part.y;
  ar& part.name;
  ar& part.tags;
  ar& part.next;
}

namespace {

constexpr size_t kStackBytes = size_t{1} << 30;

// Runs `body` on a fresh thread with a kStackBytes stack and waits for it. Returns "" or
// what went wrong, including an exception `body` threw.
std::string RunOnLargeStack(const std::function<std::string()>& body) {
  struct Call {
    const std::function<std::string()>* body;
    std::string result;
  } call{&body, ""};
  auto trampoline = [](void* arg) -> void* {
    auto* c = static_cast<Call*>(arg);
    try {
      c->result = (*c->body)();
    } catch (const std::exception& e) {
      c->result = std::string("boost: ") + e.what();
    }
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, trampoline, &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string("pthread_create: ") + std::strerror(rc);
  pthread_join(thread, nullptr);
  return call.result;
}

// The parts a load allocated, found by walking next from the root; freed on destruction.
class LoadedGraph {
 public:
  LoadedGraph() = default;
  LoadedGraph(const LoadedGraph&) = delete;
  LoadedGraph& operator=(const LoadedGraph&) = delete;
  ~LoadedGraph() {
    for (Part* p : parts_) delete p;
  }

  Part* root = nullptr;

  // Indexes the parts by walking N steps from root; parts_[i] must then hold id i.
  std::string Index(const WorkloadShape& shape) {
    parts_.assign(shape.n, nullptr);
    Part* p = root;
    for (int32_t step = 0; step < shape.n; ++step) {
      if (p == nullptr || p->id < 0 || p->id >= shape.n || parts_[p->id] != nullptr) {
        parts_.clear();
        return "the loaded graph is not a cycle of N parts";
      }
      parts_[p->id] = p;
      p = p->next;
    }
    return "";
  }
  Part* at(int32_t id) const { return parts_[id]; }

 private:
  std::vector<Part*> parts_;
};

template <class OArchive, class IArchive>
class BoostLibrary : public Library {
 public:
  BoostLibrary(const char* name, std::ios::openmode mode) : name_(name), mode_(mode) {}

  std::string Name() const override { return name_; }

  std::string StoreAll(const WorkloadShape& shape, const std::string& dir) override {
    std::vector<Part> parts;
    BuildGraph(shape, &parts);
    return RunOnLargeStack([&] { return Save(dir, &parts[0]); });
  }

  std::string RestoreAll(const WorkloadShape& shape, const std::string& dir) override {
    LoadedGraph graph;
    std::string fault = RunOnLargeStack([&] { return Load(dir, &graph); });
    if (fault.empty()) fault = graph.Index(shape);
    if (fault.empty()) fault = CheckCycle(shape, graph.root);
    return fault;
  }

  std::string RandomGet(const WorkloadShape& shape, const std::string& dir,
                        std::span<const int32_t> ids) override {
    LoadedGraph graph;
    std::string fault = RunOnLargeStack([&] { return Load(dir, &graph); });
    if (fault.empty()) fault = graph.Index(shape);
    for (size_t i = 0; fault.empty() && i < ids.size(); ++i) {
      fault = CheckPart(shape, ids[i], *graph.at(ids[i]));
    }
    return fault;
  }

  std::string UpdateParts(const WorkloadShape& shape, const std::string& dir,
                          std::span<const int32_t> ids) override {
    LoadedGraph graph;
    std::string fault = RunOnLargeStack([&] { return Load(dir, &graph); });
    if (fault.empty()) fault = graph.Index(shape);
    for (int32_t id : ids) {
      if (!fault.empty()) break;
      graph.at(id)->x = kUpdatedX;
      fault = RunOnLargeStack([&] { return Save(dir, graph.root); });
    }
    return fault;
  }

 private:
  std::string File(const std::string& dir) const { return dir + "/parts." + name_; }

  std::string Save(const std::string& dir, Part* root) const {
    std::ofstream out(File(dir), mode_ | std::ios::out | std::ios::trunc);
    if (!out) return "cannot write " + File(dir);
    {
      OArchive archive(out);
      archive << root;
    }
    out.close();
    return out ? "" : "writing " + File(dir) + " failed";
  }

  std::string Load(const std::string& dir, LoadedGraph* graph) const {
    std::ifstream in(File(dir), mode_ | std::ios::in);
    if (!in) return "cannot read " + File(dir);
    IArchive archive(in);
    archive >> graph->root;
    return "";
  }

  std::string name_;
  std::ios::openmode mode_;
};

}  // namespace

void AddBoostLibraries(LibraryList* libraries) {
  using boost::archive::binary_iarchive;
  using boost::archive::binary_oarchive;
  using boost::archive::text_iarchive;
  using boost::archive::text_oarchive;
  libraries->push_back(std::make_unique<BoostLibrary<text_oarchive, text_iarchive>>(
      "boost-text", std::ios::openmode{}));
  libraries->push_back(std::make_unique<BoostLibrary<binary_oarchive, binary_iarchive>>(
      "boost-binary", std::ios::binary));
}

}  // namespace bench
