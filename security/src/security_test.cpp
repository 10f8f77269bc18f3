// security_test.cpp: the encryption pipeline, checked from the server's side.
// Every output is taken apart and decrypted with OpenSSL (test_support.h)
// under keys made when the test runs.
#include "security/src/security.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "security/src/degree_v2.h"
#include "security/src/sec_utils.h"
#include "tests/support/test_support.h"

namespace {

using qntest::Bytes;

// A text a routine under test hands out (through qn::QnOut for its char**
// parameter), and its value ("" for none).
using OwnedText = qn::QnPtr<char>;
std::string str(const OwnedText& text) { return text ? std::string(text.get()) : std::string(); }

// There are two SM2 keys so that the layers of an SM2-in-SM2 value can use different ones, which
// shows up a mix-up of the layer keys.
enum class KeyKind { kRsa1024, kRsa2048, kSm2A, kSm2B };

// The keys are made once for the suite because RSA key generation is slow. Tests treat them and
// their texts as read-only; a test that needs a damaged coordinate copies it first.
class Pipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa1024_ = qntest::makeRsaKey(1024).release();
    rsa2048_ = qntest::makeRsaKey(2048).release();
    sm2a_ = qntest::makeSm2Key().release();
    sm2b_ = qntest::makeSm2Key().release();
    // These checks come before the key texts are derived, so no helper below is handed a null key.
    ASSERT_NE(rsa1024_, nullptr);
    ASSERT_NE(rsa2048_, nullptr);
    ASSERT_NE(sm2a_, nullptr);
    ASSERT_NE(sm2b_, nullptr);
    // The texts live on the heap until TearDownTestSuite, so the c_str() pointers that contexts
    // borrow from them stay valid throughout each test.
    modulus1024_ = new std::string(qntest::rsaModulusHex(rsa1024_));
    modulus2048_ = new std::string(qntest::rsaModulusHex(rsa2048_));
    pointA_ = new std::pair<std::string, std::string>(qntest::sm2PointHex(sm2a_));
    pointB_ = new std::pair<std::string, std::string>(qntest::sm2PointHex(sm2b_));
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(rsa1024_);
    EVP_PKEY_free(rsa2048_);
    EVP_PKEY_free(sm2a_);
    EVP_PKEY_free(sm2b_);
    delete modulus1024_;
    delete modulus2048_;
    delete pointA_;
    delete pointB_;
  }

  static EVP_PKEY* key(KeyKind k) {
    switch (k) {
      case KeyKind::kRsa1024: return rsa1024_;
      case KeyKind::kRsa2048: return rsa2048_;
      case KeyKind::kSm2A: return sm2a_;
      case KeyKind::kSm2B: return sm2b_;
    }
    // Reached only for a value outside the enumerators, since the switch handles all four.
    return nullptr;
  }
  // The key texts a protector would hand over: modulus, or x and y.
  static void keyTexts(KeyKind k, const char** a, const char** b) {
    // An RSA key has a single text, so *b becomes null; an SM2 key fills both. The pointers are
    // borrowed from the suite's strings and must not be freed.
    switch (k) {
      case KeyKind::kRsa1024:
        *a = modulus1024_->c_str();
        *b = nullptr;
        break;
      case KeyKind::kRsa2048:
        *a = modulus2048_->c_str();
        *b = nullptr;
        break;
      case KeyKind::kSm2A:
        *a = pointA_->first.c_str();
        *b = pointA_->second.c_str();
        break;
      case KeyKind::kSm2B:
        *a = pointB_->first.c_str();
        *b = pointB_->second.c_str();
        break;
    }
  }

  static EVP_PKEY* rsa1024_;
  static EVP_PKEY* rsa2048_;
  static EVP_PKEY* sm2a_;
  static EVP_PKEY* sm2b_;
  static std::string* modulus1024_;
  static std::string* modulus2048_;
  static std::pair<std::string, std::string>* pointA_;
  static std::pair<std::string, std::string>* pointB_;
};

EVP_PKEY* Pipeline::rsa1024_ = nullptr;
EVP_PKEY* Pipeline::rsa2048_ = nullptr;
EVP_PKEY* Pipeline::sm2a_ = nullptr;
EVP_PKEY* Pipeline::sm2b_ = nullptr;
std::string* Pipeline::modulus1024_ = nullptr;
std::string* Pipeline::modulus2048_ = nullptr;
std::pair<std::string, std::string>* Pipeline::pointA_ = nullptr;
std::pair<std::string, std::string>* Pipeline::pointB_ = nullptr;

