// PostgresStore.cpp: connections to a PostgreSQL server through libpq.
#include <libpq-fe.h>

#include <string>
#include <unordered_map>

#include "login-server/SqlStore.h"

namespace login {

namespace {

// The one line of a libpq message (its first line, without the newline).
std::string firstLine(const char* message) {
  std::string text = message != nullptr ? message : "";
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  return text;
}

class PostgresConnection : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
    if (conn_ == nullptr) throw StoreError("PostgreSQL: out of memory");
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The message names host and user, never the password.
      const std::string why = firstLine(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      throw StoreError("cannot connect to PostgreSQL: " + why);
    }
    // Notices (such as "relation already exists, skipping") are not ours to
    // print.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  SqlResult run(const std::string& sql, const std::vector<SqlParam>& params) override {
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const SqlParam& p : params) {
      texts.push_back(p.is_integer ? std::to_string(p.integer_value) : p.text_value);
    }
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const std::string& t : texts) values.push_back(t.c_str());
    // Statements are prepared once per connection (the server keeps their
    // plans) and then run by name.
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      const std::string name = "s" + std::to_string(prepared_.size());
      PGresult* p =
          PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(values.size()), nullptr);
      const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
      const std::string why =
          firstLine(p != nullptr ? PQresultErrorMessage(p) : PQerrorMessage(conn_));
      PQclear(p);
      if (!ok) throw StoreError("PostgreSQL: " + why);
      it = prepared_.emplace(sql, name).first;
    }
    PGresult* r = PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()),
                                 values.data(), nullptr, nullptr, 0);
    struct Clear {
      PGresult* r;
      ~Clear() { PQclear(r); }
    } clear{r};
    const ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw StoreError("PostgreSQL: " +
                       firstLine(r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(conn_)));
    }
    SqlResult result;
    const int rows = PQntuples(r), columns = PQnfields(r);
    for (int i = 0; i < rows; ++i) {
      std::vector<std::optional<std::string>> row;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(r, i, c)) {
          row.emplace_back();
        } else {
          row.emplace_back(
              std::string(PQgetvalue(r, i, c), static_cast<size_t>(PQgetlength(r, i, c))));
        }
      }
      result.rows.push_back(std::move(row));
    }
    const char* changed = PQcmdTuples(r);
    result.changed = changed != nullptr && *changed != '\0' ? std::stoll(changed) : 0;
    return result;
  }

  void beginExclusive() override {
    run("BEGIN", {});
    // Instances starting together upgrade one after the other.
    run("SELECT pg_advisory_xact_lock(7370356)", {});
  }

 private:
  PGconn* conn_;
  std::unordered_map<std::string, std::string> prepared_;  // statement -> its name
};

}  // namespace

std::unique_ptr<SqlConnection> connectPostgres(const std::string& uri) {
  return std::make_unique<PostgresConnection>(uri);
}

}  // namespace login
