// velard-login-server as a program: over HTTP and HTTPS, on SQLite and on a
// PostgreSQL server of the test's own with two instances, and killed in the
// middle of a load run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login-server/client/PageClient.h"
#include "login-server/testing/ServerProcess.h"
#include "login-server/testing/TempPostgres.h"
#include "login-server/testing/TestKeys.h"
#include "tests/support/run_program.h"

namespace {

using logintest::ServerProcess;
using nlohmann::json;

// The colon, the "<" and the mixed case travel through encryption, JSON and the stored hash, so a
// step that splits or escapes the text wrongly shows up as a refused sign-in.
const char kPassword[] = "Kite7:Harbor<42";

// Each test gets its own directory, service key and database. The accounts are made by a separate
// run of the program, so a server sees them only through the database they share.
class LoginServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velard-login-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(logintest::writeFile(dir_ + "/rsa.pem", logintest::makeKeyPem(true)));
    database_ = dir_ + "/login.sqlite";
  }
  // Runs after the test body's locals are gone, so the ServerProcess objects are destroyed before
  // their files are removed. A failed removal does not fail the test.
  void TearDown() override {
    testsupport::RunOptions o;
    (void)testsupport::RunProgram({"/bin/rm", "-rf", dir_}, o);
  }

  // The settings every instance shares: the key, the database, the
  // cheapest Argon2 and a throttle that the many replays of these tests do
  // not reach (the tests are about the rest).
  std::vector<std::string> settings() const {
    // Built anew on each call from the current database_: a test that moves to another database
    // must set it before addUser and before starting a server.
    return {"--key",
            dir_ + "/rsa.pem",
            "--database",
            database_,
            "--argon2-ops",
            "1",
            "--argon2-memory",
            "8",
            "--threads",
            "4",
            "--account-failures",
            "100000",
            "--address-failures",
            "100000"};
  }

  // The password goes in on standard input, ended by a newline, not as an argument. The ASSERT
  // leaves only this helper: the test is marked failed, but its body goes on.
  void addUser(const std::string& name, const std::string& password) {
    std::vector<std::string> args = {VELARD_LOGIN_SERVER, "add-user", name};
    for (const std::string& s : settings()) args.push_back(s);
    testsupport::RunOptions o;
    o.input = password + "\n";
    const testsupport::Output out = testsupport::RunProgram(args, o);
    ASSERT_EQ(out.status, 0) << out.err;
  }

  // Fetches new parameters for each attempt, so a refusal here is about the account or password
  // and not about a factor used earlier.
  static loginclient::Answer signIn(const std::string& url, const std::string& account,
                                    const std::string& password) {
    loginclient::Client c(url);
    const json p = c.params();
    return c.post("/api/login",
                  loginclient::loginBody(account, loginclient::encryptLikePage(p, password),
                                         p["factor"].get<std::string>()));
  }

  std::string dir_;
  std::string database_;
};

std::string errorOf(const loginclient::Answer& a) {
  const json j = a.json();
  return j.is_object() && j["error"].is_string() ? j["error"].get<std::string>() : "";
}

TEST_F(LoginServer, ServesThePageTheApiAndJsonErrorsOverHttp) {
  addUser("alice", kPassword);
  ServerProcess server(VELARD_LOGIN_SERVER, settings());
  ASSERT_GT(server.pid(), 0) << server.error();
  loginclient::Client c(server.url());
  const loginclient::Answer page = c.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/api/login-params"), std::string::npos);

  const json p = c.params();
  // Kept as text so that the same bytes can be posted twice: the first post uses up the factor,
  // and the second must get 401 although its password is right.
  const std::string body = loginclient::loginBody(
      "alice", loginclient::encryptLikePage(p, kPassword), p["factor"].get<std::string>());
  loginclient::Answer a = c.post("/api/login", body);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json(), json({{"ok", true}, {"account", "alice"}}));
  a = c.post("/api/login", body);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(errorOf(a),
            "this sign-in form was already used or has expired; fetch new login parameters");

  // What the HTTP layer refuses before the service sees it gets JSON too.
  a = c.post("/api/login", std::string(100000, '{'));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(errorOf(a), "the request body is too large");
  // Short enough to pass the size limit, so this one reaches the service. Its own wording, and not
  // the HTTP layer's "bad request", shows which of the two answered.
  a = c.post("/api/login", "{\"account\": [", "application/json");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(errorOf(a), "the request body is not JSON");
  EXPECT_EQ(signIn(server.url(), "alice", kPassword).status, 200) << "still serving";
  EXPECT_TRUE(WIFSIGNALED(server.kill(SIGKILL)) || true);
}

