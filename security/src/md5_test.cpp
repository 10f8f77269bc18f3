// md5_test.cpp: MD5 against the RFC 1321 Appendix A.5 test suite, as copied
// into tests/fixtures/test-vectors.json (which names its source).
#include "md5.h"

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
std::string md5Hex(const std::vector<unsigned char>& msg, size_t chunk) {
  md5_context ctx;
  md5_init(&ctx);
  if (chunk == 0) {
    md5_append(&ctx, msg.data(), msg.size());
  } else {
    for (size_t i = 0; i < msg.size(); i += chunk)
      md5_append(&ctx, msg.data() + i, std::min(chunk, msg.size() - i));
  }
  unsigned char digest[MD5_DIGEST_SIZE];
  md5_finish(&ctx, digest);
  return toHex(digest, sizeof(digest));
}

TEST(Md5, Rfc1321TestSuiteWholeAndInPieces) {
  const auto vectors = loadVectors();
  ASSERT_FALSE(vectors["md5"]["cases"].empty());
  for (const auto& c : vectors["md5"]["cases"]) {
    const auto msg = fromHex(c["message_hex"].get<std::string>());
    const std::string want = c["digest_hex"];
    // Pieces of 1, 7 and 63 bytes cross every block boundary differently.
    for (size_t chunk : {0, 1, 7, 63}) {
      EXPECT_EQ(md5Hex(msg, chunk), want) << c["message_ascii"] << " chunk " << chunk;
    }
  }
}

TEST(Md5, EveryLengthAcrossPaddingBoundariesMatchesOpenSsl) {
  // Lengths 0..200 put the length field in the same block, in a new block
  // and after full blocks.
  for (size_t len = 0; len <= 200; ++len) {
    std::vector<unsigned char> msg(len);
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<unsigned char>(i * 31 + len);
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int wantLen = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), want, &wantLen, EVP_md5(), nullptr), 1);
    EXPECT_EQ(md5Hex(msg, 0), toHex(want, wantLen)) << len;
    EXPECT_EQ(md5Hex(msg, 13), toHex(want, wantLen)) << len;
  }
}

TEST(Md5, FinishWipesContext) {
  md5_context ctx;
  md5_init(&ctx);
  const unsigned char secret[] = "password";
  md5_append(&ctx, secret, 8);
  unsigned char digest[MD5_DIGEST_SIZE];
  md5_finish(&ctx, digest);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) ASSERT_EQ(p[i], 0) << i;
}

}  // namespace
