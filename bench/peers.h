// The libraries the benchmark runs, each added by its own file when its package is present.
#ifndef KIVP_BENCH_PEERS_H_
#define KIVP_BENCH_PEERS_H_

#include "harness.h"

namespace bench {

// kivp-text-sync0, kivp-text-sync1, kivp-binary-sync0, kivp-binary-sync1; kivp-postgres
// when the library has the PostgreSQL group manager and KIVP_PG is set, and kivp-rados when
// it has the RADOS group manager and KIVP_RADOS is set.
void AddKivpLibraries(LibraryList* libraries);
// boost-text, boost-binary: whole-graph archives through part 0.
void AddBoostLibraries(LibraryList* libraries);
// cereal-binary: the parts in order, next kept as an id and relinked after loading.
void AddCerealLibraries(LibraryList* libraries);
// sqlite-journal (default journal), sqlite-wal (WAL, synchronous NORMAL).
void AddSqliteLibraries(LibraryList* libraries);
// lmdb: key id, a packed record, one write transaction.
void AddLmdbLibraries(LibraryList* libraries);
// raw: fixed little-endian records, one write, one read.
void AddRawLibraries(LibraryList* libraries);

}  // namespace bench

#endif  // KIVP_BENCH_PEERS_H_