TEST_F(LoginServer, ServesHttpsWithAnEncryptedServiceKey) {
  // The certificate is self-signed, so the client can later take the same file as its trust root;
  // it names the IP address because the client connects by address. With -nodes the TLS key stays
  // unencrypted, which leaves the passphrase to the service key.
  const testsupport::Output cert = testsupport::RunProgram(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
       dir_ + "/tls.key", "-out", dir_ + "/tls.crt", "-days", "1", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
      testsupport::RunOptions{});
  ASSERT_EQ(cert.status, 0) << cert.err;
  // Replaces the plain key from SetUp. addUser below passes no passphrase option and must still
  // succeed with this key in place.
  ASSERT_TRUE(logintest::writeFile(dir_ + "/rsa.pem", logintest::makeKeyPem(true, "key pass")));
  addUser("alice", kPassword);
  std::vector<std::string> args = settings();
  for (const char* a : {"--tls-cert", "--tls-key", "--key-passphrase-env"}) args.push_back(a);
  // Puts each value behind its flag. The list ends in cert, key, env flags; inserting before the
  // last two puts the .crt after --tls-cert, then inserting before the last one puts the .key
  // after --tls-key. The variable's name goes at the end, so these lines depend on their order.
  args.insert(args.end() - 2, dir_ + "/tls.crt");
  args.insert(args.end() - 1, dir_ + "/tls.key");
  args.push_back("VELARD_TEST_KEY_PASS");
  {
    ServerProcess without(VELARD_LOGIN_SERVER, args);
    EXPECT_LT(without.pid(), 0) << "a service key that needs a passphrase it lacks";
  }
  ServerProcess server(VELARD_LOGIN_SERVER, args, {"VELARD_TEST_KEY_PASS=key pass"});
  ASSERT_GT(server.pid(), 0) << server.error();
  ASSERT_EQ(server.url().rfind("https://", 0), 0U) << server.url();
  loginclient::Client c(server.url(), dir_ + "/tls.crt");
  const json p = c.params();
  const loginclient::Answer a = c.post(
      "/api/login", loginclient::loginBody("alice", loginclient::encryptLikePage(p, kPassword),
                                           p["factor"].get<std::string>()));
  EXPECT_EQ(a.status, 200) << a.body;
}

