// SqlStore.cpp: the schema, its upgrades and the queries of every store.
#include "login-server/SqlStore.h"

#include <utility>

namespace login {

namespace {

// The upgrades, in order: kUpgrades[i] takes the schema from version i to
// version i + 1. Only ever append; a released step never changes. The
// tables a login writes are keyed by their digest alone and have no other
// index, so that issuing or consuming a factor writes as few pages as can
// be; the purge scans them, which is cheap for what is live.
const std::vector<std::vector<const char*>> kUpgrades = {
    // 1: accounts, issued factors, failure counters.
    {
        "CREATE TABLE accounts ("
        "  name TEXT PRIMARY KEY,"
        "  password_hash TEXT NOT NULL,"
        "  created_at BIGINT NOT NULL,"
        "  updated_at BIGINT NOT NULL)",
        "CREATE TABLE factors ("
        "  digest TEXT PRIMARY KEY,"
        "  expires_at BIGINT NOT NULL)$KEYED",
        "CREATE TABLE failures ("
        "  key TEXT PRIMARY KEY,"
        "  count BIGINT NOT NULL,"
        "  window_start BIGINT NOT NULL)",
    },
    // 2: cipher texts seen inside the timestamp window.
    {
        "CREATE TABLE seen_ciphers ("
        "  digest TEXT PRIMARY KEY,"
        "  expires_at BIGINT NOT NULL)$KEYED",
    },
};

int64_t integerOf(const std::optional<std::string>& text) {
  if (!text) return 0;
  try {
    return std::stoll(*text);
  } catch (const std::exception&) {
    throw StoreError("the database holds a number that is not one");
  }
}

}  // namespace

class SqlStore::Borrowed {
 public:
  explicit Borrowed(SqlStore* store) : store_(store) {
    std::unique_lock<std::mutex> lock(store_->mutex_);
    store_->returned_.wait(
        lock, [&] { return !store_->idle_.empty() || store_->open_ < store_->limit_; });
    if (!store_->idle_.empty()) {
      connection_ = std::move(store_->idle_.back());
      store_->idle_.pop_back();
      return;
    }
    ++store_->open_;
    lock.unlock();
    try {
      connection_ = store_->connect_();
    } catch (...) {
      lock.lock();
      --store_->open_;
      store_->returned_.notify_one();
      throw;
    }
  }
  ~Borrowed() {
    std::lock_guard<std::mutex> lock(store_->mutex_);
    if (failed_) {
      --store_->open_;  // a connection whose statement failed may be broken
    } else {
      store_->idle_.push_back(std::move(connection_));
    }
    store_->returned_.notify_one();
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;

  SqlResult run(const std::string& sql, const std::vector<SqlParam>& params) {
    try {
      return connection_->run(sql, params);
    } catch (...) {
      failed_ = true;
      throw;
    }
  }
  SqlConnection* get() { return connection_.get(); }
  void markFailed() { failed_ = true; }

 private:
  SqlStore* store_;
  std::unique_ptr<SqlConnection> connection_;
  bool failed_ = false;
};

SqlStore::SqlStore(Connect connect, int connections, int target_version)
    : connect_(std::move(connect)), limit_(connections < 1 ? 1 : static_cast<size_t>(connections)) {
  Borrowed c(this);
  try {
    upgrade(c.get(), target_version);
  } catch (...) {
    c.markFailed();
    throw;
  }
}

SqlStore::~SqlStore() = default;

SqlResult SqlStore::run(const std::string& sql, const std::vector<SqlParam>& params) {
  Borrowed c(this);
  return c.run(sql, params);
}

void SqlStore::upgrade(SqlConnection* c, int target_version) {
  // One instance upgrades at a time; the others wait for its transaction
  // and then find the schema current.
  c->beginExclusive();
  try {
    c->run("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)", {});
    SqlResult r = c->run("SELECT version FROM schema_version", {});
    int64_t version = 0;
    if (r.rows.empty()) {
      c->run("INSERT INTO schema_version (version) VALUES (0)", {});
    } else if (r.rows.size() > 1) {
      throw StoreError("the database's schema_version table has more than one row");
    } else {
      version = integerOf(r.rows[0][0]);
    }
    if (version > static_cast<int64_t>(kUpgrades.size())) {
      throw StoreError("the database has schema version " + std::to_string(version) +
                       ", newer than this server's " + std::to_string(kUpgrades.size()) +
                       ": run the newer server, or another database");
    }
    for (int64_t v = version; v < target_version && v < static_cast<int64_t>(kUpgrades.size());
         ++v) {
      for (const char* statement : kUpgrades[static_cast<size_t>(v)]) {
        // $KEYED: the database's form of a table stored by its primary key.
        std::string sql = statement;
        const size_t keyed = sql.find("$KEYED");
        if (keyed != std::string::npos) sql.replace(keyed, 6, c->keyedTableSuffix());
        c->run(sql, {});
      }
      c->run("UPDATE schema_version SET version = $1", {v + 1});
    }
    c->commit();
  } catch (...) {
    try {
      c->rollback();
    } catch (const StoreError&) {  // the first error is the one to report
    }
    throw;
  }
}

int SqlStore::schemaVersion() {
  SqlResult r = run("SELECT version FROM schema_version", {});
  return r.rows.empty() ? 0 : static_cast<int>(integerOf(r.rows[0][0]));
}

bool SqlStore::addAccount(const std::string& name, const std::string& hash, int64_t now) {
  SqlResult r = run(
      "INSERT INTO accounts (name, password_hash, created_at, updated_at) VALUES ($1, $2, $3, $3) "
      "ON CONFLICT (name) DO NOTHING",
      {name, hash, now});
  return r.changed == 1;
}

bool SqlStore::setPasswordHash(const std::string& name, const std::string& hash, int64_t now) {
  SqlResult r = run("UPDATE accounts SET password_hash = $2, updated_at = $3 WHERE name = $1",
                    {name, hash, now});
  return r.changed == 1;
}

std::optional<std::string> SqlStore::passwordHash(const std::string& name) {
  SqlResult r = run("SELECT password_hash FROM accounts WHERE name = $1", {name});
  if (r.rows.empty()) return std::nullopt;
  return r.rows[0][0];
}

int64_t SqlStore::accountCount() {
  SqlResult r = run("SELECT COUNT(*) FROM accounts", {});
  return r.rows.empty() ? 0 : integerOf(r.rows[0][0]);
}

void SqlStore::issueFactor(const std::string& digest, int64_t expires_at) {
  run("INSERT INTO factors (digest, expires_at) VALUES ($1, $2)", {digest, expires_at});
}

bool SqlStore::consumeFactor(const std::string& digest, int64_t now) {
  // One DELETE: the database lets one statement remove the row; every other
  // one, here or on another instance, finds it gone.
  SqlResult r = run("DELETE FROM factors WHERE digest = $1 AND expires_at > $2", {digest, now});
  return r.changed == 1;
}

bool SqlStore::recordCipherOnce(const std::string& digest, int64_t now, int64_t expires_at) {
  // Inserted, or an expired record of the same text taken over: one changed
  // row. A live record stays as it is: no row changes.
  SqlResult r =
      run("INSERT INTO seen_ciphers (digest, expires_at) VALUES ($1, $3) "
          "ON CONFLICT (digest) DO UPDATE SET expires_at = excluded.expires_at "
          "WHERE seen_ciphers.expires_at <= $2",
          {digest, now, expires_at});
  return r.changed == 1;
}

Store::LoginState SqlStore::loginState(const std::string& name, const std::string& account_key,
                                       const std::string& address_key) {
  SqlResult r =
      run("SELECT (SELECT password_hash FROM accounts WHERE name = $1), "
          "(SELECT count FROM failures WHERE key = $2), "
          "(SELECT window_start FROM failures WHERE key = $2), "
          "(SELECT count FROM failures WHERE key = $3), "
          "(SELECT window_start FROM failures WHERE key = $3)",
          {name, account_key, address_key});
  LoginState state;
  if (r.rows.size() != 1 || r.rows[0].size() != 5) throw StoreError("a query gave no row");
  const auto& row = r.rows[0];
  state.hash = row[0];
  state.account = {integerOf(row[1]), integerOf(row[2])};
  state.address = {integerOf(row[3]), integerOf(row[4])};
  return state;
}

FailureCount SqlStore::failures(const std::string& key) {
  SqlResult r = run("SELECT count, window_start FROM failures WHERE key = $1", {key});
  FailureCount f;
  if (!r.rows.empty()) {
    f.count = integerOf(r.rows[0][0]);
    f.window_start = integerOf(r.rows[0][1]);
  }
  return f;
}

void SqlStore::addFailure(const std::string& key, int64_t now, int64_t window_floor) {
  run("INSERT INTO failures (key, count, window_start) VALUES ($1, 1, $2) "
      "ON CONFLICT (key) DO UPDATE SET "
      "count = CASE WHEN failures.window_start < $3 THEN 1 ELSE failures.count + 1 END, "
      "window_start = CASE WHEN failures.window_start < $3 THEN $2 ELSE failures.window_start END",
      {key, now, window_floor});
}

void SqlStore::clearFailures(const std::string& key) {
  run("DELETE FROM failures WHERE key = $1", {key});
}

void SqlStore::purgeExpired(int64_t now, int64_t window_floor) {
  run("DELETE FROM factors WHERE expires_at <= $1", {now});
  run("DELETE FROM seen_ciphers WHERE expires_at <= $1", {now});
  run("DELETE FROM failures WHERE window_start < $1", {window_floor});
}

bool isPostgresUri(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> openStoreAtVersion(const std::string& database, int connections,
                                          int version) {
  SqlStore::Connect connect;
  if (isPostgresUri(database)) {
    connect = [database] { return connectPostgres(database); };
  } else {
    if (database.empty()) throw StoreError("no database file given");
    auto turns = std::make_shared<ReaderWriterLock>();
    connect = [database, turns] { return connectSqlite(database, turns); };
  }
  return std::make_unique<SqlStore>(std::move(connect), connections, version);
}

std::unique_ptr<Store> openStore(const std::string& database, int connections) {
  return openStoreAtVersion(database, connections, kSchemaVersion);
}

}  // namespace login
