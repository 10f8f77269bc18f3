// Several threads on one protector: each thread's error code is its own, and
// the reads race with nothing (this program also runs under ThreadSanitizer,
// ./dev test --tsan).
#include "VelardWrap/PasswordProtecter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VelardWrap/VelardError.h"
#include "VelardWrap/VelardWrapTypes.h"

namespace {

constexpr int kRounds = 4000;

TEST(PasswordProtecterThreadsTest, EachThreadSeesTheCodeOfItsOwnOperation) {
  PasswordProtecter p(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  p.setAlgorithm(VELARD_ALGORITHM_RSA_PKCS1);
  p.setPlainTextConvertType(VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON);
  p.setAntiReplayType(VELARD_ANTI_REPLAY_TYPE_RANDOM);
  p.setAntiReplayFactor("1234");
  p.setMinLength(6);
  for (char c : std::string("abcdef")) p.appendCharacter(c);

  // Readers of three kinds, each checking the code right after its call, and
  // a writer that keeps the password between 6 and 7 characters.
  std::atomic<int> wrongValueCodes{0}, wrongVerifyCodes{0}, wrongDegrees{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.reserve(3);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {  // no key: getValue fails with 202
      for (int i = 0; i < kRounds; ++i) {
        if (!p.getValue().empty() || p.getError() != ERROR_GV_PUBLICKEY_NOTREADY) ++wrongValueCodes;
      }
    });
  }
  threads.emplace_back([&] {  // the password passes the check: 0
    for (int i = 0; i < kRounds; ++i) {
      if (p.verify() != 0 || p.getError() != 0) ++wrongVerifyCodes;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (p.getDegree().empty() || p.getMeasureValue().size() != 32) ++wrongDegrees;
    }
  });
  std::thread writer([&] {
    while (!stop) {
      p.appendCharacter('g');
      p.deleteLastCharacter();
    }
  });
  for (std::thread& t : threads) t.join();
  stop = true;
  writer.join();

  EXPECT_EQ(wrongValueCodes, 0);
  EXPECT_EQ(wrongVerifyCodes, 0);
  EXPECT_EQ(wrongDegrees, 0);
  EXPECT_EQ(p.getLength(), 6u);
  EXPECT_EQ(p.getError(), 0) << "this thread made no failing call";
}

TEST(VelardThreadErrorTest, CodesArePerThread) {
  VelardThreadError error;
  error.SetError(ERROR_GV_ENCRYPT_FAIL);
  int seenByOther = -1;
  std::thread other([&] {
    seenByOther = error.GetErrorCode();
    error.SetError(ERROR_CV_EMPTY);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0);
  EXPECT_EQ(error.GetErrorCode(), ERROR_GV_ENCRYPT_FAIL);
  error.SetError(0);
  EXPECT_EQ(error.GetErrorCode(), 0);
}

}  // namespace
