// Tests of qn_sm2_encrypt: the fixed-scalar known answer, round trips
// through OpenSSL's SM2 decryption, and the refusals.

#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src-gm/sm2_encrypt_and_decrypt_internal.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "tests/support/crypto_support.h"

namespace {

using qntest::Bytes;

// The 65-byte public key 04 || x || y of an OpenSSL SM2 key.
Bytes publicKey65(const EVP_PKEY* key) {
  auto xy = qntest::sm2PointHex(key);
  Bytes pub = {0x04};
  Bytes x = qntest::fromHex(xy.first), y = qntest::fromHex(xy.second);
  pub.insert(pub.end(), x.begin(), x.end());
  pub.insert(pub.end(), y.begin(), y.end());
  return pub;
}

// Output buffers of one encryption. c1 and c3 have fixed sizes; c2 starts empty and must be sized
// to the message before the call, since the encryption writes through bare pointers.
struct Sm2Output {
  Bytes c1 = Bytes(QN_SM2_C1_BYTES);
  Bytes c3 = Bytes(QN_SM2_C3_BYTES);
  Bytes c2;
  // raw form without the 04 byte: x1 || y1 || C3 || C2
  Bytes raw() const {
    // Skips the tag at index 0, so a one-byte message gives 64 + 32 + 1 = 97 bytes.
    Bytes r(c1.begin() + 1, c1.end());
    r.insert(r.end(), c3.begin(), c3.end());
    r.insert(r.end(), c2.begin(), c2.end());
    return r;
  }
};

// Returns the status unchecked so that each test can assert on it at its own line.
int encrypt(const std::string& message, const Bytes& pub, Sm2Output* out) {
  out->c2.assign(message.size(), 0);
  return qn_sm2_encrypt(reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                        pub.data(), out->c1.data(), out->c3.data(), out->c2.data());
}

// GB/T 32918.5 Annex C example on the recommended curve, as carried by
// OpenSSL's test/sm2_internal_test.c (sm2_crypt_test); see the "source"
// field of tests/fixtures/test-vectors.json.
TEST(Sm2Encrypt, FixedScalarKnownAnswer) {
  std::ifstream file(VELARD_FIXTURES "/test-vectors.json");
  ASSERT_TRUE(file.is_open());
  const nlohmann::json v = nlohmann::json::parse(file)["sm2_encrypt_recommended_curve"];

  Bytes pub = {0x04};
  for (const char* field : {"public_key_x_hex", "public_key_y_hex"}) {
    Bytes part = qntest::fromHex(v[field].get<std::string>());
    pub.insert(pub.end(), part.begin(), part.end());
  }
  const Bytes k = qntest::fromHex(v["k_hex"].get<std::string>());
  const Bytes message = qntest::fromHex(v["message_hex"].get<std::string>());
  ASSERT_EQ(k.size(), 32u);

  // The first call to the key takes OpenSSL's ladder for [k]P, the second
  // makes the key's table and the third reads it: all give the same answer.
  Sm2Output out;
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call) + " to the key");
    out.c2.assign(message.size(), 0);
    ASSERT_EQ(qn_sm2_encrypt_with_k(message.data(), message.size(), pub.data(), k.data(),
                                    out.c1.data(), out.c3.data(), out.c2.data()),
              QN_SM2_OK);
    EXPECT_EQ(out.c1, qntest::fromHex(v["C1_uncompressed_hex"].get<std::string>()));
    EXPECT_EQ(out.c3, qntest::fromHex(v["C3_hex"].get<std::string>()));
    EXPECT_EQ(out.c2, qntest::fromHex(v["C2_hex"].get<std::string>()));
  }

  // The same cipher text decrypts with the vector's private key in OpenSSL.
  const Bytes d = qntest::fromHex(v["private_key_d_hex"].get<std::string>());
  qntest::BnPtr priv(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr), BN_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                      OSSL_PARAM_BLD_free);
  ASSERT_TRUE(bld && priv);
  ASSERT_EQ(OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0), 1);
  ASSERT_EQ(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()), 1);
  ASSERT_EQ(
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()),
      1);
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                 OSSL_PARAM_free);
  qntest::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  ASSERT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  ASSERT_EQ(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()), 1);
  qntest::PkeyPtr key(raw, EVP_PKEY_free);
  SecureBytes plain;
  ASSERT_TRUE(qntest::sm2DecryptRaw(key.get(), out.raw(), &plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), v["message_ascii"].get<std::string>());
}

