// cereal's binary archive: the count, then the parts in id order with next kept as the
// successor's id, relinked after loading. random-get and update-one load (and rewrite) the
// whole archive.
#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <exception>
#include <fstream>

#include "peers.h"

namespace bench {

namespace {

// The saving and the loading view of the graph.
struct PartsOut {
  const std::vector<Part>* parts;

  // The archive holds no field names, so this order, with the successor's id last, must match
  // PartsIn::load field for field. Each next is dereferenced here and so must be set before a
  // save.
  template <class Archive>
  void save(Archive& ar) const {
    ar(cereal::make_size_tag(static_cast<cereal::size_type>(parts->size())));
    for (const Part& p : *parts) ar(p.id, p.x, p.y, p.name, p.tags, p.next->id);
  }
};

struct PartsIn {
  // Both vectors belong to the caller; load writes through these pointers, so the results outlive
  // the temporary view.
  std::vector<Part>* parts;
  std::vector<int32_t>* next_ids;

  template <class Archive>
  void load(Archive& ar) {
    cereal::size_type count = 0;
    ar(cereal::make_size_tag(count));
    // Both vectors get the same length before any part is read, which keeps next_ids[i] paired
    // with parts[i]. The next pointers are not filled here; RelinkById does that from the ids.
    parts->resize(count);
    next_ids->resize(count);
    for (size_t i = 0; i < count; ++i) {
      Part& p = (*parts)[i];
      ar(p.id, p.x, p.y, p.name, p.tags, (*next_ids)[i]);
    }
  }
};

class CerealLibrary : public Library {
 public:
  std::string Name() const override { return "cereal-binary"; }

  std::string StoreAll(const WorkloadShape& shape, const std::string& dir) override {
    std::vector<Part> parts;
    BuildGraph(shape, &parts);
    return Save(dir, parts);
  }

  std::string RestoreAll(const WorkloadShape& shape, const std::string& dir) override {
    std::vector<Part> parts;
    std::string fault = Load(shape, dir, &parts);
    return fault.empty() ? CheckCycle(shape, &parts[0]) : fault;
  }

  std::string RandomGet(const WorkloadShape& shape, const std::string& dir,
                        std::span<const int32_t> ids) override {
    std::vector<Part> parts;
    std::string fault = Load(shape, dir, &parts);
    for (size_t i = 0; fault.empty() && i < ids.size(); ++i) {
      fault = CheckPart(shape, ids[i], parts[ids[i]]);
    }
    return fault;
  }

  std::string UpdateParts(const WorkloadShape& shape, const std::string& dir,
                          std::span<const int32_t> ids) override {
    std::vector<Part> parts;
    std::string fault = Load(shape, dir, &parts);
    // One load serves all the ids, but each change rewrites the file in full: three ids cost one
    // load and three saves. The first failed save ends the loop.
    for (int32_t id : ids) {
      if (!fault.empty()) break;
      parts[id].x = kUpdatedX;
      fault = Save(dir, parts);
    }
    return fault;
  }

 private:
  static std::string File(const std::string& dir) { return dir + "/parts.cereal"; }

  static std::string Save(const std::string& dir, const std::vector<Part>& parts) {
    std::ofstream out(File(dir), std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + File(dir);
    try {
      cereal::BinaryOutputArchive archive(out);
      archive(PartsOut{&parts});
    } catch (const std::exception& e) {
      return std::string("cereal: ") + e.what();
    }
    // Closing flushes what the stream still buffers, so its state is tested only afterwards;
    // otherwise a write that fails in that flush would pass as success.
    out.close();
    return out ? "" : "writing " + File(dir) + " failed";
  }

  // Loads and relinks; `parts` then holds exactly N parts, parts[i] with id i.
  static std::string Load(const WorkloadShape& shape, const std::string& dir,
                          std::vector<Part>* parts) {
    std::ifstream in(File(dir), std::ios::binary);
    if (!in) return "cannot read " + File(dir);
    std::vector<int32_t> next_ids;
    try {
      cereal::BinaryInputArchive archive(in);
      // Data that ends early makes cereal throw, and parts may then be partly filled, so callers
      // must look at the fault before using them.
      archive(PartsIn{parts, &next_ids});
    } catch (const std::exception& e) {
      return std::string("cereal: ") + e.what();
    }
    // The count came from the file, so it is compared with N before callers index parts by id.
    // next_ids has the same length and needs no test of its own.
    if (parts->size() != static_cast<size_t>(shape.n)) {
      return "the archive holds the wrong number of parts";
    }
    return RelinkById(parts, next_ids);
  }
};

}  // namespace

void AddCerealLibraries(LibraryList* libraries) {
  libraries->push_back(std::make_unique<CerealLibrary>());
}

}  // namespace bench
