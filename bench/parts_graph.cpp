/*
 * Defines what every part must hold as functions of its id, then uses those same functions both to
 * build the graph and to check one that was loaded. Checks return "" or a message for the first
 * mismatch, and they nest: the cycle walk checks each part, which in turn compares its fields.
 * Libraries that load successor ids instead of pointers can restore the links by position before
 * the walk.
 */
#include "parts_graph.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace bench {

namespace {

// Doubles are compared bit for bit: every library must bring back exactly what it stored.
bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Fault(int32_t expected_id, const char* field, const std::string& got,
                  const std::string& want) {
  return "part " + std::to_string(expected_id) + ": " + field + " is " + got + ", expected " + want;
}

// 17 significant digits are enough to tell any two different doubles apart, so a one-bit
// difference shows in the message.
std::string DoubleText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

// With each = 200 and n = 50 this is 50, so no store targets a part that does not exist.
int32_t EachStores(const WorkloadShape& shape) { return std::min(shape.each, shape.n); }

double ExpectedX(const WorkloadShape& shape, int32_t id) {
  // For n = 10 this is part 5.
  if (shape.updated && id == shape.n / 2) return kUpdatedX;
  if (shape.stored_each && id < EachStores(shape)) return kUpdatedX;
  return id * 0.1 + 0.5;
}

double ExpectedY(int32_t id) { return id / 3.0; }

std::string ExpectedName(int32_t id) { return "part-" + std::to_string(id); }

int32_t ExpectedNextId(const WorkloadShape& shape, int32_t id) {
  // Widened to 64 bits so that adding 1 cannot overflow; the last id, n - 1, wraps to 0.
  return static_cast<int32_t>((static_cast<int64_t>(id) + 1) % shape.n);
}

int32_t ExpectedGroup(const WorkloadShape& shape, int32_t id) { return id / shape.s; }

void BuildGraph(const WorkloadShape& shape, std::vector<Part>* parts) {
  WorkloadShape fresh = shape;
  fresh.updated = false;
  // The vector gets its full size before any address is taken, so the links set below stay valid,
  // even those to parts not yet filled. Resizing it later could leave them dangling.
  parts->assign(shape.n, Part{});
  for (int32_t i = 0; i < shape.n; ++i) {
    Part& p = (*parts)[i];
    p.id = i;
    p.x = ExpectedX(fresh, i);
    p.y = ExpectedY(i);
    p.name = ExpectedName(i);
    // 4 * i is the largest product and fits in 32 bits up to i = 536870911.
    p.tags = {i, 2 * i, 3 * i, 4 * i};
    p.next = &(*parts)[ExpectedNextId(shape, i)];
  }
}

std::vector<int32_t> RandomIds(const WorkloadShape& shape) {
  std::mt19937 gen(42);
  std::vector<int32_t> ids(shape.k);
  // The raw generator output is fixed by the C++ standard, so the ids are the same on every
  // platform. Ids may repeat, and n must not be 0.
  for (int32_t& id : ids) id = static_cast<int32_t>(gen() % static_cast<uint32_t>(shape.n));
  return ids;
}

std::string CheckFields(const WorkloadShape& shape, int32_t expected_id, int32_t id, double x,
                        double y, std::string_view name, std::span<const int32_t> tags,
                        int32_t next_id) {
  // Compared first: once it matches, the checks below can derive their expected values from id.
  if (id != expected_id) {
    return Fault(expected_id, "id", std::to_string(id), std::to_string(expected_id));
  }
  if (!SameDouble(x, ExpectedX(shape, id))) {
    return Fault(id, "x", DoubleText(x), DoubleText(ExpectedX(shape, id)));
  }
  if (!SameDouble(y, ExpectedY(id))) {
    return Fault(id, "y", DoubleText(y), DoubleText(ExpectedY(id)));
  }
  if (name != ExpectedName(id)) {
    return Fault(id, "name", "\"" + std::string(name) + "\"", "\"" + ExpectedName(id) + "\"");
  }
  // The length must be right before the loop indexes the tags.
  if (tags.size() != static_cast<size_t>(kTagCount)) {
    return Fault(id, "tags length", std::to_string(tags.size()), std::to_string(kTagCount));
  }
  for (int t = 0; t < kTagCount; ++t) {
    int32_t want = (t + 1) * id;
    if (tags[t] != want) {
      return Fault(id, "a tag", std::to_string(tags[t]), std::to_string(want));
    }
  }
  if (next_id != ExpectedNextId(shape, id)) {
    return Fault(id, "next", std::to_string(next_id), std::to_string(ExpectedNextId(shape, id)));
  }
  return "";
}

std::string CheckPart(const WorkloadShape& shape, int32_t expected_id, const Part& part) {
  // Must come first, because the successor's id is read through this pointer.
  if (part.next == nullptr) return "part " + std::to_string(expected_id) + ": next is null";
  return CheckFields(shape, expected_id, part.id, part.x, part.y, part.name, part.tags,
                     part.next->id);
}

std::string CheckCycle(const WorkloadShape& shape, const Part* root) {
  if (root == nullptr) return "the root part is missing";
  const Part* p = root;
  for (int32_t i = 0; i < shape.n; ++i) {
    std::string fault = CheckPart(shape, i, *p);
    if (!fault.empty()) return fault;
    // Not null here, since CheckPart has just passed.
    p = p->next;
  }
  // Compares addresses, not ids: a second copy of part 0 would pass the field checks but fail
  // here.
  if (p != root) return "the cycle does not return to part 0 after N steps";
  return "";
}

std::string RelinkById(std::vector<Part>* parts, std::span<const int32_t> next_ids) {
  const size_t n = parts->size();
  if (next_ids.size() != n) return "the number of successor ids differs from the parts";
  for (size_t i = 0; i < n; ++i) {
    Part& p = (*parts)[i];
    // The position doubles as the id, so a successor id can be used directly as an index. Negative
    // ids are rejected before the cast, which would turn them into huge values.
    if (p.id < 0 || static_cast<size_t>(p.id) != i) {
      return "part at position " + std::to_string(i) + " holds id " + std::to_string(p.id);
    }
    int32_t next = next_ids[i];
    if (next < 0 || static_cast<size_t>(next) >= n) {
      return "part " + std::to_string(i) + ": next id " + std::to_string(next) + " is out of range";
    }
    // On a later fault, the links set so far remain.
    p.next = &(*parts)[next];
  }
  return "";
}

}  // namespace bench
