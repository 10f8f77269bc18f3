// Several threads open on one keyring at once: every result is the one its
// text holds, with no lock on the open path (run under ThreadSanitizer by
// ./dev test --tsan).
#include <gtest/gtest.h>
#include <velard/server.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/tests/server_support.h"

namespace {

using servertest::PageConfig;

// Builds fifteen cipher texts, three for each of five page configurations, then lets eight threads
// open all of them six times through one shared keyring. The texts are complete before the first
// thread starts and are only read afterwards, so the atomic counter of wrong results is the one
// test variable the threads write in common. It is compared with zero after all threads have
// joined.
TEST(ServerThreads, ThreadsShareOneKeyring) {
  const servertest::Keyring ring = servertest::testKeyring();
  ASSERT_TRUE(ring);
  struct Text {
    std::string options;
    std::string cipher;
    std::string password;
  };
  const PageConfig configs[] = {
      {"rsa-pkcs1", "layer1_raw_hex", "anti-replay-colon", ""},
      {"sm2", "layer1_der_base64", "anti-replay", ""},
      {"rsa-rc4", "layer1_raw_hex", "none", ""},
      {"sm2_with_rsa-rc4", "layer1_raw_base64", "length-header-2", ""},
      {"rsa-keyou_with_rsa-rc4", "layer1_raw_hex", "none", ""},
  };
  std::vector<Text> texts;
  for (const PageConfig& c : configs) {
    for (int i = 0; i < 3; ++i) {
      // Numbered pw0 to pw14, so a result that belongs to another text cannot pass as correct.
      const std::string pw = "pw" + std::to_string(texts.size());
      texts.push_back({servertest::optionsFor(c), servertest::engineCipherText(c, pw), pw});
      ASSERT_FALSE(texts.back().cipher.empty());
    }
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          // Threads start at different texts: thread 7 begins at index 7 and wraps to index 0 at i
          // = 8.
          const Text& x = texts[(i + static_cast<size_t>(t)) % texts.size()];
          velard_result* r = nullptr;
          const int code =
              velard_open(ring.get(), x.options.c_str(), x.cipher.data(), x.cipher.size(), &r);
          size_t len = 0;
          const char* pw = code == VELARD_OK ? velard_result_get(r, "password", &len) : nullptr;
          // A failed open leaves pw null and counts as wrong.
          if (pw == nullptr || std::string(pw, len) != x.password) ++wrong;
          velard_result_free(r);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