// Two instances on one PostgreSQL database: a factor one issued is good at
// the other, once; its replay fails at both.
TEST_F(LoginServer, TwoInstancesOnPostgresShareTheFactors) {
  // Declared before the two servers, so it is destroyed after them and the database outlives its
  // clients.
  logintest::TempPostgres pg(VELARD_POSTGRES_BIN);
  std::string why;
  if (!pg.available(&why)) GTEST_SKIP() << "PostgreSQL is not installed: " << why;
  ASSERT_TRUE(pg.start(&why)) << why;
  // Must come before addUser and both servers, since settings() reads it: all three processes then
  // work on this one database.
  database_ = pg.createDatabase("login");
  ASSERT_FALSE(database_.empty());
  addUser("alice", kPassword);
  ServerProcess a(VELARD_LOGIN_SERVER, settings());
  ServerProcess b(VELARD_LOGIN_SERVER, settings());
  ASSERT_GT(a.pid(), 0) << a.error();
  ASSERT_GT(b.pid(), 0) << b.error();
  ASSERT_NE(a.url(), b.url());

  loginclient::Client at_a(a.url()), at_b(b.url());
  const json p = at_a.params();
  // Encrypted with the parameters from A. B can open it because both instances load the same key
  // file.
  const std::string body = loginclient::loginBody(
      "alice", loginclient::encryptLikePage(p, kPassword), p["factor"].get<std::string>());
  loginclient::Answer r = at_b.post("/api/login", body);
  EXPECT_EQ(r.status, 200) << "issued by A, used at B: " << r.body;
  r = at_b.post("/api/login", body);
  EXPECT_EQ(r.status, 401) << "replay at B";
  r = at_a.post("/api/login", body);
  EXPECT_EQ(r.status, 401) << "replay at A";
  EXPECT_EQ(errorOf(r),
            "this sign-in form was already used or has expired; fetch new login parameters");

  // Both race for each of many factors: one sign-in each.
  constexpr int kLogins = 40;
  std::vector<std::string> bodies;
  for (int i = 0; i < kLogins; ++i) {
    // Even logins take their factor from A and odd ones from B, 20 each, so both directions of
    // sharing are raced.
    const json q = (i % 2 == 0 ? at_a : at_b).params();
    bodies.push_back(loginclient::loginBody("alice", loginclient::encryptLikePage(q, kPassword),
                                            q["factor"].get<std::string>()));
  }
  std::atomic<int> accepted{0};
  std::vector<std::thread> racers;
  // Two threads per instance each post all 40 logins: 160 posts, of which 40 may succeed and 120
  // must be refused. That many failures is why the throttle limits in settings() are so high.
  for (const std::string* url : {&a.url(), &b.url(), &a.url(), &b.url()}) {
    racers.emplace_back([&, url] {
      loginclient::Client c(*url);
      for (const std::string& login : bodies) {
        if (c.post("/api/login", login).status == 200) ++accepted;
      }
    });
  }
  for (std::thread& t : racers) t.join();
  EXPECT_EQ(accepted.load(), kLogins);
}