// GB/T 32905 examples 1 and 2, as carried by OpenSSL's evpmd_sm3.txt (the
// "sm3" entry of tests/fixtures/test-vectors.json).
TEST(Sm3, KnownAnswers) {
  std::ifstream file(VELARD_FIXTURES "/test-vectors.json");
  ASSERT_TRUE(file.is_open());
  const nlohmann::json cases = nlohmann::json::parse(file)["sm3"]["cases"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const Bytes message = qntest::fromHex(c["message_hex"].get<std::string>());
    Bytes digest(QN_SM2_C3_BYTES);
    ASSERT_EQ(qn_sm3(message.data(), message.size(), digest.data()), 1);
    EXPECT_EQ(digest, qntest::fromHex(c["digest_hex"].get<std::string>())) << c["name"];
  }
  unsigned char digest[QN_SM2_C3_BYTES];
  EXPECT_EQ(qn_sm3(nullptr, 1, digest), 0);
  EXPECT_EQ(qn_sm3(digest, 1, nullptr), 0);
}

TEST(Sm2Encrypt, RoundTripsThroughOpenSsl) {
  qntest::PkeyPtr key = qntest::makeSm2Key();
  ASSERT_TRUE(key);
  const Bytes pub = publicKey65(key.get());
  // One byte, a short text, and one longer than several KDF blocks.
  for (const std::string& message :
       {std::string("x"), std::string("password 1234"), std::string(1000, '\xA5')}) {
    // The 1000-byte message needs 32 digests of 32 bytes from the key derivation: 31 give 992
    // bytes and the last supplies the remaining 8.
    Sm2Output out;
    ASSERT_EQ(encrypt(message, pub, &out), QN_SM2_OK);
    EXPECT_EQ(out.c1[0], 0x04);
    SecureBytes plain;
    ASSERT_TRUE(qntest::sm2DecryptRaw(key.get(), out.raw(), &plain)) << message.size();
    EXPECT_EQ(std::string(plain.begin(), plain.end()), message);
  }
}

// The curve arithmetic against OpenSSL's, scalar by scalar: C1 must be
// OpenSSL's [k]G, and the cipher text must open with the private key, which
// holds only when the engine's [k]P is right. The scalars stress the signed
// windows: the smallest ones, digits at the edges of their range (15, 16,
// 17, 31, 32, 33 and runs of them), the top bits, and the largest scalars.
// The key is used once before them, so that every scalar's [k]P comes from
// the key's own table (the first call to a key takes OpenSSL's ladder).
TEST(Sm2Encrypt, ScalarMultiplesAgreeWithOpenSsl) {
  qntest::PkeyPtr key = qntest::makeSm2Key();
  ASSERT_TRUE(key);
  const Bytes pub = publicKey65(key.get());
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2),
                                                            EC_GROUP_free);
  ASSERT_TRUE(group);
  std::vector<std::string> scalars = {
      "01",
      "02",
      "03",
      "0F",
      "10",
      "11",
      "1F",
      "20",
      "21",
      "3F",
      "40",
      "41",
      "0210842108421084210842108421084210842108421084210842108421084210",  // every digit 16
      "03DEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDEF7BDE",
      "8000000000000000000000000000000000000000000000000000000000000000",
      "C000000000000000000000000000000000000000000000000000000000000001",
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122",  // n - 1
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54113",  // n - 16
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54112",  // n - 17
  };
  for (int i = 0; i < 16; ++i) {
    Bytes random(32);
    RAND_bytes(random.data(), 32);
    random[0] &= 0x7F;  // below n
    scalars.push_back(qntest::hexEncode(random));
  }
  const std::string message = "password 1234";
  Sm2Output first;
  ASSERT_EQ(encrypt(message, pub, &first), QN_SM2_OK);
  for (const std::string& hex : scalars) {
    SCOPED_TRACE(hex);
    Bytes k = qntest::fromHex(std::string(64 - hex.size(), '0') + hex);
    Sm2Output out;
    out.c2.assign(message.size(), 0);
    ASSERT_EQ(qn_sm2_encrypt_with_k(reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), pub.data(), k.data(), out.c1.data(),
                                    out.c3.data(), out.c2.data()),
              QN_SM2_OK);
    qntest::BnPtr scalar(BN_bin2bn(k.data(), 32, nullptr), BN_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> kG(EC_POINT_new(group.get()),
                                                           EC_POINT_free);
    ASSERT_TRUE(scalar && kG);
    ASSERT_EQ(EC_POINT_mul(group.get(), kG.get(), scalar.get(), nullptr, nullptr, nullptr), 1);
    Bytes expected(QN_SM2_C1_BYTES);
    ASSERT_EQ(EC_POINT_point2oct(group.get(), kG.get(), POINT_CONVERSION_UNCOMPRESSED,
                                 expected.data(), expected.size(), nullptr),
              expected.size());
    EXPECT_EQ(out.c1, expected);
    SecureBytes plain;
    ASSERT_TRUE(qntest::sm2DecryptRaw(key.get(), out.raw(), &plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), message);
  }
}

