// digest_test.cpp: the engine's two message digests, MD5 against the RFC 1321
// Appendix A.5 test suite and SHA-1 against the FIPS 180-1 Appendix A-C
// examples, as copied into tests/fixtures/test-vectors.json (which names each
// source), and both against OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "security/src/md5.h"
#include "security/src/sha1.h"
#include "tests/support/vector_fixture.h"

namespace {

using qntest::fromHex;
using qntest::loadVectors;
using qntest::toHex;

struct Md5 {
  using Context = md5_context;
  static constexpr size_t kDigestSize = MD5_DIGEST_SIZE;
  static constexpr const char* kVectors = "md5";
  static constexpr size_t kCaseCount = 7;
  static constexpr unsigned kFill = 31;  // byte i of a length-n message is i * kFill + n
  static void init(Context* ctx) { md5_init(ctx); }
  static void update(Context* ctx, const unsigned char* p, size_t n) { md5_append(ctx, p, n); }
  static void final(Context* ctx, unsigned char* digest) { md5_finish(ctx, digest); }
  static const EVP_MD* openssl() { return EVP_md5(); }
};

struct Sha1 {
  using Context = sha1_context;
  static constexpr size_t kDigestSize = SHA1_DIGEST_SIZE;
  static constexpr const char* kVectors = "sha1";
  static constexpr size_t kCaseCount = 3;
  static constexpr unsigned kFill = 17;
  static void init(Context* ctx) { sha1_init(ctx); }
  static void update(Context* ctx, const unsigned char* p, size_t n) { sha1_update(ctx, p, n); }
  static void final(Context* ctx, unsigned char* digest) { sha1_final(ctx, digest); }
  static const EVP_MD* openssl() { return EVP_sha1(); }
};

// Digest of |msg| fed in pieces of |chunk| bytes (0: all at once).
template <class Digest>
std::string digestHex(const std::vector<unsigned char>& msg, size_t chunk) {
  typename Digest::Context ctx;
  Digest::init(&ctx);
  if (chunk == 0) {
    Digest::update(&ctx, msg.data(), msg.size());
  } else {
    for (size_t i = 0; i < msg.size(); i += chunk)
      Digest::update(&ctx, msg.data() + i, std::min(chunk, msg.size() - i));
  }
  unsigned char digest[Digest::kDigestSize];
  Digest::final(&ctx, digest);
  return toHex(digest, sizeof(digest));
}

template <class Digest>
class DigestTest : public ::testing::Test {};

using Digests = ::testing::Types<Md5, Sha1>;
class DigestNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same<T, Md5>::value ? "Md5" : "Sha1";
  }
};
TYPED_TEST_SUITE(DigestTest, Digests, DigestNames);

TYPED_TEST(DigestTest, KnownAnswersWholeAndInPieces) {
  const auto vectors = loadVectors();
  const nlohmann::json& cases = vectors[TypeParam::kVectors]["cases"];
  ASSERT_EQ(cases.size(), TypeParam::kCaseCount);
  for (const nlohmann::json& c : cases) {
    SCOPED_TRACE(c.contains("name") ? c["name"].dump() : c["message_ascii"].dump());
    std::vector<unsigned char> msg;
    if (c.contains("repeat")) {
      const auto unit = fromHex(c["message_hex_repeated"].get<std::string>());
      for (int i = 0; i < c["repeat"].get<int>(); ++i)
        msg.insert(msg.end(), unit.begin(), unit.end());
    } else {
      msg = fromHex(c["message_hex"].get<std::string>());
    }
    const std::string want = c["digest_hex"];
    // Pieces of 1, 7 and 63 bytes cross every block boundary differently; 64
    // and 1000 feed whole blocks and runs of them.
    for (size_t chunk : {0, 1, 7, 63, 64, 1000}) {
      EXPECT_EQ(digestHex<TypeParam>(msg, chunk), want) << "chunk " << chunk;
    }
  }
}

TYPED_TEST(DigestTest, EveryLengthAcrossPaddingBoundariesMatchesOpenSsl) {
  // Lengths 0..200 put the length field in the same block, in a new block
  // and after full blocks.
  for (size_t len = 0; len <= 200; ++len) {
    SCOPED_TRACE(len);
    std::vector<unsigned char> msg(len);
    for (size_t i = 0; i < len; ++i)
      msg[i] = static_cast<unsigned char>(i * TypeParam::kFill + len);
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int wantLen = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), want, &wantLen, TypeParam::openssl(), nullptr), 1);
    EXPECT_EQ(digestHex<TypeParam>(msg, 0), toHex(want, wantLen));
    EXPECT_EQ(digestHex<TypeParam>(msg, 13), toHex(want, wantLen));
  }
}

TYPED_TEST(DigestTest, FinalWipesContext) {
  typename TypeParam::Context ctx;
  TypeParam::init(&ctx);
  const unsigned char secret[] = "password";
  TypeParam::update(&ctx, secret, 8);
  unsigned char digest[TypeParam::kDigestSize];
  TypeParam::final(&ctx, digest);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST(Sha1, TransformIsOneCompressionStep) {
  // The digest of a 55-byte message is one compression of its padded block.
  std::vector<unsigned char> msg(55, 'x');
  unsigned char block[SHA1_BLOCK_SIZE] = {0};
  std::copy(msg.begin(), msg.end(), block);
  block[55] = 0x80;
  block[62] = (55 * 8) >> 8;
  block[63] = (55 * 8) & 0xFF;
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  sha1_transform(state, block);
  unsigned char digest[SHA1_DIGEST_SIZE];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
  EXPECT_EQ(toHex(digest, sizeof(digest)), digestHex<Sha1>(msg, 0));
}

}  // namespace
