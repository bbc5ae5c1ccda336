// SQLite: one table with the fields as columns and the group as grp, filled in one
// transaction through one prepared statement. Two journals: the default (rollback journal,
// synchronous FULL) and WAL with synchronous NORMAL. random-get is one prepared select per
// id, update-one one update statement.
#include <sqlite3.h>

#include <memory>

#include "peers.h"

namespace bench {

namespace {

// Covers only paths that leave without Close(), such as an exception; the result of the close is
// lost here.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
// Statements have to be finalized before their connection: sqlite3_close refuses with SQLITE_BUSY
// while one is open. The methods declare the Statement after the Db, so destruction also runs in
// that order.
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Shared by the INSERT and both SELECTs, so its order fixes the positions used elsewhere. Bind
// indexes start at 1 and column indexes at 0: tag0 is bound at 6 and read at 5, next is bound at
// 10 and read at 9.
constexpr const char* kColumns = "id, grp, x, y, name, tag0, tag1, tag2, tag3, next";

// Each method opens its own connection and carries a fault string that is empty while all is well.
// Later steps run only while it is empty, but the statement reset and Close() at the end run
// either way.
class SqliteLibrary : public Library {
 public:
  SqliteLibrary(const char* name, bool wal) : name_(name), wal_(wal) {}

  std::string Name() const override { return name_; }

  std::string StoreAll(const WorkloadShape& shape, const std::string& dir) override {
    std::vector<Part> parts;
    BuildGraph(shape, &parts);
    Db db;
    std::string fault = Open(dir, &db);
    // This has to come before BEGIN, since SQLite cannot switch to or from WAL inside a
    // transaction.
    if (fault.empty() && wal_) fault = Exec(db.get(), "PRAGMA journal_mode=WAL");
    if (fault.empty()) {
      // There is no IF NOT EXISTS, so storing into a directory that already holds the table fails
      // instead of mixing two graphs.
      fault = Exec(db.get(),
                   "CREATE TABLE parts (id INTEGER PRIMARY KEY, grp INTEGER NOT NULL, "
                   "x REAL NOT NULL, y REAL NOT NULL, name TEXT NOT NULL, tag0 INTEGER NOT NULL, "
                   "tag1 INTEGER NOT NULL, tag2 INTEGER NOT NULL, tag3 INTEGER NOT NULL, "
                   "next INTEGER NOT NULL)");
    }
    // Without this, each insert would commit on its own. If a later step fails, COMMIT is skipped
    // and closing the connection rolls the inserts back.
    if (fault.empty()) fault = Exec(db.get(), "BEGIN");
    Statement insert;
    if (fault.empty()) {
      fault = Prepare(db.get(),
                      std::string("INSERT INTO parts (") + kColumns +
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                      &insert);
    }
    for (size_t i = 0; fault.empty() && i < parts.size(); ++i) {
      const Part& p = parts[i];
      sqlite3_stmt* s = insert.get();
      sqlite3_bind_int(s, 1, p.id);
      sqlite3_bind_int(s, 2, ExpectedGroup(shape, p.id));
      sqlite3_bind_double(s, 3, p.x);
      sqlite3_bind_double(s, 4, p.y);
      // SQLITE_STATIC makes SQLite keep the pointer without copying the text. That holds because
      // parts is not changed during the loop and outlives the statement.
      sqlite3_bind_text(s, 5, p.name.data(), static_cast<int>(p.name.size()), SQLITE_STATIC);
      for (int t = 0; t < kTagCount; ++t) sqlite3_bind_int(s, 6 + t, p.tags[t]);
      sqlite3_bind_int(s, 10, p.next->id);
      if (sqlite3_step(s) != SQLITE_DONE) fault = Error(db.get(), "insert");
      // A stepped statement must be reset before it can be bound again. The error text is taken
      // first, while it still describes the failed step.
      sqlite3_reset(s);
    }
    insert.reset();
    if (fault.empty()) fault = Exec(db.get(), "COMMIT");
    return Close(std::move(db), fault);
  }

  std::string RestoreAll(const WorkloadShape& shape, const std::string& dir) override {
    Db db;
    std::string fault = Open(dir, &db);
    Statement select;
    if (fault.empty()) {
      // Ordering by id makes the vector position follow the id. As id is the INTEGER PRIMARY KEY,
      // SQLite walks the table in key order and needs no separate sort.
      fault =
          Prepare(db.get(), std::string("SELECT ") + kColumns + " FROM parts ORDER BY id", &select);
    }
    std::vector<Part> parts;
    std::vector<int32_t> next_ids;
    parts.reserve(shape.n);
    next_ids.reserve(shape.n);
    while (fault.empty()) {
      int rc = sqlite3_step(select.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        fault = Error(db.get(), "select");
        break;
      }
      // Both vectors grow together before the row is read, so next_ids[i] always belongs to
      // parts[i]. The links wait until the loop is over, because growth could move the parts and
      // leave pointers dangling.
      parts.emplace_back();
      next_ids.push_back(0);
      fault = ReadRow(shape, select.get(), &parts.back(), &next_ids.back());
    }
    select.reset();
    fault = Close(std::move(db), fault);
    if (fault.empty() && parts.size() != static_cast<size_t>(shape.n)) {
      fault = "the table holds the wrong number of parts";
    }
    if (fault.empty()) fault = RelinkById(&parts, next_ids);
    if (fault.empty()) fault = CheckCycle(shape, &parts[0]);
    return fault;
  }