// Key and message are the same in both calls, so only the scalar can make the outputs differ. C1
// depends on the scalar alone, while C2 and C3 change through x2 and y2. For this 12-byte text,
// equal C2 values from different scalars would be a chance of about 1 in 2^96.
TEST(Sm2Encrypt, FreshScalarEachCall) {
  qntest::PkeyPtr key = qntest::makeSm2Key();
  ASSERT_TRUE(key);
  const Bytes pub = publicKey65(key.get());
  Sm2Output first, second;
  ASSERT_EQ(encrypt("same message", pub, &first), QN_SM2_OK);
  ASSERT_EQ(encrypt("same message", pub, &second), QN_SM2_OK);
  EXPECT_NE(first.c1, second.c1);
  EXPECT_NE(first.c2, second.c2);
  EXPECT_NE(first.c3, second.c3);
}

TEST(Sm2Encrypt, Refusals) {
  qntest::PkeyPtr key = qntest::makeSm2Key();
  ASSERT_TRUE(key);
  const Bytes good = publicKey65(key.get());
  Bytes offCurve = good;
  // Index 64 is the lowest byte of y: the tag is at 0, x at 1 to 32 and y at 33 to 64. The tag
  // stays valid, so the refusal comes from the curve check.
  offCurve[64] ^= 0x01;  // y changed: no longer on the curve
  Bytes compressedTag = good;
  // The coordinates are still those of a valid point; the tag alone causes the refusal, hence the
  // setup status and not the arithmetic one.
  compressedTag[0] = 0x02;
  Bytes origin(QN_SM2_PUBLIC_KEY_BYTES, 0);  // (0, 0) is not on the curve
  // With a zero tag this case would end with the setup status and never reach the curve check.
  origin[0] = 0x04;

  const unsigned char message[4] = {1, 2, 3, 4};
  unsigned char c1[QN_SM2_C1_BYTES], c3[QN_SM2_C3_BYTES], c2[sizeof message];
  // Pointer and length are separate fields so that a null message with a non-zero length and a
  // real message with length 0 can each be tried.
  struct Case {
    const char* name;
    const unsigned char* message;
    size_t length;
    const unsigned char* key;
    int status;
  } cases[] = {
      {"point off the curve", message, sizeof message, offCurve.data(), QN_SM2_ERR_ARITHMETIC},
      {"origin", message, sizeof message, origin.data(), QN_SM2_ERR_ARITHMETIC},
      {"not an uncompressed point", message, sizeof message, compressedTag.data(),
       QN_SM2_ERR_SETUP},
      {"empty message", message, 0, good.data(), QN_SM2_ERR_SETUP},
      {"null message", nullptr, 4, good.data(), QN_SM2_ERR_SETUP},
      {"null key", message, sizeof message, nullptr, QN_SM2_ERR_SETUP},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qn_sm2_encrypt(c.message, c.length, c.key, c1, c3, c2), c.status) << c.name;
  }
  // The table varies just the inputs, so a null output buffer is tried separately, with every
  // other argument valid.
  EXPECT_EQ(qn_sm2_encrypt(message, sizeof message, good.data(), nullptr, c3, c2),
            QN_SM2_ERR_SETUP);
}

TEST(Sm2Encrypt, FixedScalarOutOfRange) {
  qntest::PkeyPtr key = qntest::makeSm2Key();
  ASSERT_TRUE(key);
  const Bytes pub = publicKey65(key.get());
  const unsigned char message[1] = {'a'};
  unsigned char c1[QN_SM2_C1_BYTES], c3[QN_SM2_C3_BYTES], c2[1];
  const Bytes zero(32, 0x00);
  // n itself (GB/T 32918.5) and all ones are not below the order.
  const Bytes order =
      qntest::fromHex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
  const Bytes ones(32, 0xFF);
  for (const Bytes* k : {&zero, &order, &ones}) {
    EXPECT_EQ(qn_sm2_encrypt_with_k(message, 1, pub.data(), k->data(), c1, c3, c2),
              QN_SM2_ERR_ARITHMETIC);
  }
}

}  // namespace
