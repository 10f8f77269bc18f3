// SqliteStore.cpp: connections to one SQLite file in write-ahead-log mode.
#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "login-server/SqlStore.h"
#include "security/base/reader_writer_lock.h"

namespace login {

namespace {

// A statement's turn on the store's lock, held until it goes: alone for a
// statement that writes, shared for one that only reads. No turn for a null
// lock, nor where the lock refuses (this thread holds it already): the turns
// only spare needless syncs, SQLite's own locks keep the file consistent.
class Turn {
 public:
  Turn(ReaderWriterLock* lock, bool alone) : lock_(lock), alone_(alone) {
    if (lock_ != nullptr && !(alone ? lock_->lock() : lock_->lockShared())) lock_ = nullptr;
  }
  ~Turn() {
    if (lock_ == nullptr) return;
    if (alone_) {
      lock_->unlock();
    } else {
      lock_->unlockShared();
    }
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  ReaderWriterLock* lock_;
  bool alone_;
};

class SqliteConnection : public SqlConnection {
 public:
  SqliteConnection(const std::string& path, std::shared_ptr<ReaderWriterLock> turns)
      : turns_(std::move(turns)) {
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw StoreError("cannot open the SQLite database " + path + ": " + why);
    }
    // Writers queue behind each other for up to 10 s instead of failing.
    sqlite3_busy_timeout(db_, 10000);
    run("PRAGMA journal_mode = WAL", {});
    // In WAL mode NORMAL makes every commit durable through a crash of the
    // process (kill -9 included) without a sync per commit; a power loss can
    // take back the last commits, which for an issued factor means it
    // stays usable until its expiry. PostgreSQL syncs every commit.
    run("PRAGMA synchronous = NORMAL", {});
    run("PRAGMA foreign_keys = ON", {});
  }
  ~SqliteConnection() override {
    for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
  }

  SqlResult run(const std::string& sql, const std::vector<SqlParam>& params) override {
    // Statements are prepared once per connection and reset after each use.
    sqlite3_stmt*& statement = prepared_[sql];
    if (statement == nullptr &&
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size() + 1), &statement,
                           nullptr) != SQLITE_OK) {
      prepared_.erase(sql);
      throw error("cannot prepare a statement");
    }
    // Outside a transaction of its own, a statement that writes waits until
    // this process's other statements on the file are done, and they wait
    // for it. Its commit then checkpoints the log (when the log is long
    // enough) with no reader of ours on an older snapshot, so the checkpoint
    // completes and the log starts again from its beginning; otherwise a
    // reader overlapping each commit keeps the log past the threshold and
    // every following commit checkpoints and syncs anew. Writers also queue
    // here instead of in the busy handler's sleeps. Declared before reset,
    // so held until the statement's read transaction has ended.
    const bool own_transaction = sqlite3_get_autocommit(db_) == 0;
    const Turn turn(own_transaction ? nullptr : turns_.get(),
                    sqlite3_stmt_readonly(statement) == 0);
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{statement};
    for (size_t i = 0; i < params.size(); ++i) {
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(statement, name.c_str());
      if (index == 0) continue;  // a parameter the statement does not use
      const SqlParam& p = params[i];
      const int rc =
          p.is_integer ? sqlite3_bind_int64(statement, index, p.integer_value)
                       : sqlite3_bind_text(statement, index, p.text_value.data(),
                                           static_cast<int>(p.text_value.size()), SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) throw error("cannot bind a parameter");
    }
    SqlResult result;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw error("a statement failed");
      std::vector<std::optional<std::string>> row;
      const int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
          row.emplace_back();
          continue;
        }
        const unsigned char* text = sqlite3_column_text(statement, c);
        const int n = sqlite3_column_bytes(statement, c);
        row.emplace_back(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n)));
      }
      result.rows.push_back(std::move(row));
    }
    result.changed = sqlite3_changes64(db_);
    return result;
  }

  void beginExclusive() override { run("BEGIN IMMEDIATE", {}); }
  [[nodiscard]] const char* keyedTableSuffix() const override { return " WITHOUT ROWID"; }

 private:
  StoreError error(const char* what) const {
    return StoreError(std::string("SQLite: ") + what + ": " + sqlite3_errmsg(db_));
  }

  std::shared_ptr<ReaderWriterLock> turns_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace

std::unique_ptr<SqlConnection> connectSqlite(const std::string& path,
                                             std::shared_ptr<ReaderWriterLock> turns) {
  return std::make_unique<SqliteConnection>(path, std::move(turns));
}

}  // namespace login
