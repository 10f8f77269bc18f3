// Tests of the SM2 layer routines: both cipher text forms decrypt with
// OpenSSL, the DER form is the GM/T 0009 structure byte for byte, and bad
// coordinates are refused with the pipeline's statuses.

#include "security/src/security_sm2.h"
#include "security/src/security_sm2_internal.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <nlohmann/json.hpp>

#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src/sec_utils.h"
#include "tests/support/test_support.h"

namespace {

using qntest::Bytes;

// An empty text also passes, so callers have to check the size separately.
bool allUpperHex(const std::string& text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Result of one layer call, with the owned output taken over.
struct RawResult {
  int status = -1;
  std::string hex;
  size_t length = 0;
  bool nullOnFailure = false;
};
struct DerResult {
  int status = -1;
  Bytes der;
  bool nullOnFailure = false;
};

RawResult encryptRaw(const std::string& x, const std::string& y, const std::string& message) {
  RawResult r;
  char* hex = reinterpret_cast<char*>(1);
  size_t length = 99;
  r.status = encryptSM2_C1C3C2(x.c_str(), y.c_str(), message.data(), message.size(), &hex, &length);
  qn::QnPtr<char> owned(r.status == 0 ? hex : nullptr);
  r.nullOnFailure = hex == nullptr && length == 0;
  if (owned) r.hex = owned.get();
  r.length = length;
  return r;
}

DerResult encryptDer(const std::string& x, const std::string& y, const std::string& message) {
  DerResult r;
  unsigned char* der = reinterpret_cast<unsigned char*>(1);
  size_t length = 99;
  r.status = encryptSM2DER(x.c_str(), y.c_str(), message.data(), message.size(), &der, &length);
  qn::QnPtr<unsigned char> owned(r.status == 0 ? der : nullptr);
  r.nullOnFailure = der == nullptr && length == 0;
  if (owned) r.der.assign(owned.get(), owned.get() + length);
  return r;
}

std::string plainText(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

// The elements of a DER SEQUENCE as OpenSSL parses them; the SEQUENCE must
// re-encode to exactly the same bytes (so it is DER, not just BER).
struct DerElement {
  int type;
  Bytes content;
};
// Returns an empty vector for a parse failure, trailing bytes or a non-canonical encoding, so the
// caller's check of the element count catches all three.
std::vector<DerElement> parseSequence(const Bytes& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)> seq(
      d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())),
      [](ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
  std::vector<DerElement> out;
  // d2i moves p past what it consumed; p short of the end means extra bytes follow the SEQUENCE.
  if (!seq || p != der.data() + der.size()) return out;
  unsigned char* again = nullptr;
  // With a null target, i2d allocates the buffer itself, hence the OPENSSL_free below.
  const int len = i2d_ASN1_SEQUENCE_ANY(seq.get(), &again);
  const bool canonical = len > 0 && Bytes(again, again + len) == der;
  OPENSSL_free(again);
  if (!canonical) return out;
  for (int i = 0; i < sk_ASN1_TYPE_num(seq.get()); ++i) {
    const ASN1_TYPE* t = sk_ASN1_TYPE_value(seq.get(), i);
    const ASN1_STRING* s = t->value.asn1_string;  // INTEGER and OCTET STRING alike
    // For an INTEGER, OpenSSL keeps the magnitude without the sign byte, so content can be one
    // byte shorter than in the DER. Exact integer encodings are checked in the Sm2EncodeDer tests
    // instead.
    const unsigned char* data = ASN1_STRING_get0_data(s);
    out.push_back({t->type, Bytes(data, data + ASN1_STRING_length(s))});
  }
  return out;
}

// One key pair serves the whole suite. The tests only read key_, x_ and y_, and those that need
// altered coordinates change copies, so test order does not matter.
class Sm2Layer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static raw pointer takes over ownership here and gives it up in TearDownTestSuite.
    key_ = qntest::makeSm2Key().release();
    ASSERT_NE(key_, nullptr);
    auto xy = qntest::sm2PointHex(key_);
    x_ = xy.first;
    y_ = xy.second;
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(key_);
    key_ = nullptr;
  }
  static EVP_PKEY* key_;
  static std::string x_, y_;
};
EVP_PKEY* Sm2Layer::key_ = nullptr;
std::string Sm2Layer::x_, Sm2Layer::y_;

