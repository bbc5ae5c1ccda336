// kivp_bench: the parts-graph workloads through kivp and the libraries a user would
// otherwise pick. `kivp_bench --help` lists the flags.
#include "harness.h"
#include "peers.h"

int main(int argc, char** argv) {
  bench::LibraryList libraries;
  bench::AddKivpLibraries(&libraries);
#ifdef KIVP_BENCH_HAVE_BOOST
  bench::AddBoostLibraries(&libraries);
#endif
#ifdef KIVP_BENCH_HAVE_CEREAL
  bench::AddCerealLibraries(&libraries);
#endif
#ifdef KIVP_BENCH_HAVE_SQLITE
  bench::AddSqliteLibraries(&libraries);
#endif
#ifdef KIVP_BENCH_HAVE_LMDB
  bench::AddLmdbLibraries(&libraries);
#endif
  bench::AddRawLibraries(&libraries);
  return bench::RunBenchmark(argc, argv, std::move(libraries));
}
