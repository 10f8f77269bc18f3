// rc4_test.cpp: RC4 against RFC 6229 section 2 (128-bit key 0x0102...10),
// as copied into tests/fixtures/test-vectors.json (which names its source).
#include "security/src/rc4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/vector_fixture.h"

namespace {

using qntest::fromHex;
using qntest::loadVectors;
using qntest::toHex;

class Rc4Rfc6229 : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors_ = loadVectors()["rc4"];
    key_ = fromHex(vectors_["key_hex"].get<std::string>());
    ASSERT_EQ(key_.size(), 16u);
  }
  nlohmann::json vectors_;
  std::vector<unsigned char> key_;
};

TEST_F(Rc4Rfc6229, KeystreamAtEveryListedOffset) {
  // One continuous keystream over zero bytes, fed in odd-sized calls so that
  // the kept indexes are exercised across call boundaries.
  rc4_state state;
  prepare_key(key_.data(), key_.size(), &state);
  std::vector<unsigned char> stream(1552, 0);
  for (size_t i = 0; i < stream.size(); i += 97)
    rc4(stream.data() + i, std::min<size_t>(97, stream.size() - i), &state);
  for (const auto& row : vectors_["keystream"]) {
    const size_t offset = row["offset_dec"];
    EXPECT_EQ(toHex(stream.data() + offset, 16), row["keystream_hex"].get<std::string>())
        << "offset " << offset;
  }
}

TEST_F(Rc4Rfc6229, DiscardingFirst512BytesContinuesTheKeystream) {
  // The RSA+RC4 envelope drops 512 keystream bytes before it encrypts.
  rc4_state state;
  prepare_key(key_.data(), key_.size(), &state);
  std::vector<unsigned char> skip(512, 0);
  rc4(skip.data(), skip.size(), &state);
  unsigned char next[10] = {0};
  rc4(next, sizeof(next), &state);
  std::string want;
  for (const auto& row : vectors_["keystream"])
    if (row["offset_dec"] == 512) want = row["keystream_hex"].get<std::string>().substr(0, 20);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(toHex(next, sizeof(next)), want);
}

TEST_F(Rc4Rfc6229, EncryptingTwiceRestoresTheText) {
  const std::string text = "secret text of some length, longer than one line of output";
  std::vector<unsigned char> buf(text.begin(), text.end());
  rc4_state state;
  prepare_key(key_.data(), key_.size(), &state);
  rc4(buf.data(), buf.size(), &state);
  EXPECT_NE(std::string(buf.begin(), buf.end()), text);
  prepare_key(key_.data(), key_.size(), &state);
  rc4(buf.data(), buf.size(), &state);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), text);
}

}  // namespace