// openLayer1 is qntest::openLayer1 reported through gtest.
::testing::AssertionResult openLayer1(ALGORITHM_TYPE algorithm, CIPHER_FORMAT_TYPE format,
                                      EVP_PKEY* key, const std::string& output,
                                      SecureBytes* plain) {
  // The helper's reason travels in the assertion result, so a failing ASSERT_TRUE prints why the
  // output could not be opened.
  std::string why;
  if (!qntest::openLayer1(algorithm, format, key, output, plain, &why))
    return ::testing::AssertionFailure() << why;
  return ::testing::AssertionSuccess();
}

// Copies by range, so zero bytes inside the plaintext survive and take part in comparisons.
std::string asString(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

// ---- qnEncryptV2 round trips ----------------------------------------------

struct RoundTripCase {
  const char* name;
  ALGORITHM_TYPE layer1;
  CIPHER_FORMAT_TYPE format;
  KeyKind key1;
  ALGORITHM_TYPE layer2;
  // Rows without a second layer put R1 here as a filler; the test then leaves the context's
  // layer-2 keys null.
  KeyKind key2;
};

constexpr ALGORITHM_TYPE P1 = ALGORITHM_TYPE_RSA_PKCS1;
constexpr ALGORITHM_TYPE KY = ALGORITHM_TYPE_RSA_KEYOU;
constexpr ALGORITHM_TYPE RC = ALGORITHM_TYPE_RSA_RC4;
constexpr ALGORITHM_TYPE S2 = ALGORITHM_TYPE_SM2;
constexpr ALGORITHM_TYPE NO = ALGORITHM_TYPE_NONE;
constexpr CIPHER_FORMAT_TYPE RH = CIPHER_FORMAT_TYPE_RAW_HEX;
constexpr CIPHER_FORMAT_TYPE RB = CIPHER_FORMAT_TYPE_RAW_BASE64;
constexpr CIPHER_FORMAT_TYPE DH = CIPHER_FORMAT_TYPE_DER_HEX;
constexpr CIPHER_FORMAT_TYPE DB = CIPHER_FORMAT_TYPE_DER_BASE64;
constexpr KeyKind R1 = KeyKind::kRsa1024;
constexpr KeyKind R2 = KeyKind::kRsa2048;
constexpr KeyKind SA = KeyKind::kSm2A;
constexpr KeyKind SB = KeyKind::kSm2B;

// SM2 appears as the second layer only over SM2, and RC4 never over RC4, because qnEncryptV2
// refuses those pairs with 41 and 37. The last row uses one key for both layers, which is allowed.
const RoundTripCase kRoundTrips[] = {
    {"pkcs1_1024_hex", P1, RH, R1, NO, R1},
    {"pkcs1_1024_base64", P1, RB, R1, NO, R1},
    {"pkcs1_2048_hex", P1, RH, R2, NO, R1},
    {"pkcs1_2048_base64", P1, RB, R2, NO, R1},
    {"keyou_1024_hex", KY, RH, R1, NO, R1},
    {"keyou_1024_base64", KY, RB, R1, NO, R1},
    {"keyou_2048_hex", KY, RH, R2, NO, R1},
    {"keyou_2048_base64", KY, RB, R2, NO, R1},
    {"sm2_raw_hex", S2, RH, SA, NO, R1},
    {"sm2_raw_base64", S2, RB, SA, NO, R1},
    {"sm2_der_hex", S2, DH, SA, NO, R1},
    {"sm2_der_base64", S2, DB, SA, NO, R1},
    // The envelope ignores the format: every format gives the same form.
    {"rc4_1024_raw_hex", RC, RH, R1, NO, R1},
    {"rc4_1024_raw_base64", RC, RB, R1, NO, R1},
    {"rc4_2048_der_hex", RC, DH, R2, NO, R1},
    {"rc4_2048_der_base64", RC, DB, R2, NO, R1},
    {"pkcs1_hex_in_rc4", P1, RH, R1, RC, R2},
    {"pkcs1_base64_in_rc4", P1, RB, R2, RC, R1},
    {"keyou_hex_in_rc4", KY, RH, R2, RC, R2},
    {"keyou_base64_in_rc4", KY, RB, R1, RC, R1},
    {"sm2_raw_hex_in_rc4", S2, RH, SA, RC, R1},
    {"sm2_raw_base64_in_rc4", S2, RB, SA, RC, R2},
    {"sm2_der_hex_in_rc4", S2, DH, SA, RC, R1},
    {"sm2_der_base64_in_rc4", S2, DB, SA, RC, R2},
    {"sm2_raw_hex_in_sm2", S2, RH, SA, S2, SB},
    {"sm2_raw_base64_in_sm2", S2, RB, SA, S2, SB},
    {"sm2_der_hex_in_sm2", S2, DH, SB, S2, SA},
    {"sm2_der_base64_in_sm2", S2, DB, SA, S2, SA},
};

TEST_F(Pipeline, EveryLayerAndFormatDecryptsToThePlaintext) {
  // A plaintext with a zero byte inside and a byte above 0x7F: every layer
  // carries exactly its bytes. The layer-2 degree letter rates "Pa55" only.
  const std::string plaintext("Pa55\0w\xF1rd!", 10);
  const char* factor = "nonce:1700000000123";
  const char expectedLetter = static_cast<char>(getDegreeV2(DEGREE_RULE_TYPE_3, "Pa55"));
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    _ContextV2 context{};
    context.layer1Algorithm = c.layer1;
    context.cipherFormat = c.format;
    context.layer2Algorithm = c.layer2;
    context.degreeRuleType = DEGREE_RULE_TYPE_3;
    keyTexts(c.key1, &context.layer1KeyA, &context.layer1KeyB);
    if (c.layer2 != NO) keyTexts(c.key2, &context.layer2KeyA, &context.layer2KeyB);

    OwnedText out;
    ASSERT_EQ(qnEncryptV2(&context, qn::QnOut(&out), plaintext.data(), plaintext.size(), factor),
              0);
    const std::string cipher = str(out);
    ASSERT_EQ(cipher.find_first_of("\r\n"), std::string::npos) << "not one line";

    qntest::OpenedValue opened;
    std::string why;
    ASSERT_TRUE(qntest::openValue(c.layer1, c.format, c.layer2, key(c.key1), key(c.key2), cipher,
                                  &opened, &why))
        << why;
    if (c.layer2 != NO) {
      EXPECT_EQ(opened.letter, expectedLetter);
      EXPECT_EQ(opened.factor, factor);
    }
    EXPECT_EQ(asString(opened.plaintext), plaintext);
  }
}

