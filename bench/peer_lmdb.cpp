// LMDB: key the id (a native unsigned integer key), value the packed record; store-all is
// one write transaction, random-get one read transaction per id, update-one one write
// transaction. LMDB's default flags force each commit to disk.
#include <lmdb.h>

#include <algorithm>

#include "packed_record.h"
#include "peers.h"

namespace bench {

namespace {

std::string Error(const char* what, int rc) {
  return std::string("lmdb ") + what + ": " + mdb_strerror(rc);
}

// An open environment and its one database; closed on destruction.
class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  // Transactions must have ended before the environment closes, so the methods below commit or
  // abort theirs before their Env goes out of scope.
  ~Env() {
    if (env_ != nullptr) mdb_env_close(env_);
  }

  std::string Open(const std::string& dir, int32_t n) {
    int rc = mdb_env_create(&env_);
    if (rc != 0) {
      // A null handle keeps the destructor from closing an environment that was not created. If a
      // later step fails, the handle stays set and the destructor releases it.
      env_ = nullptr;
      return Error("env_create", rc);
    }
    // The map only reserves address space; the file grows with the data.
    size_t map = std::max<size_t>(size_t{64} << 20, static_cast<size_t>(n) * 512);
    // The size is 64 MiB up to 131072 parts and 512 bytes per part beyond that, so 1,000,000 parts
    // get 512,000,000 bytes. A put that no longer fits in the map fails.
    rc = mdb_env_set_mapsize(env_, map);
    if (rc == 0) rc = mdb_env_open(env_, dir.c_str(), 0, 0644);
    return rc == 0 ? "" : Error("env_open", rc);
  }

  // Begins a transaction and opens the database in it (created by the first writer).
  std::string Begin(bool write, MDB_txn** txn) {
    int rc = mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, txn);
    if (rc != 0) return Error("txn_begin", rc);
    if (!dbi_open_) {
      // The null name selects the environment's main database. MDB_CREATE goes only with a write
      // transaction, as a read-only one cannot create anything.
      rc = mdb_dbi_open(*txn, nullptr, MDB_INTEGERKEY | (write ? MDB_CREATE : 0), &dbi_);
      if (rc != 0) {
        // After a fault from Begin no transaction is left open, so callers return at once without
        // an abort.
        mdb_txn_abort(*txn);
        return Error("dbi_open", rc);
      }
      dbi_open_ = true;
    }
    return "";
  }

  // Meaningful only after a Begin that succeeded.
  MDB_dbi dbi() const { return dbi_; }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  bool dbi_open_ = false;
};

// The key points at the caller's integer, which must stay alive during the LMDB call. Integer keys
// sort by value rather than by byte, so 256 follows 255 on a little-endian machine too.
MDB_val KeyOf(const unsigned int* id) { return MDB_val{sizeof *id, const_cast<unsigned int*>(id)}; }

// A view, not a copy: bytes from a get lie in LMDB's map and are valid only until the transaction
// ends or, in a write transaction, until the next write. Decode them before either.
std::span<const uint8_t> Bytes(const MDB_val& v) {
  return {static_cast<const uint8_t*>(v.mv_data), v.mv_size};
}

class LmdbLibrary : public Library {
 public:
  std::string Name() const override { return "lmdb"; }

  std::string StoreAll(const WorkloadShape& shape, const std::string& dir) override {
    std::vector<Part> parts;
    BuildGraph(shape, &parts);
    Env env;
    std::string fault = env.Open(dir, shape.n);
    MDB_txn* txn = nullptr;
    if (fault.empty()) fault = env.Begin(true, &txn);
    if (!fault.empty()) return fault;
    std::string record;
    for (const Part& p : parts) {
      record.clear();
      AppendPackedRecord(p, &record);
      unsigned int id = static_cast<unsigned int>(p.id);
      MDB_val key = KeyOf(&id);
      MDB_val value{record.size(), record.data()};
      int rc = mdb_put(txn, env.dbi(), &key, &value, 0);
      if (rc != 0) {
        // Aborting drops the puts made so far as well, so a failed store leaves none of its parts
        // behind.
        mdb_txn_abort(txn);
        return Error("put", rc);
      }
    }
    int rc = mdb_txn_commit(txn);
    return rc == 0 ? "" : Error("commit", rc);
  }

