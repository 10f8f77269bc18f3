/*
 * Checks CSHA1 against published SHA-1 digests and against OpenSSL. A shared helper makes one hash
 * object per message, feeds it in slices, finishes it and returns the digest as hex text, so the
 * tests can vary message length and slice size separately. The remaining tests call the object
 * directly for the empty message, reuse after a reset and a null output pointer. The order
 * throughout is Update, Final, GetHash.
 */
#include "render-host/CSHA1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "tests/support/vector_fixture.h"

namespace {

using qntest::toHex;

// Hashes message with one CSHA1, feeding it in pieces of pieceSize bytes.
std::string Sha1InPieces(const std::string& message, size_t pieceSize) {
  CSHA1 sha;
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  // pieceSize must be at least 1, or off would not advance. An empty message skips the loop, so
  // Final then runs with no Update before it.
  for (size_t off = 0; off < message.size(); off += pieceSize) {
    const size_t n = std::min(pieceSize, message.size() - off);
    sha.Update(p + off, static_cast<unsigned int>(n));
  }
  sha.Final();
  unsigned char digest[20];
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(sha.GetHash(digest));
  return toHex(digest, sizeof(digest));
}

// FIPS 180-1 Appendices A, B and C (also RFC 3174 section 7.3, tests 1-3).
struct Fips180Case {
  const char* name;
  std::string message;
  const char* digest;
};

const std::vector<Fips180Case>& Fips180Cases() {
  static const std::vector<Fips180Case> cases = {
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"two_block_448_bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million_a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return cases;
}

TEST(CSHA1Test, Fips180MessagesInPiecesOfEverySize) {
  for (const auto& c : Fips180Cases()) {
    SCOPED_TRACE(c.name);
    // SHA-1 works on 64-byte blocks, so sizes 1 to 65 cover pieces below, equal to and just above
    // one block.
    for (size_t piece = 1; piece <= 65; ++piece) {
      EXPECT_EQ(Sha1InPieces(c.message, piece), c.digest) << "pieces of " << piece;
    }
    EXPECT_EQ(Sha1InPieces(c.message, c.message.size()), c.digest) << "whole";
  }
}

TEST(CSHA1Test, EmptyMessage) {
  CSHA1 sha;
  sha.Update(nullptr, 0);
  sha.Final();
  unsigned char digest[20];
  ASSERT_TRUE(sha.GetHash(digest));
  EXPECT_EQ(toHex(digest, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Every padding boundary (55, 56, 63, 64, 119, 120 bytes ...) against OpenSSL.
TEST(CSHA1Test, EveryLengthUpTo200MatchesOpenSSL) {
  std::string message;
  for (size_t len = 0; len <= 200; ++len) {
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedLen = 0;
    ASSERT_EQ(
        EVP_Digest(message.data(), message.size(), expected, &expectedLen, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(Sha1InPieces(message, 7), toHex(expected, expectedLen)) << "length " << len;
    // Appended after the check, so message holds exactly len bytes at the top of each pass. The
    // factor 37 is odd, so these byte values do not repeat within 256 steps.
    message.push_back(static_cast<char>(len * 37 + 11));
  }
}

TEST(CSHA1Test, ResetStartsANewMessageAfterFinal) {
  CSHA1 sha;
  const unsigned char junk[] = "some earlier message";
  // sizeof counts the terminating zero, so 21 bytes go in.
  sha.Update(junk, sizeof(junk));
  sha.Final();
  sha.Reset();
  sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
  sha.Final();
  unsigned char digest[20];
  ASSERT_TRUE(sha.GetHash(digest));
  EXPECT_EQ(toHex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CSHA1Test, GetHashRefusesNull) {
  CSHA1 sha;
  // Finishing first leaves the null pointer as the reason for the refusal.
  sha.Final();
  EXPECT_FALSE(sha.GetHash(nullptr));
}

}  // namespace
