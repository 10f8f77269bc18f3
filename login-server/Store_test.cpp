// The stores on SQLite and on a PostgreSQL server of the test's own: schema
// creation and upgrade, accounts, single use of factors and cipher texts
// under concurrent callers on two stores, failure counters, the purge.
#include "login-server/Store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login-server/testing/TempPostgres.h"

namespace {

using login::openStore;
using login::Store;

// The PostgreSQL server the cases of this program share, started at first use.
logintest::TempPostgres* postgres(std::string* skip) {
  static std::string why;
  // Stopped and removed when the program ends.
  static std::unique_ptr<logintest::TempPostgres> server = [] {
    auto s = std::make_unique<logintest::TempPostgres>(VELARD_POSTGRES_BIN);
    if (!s->available(&why) || !s->start(&why)) s.reset();
    return s;
  }();
  *skip = why;
  return server.get();
}

class StoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    static int n = 0;
    const std::string name = "store" + std::to_string(getpid()) + "x" + std::to_string(++n);
    if (std::string(GetParam()) == "sqlite") {
      database_ = ::testing::TempDir() + name + ".sqlite";
      std::remove(database_.c_str());
      return;
    }
    std::string why;
    logintest::TempPostgres* pg = postgres(&why);
    if (pg == nullptr) GTEST_SKIP() << "no PostgreSQL for this test: " << why;
    database_ = pg->createDatabase(name);
    ASSERT_FALSE(database_.empty());
  }
  void TearDown() override {
    if (std::string(GetParam()) == "sqlite") {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((database_ + suffix).c_str());
    }
  }
  std::string database_;
};

TEST_P(StoreTest, CreatesTheSchemaAndKeepsAccountsAcrossOpens) {
  {
    std::unique_ptr<Store> s = openStore(database_, 2);
    EXPECT_EQ(s->schemaVersion(), login::kSchemaVersion);
    EXPECT_TRUE(s->addAccount("alice", "$argon2id$a", 1));
    EXPECT_FALSE(s->addAccount("alice", "$argon2id$b", 2)) << "a second alice";
    EXPECT_FALSE(s->setPasswordHash("nobody", "$argon2id$c", 3));
    EXPECT_TRUE(s->setPasswordHash("alice", "$argon2id$d", 4));
  }
  std::unique_ptr<Store> s = openStore(database_, 1);
  EXPECT_EQ(s->passwordHash("alice").value_or(""), "$argon2id$d");
  EXPECT_FALSE(s->passwordHash("bob").has_value());
  EXPECT_EQ(s->accountCount(), 1);

  s->addFailure("address:192.0.2.1", 10, 0);
  s->addFailure("address:192.0.2.1", 11, 0);
  const Store::LoginState known = s->loginState("alice", "account:alice", "address:192.0.2.1");
  EXPECT_EQ(known.hash.value_or(""), "$argon2id$d");
  EXPECT_EQ(known.account.count, 0);
  EXPECT_EQ(known.address.count, 2);
  EXPECT_EQ(known.address.window_start, 10);
  EXPECT_FALSE(s->loginState("bob", "account:bob", "address:x").hash.has_value());
}

TEST_P(StoreTest, UpgradesAnOlderSchemaWithoutLosingAccounts) {
  {
    std::unique_ptr<Store> old = login::openStoreAtVersion(database_, 1, 1);
    EXPECT_EQ(old->schemaVersion(), 1);
    EXPECT_TRUE(old->addAccount("alice", "$argon2id$a", 1));
  }
  std::unique_ptr<Store> s = openStore(database_, 1);
  EXPECT_EQ(s->schemaVersion(), login::kSchemaVersion);
  EXPECT_EQ(s->passwordHash("alice").value_or(""), "$argon2id$a");
  EXPECT_TRUE(s->recordCipherOnce("c", 1, 2)) << "the table of the second version works";
}

TEST_P(StoreTest, FactorsAndCipherTextsAreUsedOnce) {
  std::unique_ptr<Store> s = openStore(database_, 2);
  s->issueFactor("f1", 1000);
  s->issueFactor("f2", 1000);
  EXPECT_FALSE(s->consumeFactor("never-issued", 10));
  EXPECT_TRUE(s->consumeFactor("f1", 10));
  EXPECT_FALSE(s->consumeFactor("f1", 11)) << "the replay";
  EXPECT_FALSE(s->consumeFactor("f2", 1000)) << "expired at its expiry time";

  EXPECT_TRUE(s->recordCipherOnce("c1", 10, 100));
  EXPECT_FALSE(s->recordCipherOnce("c1", 50, 150)) << "seen inside its time";
  EXPECT_TRUE(s->recordCipherOnce("c1", 100, 200)) << "an expired record is taken over";
  EXPECT_FALSE(s->recordCipherOnce("c1", 150, 250));

  s->issueFactor("f3", 500);
  s->purgeExpired(400, 0);
  EXPECT_TRUE(s->consumeFactor("f3", 450)) << "the purge keeps a live factor";
}