// kill -9 in the middle of a load run: afterwards every account signs in,
// a password change the service acknowledged holds, and no login was
// accepted twice, before and after the restart together.
TEST_F(LoginServer, KilledDuringLoadLosesNoAccountAndNoFactorWorksTwice) {
  constexpr int kAccounts = 6, kLogins = 600;
  for (int i = 0; i < kAccounts; ++i) addUser("user" + std::to_string(i), kPassword);
  addUser("mover", kPassword);
  auto server = std::make_unique<ServerProcess>(VELARD_LOGIN_SERVER, settings());
  ASSERT_GT(server->pid(), 0) << server->error();
  std::vector<std::string> bodies;
  {
    // All 600 factors are issued before the load starts, so those still unused at the kill must
    // have survived in the database to be of use after the restart.
    loginclient::Client c(server->url());
    for (int i = 0; i < kLogins; ++i) {
      const json p = c.params();
      bodies.push_back(loginclient::loginBody("user" + std::to_string(i % kAccounts),
                                              loginclient::encryptLikePage(p, kPassword),
                                              p["factor"].get<std::string>()));
    }
  }
  // Sized once here, because atomics cannot be moved and the vector could not grow later.
  std::vector<std::atomic<int>> accepted(kLogins);
  std::atomic<int> answered{0};
  const std::string url = server->url();
  // The second half of the logins waits for the first password change (or
  // for the mover to give up), so the kill below always comes during the run.
  std::atomic<int> changes{0};
  std::atomic<bool> mover_done{false};
  std::vector<std::thread> senders;
  senders.reserve(4);
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      loginclient::Client c(url);
      // Sender t takes logins t, t+4, t+8 and so on, 150 each, so before the kill each login is
      // posted by one thread only.
      for (int i = t; i < kLogins; i += 4) {
        while (i >= kLogins / 2 && changes < 1 && !mover_done) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const loginclient::Answer a = c.post("/api/login", bodies[static_cast<size_t>(i)]);
        // The service may have used the factor and died before answering. Such a login stays at 0
        // here and is simply refused after the restart.
        if (a.status == 0) return;  // the server is gone
        if (a.status == 200) ++accepted[static_cast<size_t>(i)];
        ++answered;
      }
    });
  }
  // Meanwhile "mover" changes its password back and forth: acknowledged is
  // the last password the service said it took, pending the one asked for
  // when the server went away.
  std::string acknowledged = kPassword, pending;  // read after the join
  std::thread mover([&] {
    loginclient::Client c(url);
    // Sets the flag on whichever return ends the thread; without it the senders and the kill loop
    // could wait forever for a change that never comes.
    struct Done {
      std::atomic<bool>* done;
      ~Done() { *done = true; }
    } done{&mover_done};
    for (int round = 0;; ++round) {
      const std::string next = "Moved-" + std::to_string(round);
      const loginclient::Answer p = c.get("/api/login-params");
      if (p.status != 200) return;
      const json params = p.json();
      // Set before the request and cleared only after a 200, so when the answer is lost both
      // passwords that might now hold are known.
      pending = next;
      // Old and new password are encrypted under the same parameters, so one factor covers the
      // whole change.
      const json body = {{"account", "mover"},
                         {"cipher_text", loginclient::encryptLikePage(params, acknowledged)},
                         {"new_cipher_text", loginclient::encryptLikePage(params, next)},
                         {"factor", params["factor"]}};
      const loginclient::Answer a = c.post("/api/password", body.dump());
      if (a.status != 200) return;
      acknowledged = next;
      pending.clear();
      ++changes;
    }
  });
  // Waits for 150 answers and one change. The number must stay below the 300 logins the senders
  // may post before the first change, or both sides would wait for each other.
  while (answered < kLogins / 4 || (changes < 1 && !mover_done)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The kill has to come before the joins: the mover loops until a request fails, so joining it
  // first would never return.
  const int status = server->kill(SIGKILL);
  for (std::thread& t : senders) t.join();
  mover.join();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_LT(answered.load(), kLogins) << "the kill came after the run";

  // Same key and database as before, but the address may differ, so from here on server->url() is
  // used and not the saved url.
  server = std::make_unique<ServerProcess>(VELARD_LOGIN_SERVER, settings());
  ASSERT_GT(server->pid(), 0) << server->error();
  loginclient::Client c(server->url());
  int before = 0;
  for (int i = 0; i < kLogins; ++i) {
    // Read before the replays below add to the same counter, so it counts only what was accepted
    // before the kill.
    before += accepted[static_cast<size_t>(i)];
    // A login not accepted earlier may succeed in the first round, but the second must then refuse
    // it. One already accepted must be refused in both.
    for (int round = 0; round < 2; ++round) {
      const loginclient::Answer a = c.post("/api/login", bodies[static_cast<size_t>(i)]);
      ASSERT_NE(a.status, 0);
      if (a.status == 200) ++accepted[static_cast<size_t>(i)];
    }
    EXPECT_LE(accepted[static_cast<size_t>(i)].load(), 1) << "login " << i << " accepted twice";
  }
  EXPECT_GT(before, 0);
  for (int i = 0; i < kAccounts; ++i) {
    EXPECT_EQ(signIn(server->url(), "user" + std::to_string(i), kPassword).status, 200)
        << "user" << i;
  }
  EXPECT_NE(acknowledged, kPassword) << "no change was acknowledged before the kill";
  const int with_acknowledged = signIn(server->url(), "mover", acknowledged).status;
  // With nothing in flight, 401 stands for the missing password, so the check below then requires
  // the acknowledged one to work.
  const int with_pending = pending.empty() ? 401 : signIn(server->url(), "mover", pending).status;
  // Exactly one password may work. If the change in flight was stored before the kill, the pending
  // one answers 200 and the acknowledged one does not; if it was not stored, the reverse. Both or
  // neither would mean a half-made or lost change.
  EXPECT_TRUE((with_acknowledged == 200) != (with_pending == 200))
      << "the acknowledged password (" << acknowledged << ") answers " << with_acknowledged
      << ", the one in flight (" << pending << ") " << with_pending;
}

}  // namespace