TEST_F(Sm2Layer, RawFormDecrypts) {
  const std::string message = "20-byte plaintext!!!";
  ASSERT_EQ(message.size(), 20u);
  RawResult r = encryptRaw(x_, y_, message);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.hex.size(), 232u);  // 2 * (96 + 20)
  EXPECT_EQ(r.length, r.hex.size());
  EXPECT_TRUE(allUpperHex(r.hex));
  SecureBytes plain;
  ASSERT_TRUE(qntest::sm2DecryptRaw(key_, qntest::fromHex(r.hex), &plain));
  EXPECT_EQ(plainText(plain), message);
}

TEST_F(Sm2Layer, DerFormIsGmt0009AndDecrypts) {
  const std::string message = "A:1234567890:secret";
  DerResult r = encryptDer(x_, y_, message);
  ASSERT_EQ(r.status, 0);
  const std::vector<DerElement> e = parseSequence(r.der);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].type, V_ASN1_INTEGER);
  EXPECT_EQ(e[1].type, V_ASN1_INTEGER);
  EXPECT_EQ(e[2].type, V_ASN1_OCTET_STRING);
  // The digest comes before the cipher bytes in the encoding. The message has 19 bytes, so the
  // lengths 32 and 19 would expose a swap of the two OCTET STRINGs.
  EXPECT_EQ(e[2].content.size(), 32u);
  EXPECT_EQ(e[3].type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(e[3].content.size(), message.size());
  SecureBytes plain;
  ASSERT_TRUE(qntest::sm2DecryptDer(key_, r.der, &plain));
  EXPECT_EQ(plainText(plain), message);
}

TEST_F(Sm2Layer, EachCallDrawsAFreshScalar) {
  RawResult a = encryptRaw(x_, y_, "same");
  RawResult b = encryptRaw(x_, y_, "same");
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // Key and message are equal, so identical outputs would mean that the random scalar was
  // repeated.
  EXPECT_NE(a.hex, b.hex);
  DerResult c = encryptDer(x_, y_, "same");
  DerResult d = encryptDer(x_, y_, "same");
  ASSERT_EQ(c.status, 0);
  ASSERT_EQ(d.status, 0);
  EXPECT_NE(c.der, d.der);
}

TEST_F(Sm2Layer, LowerCaseCoordinatesAreRead) {
  std::string x = x_, y = y_;
  for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : y) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  RawResult r = encryptRaw(x, y, "pw");
  ASSERT_EQ(r.status, 0);
  SecureBytes plain;
  ASSERT_TRUE(qntest::sm2DecryptRaw(key_, qntest::fromHex(r.hex), &plain));
  EXPECT_EQ(plainText(plain), "pw");
}

// A point whose x has a leading zero byte, given with that byte left out,
// is read right-aligned.
TEST(Sm2LayerShortCoordinate, IsPaddedWithZerosInFront) {
  qntest::PkeyPtr key(nullptr, EVP_PKEY_free);
  std::pair<std::string, std::string> xy;
  for (int tries = 0; tries < 20000; ++tries) {
    key = qntest::makeSm2Key();
    ASSERT_TRUE(key);
    xy = qntest::sm2PointHex(key.get());
    if (xy.first.compare(0, 2, "00") == 0) break;
  }
  ASSERT_EQ(xy.first.compare(0, 2, "00"), 0) << "no key with a leading zero byte found";
  const std::string shortX = xy.first.substr(2);  // 62 digits
  RawResult r = encryptRaw(shortX, xy.second, "padded");
  ASSERT_EQ(r.status, 0);
  SecureBytes plain;
  ASSERT_TRUE(qntest::sm2DecryptRaw(key.get(), qntest::fromHex(r.hex), &plain));
  EXPECT_EQ(plainText(plain), "padded");
}

TEST_F(Sm2Layer, BadCoordinatesAreRefused) {
  std::string offCurveY = y_;
  // Changes the last of the 64 digits. For a given x only y and p - y lie on the curve, so the
  // altered y misses it.
  offCurveY[63] = offCurveY[63] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string x, y;
    // The status tells which check stopped the call. 33 bytes fit the 128-byte decoding room and
    // are refused afterwards with 21, even if the extra byte is zero; 300 digits make 150 bytes,
    // overflow the room and give 16. Curve membership is checked last, inside the encryption, and
    // gives 7.
    int status;
  } cases[] = {
      {"x of 33 bytes", "00" + x_, y_, 21},
      {"y of 33 bytes", x_, "01" + y_, 21},
      {"x with a non-hexadecimal digit", "G" + x_.substr(1), y_, 21},
      {"y with a space", x_, y_.substr(0, 63) + " ", 21},
      {"empty x", "", y_, 21},
      {"x longer than its room", std::string(300, 'A'), y_, 16},
      {"point off the curve", x_, offCurveY, 7},
      {"point at the origin", std::string(64, '0'), std::string(64, '0'), 7},
  };
  // Both forms go through encryptParts, so each row must give the same status for raw and DER.
  for (const auto& c : cases) {
    RawResult raw = encryptRaw(c.x, c.y, "message");
    EXPECT_EQ(raw.status, c.status) << c.name;
    EXPECT_TRUE(raw.nullOnFailure) << c.name;
    DerResult der = encryptDer(c.x, c.y, "message");
    EXPECT_EQ(der.status, c.status) << c.name;
    EXPECT_TRUE(der.nullOnFailure) << c.name;
  }
}

