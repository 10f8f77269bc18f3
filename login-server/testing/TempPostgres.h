// TempPostgres.h: a PostgreSQL server of a test's own (header-only, tests
// only): initdb in a temporary folder under an unprivileged user (nobody,
// when the test runs as root), a free port on loopback, its socket in the
// same folder; stopped and removed with the object.
#ifndef LOGIN_SERVER_TESTING_TEMPPOSTGRES_H
#define LOGIN_SERVER_TESTING_TEMPPOSTGRES_H

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace logintest {

// A port no one listens on right now.
inline int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

class TempPostgres {
 public:
  explicit TempPostgres(std::string bin) : bin_(std::move(bin)) {}
  ~TempPostgres() {
    if (started_) run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "stop"});
    if (!dir_.empty()) {
      testsupport::RunOptions o;
      testsupport::RunProgram({"/bin/rm", "-rf", dir_}, o);
    }
  }
  TempPostgres(const TempPostgres&) = delete;
  TempPostgres& operator=(const TempPostgres&) = delete;

  // available is false (with *why) when the PostgreSQL programs are missing.
  [[nodiscard]] bool available(std::string* why) const {
    for (const char* p : {"/initdb", "/pg_ctl", "/postgres"}) {
      if (access((bin_ + p).c_str(), X_OK) != 0) {
        *why = bin_ + p + " is missing (Debian package postgresql)";
        return false;
      }
    }
    return true;
  }

  // start makes the cluster and starts the server; false with *why.
  [[nodiscard]] bool start(std::string* why) {
    char tmpl[] = "/tmp/velard-pg-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      *why = "cannot make a temporary folder";
      return false;
    }
    dir_ = tmpl;
    if (geteuid() == 0) {
      // PostgreSQL refuses to run as root: the cluster belongs to nobody.
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        *why = "cannot give the temporary folder to the user nobody";
        return false;
      }
      as_user_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                  "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
    }
    port_ = freePort();
    testsupport::Output o = run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "velard",
                                 "--auth=trust", "-E", "UTF8", "--no-sync", "--no-instructions"});
    if (o.status != 0) {
      *why = "initdb failed: " + o.err;
      return false;
    }
    o = run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-t", "60", "-o",
             "-p " + std::to_string(port_) + " -k " + dir_ +
                 " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200",
             "start"});
    if (o.status != 0) {
      *why = "the PostgreSQL server did not start: " + o.err + o.out;
      return false;
    }
    started_ = true;
    return true;
  }

  // createDatabase makes a new, empty database and returns its URI.
  [[nodiscard]] std::string createDatabase(const std::string& name) {
    PGconn* c = PQconnectdb(uri("postgres").c_str());
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    PQfinish(c);
    return ok ? uri(name) : "";
  }

  // The URI of a database over TCP on loopback.
  [[nodiscard]] std::string uri(const std::string& database) const {
    return "postgresql://velard@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }

 private:
  testsupport::Output run(std::vector<std::string> args) const {
    std::vector<std::string> full = as_user_;
    full.insert(full.end(), args.begin(), args.end());
    testsupport::RunOptions o;
    o.cwd = dir_;
    o.deadline = std::chrono::seconds(90);
    return testsupport::RunProgram(full, o);
  }

  std::string bin_;
  std::string dir_;
  std::vector<std::string> as_user_;
  int port_ = -1;
  bool started_ = false;
};

}  // namespace logintest

#endif  // LOGIN_SERVER_TESTING_TEMPPOSTGRES_H