TEST_F(Pipeline, OutputSizesFollowTheModulusAndMessage) {
  const std::string twenty(20, 'x');
  struct {
    const char* name;
    ALGORITHM_TYPE layer1;
    CIPHER_FORMAT_TYPE format;
    KeyKind key;
    size_t expected;
  } cases[] = {
      {"pkcs1_1024_hex", P1, RH, R1, 256}, {"pkcs1_1024_base64", P1, RB, R1, 172},
      {"keyou_2048_hex", KY, RH, R2, 512}, {"keyou_2048_base64", KY, RB, R2, 344},
      {"sm2_raw_hex_20", S2, RH, SA, 232}, {"sm2_raw_base64_20", S2, RB, SA, 156},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _ContextV2 context{};
    context.layer1Algorithm = c.layer1;
    context.cipherFormat = c.format;
    keyTexts(c.key, &context.layer1KeyA, &context.layer1KeyB);
    OwnedText out;
    ASSERT_EQ(qnEncryptV2(&context, qn::QnOut(&out), twenty.data(), twenty.size(), "f"), 0);
    EXPECT_EQ(str(out).size(), c.expected);
  }
}

// ---- refusals -------------------------------------------------------------

TEST_F(Pipeline, RefusedContextsGiveTheirStatusAndNoText) {
  const char* n1024 = modulus1024_->c_str();
  const char* x = pointA_->first.c_str();
  const char* y = pointA_->second.c_str();
  // A point off the curve: y changed in its last digit.
  std::string badY = pointA_->second;
  const char last = badY.back();
  badY.back() = last == '0' ? '1' : last == 'A' ? '9' : static_cast<char>(last - 1);
  // A modulus of 4104 bits, over the 4096-bit capacity of the RSA routine.
  const std::string huge = "C" + std::string(1025, 'F');

  struct Case {
    const char* name;
    _ContextV2 context;
    int status;
  } cases[] = {
      {"reserved_not_zero",
       {1, P1, RH, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_RESERVED},
      {"layer1_none",
       {0, NO, RH, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_FORMAT},
      {"layer1_unknown",
       {0, static_cast<ALGORITHM_TYPE>(5), RH, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr,
        nullptr},
       QN_ENC_ERR_FORMAT},
      {"pkcs1_der_hex",
       {0, P1, DH, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_FORMAT},
      {"pkcs1_der_base64",
       {0, P1, DB, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_FORMAT},
      {"keyou_der_hex",
       {0, KY, DH, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_FORMAT},
      {"pkcs1_format_none",
       {0, P1, CIPHER_FORMAT_TYPE_NONE, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_FORMAT},
      {"sm2_format_none",
       {0, S2, CIPHER_FORMAT_TYPE_NONE, NO, DEGREE_RULE_TYPE_3, x, y, nullptr, nullptr},
       QN_ENC_ERR_FORMAT},
      {"pkcs1_no_key",
       {0, P1, RH, NO, DEGREE_RULE_TYPE_3, nullptr, nullptr, nullptr, nullptr},
       QN_ENC_ERR_LAYER1_KEY},
      {"rc4_no_key",
       {0, RC, RH, NO, DEGREE_RULE_TYPE_3, nullptr, nullptr, nullptr, nullptr},
       QN_ENC_ERR_LAYER1_KEY},
      {"sm2_with_modulus_only",
       {0, S2, RH, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_LAYER1_KEY},
      {"rc4_over_rc4",
       {0, RC, RH, RC, DEGREE_RULE_TYPE_3, n1024, nullptr, n1024, nullptr},
       QN_ENC_ERR_RC4_OVER_RC4},
      {"rc4_layer2_no_key",
       {0, P1, RH, RC, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr},
       QN_ENC_ERR_LAYER2_KEY},
      {"sm2_over_pkcs1",
       {0, P1, RH, S2, DEGREE_RULE_TYPE_3, n1024, nullptr, x, y},
       QN_ENC_ERR_SM2_OVER_OTHER},
      {"sm2_layer2_no_y",
       {0, S2, RH, S2, DEGREE_RULE_TYPE_3, x, y, x, nullptr},
       QN_ENC_ERR_LAYER2_KEY},
      {"layer2_keyou",
       {0, P1, RH, KY, DEGREE_RULE_TYPE_3, n1024, nullptr, n1024, nullptr},
       QN_ENC_ERR_FORMAT},
      {"sm2_point_off_curve",
       {0, S2, RH, NO, DEGREE_RULE_TYPE_3, x, badY.c_str(), nullptr, nullptr},
       QN_ENC_ERR_PUBLIC_OP},
      {"sm2_layer2_point_off_curve",
       {0, S2, DB, S2, DEGREE_RULE_TYPE_3, x, y, x, badY.c_str()},
       QN_ENC_ERR_PUBLIC_OP},
      {"sm2_coordinate_not_hex",
       {0, S2, RH, NO, DEGREE_RULE_TYPE_3, "XYZ", y, nullptr, nullptr},
       QN_ENC_ERR_ARGUMENT},
      {"empty_modulus",
       {0, P1, RH, NO, DEGREE_RULE_TYPE_3, "", nullptr, nullptr, nullptr},
       QN_ENC_ERR_PKCS1_PADDING},
      {"rc4_empty_modulus",
       {0, RC, RH, NO, DEGREE_RULE_TYPE_3, "", nullptr, nullptr, nullptr},
       QN_ENC_ERR_PKCS1_PADDING},
      {"modulus_over_capacity",
       {0, P1, RH, NO, DEGREE_RULE_TYPE_3, huge.c_str(), nullptr, nullptr, nullptr},
       QN_ENC_ERR_PUBLIC_OP},
      {"rc4_modulus_over_capacity",
       {0, RC, RH, NO, DEGREE_RULE_TYPE_3, huge.c_str(), nullptr, nullptr, nullptr},
       QN_ENC_ERR_PUBLIC_OP},
  };
  const char plaintext[] = "secret";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* out = reinterpret_cast<char*>(&c);  // must be overwritten with null
    EXPECT_EQ(qnEncryptV2(&c.context, &out, plaintext, 6, "factor"), c.status);
    EXPECT_EQ(out, nullptr);
  }

  _ContextV2 good{0, P1, RH, NO, DEGREE_RULE_TYPE_3, n1024, nullptr, nullptr, nullptr};
  char* out = nullptr;
  EXPECT_EQ(qnEncryptV2(nullptr, &out, plaintext, 6, "f"), QN_ENC_ERR_ARGUMENT);
  EXPECT_EQ(qnEncryptV2(&good, nullptr, plaintext, 6, "f"), QN_ENC_ERR_ARGUMENT);
  EXPECT_EQ(qnEncryptV2(&good, &out, nullptr, 6, "f"), QN_ENC_ERR_ARGUMENT);
  good.layer2Algorithm = RC;
  good.layer2KeyA = n1024;
  EXPECT_EQ(qnEncryptV2(&good, &out, plaintext, 6, nullptr), QN_ENC_ERR_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Pipeline, PaddingLimitsFollowTheModulusSize) {
  struct {
    const char* name;
    ALGORITHM_TYPE layer1;
    KeyKind key;
    size_t length;
    int status;
  } cases[] = {
      {"pkcs1_1024_117", P1, R1, 117, 0}, {"pkcs1_1024_118", P1, R1, 118, QN_ENC_ERR_PKCS1_PADDING},
      {"pkcs1_2048_245", P1, R2, 245, 0}, {"pkcs1_2048_246", P1, R2, 246, QN_ENC_ERR_PKCS1_PADDING},
      {"keyou_1024_126", KY, R1, 126, 0}, {"keyou_1024_127", KY, R1, 127, QN_ENC_ERR_KEYOU_PADDING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plaintext(c.length, '\0');
    for (size_t i = 0; i < c.length; ++i) plaintext[i] = static_cast<char>('A' + i % 26);
    _ContextV2 context{};
    context.layer1Algorithm = c.layer1;
    context.cipherFormat = RH;
    keyTexts(c.key, &context.layer1KeyA, &context.layer1KeyB);
    OwnedText out;
    ASSERT_EQ(qnEncryptV2(&context, qn::QnOut(&out), plaintext.data(), plaintext.size(), "f"),
              c.status);
    if (c.status != 0) continue;
    SecureBytes inner;
    ASSERT_TRUE(openLayer1(c.layer1, RH, key(c.key), str(out), &inner));
    EXPECT_EQ(asString(inner), plaintext);
  }
}

// A modulus whose top byte is below '0' (a 1020-bit key) cannot carry a
// Keyou block, which starts with ASCII digits: textbook RSA would reduce
// the block and the server would recover other bytes. PKCS#1 blocks start
// with 00 and still fit.
TEST_F(Pipeline, KeyouRefusesABlockAboveTheModulus) {
  qn::UniquePtr<EVP_PKEY> small = qntest::makeRsaKey(1020);
  ASSERT_NE(small, nullptr);
  const std::string modulus = qntest::rsaModulusHex(small.get());
  ASSERT_LT(modulus.substr(0, 2), "30");
  OwnedText out;
  EXPECT_EQ(keyouEncryptWithHEX(modulus.c_str(), "123456", 6, qn::QnOut(&out)), 7);
  EXPECT_EQ(out, nullptr);

  ASSERT_EQ(encryptRSAPkcs1WithHEX(modulus.c_str(), "123456", 6, qn::QnOut(&out)), 0);
  Bytes cipher;
  ASSERT_TRUE(qntest::hexDecode(str(out), &cipher));
  SecureBytes plain;
  ASSERT_TRUE(qntest::rsaDecrypt(small.get(), qntest::RsaPadding::kPkcs1, cipher, &plain));
  EXPECT_EQ(asString(plain), "123456");
}

TEST_F(Pipeline, RsaByteAndBase64FormsCarryTheSameBigEndianBlock) {
  qn::QnPtr<unsigned char> bytes;
  unsigned long length = 99;
  ASSERT_EQ(encryptRSAPkcs1(modulus2048_->c_str(), "abc", 3, qn::QnOut(&bytes), &length), 0);
  Bytes cipher(bytes.get(), bytes.get() + length);
  ASSERT_EQ(length, 256u);
  SecureBytes plain;
  ASSERT_TRUE(qntest::rsaDecrypt(rsa2048_, qntest::RsaPadding::kPkcs1, cipher, &plain));
  EXPECT_EQ(asString(plain), "abc");

  length = 99;
  EXPECT_EQ(encryptRSAPkcs1(modulus2048_->c_str(), "abc", 0, qn::QnOut(&bytes), &length), 12);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);

  OwnedText b64;
  ASSERT_EQ(keyouEncryptWithBase64(modulus2048_->c_str(), "abc", 3, qn::QnOut(&b64)), 0);
  ASSERT_TRUE(qntest::base64Decode(str(b64), &cipher));
  ASSERT_TRUE(qntest::rsaDecrypt(rsa2048_, qntest::RsaPadding::kKeyou, cipher, &plain));
  EXPECT_EQ(asString(plain), "abc");
}

// ---- the RC4 envelope -------------------------------------------------------

TEST_F(Pipeline, Rc4EnvelopeTakenApart) {
  struct {
    const char* name;
    EVP_PKEY* key;
    const std::string* modulus;
    const char* blobLength;
  } cases[] = {{"1024", rsa1024_, modulus1024_, "00000140"},
               {"2048", rsa2048_, modulus2048_, "00000268"}};
  const char* text = "W1700000000123:Secret99";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = qntest::rsaSize(c.key);
    OwnedText out;
    ASSERT_EQ(encryptStandard(QN_RC4_SKIP, c.modulus->c_str(), text, qn::QnOut(&out)), 0);
    Bytes envelope;
    ASSERT_TRUE(qntest::base64Decode(str(out), &envelope));
    ASSERT_EQ(envelope.size(), n + std::strlen(text) + 28);

    qntest::Rc4Envelope parts;
    ASSERT_TRUE(qntest::splitRc4Envelope(envelope, n, &parts));
    EXPECT_EQ(parts.blobLength, c.blobLength);
    EXPECT_EQ(qntest::hexEncode(parts.simpleBlobHeader), "010200000168000000A40000");
    EXPECT_EQ(parts.textLength, "00000023");

    // The RSA block is stored least significant byte first: read as
    // big-endian it is no cipher text of a PKCS#1 block (it may even be
    // above the modulus), reversed it is one.
    SecureBytes rawBlock;
    if (qntest::rsaRawDecrypt(c.key, parts.rsaBlockLsbFirst.data(), n, &rawBlock)) {
      EXPECT_FALSE(rawBlock[0] == 0x00 && rawBlock[1] == 0x02);
    }
    Bytes bigEndian(parts.rsaBlockLsbFirst.rbegin(), parts.rsaBlockLsbFirst.rend());
    SecureBytes rc4Key;
    ASSERT_TRUE(qntest::rsaDecrypt(c.key, qntest::RsaPadding::kPkcs1, bigEndian, &rc4Key));
    ASSERT_EQ(rc4Key.size(), QN_RC4_KEY_BYTES);

    // The text follows 512 discarded key-stream bytes.
    SecureBytes plain;
    ASSERT_TRUE(qntest::rc4Decrypt(rc4Key.data(), rc4Key.size(), 512, parts.encryptedText, &plain));
    EXPECT_EQ(asString(plain), text);
    ASSERT_TRUE(qntest::rc4Decrypt(rc4Key.data(), rc4Key.size(), 0, parts.encryptedText, &plain));
    EXPECT_NE(asString(plain), text);
  }
}

TEST_F(Pipeline, Rc4EnvelopeDrawsAFreshKeyAndHonoursSkip) {
  SecureBytes key1, key2, plain;
  std::string why;
  OwnedText a, b, c;
  ASSERT_EQ(encryptStandard(QN_RC4_SKIP, modulus1024_->c_str(), "same", qn::QnOut(&a)), 0);
  ASSERT_EQ(encryptStandard(QN_RC4_SKIP, modulus1024_->c_str(), "same", qn::QnOut(&b)), 0);
  ASSERT_TRUE(qntest::openRc4Envelope(rsa1024_, str(a), &plain, &why, &key1)) << why;
  ASSERT_TRUE(qntest::openRc4Envelope(rsa1024_, str(b), &plain, &why, &key2)) << why;
  EXPECT_NE(key1, key2);

  // skip = 0 encrypts from the first key-stream byte.
  ASSERT_EQ(encryptStandard(0, modulus1024_->c_str(), "same", qn::QnOut(&c)), 0);
  Bytes envelope;
  ASSERT_TRUE(qntest::base64Decode(str(c), &envelope));
  qntest::Rc4Envelope parts;
  ASSERT_TRUE(qntest::splitRc4Envelope(envelope, 128, &parts));
  Bytes bigEndian(parts.rsaBlockLsbFirst.rbegin(), parts.rsaBlockLsbFirst.rend());
  ASSERT_TRUE(qntest::rsaDecrypt(rsa1024_, qntest::RsaPadding::kPkcs1, bigEndian, &key1));
  ASSERT_TRUE(qntest::rc4Decrypt(key1.data(), key1.size(), 0, parts.encryptedText, &plain));
  EXPECT_EQ(asString(plain), "same");

  // An empty text still makes a complete envelope with length 00000000.
  OwnedText empty;
  ASSERT_EQ(encryptStandard(QN_RC4_SKIP, modulus1024_->c_str(), "", qn::QnOut(&empty)), 0);
  ASSERT_TRUE(qntest::openRc4Envelope(rsa1024_, str(empty), &plain, &why)) << why;
  EXPECT_TRUE(plain.empty());
}

// ---- the layer-2 text -------------------------------------------------------

TEST(LayerTwoText, LayoutAndRefusals) {
  OwnedText text(getPEStandardText("1700000000123", 'M', "0A1B"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "M1700000000123:0A1B");
  text.reset(getPEStandardText("", 'E', ""));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "E:");
  EXPECT_EQ(OwnedText(getPEStandardText(nullptr, 'W', "x")), nullptr);
  EXPECT_EQ(OwnedText(getPEStandardText("f", 'W', nullptr)), nullptr);
}

// The degree letter of the second layer rates the plaintext only up to its
// first zero byte, and never reads past its length: the plaintext here sits
// in a buffer of exactly its size with no terminator.
TEST_F(Pipeline, LayerTwoLetterRatesThePlaintextAsText) {
  struct {
    const char* name;
    std::string plaintext;
    const char* ratedAs;
  } cases[] = {
      {"zero_inside", std::string("aaaa\0Zx9!Qw7#Lm", 15), "aaaa"},
      {"no_terminator", std::string("Zx9!Qw7#Lm"), "Zx9!Qw7#Lm"},
  };
  ASSERT_NE(getDegreeV2(DEGREE_RULE_TYPE_3, "aaaa"),
            getDegreeV2(DEGREE_RULE_TYPE_3, "aaaaZx9!Qw7#Lm"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<char[]> exact(new char[c.plaintext.size()]);
    std::memcpy(exact.get(), c.plaintext.data(), c.plaintext.size());
    _ContextV2 context{0,
                       S2,
                       RH,
                       S2,
                       DEGREE_RULE_TYPE_3,
                       pointA_->first.c_str(),
                       pointA_->second.c_str(),
                       pointB_->first.c_str(),
                       pointB_->second.c_str()};
    OwnedText out;
    ASSERT_EQ(qnEncryptV2(&context, qn::QnOut(&out), exact.get(), c.plaintext.size(), "F"), 0);
    Bytes raw;
    ASSERT_TRUE(qntest::base64Decode(str(out), &raw));
    SecureBytes outer;
    ASSERT_TRUE(qntest::sm2DecryptRaw(sm2b_, raw, &outer));
    ASSERT_GE(outer.size(), 3u);
    EXPECT_EQ(static_cast<int>(outer[0]), getDegreeV2(DEGREE_RULE_TYPE_3, c.ratedAs));
    EXPECT_EQ(asString(outer).substr(1, 2), "F:");
  }
}

// ---- programming errors -----------------------------------------------------

TEST(SecurityDeathTest, NullArgumentsOfLayerRoutinesAbort) {
  // In this style the child process runs the test binary afresh, which avoids forking while other
  // threads may hold locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char* out = nullptr;
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  // The pattern is searched for in the child's error output. It names the argument, so an abort
  // for some other reason does not pass.
  EXPECT_DEATH((void)encryptRSAPkcs1WithHEX(nullptr, "a", 1, &out), "NULL != modulus");
  // The short modulus is no usable key, but the null check has to stop the call before that could
  // matter.
  EXPECT_DEATH((void)encryptRSAPkcs1WithBase64("C5", nullptr, 1, &out), "NULL != text");
  EXPECT_DEATH((void)keyouEncryptWithHEX("C5", "a", 1, nullptr), "NULL != cipheredText");
  EXPECT_DEATH((void)keyouEncryptWithBase64(nullptr, "a", 1, &out), "NULL != modulus");
  EXPECT_DEATH((void)encryptRSAPkcs1("C5", "a", 1, &bytes, nullptr), "NULL != cipheredTextLength");
  EXPECT_DEATH((void)encryptStandard(512, "C5", nullptr, &out), "NULL != text");
  (void)length;
}

}  // namespace