  std::string RestoreAll(const WorkloadShape& shape, const std::string& dir) override {
    std::vector<Part> parts;
    std::vector<int32_t> next_ids;
    {
      Env env;
      std::string fault = env.Open(dir, shape.n);
      MDB_txn* txn = nullptr;
      if (fault.empty()) fault = env.Begin(false, &txn);
      if (!fault.empty()) return fault;
      MDB_cursor* cursor = nullptr;
      int rc = mdb_cursor_open(txn, env.dbi(), &cursor);
      if (rc != 0) {
        mdb_txn_abort(txn);
        return Error("cursor_open", rc);
      }
      parts.reserve(shape.n);
      next_ids.reserve(shape.n);
      MDB_val key, value;
      // The cursor goes up through the keys, so ids 0 to N-1 arrive in index order. An empty
      // database gives MDB_NOTFOUND at once and is caught by the count check below.
      for (rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0 && fault.empty();
           rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
        parts.emplace_back();
        next_ids.push_back(0);
        fault = DecodePackedRecord(Bytes(value), &parts.back(), &next_ids.back());
      }
      mdb_cursor_close(cursor);
      mdb_txn_abort(txn);
      // MDB_NOTFOUND is the normal end of the walk. After a decoding fault rc tells nothing about
      // the end, so that fault is kept.
      if (fault.empty() && rc != MDB_NOTFOUND) fault = Error("cursor_get", rc);
      if (!fault.empty()) return fault;
    }
    if (parts.size() != static_cast<size_t>(shape.n)) return "the database holds the wrong count";
    // Pointers are made only now that parts has stopped growing; a reallocation during the walk
    // would have left them dangling.
    std::string fault = RelinkById(&parts, next_ids);
    return fault.empty() ? CheckCycle(shape, &parts[0]) : fault;
  }

  std::string RandomGet(const WorkloadShape& shape, const std::string& dir,
                        std::span<const int32_t> ids) override {
    Env env;
    std::string fault = env.Open(dir, shape.n);
    for (size_t i = 0; fault.empty() && i < ids.size(); ++i) {
      MDB_txn* txn = nullptr;
      fault = env.Begin(false, &txn);
      if (!fault.empty()) break;
      unsigned int id = static_cast<unsigned int>(ids[i]);
      MDB_val key = KeyOf(&id);
      MDB_val value;
      int rc = mdb_get(txn, env.dbi(), &key, &value);
      Part part;
      int32_t next_id = -1;
      if (rc != 0) {
        fault = Error("get", rc);
      } else {
        fault = DecodePackedRecord(Bytes(value), &part, &next_id);
      }
      // The abort just ends the read, with nothing to undo. It comes after decoding because
      // value's bytes are no longer valid once it runs.
      mdb_txn_abort(txn);
      if (fault.empty()) {
        fault = CheckFields(shape, ids[i], part.id, part.x, part.y, part.name, part.tags, next_id);
      }
    }
    return fault;
  }

  // One transaction per part.
  std::string UpdateParts(const WorkloadShape& shape, const std::string& dir,
                          std::span<const int32_t> ids) override {
    Env env;
    std::string fault = env.Open(dir, shape.n);
    for (int32_t id : ids) {
      if (!fault.empty()) break;
      // Each part is committed by itself: if the second of three ids fails, the first stays
      // changed and the third is not tried.
      fault = UpdatePart(&env, static_cast<unsigned int>(id));
    }
    return fault;
  }

 private:
  static std::string UpdatePart(Env* env, unsigned int id) {
    // The read and the write share one write transaction, and LMDB admits one writer at a time, so
    // the record cannot change between them.
    MDB_txn* txn = nullptr;
    std::string fault = env->Begin(true, &txn);
    if (!fault.empty()) return fault;
    MDB_val key = KeyOf(&id);
    MDB_val value;
    int rc = mdb_get(txn, env->dbi(), &key, &value);
    Part part, next;
    if (rc != 0) {
      fault = Error("get", rc);
    } else {
      // The successor's id goes into next.id, and part.next is pointed at next below, so the
      // record can be packed again without loading the successor.
      fault = DecodePackedRecord(Bytes(value), &part, &next.id);
    }
    if (fault.empty()) {
      part.x = kUpdatedX;
      part.next = &next;
      std::string record;
      AppendPackedRecord(part, &record);
      MDB_val changed{record.size(), record.data()};
      rc = mdb_put(txn, env->dbi(), &key, &changed, 0);
      if (rc != 0) fault = Error("put", rc);
    }
    // Failures of the get, the decoding and the put all end here, and the abort leaves the stored
    // record as it was.
    if (!fault.empty()) {
      mdb_txn_abort(txn);
      return fault;
    }
    // A commit frees the transaction even when it fails, so no abort may follow it.
    rc = mdb_txn_commit(txn);
    return rc == 0 ? "" : Error("commit", rc);
  }
};

}  // namespace

void AddLmdbLibraries(LibraryList* libraries) {
  libraries->push_back(std::make_unique<LmdbLibrary>());
}

}  // namespace bench
