/*
 * Checks the HMAC-SHA1 code against published vectors and against OpenSSL's own HMAC. Most calls
 * go through a helper that adds a guard byte behind the output, so an overrun shows up in
 * whichever test causes it. The vectors are hex text, turned into bytes for the call and compared
 * as hex again. The remaining tests vary the output, key and data lengths and pass null pointers
 * directly.
 */
#include "render-host/CHMAC.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>
#include <vector>

#include "security/base/openssl_ptr.h"
#include "tests/support/vector_fixture.h"

namespace {

using qntest::fromHex;
using qntest::toHex;

// Runs HMAC_SHA1 into a buffer of outLength + 1 bytes and returns the first outLength. The extra
// byte also means that out.data() points at real storage when outLength is 0.
std::vector<unsigned char> Mac(const std::vector<unsigned char>& key,
                               const std::vector<unsigned char>& data, int outLength) {
  // One guard byte past the end catches a write beyond outLength.
  std::vector<unsigned char> out(static_cast<size_t>(outLength) + 1, 0xA5);
  CHMAC::HMAC_SHA1(key.data(), static_cast<int>(key.size()), data.data(),
                   static_cast<int>(data.size()), out.data(), outLength);
  // EXPECT does not stop the helper, so the caller still gets its bytes to compare after an
  // overrun.
  EXPECT_EQ(out.back(), 0xA5) << "wrote past outLength";
  out.pop_back();
  return out;
}

using MacPtr = qn::UniquePtr<EVP_MAC>;
using MacCtxPtr = qn::UniquePtr<EVP_MAC_CTX>;

// The reference value, computed through the EVP_MAC interface. Each failure returns an empty
// vector, which the caller must tell from a MAC by its size; the length test does so by asserting
// 20 bytes.
std::vector<unsigned char> OpenSSLHmacSha1(const std::vector<unsigned char>& key,
                                           const std::vector<unsigned char>& data) {
  MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return {};
  MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return {};
  // A writable array, since the OSSL_PARAM constructor takes a non-const char pointer. The size 0
  // passed with it makes OpenSSL measure the string itself, and the array has to outlive the
  // EVP_MAC_init call that reads params.
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // Sized for the largest digest, then cut to the length that EVP_MAC_final reports, 20 for SHA-1.
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  size_t outLen = 0;
  // A null key would mean "keep the old key" to OpenSSL; the empty key needs a pointer.
  static const unsigned char kNoKey = 0;
  if (EVP_MAC_init(ctx.get(), key.empty() ? &kNoKey : key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &outLen, out.size()) != 1) {
    return {};
  }
  out.resize(outLen);
  return out;
}

// The count is in bytes, not digits: Repeat("0b", 20) gives 40 hex digits, a 20-byte key.
std::string Repeat(const char* hexByte, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += hexByte;
  return s;
}

// RFC 2202 section 3, test cases 1-7 for HMAC-SHA-1 (cases 6 and 7 have
// 80-byte keys, which are hashed first).
struct Rfc2202Case {
  int testCase;
  std::string keyHex;
  std::string dataHex;
  const char* digest;
};

// Built on the first call and kept for the rest of the run, so references into it, such as the one
// OutputLengthsOtherThan20 holds, stay valid.
const std::vector<Rfc2202Case>& Rfc2202Cases() {
  static const std::vector<Rfc2202Case> cases = {
      {1, Repeat("0b", 20), "4869205468657265", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {2, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {3, Repeat("aa", 20), Repeat("dd", 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {4, "0102030405060708090a0b0c0d0e0f10111213141516171819", Repeat("cd", 50),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {5, Repeat("0c", 20), "546573742057697468205472756e636174696f6e",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {6, Repeat("aa", 80),
       "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048"
       "617368204b6579204669727374",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {7, Repeat("aa", 80),
       "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64"
       "204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  return cases;
}

TEST(CHMACTest, Rfc2202) {
  for (const auto& c : Rfc2202Cases()) {
    SCOPED_TRACE("RFC 2202 test case " + std::to_string(c.testCase));
    EXPECT_EQ(toHex(Mac(fromHex(c.keyHex), fromHex(c.dataHex), 20).data(), 20), c.digest);
  }
}

// Shorter outputs are a prefix of the MAC; longer ones are the MAC then zeros.
TEST(CHMACTest, OutputLengthsOtherThan20) {
  // Index 1 is test case 2, as the cases are numbered from 1.
  const Rfc2202Case& c = Rfc2202Cases()[1];
  const std::vector<unsigned char> full = fromHex(c.digest);
  // 19 and 21 sit on either side of the full MAC length, and 0 must write nothing at all.
  for (int outLength : {0, 1, 10, 19, 21, 32, 64}) {
    const std::vector<unsigned char> out = Mac(fromHex(c.keyHex), fromHex(c.dataHex), outLength);
    std::vector<unsigned char> expected(static_cast<size_t>(outLength), 0);
    std::copy(full.begin(), full.begin() + std::min(outLength, 20), expected.begin());
    EXPECT_EQ(out, expected) << "outLength " << outLength;
  }
  // The zero fill must overwrite what was there.
  std::vector<unsigned char> out(32, 0xFF);
  const auto key = fromHex(c.keyHex), data = fromHex(c.dataHex);
  CHMAC::HMAC_SHA1(key.data(), static_cast<int>(key.size()), data.data(),
                   static_cast<int>(data.size()), out.data(), 32);
  // 32 - 20 leaves 12 zero bytes, which are 24 hex digits.
  EXPECT_EQ(toHex(out.data(), 32), std::string(c.digest) + std::string(24, '0'));
}

// Key lengths around the 64-byte block (64 is used as is, 65 is hashed) and
// data lengths around the padding boundaries, against OpenSSL.
TEST(CHMACTest, KeyAndDataLengthsMatchOpenSSL) {
  for (size_t keyLength : {0, 1, 16, 20, 63, 64, 65, 80, 200}) {
    // SHA-1 padding adds at least 9 bytes, so 55 is the most that fits in a last 64-byte block (55
    // + 9 = 64) and 56 needs another. The pad hashed ahead of the data is a full block and does
    // not shift this; 119 is 55 + 64, the same edge one block later.
    for (size_t dataLength : {0, 1, 55, 56, 64, 119, 1000}) {
      std::vector<unsigned char> key(keyLength), data(dataLength);
      // The cast keeps the value modulo 256. Because 7 is odd, no byte repeats within 256
      // positions, so even the 200-byte key has distinct bytes and a misplaced one would change
      // the MAC.
      for (size_t i = 0; i < keyLength; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
      for (size_t i = 0; i < dataLength; ++i) data[i] = static_cast<unsigned char>(i * 13 + 5);
      const std::vector<unsigned char> expected = OpenSSLHmacSha1(key, data);
      // Stops the test here if OpenSSL failed, as its empty result would otherwise look like a
      // wrong MAC.
      ASSERT_EQ(expected.size(), 20u);
      EXPECT_EQ(Mac(key, data, 20), expected) << "key " << keyLength << ", data " << dataLength;
    }
  }
}

// Calls HMAC_SHA1 directly instead of through Mac, because data() of an empty vector may or may
// not be null.
TEST(CHMACTest, NullKeyAndDataWithLengthZero) {
  unsigned char out[20];
  CHMAC::HMAC_SHA1(nullptr, 0, nullptr, 0, out, 20);
  // The empty key over the empty message (openssl dgst -sha1 -hmac "").
  EXPECT_EQ(toHex(out, 20), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

}  // namespace