TEST_F(Sm2Layer, MissingArgumentsAreRefused) {
  char* hex = nullptr;
  unsigned char* der = nullptr;
  // Starts at 7 so that the check for 0 after the first refusal proves a write.
  size_t length = 7;
  EXPECT_EQ(encryptSM2_C1C3C2(nullptr, y_.c_str(), "m", 1, &hex, &length), 21);
  EXPECT_EQ(hex, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(encryptSM2_C1C3C2(x_.c_str(), y_.c_str(), "m", 0, &hex, &length), 21);
  EXPECT_EQ(encryptSM2_C1C3C2(x_.c_str(), y_.c_str(), nullptr, 1, &hex, &length), 21);
  EXPECT_EQ(encryptSM2_C1C3C2(x_.c_str(), y_.c_str(), "m", 1, nullptr, &length), 21);
  EXPECT_EQ(encryptSM2DER(x_.c_str(), nullptr, "m", 1, &der, &length), 21);
  EXPECT_EQ(encryptSM2DER(x_.c_str(), y_.c_str(), "m", 0, &der, &length), 21);
  EXPECT_EQ(der, nullptr);
  EXPECT_EQ(length, 0u);
}

// GB/T 32918.5 Annex C example as carried by OpenSSL's
// test/sm2_internal_test.c (tests/fixtures/test-vectors.json): the parts
// C1, C3, C2 written as SM2ED give OpenSSL's expected DER exactly. Its y1
// has the top bit set, so that INTEGER takes a leading 00 byte.
TEST(Sm2EncodeDer, KnownAnswer) {
  std::ifstream file(VELARD_FIXTURES "/test-vectors.json");
  ASSERT_TRUE(file.is_open());
  const nlohmann::json v = nlohmann::json::parse(file)["sm2_encrypt_recommended_curve"];
  const Bytes c1 = qntest::fromHex(v["C1_uncompressed_hex"].get<std::string>());
  const Bytes c3 = qntest::fromHex(v["C3_hex"].get<std::string>());
  const Bytes c2 = qntest::fromHex(v["C2_hex"].get<std::string>());
  unsigned char* der = nullptr;
  size_t length = 0;
  ASSERT_EQ(encodeSM2ED(c1.data(), c3.data(), c2.data(), c2.size(), &der, &length), 0);
  qn::QnPtr<unsigned char> owned(der);
  EXPECT_EQ(Bytes(der, der + length),
            qntest::fromHex(v["ciphertext_der_gmt0009_hex"].get<std::string>()));
}

TEST(Sm2EncodeDer, IntegersAreMinimal) {
  Bytes c1(QN_SM2_C1_BYTES, 0x11);
  c1[0] = 0x04;
  c1[1] = 0x00;  // x1 = 00 00 11 11 ...: two leading zero bytes
  c1[2] = 0x00;
  c1[33] = 0x80;  // y1 with the top bit set
  const Bytes c3(QN_SM2_C3_BYTES, 0x33);
  const Bytes c2(200, 0x22);  // long enough for a long-form length
  unsigned char* der = nullptr;
  size_t length = 0;
  ASSERT_EQ(encodeSM2ED(c1.data(), c3.data(), c2.data(), c2.size(), &der, &length), 0);
  qn::QnPtr<unsigned char> owned(der);
  // x1 loses its two zero bytes; y1 takes a 00 in front to stay positive.
  Bytes expected;
  Bytes body;
  qntest::derAppend(&body, 0x02, Bytes(c1.begin() + 3, c1.begin() + 33));
  Bytes y1(c1.begin() + 32, c1.end());  // one byte in front of y1 ...
  y1[0] = 0x00;                         // ... which becomes the sign byte
  qntest::derAppend(&body, 0x02, y1);
  qntest::derAppend(&body, 0x04, c3);
  qntest::derAppend(&body, 0x04, c2);
  qntest::derAppend(&expected, 0x30, body);
  EXPECT_EQ(Bytes(der, der + length), expected);
}

}  // namespace
