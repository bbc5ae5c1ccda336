// A class with one field of a type the face refuses when the program is built; REFUSAL
// chooses the type. Each build must fail with the static assertion that names the type and
// the nearest supported one (tests/field_type_refusals/CMakeLists.txt). REFUSAL 0 is a
// supported type and builds, so that a failure to build for another reason shows.
#include "kivp/store.hpp"

struct RefusedTarget : kivp::Persistent {};
struct RefusedPlain {
  int x = 0;
};

#if REFUSAL == 0
using Refused = std::map<std::string, std::optional<RefusedTarget*>>;
#elif REFUSAL == 1
using Refused = std::bitset<8>;
#elif REFUSAL == 2
using Refused = std::complex<double>;
#elif REFUSAL == 3
using Refused = std::filesystem::path;
#elif REFUSAL == 4
using Refused = std::unique_ptr<RefusedTarget>;
#elif REFUSAL == 5
using Refused = std::shared_ptr<RefusedTarget>;
#elif REFUSAL == 6
using Refused = std::chrono::steady_clock::time_point;
#elif REFUSAL == 7
using Refused = long double;
#elif REFUSAL == 8
using Refused = RefusedPlain*;
#elif REFUSAL == 9
using Refused = std::string_view;
#elif REFUSAL == 10
using Refused = std::any;
#endif

struct Holding : kivp::Persistent {
  Refused field{};
};

void Declare() { kivp::Class<Holding>("Holding").field("field", &Holding::field); }
