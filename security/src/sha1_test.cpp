// sha1_test.cpp: SHA-1 against the FIPS 180-1 Appendix A-C examples, as
// copied into tests/fixtures/test-vectors.json (which names its source).
#include "sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vector_fixture.h"
#include <openssl/evp.h>

namespace {

using qntest::fromHex;
using qntest::loadVectors;
using qntest::toHex;

// Digest of |msg| fed in pieces of |chunk| bytes (0: all at once).
std::string sha1Hex(const std::vector<unsigned char>& msg, size_t chunk) {
  sha1_context ctx;
  sha1_init(&ctx);
  // Zero needs its own branch, since the loop below would never advance i.
  if (chunk == 0) {
    sha1_update(&ctx, msg.data(), msg.size());
  } else {
    for (size_t i = 0; i < msg.size(); i += chunk)
      sha1_update(&ctx, msg.data() + i, std::min(chunk, msg.size() - i));
  }
  unsigned char digest[SHA1_DIGEST_SIZE];
  sha1_final(&ctx, digest);
  return toHex(digest, sizeof(digest));
}

TEST(Sha1, Fips180ExamplesWholeAndInPieces) {
  const auto vectors = loadVectors();
  ASSERT_EQ(vectors["sha1"]["cases"].size(), 3u);
  for (const auto& c : vectors["sha1"]["cases"]) {
    std::vector<unsigned char> msg;
    if (c.contains("repeat")) {
      const auto unit = fromHex(c["message_hex_repeated"].get<std::string>());
      for (int i = 0; i < c["repeat"].get<int>(); ++i) msg.insert(msg.end(), unit.begin(), unit.end());
    } else {
      msg = fromHex(c["message_hex"].get<std::string>());
    }
    const std::string want = c["digest_hex"];
    // Size 1 fills the context's buffer byte by byte, and 64 compresses full blocks straight from
    // the input. A full 1000-byte piece is 15 blocks plus 40 bytes, so the next piece has to
    // complete a partly filled buffer.
    for (size_t chunk : {0, 1, 64, 1000}) EXPECT_EQ(sha1Hex(msg, chunk), want) << c["name"] << " chunk " << chunk;
  }
}

TEST(Sha1, EveryLengthAcrossPaddingBoundariesMatchesOpenSsl) {
  // The range crosses the points where padding grows by a block, such as 55 to 56 and 119 to 120,
  // as well as exact multiples of 64. Length 0 covers the digest of an empty message.
  for (size_t len = 0; len <= 200; ++len) {
    std::vector<unsigned char> msg(len);
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(i * 17 + len);
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int wantLen = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), want, &wantLen, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(sha1Hex(msg, 0), toHex(want, wantLen)) << len;
    // 13 does not divide 64, so pieces straddle block ends: after four pieces 52 bytes are
    // pending, and the fifth gives 12 to the block and carries 1 over.
    EXPECT_EQ(sha1Hex(msg, 13), toHex(want, wantLen)) << len;
  }
}

TEST(Sha1, TransformIsOneCompressionStep) {
  // The digest of a 55-byte message is one compression of its padded block.
  std::vector<unsigned char> msg(55, 'x');
  unsigned char block[SHA1_BLOCK_SIZE] = {0};
  std::copy(msg.begin(), msg.end(), block);
  // 55 is the longest message that fits one block: 55 bytes, the 0x80 marker and the 8-byte length
  // make 64.
  block[55] = 0x80;
  // The length is in bits, high byte first: 440 is 0x01B8, so byte 62 holds 0x01 and byte 63 holds
  // 0xB8.
  block[62] = (55 * 8) >> 8;
  block[63] = (55 * 8) & 0xFF;
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  sha1_transform(state, block);
  unsigned char digest[SHA1_DIGEST_SIZE];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
  EXPECT_EQ(toHex(digest, sizeof(digest)), sha1Hex(msg, 0));
}

TEST(Sha1, FinalWipesContext) {
  sha1_context ctx;
  sha1_init(&ctx);
  const unsigned char secret[] = "password";
  sha1_update(&ctx, secret, 8);
  unsigned char digest[SHA1_DIGEST_SIZE];
  sha1_final(&ctx, digest);
  // Reading raw bytes checks the whole struct, including any alignment gap between fields, as the
  // wipe covers sizeof the context.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) ASSERT_EQ(p[i], 0) << i;
}

}  // namespace
