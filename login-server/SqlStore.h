// SqlStore.h: the part of the stores that is the same for every database:
// the schema and its upgrades, and every query of the Store interface,
// written once in the SQL both SQLite and PostgreSQL read. A database kind
// supplies connections that run one parameterized statement each.
#ifndef LOGIN_SERVER_SQLSTORE_H
#define LOGIN_SERVER_SQLSTORE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "login-server/Store.h"
#include "security/base/reader_writer_lock.h"

namespace login {

// One statement parameter: a text or a 64-bit integer. Statements name their
// parameters $1, $2, ... in the order of this list.
struct SqlParam {
  SqlParam(const std::string& text) : is_integer(false), text_value(text) {}  // NOLINT: implicit
  SqlParam(int64_t integer) : is_integer(true), integer_value(integer) {}     // NOLINT: implicit
  bool is_integer;
  int64_t integer_value = 0;
  std::string text_value;
};

// What a statement gave: its rows (each column as text, nothing for NULL)
// and how many rows it changed.
struct SqlResult {
  std::vector<std::vector<std::optional<std::string>>> rows;
  int64_t changed = 0;
};

// SqlConnection: one open connection of one database kind.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  SqlConnection() = default;
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // run executes one statement with its parameters; throws StoreError.
  virtual SqlResult run(const std::string& sql, const std::vector<SqlParam>& params) = 0;
  // beginExclusive starts a transaction that no other writer shares until
  // commit or rollback (the schema upgrade takes it).
  virtual void beginExclusive() = 0;
  // keyedTableSuffix ends a CREATE TABLE whose rows are stored by their
  // primary key (SQLite: " WITHOUT ROWID"; PostgreSQL: nothing).
  [[nodiscard]] virtual const char* keyedTableSuffix() const { return ""; }
  void commit() { run("COMMIT", {}); }
  void rollback() { run("ROLLBACK", {}); }
};

// SqlStore: the Store over a pool of connections made by connect.
class SqlStore : public Store {
 public:
  using Connect = std::function<std::unique_ptr<SqlConnection>()>;

  // Opens the first connection and brings the schema up to target_version.
  SqlStore(Connect connect, int connections, int target_version);
  ~SqlStore() override;

  int schemaVersion() override;
  bool addAccount(const std::string& name, const std::string& hash, int64_t now) override;
  bool setPasswordHash(const std::string& name, const std::string& hash, int64_t now) override;
  std::optional<std::string> passwordHash(const std::string& name) override;
  int64_t accountCount() override;
  void issueFactor(const std::string& digest, int64_t expires_at) override;
  bool consumeFactor(const std::string& digest, int64_t now) override;
  bool recordCipherOnce(const std::string& digest, int64_t now, int64_t expires_at) override;
  LoginState loginState(const std::string& name, const std::string& account_key,
                        const std::string& address_key) override;
  FailureCount failures(const std::string& key) override;
  void addFailure(const std::string& key, int64_t now, int64_t window_floor) override;
  void clearFailures(const std::string& key) override;
  void purgeExpired(int64_t now, int64_t window_floor) override;

 private:
  // Borrowed: a connection taken from the pool for one call, given back
  // (or, after a failure, dropped) when it goes.
  class Borrowed;
  SqlResult run(const std::string& sql, const std::vector<SqlParam>& params);
  void upgrade(SqlConnection* c, int target_version);

  Connect connect_;
  size_t limit_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<SqlConnection>> idle_;
  size_t open_ = 0;
};

// The database kinds (SqliteStore.cpp, PostgresStore.cpp). The connections
// of one SQLite store share one lock, its turns: within the process a
// statement that writes runs alone, statements that only read run together.
std::unique_ptr<SqlConnection> connectSqlite(const std::string& path,
                                             std::shared_ptr<ReaderWriterLock> turns);
std::unique_ptr<SqlConnection> connectPostgres(const std::string& uri);

}  // namespace login

#endif  // LOGIN_SERVER_SQLSTORE_H
