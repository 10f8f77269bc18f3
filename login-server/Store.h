// Store.h: where the login service keeps its state: the accounts with their
// password hashes, the factors it issued, the cipher texts it saw inside the
// timestamp window, and the failure counters of the throttle. The service
// keeps nothing of its own outside a store, so several instances on one
// database behave as one.
//
// Two kinds: SQLite (one file, write-ahead log; the default) and PostgreSQL
// (for several instances behind a load balancer). Each creates its schema and
// upgrades an older one when it opens; a database written by a newer version
// of the service is refused. Every statement is parameterized.
//
// Times are milliseconds since the Unix epoch, given by the caller, so that
// tests can move the clock. Every method is safe to call from any number of
// threads at once; each throws StoreError when the database fails.
#ifndef LOGIN_SERVER_STORE_H
#define LOGIN_SERVER_STORE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace login {

// StoreError: the database refused or failed an operation. what() is one
// line and holds no secret (no parameter value is ever quoted).
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& what) : std::runtime_error(what) {}
};

// The schema version this build writes.
constexpr int kSchemaVersion = 2;

// A failure counter: count failures since window_start.
struct FailureCount {
  int64_t count = 0;
  int64_t window_start = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The schema version of the open database.
  [[nodiscard]] virtual int schemaVersion() = 0;

  // addAccount stores a new account; false when one of that name exists.
  [[nodiscard]] virtual bool addAccount(const std::string& name, const std::string& hash,
                                        int64_t now) = 0;
  // setPasswordHash replaces an account's hash; false when there is no such
  // account.
  [[nodiscard]] virtual bool setPasswordHash(const std::string& name, const std::string& hash,
                                             int64_t now) = 0;
  // passwordHash is the account's stored hash, or nothing for an unknown
  // account.
  [[nodiscard]] virtual std::optional<std::string> passwordHash(const std::string& name) = 0;
  // accountCount is the number of accounts.
  [[nodiscard]] virtual int64_t accountCount() = 0;

  // issueFactor records a factor (by its digest) as issued until expires_at.
  virtual void issueFactor(const std::string& digest, int64_t expires_at) = 0;
  // consumeFactor removes an issued factor that has not expired at now, in
  // one statement: of any number of callers, on any number of instances, at
  // most one gets true for a digest.
  [[nodiscard]] virtual bool consumeFactor(const std::string& digest, int64_t now) = 0;

  // recordCipherOnce records a cipher text's digest as seen until
  // expires_at; false when it was already seen and that record has not
  // expired at now. Atomic as consumeFactor.
  [[nodiscard]] virtual bool recordCipherOnce(const std::string& digest, int64_t now,
                                              int64_t expires_at) = 0;

  // What a login needs to know first, read in one statement: the account's
  // hash (nothing for an unknown account) and the counters of two keys.
  struct LoginState {
    std::optional<std::string> hash;
    FailureCount account;
    FailureCount address;
  };
  [[nodiscard]] virtual LoginState loginState(const std::string& name,
                                              const std::string& account_key,
                                              const std::string& address_key) = 0;

  // failures reads the counter of key (count 0 when there is none).
  [[nodiscard]] virtual FailureCount failures(const std::string& key) = 0;
  // addFailure counts one failure for key: a counter whose window started
  // before window_floor starts again at now with 1.
  virtual void addFailure(const std::string& key, int64_t now, int64_t window_floor) = 0;
  // clearFailures forgets key's counter.
  virtual void clearFailures(const std::string& key) = 0;

  // purgeExpired removes issued factors and seen cipher texts that expired
  // before now, and counters whose window started before window_floor.
  virtual void purgeExpired(int64_t now, int64_t window_floor) = 0;
};

// openStore opens (and creates or upgrades) the store a database setting
// names: "postgresql://..." or "postgres://..." a PostgreSQL connection URI,
// anything else the path of an SQLite file (made when missing). connections
// is how many connections it may hold open at once (at least one). Throws
// StoreError when the database cannot be opened or has a newer schema.
[[nodiscard]] std::unique_ptr<Store> openStore(const std::string& database, int connections);

// openStoreAtVersion is openStore that upgrades the schema no further than
// version (for testing the upgrade path).
[[nodiscard]] std::unique_ptr<Store> openStoreAtVersion(const std::string& database,
                                                        int connections, int version);

// isPostgresUri is true for a setting openStore reads as PostgreSQL.
[[nodiscard]] bool isPostgresUri(const std::string& database);

}  // namespace login

#endif  // LOGIN_SERVER_STORE_H