  std::string RandomGet(const WorkloadShape& shape, const std::string& dir,
                        std::span<const int32_t> ids) override {
    Db db;
    std::string fault = Open(dir, &db);
    Statement select;
    if (fault.empty()) {
      fault = Prepare(db.get(), std::string("SELECT ") + kColumns + " FROM parts WHERE id = ?1",
                      &select);
    }
    for (size_t i = 0; fault.empty() && i < ids.size(); ++i) {
      sqlite3_stmt* s = select.get();
      sqlite3_bind_int(s, 1, ids[i]);
      // The primary key allows at most one row, so one step is enough. SQLITE_DONE here means that
      // no part has this id.
      if (sqlite3_step(s) != SQLITE_ROW) {
        fault = "part " + std::to_string(ids[i]) + " is missing: " + sqlite3_errmsg(db.get());
      } else {
        Part part;
        int32_t next_id = -1;
        fault = ReadRow(shape, s, &part, &next_id);
        if (fault.empty()) {
          fault =
              CheckFields(shape, ids[i], part.id, part.x, part.y, part.name, part.tags, next_id);
        }
      }
      // Ends the read of this row and makes the statement ready for the next id, also after a
      // fault.
      sqlite3_reset(s);
    }
    select.reset();
    return Close(std::move(db), fault);
  }

  // Each UPDATE is its own transaction (autocommit).
  std::string UpdateParts(const WorkloadShape& /*shape*/, const std::string& dir,
                          std::span<const int32_t> ids) override {
    Db db;
    std::string fault = Open(dir, &db);
    Statement update;
    if (fault.empty()) fault = Prepare(db.get(), "UPDATE parts SET x = ?1 WHERE id = ?2", &update);
    for (int32_t id : ids) {
      if (!fault.empty()) break;
      // Resetting at the top makes the statement bindable again after the previous round and does
      // nothing to a fresh one. The last round is ended by the finalize after the loop.
      sqlite3_reset(update.get());
      sqlite3_bind_double(update.get(), 1, kUpdatedX);
      sqlite3_bind_int(update.get(), 2, id);
      if (sqlite3_step(update.get()) != SQLITE_DONE) {
        fault = Error(db.get(), "update");
      } else if (sqlite3_changes(db.get()) != 1) {
        // An UPDATE that matches no row still ends in SQLITE_DONE, so only the change count
        // reveals an unknown id, reported as "0 rows".
        fault = "the update changed " + std::to_string(sqlite3_changes(db.get())) + " rows";
      }
    }
    update.reset();
    return Close(std::move(db), fault);
  }

 private:
  // The connection keeps only the message of its latest call, so this must run before any other
  // call on it.
  static std::string Error(sqlite3* db, const char* what) {
    return std::string("sqlite ") + what + ": " + sqlite3_errmsg(db);
  }

  static std::string Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return "";
    std::string fault = std::string("sqlite: ") + sql + ": " + (message ? message : "?");
    // The message is allocated by SQLite and has to go back through its own allocator; freeing
    // null is harmless.
    sqlite3_free(message);
    return fault;
  }

  static std::string Prepare(sqlite3* db, const std::string& sql, Statement* out) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      return Error(db, "prepare");
    }
    out->reset(s);
    return "";
  }

  // Opens the database; a WAL connection also sets synchronous NORMAL (a per-connection
  // setting, while the journal mode stays in the file).
  std::string Open(const std::string& dir, Db* db) const {
    sqlite3* raw = nullptr;
    const std::string path = dir + "/parts.db";
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is stored before the result is checked, because SQLite usually returns one even
    // when opening fails, and it must still be closed. raw stays usable as a borrowed pointer.
    db->reset(raw);
    if (rc != SQLITE_OK) return Error(raw, "open");
    return wal_ ? Exec(raw, "PRAGMA synchronous=NORMAL") : "";
  }

  static std::string Close(Db db, std::string fault) {
    // release() keeps the deleter from closing a second time. An earlier fault wins over a close
    // error, as it is nearer to the cause. All statements must be finalized by now.
    if (sqlite3_close(db.release()) != SQLITE_OK && fault.empty()) {
      fault = "sqlite close failed";
    }
    return fault;
  }

  static std::string ReadRow(const WorkloadShape& shape, sqlite3_stmt* s, Part* part,
                             int32_t* next_id) {
    part->id = sqlite3_column_int(s, 0);
    int32_t group = sqlite3_column_int(s, 1);
    part->x = sqlite3_column_double(s, 2);
    part->y = sqlite3_column_double(s, 3);
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
    // The text pointer is valid only until the statement moves on, so the name is copied here.
    // Asking for the length after the text gives the size of that same UTF-8 form, and a NULL
    // column becomes an empty name.
    part->name.assign(name != nullptr ? name : "", sqlite3_column_bytes(s, 4));
    part->tags.resize(kTagCount);
    for (int t = 0; t < kTagCount; ++t) part->tags[t] = sqlite3_column_int(s, 5 + t);
    *next_id = sqlite3_column_int(s, 9);
    // The group is not kept in the Part; it is recomputed from the id and compared here, so a
    // wrong grp value fails every read path.
    if (group != ExpectedGroup(shape, part->id)) {
      return "part " + std::to_string(part->id) + ": grp is " + std::to_string(group);
    }
    return "";
  }

  std::string name_;
  bool wal_;
};

}  // namespace

// Both variants use the same file name, so they need separate directories: the second CREATE TABLE
// would fail on the first one's database.
void AddSqliteLibraries(LibraryList* libraries) {
  libraries->push_back(std::make_unique<SqliteLibrary>("sqlite-journal", false));
  libraries->push_back(std::make_unique<SqliteLibrary>("sqlite-wal", true));
}

}  // namespace bench