// Many threads on two stores of one database (two instances of the service)
// race for each factor and each cipher text: exactly one wins each.
TEST_P(StoreTest, OneWinnerPerFactorUnderConcurrentCallers) {
  std::unique_ptr<Store> a = openStore(database_, 4);
  std::unique_ptr<Store> b = openStore(database_, 4);
  constexpr int kFactors = 40, kThreads = 8;
  for (int i = 0; i < kFactors; ++i) a->issueFactor("f" + std::to_string(i), 1000000);
  std::atomic<int> factor_wins{0}, cipher_wins{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Store* s = t % 2 == 0 ? a.get() : b.get();
      for (int i = 0; i < kFactors; ++i) {
        if (s->consumeFactor("f" + std::to_string(i), 10)) ++factor_wins;
        if (s->recordCipherOnce("c" + std::to_string(i), 10, 1000)) ++cipher_wins;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(factor_wins.load(), kFactors);
  EXPECT_EQ(cipher_wins.load(), kFactors);
}

TEST_P(StoreTest, FailureCountersCountInsideTheirWindow) {
  std::unique_ptr<Store> s = openStore(database_, 1);
  EXPECT_EQ(s->failures("account:alice").count, 0);
  for (int64_t now = 100; now < 103; ++now) s->addFailure("account:alice", now, now - 50);
  EXPECT_EQ(s->failures("account:alice").count, 3);
  EXPECT_EQ(s->failures("account:alice").window_start, 100);
  s->addFailure("account:alice", 200, 150);  // the window of 100 is over
  EXPECT_EQ(s->failures("account:alice").count, 1);
  EXPECT_EQ(s->failures("account:alice").window_start, 200);
  s->addFailure("address:10.0.0.1", 200, 150);
  s->clearFailures("account:alice");
  EXPECT_EQ(s->failures("account:alice").count, 0);
  EXPECT_EQ(s->failures("address:10.0.0.1").count, 1) << "another key stays";
  s->purgeExpired(300, 250);
  EXPECT_EQ(s->failures("address:10.0.0.1").count, 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

// A database written by a newer service is refused, not damaged.
TEST(SqliteStore, RefusesANewerSchema) {
  const std::string path = ::testing::TempDir() + "newer" + std::to_string(getpid()) + ".sqlite";
  std::remove(path.c_str());
  { std::unique_ptr<Store> s = openStore(path, 1); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  try {
    std::unique_ptr<Store> s = openStore(path, 1);
    ADD_FAILURE() << "a schema of version 99 was accepted";
  } catch (const login::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Writers and readers of one store at once: each commit that takes the
// write-ahead log past its checkpoint threshold (1000 pages) checkpoints it
// completely, so the log starts again and never grows much past the
// threshold. (Were a reader of the store allowed to overlap the commits, the
// checkpoints would stop short of the log's end and the log would grow, with
// a sync at every commit.)
TEST(SqliteStore, TheLogStartsAgainUnderConcurrentReaders) {
  const std::string path = ::testing::TempDir() + "log" + std::to_string(getpid()) + ".sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  {
    std::unique_ptr<Store> s = openStore(path, 8);
    constexpr int kWriters = 4, kReaders = 4, kFactors = 1500;
    std::atomic<int> writers_left{kWriters};
    std::vector<std::thread> threads;
    threads.reserve(kWriters + kReaders);
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kFactors; ++i) {
          const std::string digest = "f" + std::to_string(t) + "x" + std::to_string(i);
          s->issueFactor(digest, 1000);
          EXPECT_TRUE(s->consumeFactor(digest, 10));
        }
        --writers_left;
      });
    }
    for (int t = 0; t < kReaders; ++t) {
      threads.emplace_back([&, t] {
        const std::string address = "address:10.0.0." + std::to_string(t);
        while (writers_left > 0) {
          EXPECT_FALSE(s->loginState("bench", "account:bench", address).hash.has_value());
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // Read while the store is open: closing it checkpoints and removes the
    // log. The header, then frames of a 24-byte header and a 4 KiB page; a
    // commit adds a few frames past the threshold.
    struct stat log {};
    ASSERT_EQ(stat((path + "-wal").c_str(), &log), 0);
    constexpr off_t kMaxFrames = 1000 + 50;
    EXPECT_LE(log.st_size, 32 + kMaxFrames * (24 + 4096)) << "the log kept growing";
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

}  // namespace
