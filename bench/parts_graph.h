// The benchmark's workload data: the parts graph and the checks every library's results pass.
//
// N parts with ids 0..N-1. Part i has x = i * 0.1 + 0.5, y = i / 3.0, name "part-<i>",
// tags {i, 2i, 3i, 4i} and next = part (i + 1) mod N, so all N form one cycle from part 0.
// Part i lives in group i / S. After update-one, part N/2 has x = kUpdatedX; after
// store-each, so have parts 0 to M - 1 (M = min(each, N)).
#ifndef KIVP_BENCH_PARTS_GRAPH_H_
#define KIVP_BENCH_PARTS_GRAPH_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr double kUpdatedX = -12345.5;
inline constexpr int kTagCount = 4;

// What one workload run works on. `updated` says whether part n / 2 is expected to carry
// kUpdatedX (a check run after update-one).
struct WorkloadShape {
  int32_t n = 100000;
  int32_t s = 100;
  int32_t k = 1000;
  int32_t each = 200;  // the stores of store-each, one changed part each
  bool updated = false;
  bool stored_each = false;  // parts 0 to EachStores - 1 are expected to carry kUpdatedX
};

// How many parts store-each changes and stores: each, at most N.
int32_t EachStores(const WorkloadShape& shape);

// The in-memory form the non-kivp libraries build and load. `next` points into the same graph.
struct Part {
  int32_t id = 0;
  double x = 0;
  double y = 0;
  std::string name;
  std::vector<int32_t> tags;
  Part* next = nullptr;
};

// The field values part `id` must have.
double ExpectedX(const WorkloadShape& shape, int32_t id);
double ExpectedY(int32_t id);
std::string ExpectedName(int32_t id);
int32_t ExpectedNextId(const WorkloadShape& shape, int32_t id);
int32_t ExpectedGroup(const WorkloadShape& shape, int32_t id);

// Fills `parts` (resized to shape.n) with the graph, x as before any update, next linked.
void BuildGraph(const WorkloadShape& shape, std::vector<Part>* parts);

// The ids random-get loads: K draws of std::mt19937 seeded 42, each taken mod N.
std::vector<int32_t> RandomIds(const WorkloadShape& shape);

// Compares one part's fields with what part `expected_id` must hold. Returns "" when all
// match, otherwise a message naming the first field that differs.
std::string CheckFields(const WorkloadShape& shape, int32_t expected_id, int32_t id, double x,
                        double y, std::string_view name, std::span<const int32_t> tags,
                        int32_t next_id);
std::string CheckPart(const WorkloadShape& shape, int32_t expected_id, const Part& part);

// Walks the cycle from `root` (which must be part 0), checking every field of every part and
// that the walk returns to `root` after exactly N steps. Returns "" or the first fault.
std::string CheckCycle(const WorkloadShape& shape, const Part* root);

// Relinks `next` of parts loaded with their successor's id: parts[i] must hold id i.
// Returns "" or a message when an id or a successor id is out of place.
std::string RelinkById(std::vector<Part>* parts, std::span<const int32_t> next_ids);

}  // namespace bench

#endif  // KIVP_BENCH_PARTS_GRAPH_H_
