// PasswordProtecter_cipher_test.cpp: getValue from the server's side. Keys
// are made with OpenSSL, handed over in every accepted key form, and every
// value is decrypted with OpenSSL and its plaintext checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardError.h"
#include "security/src/degree_v2.h"
#include "security/src/security.h"
#include "tests/support/test_support.h"

// Sets the clock reading a time-based factor was received at.
class PasswordProtecterTestPeer {
 public:
  // Call this after the anti-replay setters. Both of them can record the current clock in
  // antiReplayBaseTime and would overwrite the value given here.
  static void setBaseTime(PasswordProtecter& p, int64_t t) { p.antiReplayBaseTime = t; }
};

namespace {

using qntest::Bytes;

// Builds the string from the iterator range, so zero bytes inside a plaintext are kept and count
// in comparisons.
std::string asString(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

// Gives the decoded bytes as a std::string, so binary PIN blocks can sit in the same plaintext
// column as the readable layouts.
std::string fromHex(const std::string& hex) {
  const Bytes b = qntest::fromHex(hex);
  return std::string(b.begin(), b.end());
}

// One key, in the form a page hands it over.
struct KeyForm {
  const char* name;
  std::string type;
  std::string text;
  // Borrowed from the suite's keys_, which must outlive the form. The test decrypts with it. It is
  // null for the deliberately unusable forms of the refusal test, whose values are never
  // decrypted.
  EVP_PKEY* key;
};

// Shares one set of generated keys among all tests of the suite, because making RSA keys is slow.
// The tests only read the keys and forms; each test builds its own protectors and its own
// PublicKey objects from the form texts.
class CipherTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The positions in keys_ matter: 0 and 1 are the RSA keys of
  // 1024 and 2048 bits, 2 and 3 the SM2 keys, and the forms below pick them by index.
  static void SetUpTestSuite() {
    keys_ = new std::vector<qn::UniquePtr<EVP_PKEY>>();
    keys_->push_back(qntest::makeRsaKey(1024));
    keys_->push_back(qntest::makeRsaKey(2048));
    keys_->push_back(qntest::makeSm2Key());
    keys_->push_back(qntest::makeSm2Key());
    // A fatal failure here leaves the function before any form is derived from a null key.
    for (const auto& k : *keys_) ASSERT_NE(k, nullptr);
    EVP_PKEY* r1 = (*keys_)[0].get();
    EVP_PKEY* r2 = (*keys_)[1].get();
    // The order serves the rotation in the decryption test. Neighbours alternate between 1024 and
    // 2048 bits, and the row three places on has the same form at the other size: row 0 is the
    // 1024-bit blob, row 3 the 2048-bit blob.
    rsaForms_ = new std::vector<KeyForm>{
        {"1024_blob", VELARD_PUBLIC_KEY_RSA_BLOB_BASE64, qntest::rsaBlobBase64(r1), r1},
        {"2048_modulus", VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, qntest::rsaModulusHex(r2), r2},
        {"1024_der", VELARD_PUBLIC_KEY_RSA_DER_HEX, qntest::rsaDerHex(r1), r1},
        {"2048_blob", VELARD_PUBLIC_KEY_RSA_BLOB_BASE64, qntest::rsaBlobBase64(r2, 0x2400), r2},
        {"1024_modulus", VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, qntest::rsaModulusHex(r1), r1},
        {"2048_der", VELARD_PUBLIC_KEY_RSA_DER_HEX, qntest::rsaDerHex(r2), r2},
    };
    // The second form writes its type as an upper-case literal instead of using the constant, so a
    // key type given in capitals is exercised as well.
    sm2Forms_ = new std::vector<KeyForm>{
        {"sm2_a", VELARD_PUBLIC_KEY_SM2_HEX, qntest::sm2KeyText((*keys_)[2].get()),
         (*keys_)[2].get()},
        {"sm2_b", "SM2-HEX", qntest::sm2KeyText((*keys_)[3].get()), (*keys_)[3].get()},
    };
  }
  // The forms go first because their key pointers refer to objects that keys_ owns. Deleting a
  // null pointer is harmless, so this also works when set-up stopped early.
  static void TearDownTestSuite() {
    delete rsaForms_;
    delete sm2Forms_;
    delete keys_;
  }

  // A protector with a password typed in, factor "R4nd0m" of type "random".
  static std::unique_ptr<PasswordProtecter> protector(const std::string& algorithm,
                                                      const std::string& convert,
                                                      const std::string& format,
                                                      const std::string& password) {
    auto p = std::make_unique<PasswordProtecter>(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    // Must come before the characters are appended: appendCharacter silently drops whatever
    // exceeds the maximum, which is 15 by default, and the longer passwords of the refusal test
    // would be cut.
    p->setMaxLength(400);
    p->setAcceptRegexp(".+");
    p->setAlgorithm(algorithm);
    p->setPlainTextConvertType(convert);
    p->setCipherFormatType(format);
    // The "random" type passes the factor through unchanged, so the expected plaintext does not
    // depend on the clock. Tests of time-based factors replace both the type and the factor
    // afterwards.
    p->setAntiReplayType(VELARD_ANTI_REPLAY_TYPE_RANDOM);
    p->setAntiReplayFactor("R4nd0m");
    for (char c : password) p->appendCharacter(c);
    return p;
  }
  // Installs a key that must load without error. The fatal assertion returns from this helper
  // alone, so the calling test goes on and then fails on its own checks. The protector takes
  // ownership of the new PublicKey.
  static void setKey(PasswordProtecter& p, int layer, const KeyForm& form) {
    auto* key = new PublicKey(form.type, form.text);
    ASSERT_EQ(key->getError(), 0) << form.name;
    if (layer == 1)
      p.setLayer1Key(key);
    else
      p.setLayer2Key(key);
  }

  static std::vector<qn::UniquePtr<EVP_PKEY>>* keys_;
  static std::vector<KeyForm>* rsaForms_;
  static std::vector<KeyForm>* sm2Forms_;
};

// Null until SetUpTestSuite fills them, so no test body may run its lookups without that set-up.
std::vector<qn::UniquePtr<EVP_PKEY>>* CipherTest::keys_ = nullptr;
std::vector<KeyForm>* CipherTest::rsaForms_ = nullptr;
std::vector<KeyForm>* CipherTest::sm2Forms_ = nullptr;

// Pairs an algorithm's configuration text with the layer types the server side needs to open its
// value. The types are written out here rather than asked of the library, so a wrong mapping there
// shows up as a failed decryption.
struct AlgorithmRow {
  // A pointer, so that filling the table takes just the address of the constant and never reads a
  // string that may not be constructed yet during static initialization.
  const std::string* text;
  ALGORITHM_TYPE layer1;
  ALGORITHM_TYPE layer2;
};

// The first four rows have one layer and the last four have two. ALGORITHM_TYPE_NONE in the third
// column is what the tests take as the sign of a single layer.
const AlgorithmRow kAlgorithms[] = {
    {&VELARD_ALGORITHM_RSA_PKCS1, ALGORITHM_TYPE_RSA_PKCS1, ALGORITHM_TYPE_NONE},
    {&VELARD_ALGORITHM_RSA_KEYOU, ALGORITHM_TYPE_RSA_KEYOU, ALGORITHM_TYPE_NONE},
    {&VELARD_ALGORITHM_SM2, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_NONE},
    {&VELARD_ALGORITHM_RSA_RC4, ALGORITHM_TYPE_RSA_RC4, ALGORITHM_TYPE_NONE},
    {&VELARD_ALGORITHM_RSA_PKCS1_WITH_RSA_RC4, ALGORITHM_TYPE_RSA_PKCS1, ALGORITHM_TYPE_RSA_RC4},
    {&VELARD_ALGORITHM_RSA_KEYOU_WITH_RSA_RC4, ALGORITHM_TYPE_RSA_KEYOU, ALGORITHM_TYPE_RSA_RC4},
    {&VELARD_ALGORITHM_SM2_WITH_RSA_RC4, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_RSA_RC4},
    {&VELARD_ALGORITHM_SM2_WITH_SM2, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_SM2},
};

// Gives the same kind of pairing for the cipher format: the text goes to the protector, the type
// to the decryption helper and to formatAllowed.
struct FormatRow {
  const std::string* text;
  CIPHER_FORMAT_TYPE type;
};

const FormatRow kFormats[] = {
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX, CIPHER_FORMAT_TYPE_RAW_HEX},
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_BASE64, CIPHER_FORMAT_TYPE_RAW_BASE64},
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_HEX, CIPHER_FORMAT_TYPE_DER_HEX},
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_BASE64, CIPHER_FORMAT_TYPE_DER_BASE64},
};

// The plaintext each convert type lays out for the password "Secret99"
// (or the PIN "1234" for the PIN blocks) and the factor "R4nd0m". An empty
// degree-letter slot is marked '?' and filled in by the test.
struct LayoutRow {
  const std::string* convert;
  bool oneLayer;  // allowed with one layer, else with two
  const char* password;
  // A std::string with its own length, because some rows end in zero bytes that a C string would
  // lose.
  std::string plaintext;
};

const std::string kPassword = "Secret99";

// Built on the first call, so the digests are computed inside a running test and not during static
// initialization. Fill lengths follow from the totals: fill-type1 reaches 32 bytes (2 + 8 + 22)
// and header-3 reaches 16 (2 + 8 + 6). The x9.8-pan block is 041234FFFFFFFFFF xor
// 0000401234567890, the account 4012345678909 without its last digit, which gives
// 041274EDCBA9876F.
const std::vector<LayoutRow>& layoutRows() {
  static const std::vector<LayoutRow> rows = {
      {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY, true, "Secret99", "06M0kw2m87Mgdqtn49"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON, true, "Secret99", "R4nd0m:Secret99"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON, true, "Secret99",
       "?R4nd0m:Secret99"},
      // Digests of "Secret99" by OpenSSL.
      {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5, true, "Secret99",
       "R4nd0m:" + qntest::digestHex("MD5", "Secret99", 8)},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1, true, "Secret99",
       "R4nd0m:" + qntest::digestHex("SHA1", "Secret99", 8)},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3, true, "Secret99",
       "R4nd0m:" + qntest::digestHex("SM3", "Secret99", 8)},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_NONE, false, "Secret99", "Secret99"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_X98, false, "1234", fromHex("041234FFFFFFFFFF")},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, false, "1234", fromHex("041274EDCBA9876F")},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO, false, "Secret99", "Secret99"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1, false, "Secret99", "020608Secret99"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2, false, "Secret99", "08Secret99"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX, false, "Secret99",
       "30385365637265743939"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1, false, "Secret99",
       "08Secret99" + std::string(22, '\0')},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, false, "Secret99",
       "08Secret99" + std::string(6, '\0')},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4, false, "Secret99", "10000102030408Secret99"},
      {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5, false, "Secret99", "08Secret99"},
  };
  return rows;
}

// Says which formats the first layer can be written in. The two plain RSA algorithms take the raw
// formats alone, while "rsa-rc4" and SM2 take the DER ones too. The second layer plays no part in
// this.
bool formatAllowed(ALGORITHM_TYPE layer1, CIPHER_FORMAT_TYPE format) {
  if (layer1 == ALGORITHM_TYPE_RSA_PKCS1 || layer1 == ALGORITHM_TYPE_RSA_KEYOU)
    return format == CIPHER_FORMAT_TYPE_RAW_HEX || format == CIPHER_FORMAT_TYPE_RAW_BASE64;
  return true;
}

// Rates by rule 3 because the protectors here keep their default degree rule, "rule_3". A change
// of that default would have to be followed here. The rating stops at the first zero byte of the
// text.
char degreeOf(const std::string& text) {
  return static_cast<char>(getDegreeV2(DEGREE_RULE_TYPE_3, text.c_str()));
}

// Every algorithm with every format it accepts and every convert type it
// allows; the RSA keys rotate through the three key forms at both sizes.
// Refused formats and pairings are checked for their codes on the way.
TEST_F(CipherTest, EveryAlgorithmFormatAndLayoutDecryptsOnTheServer) {
  // Counts combinations, refused ones included, so the key choice shifts from one layout to the
  // next and each algorithm meets several key forms without a further nested loop.
  size_t rotation = 0;
  for (const AlgorithmRow& alg : kAlgorithms) {
    const bool sm2First = alg.layer1 == ALGORITHM_TYPE_SM2;
    for (const FormatRow& fmt : kFormats) {
      for (const LayoutRow& layout : layoutRows()) {
        SCOPED_TRACE(*alg.text + " / " + *fmt.text + " / " + *layout.convert);
        const bool twoLayers = alg.layer2 != ALGORITHM_TYPE_NONE;
        const bool rc4Only = alg.layer1 == ALGORITHM_TYPE_RSA_RC4;
        const KeyForm& key1 =
            sm2First ? (*sm2Forms_)[rotation % 2] : (*rsaForms_)[rotation % rsaForms_->size()];
        // The second key always differs from the first. With two SM2 layers it is the other SM2
        // key, and with two RSA layers the step of 3 keeps the form and changes the size. A
        // decryption that mixed up the layers' keys would therefore fail. For one-layer algorithms
        // this key is chosen but not installed.
        const KeyForm& key2 = alg.layer2 == ALGORITHM_TYPE_SM2
                                  ? (*sm2Forms_)[(rotation + 1) % 2]
                                  : (*rsaForms_)[(rotation + 3) % rsaForms_->size()];
        ++rotation;

        auto p = protector(*alg.text, *layout.convert, *fmt.text, layout.password);
        // The x9.8-pan row's expected block is computed from this account, so the two must change
        // together.
        p->setAccount("4012345678909");
        setKey(*p, 1, key1);
        if (twoLayers) setKey(*p, 2, key2);
        const std::string value = p->getValue();

        // The two flags are equal exactly when the pairing is wrong: a one-layer layout under two
        // layers, or a two-layer layout under one. "rsa-rc4" is left out because preprocess gives
        // it the degree layout whatever the convert type. This test precedes the format test
        // because preprocess runs before qnEncryptV2: "rsa-pkcs1" with "none" and a DER format
        // reports the convert type, not the format.
        if (!rc4Only && layout.oneLayer == twoLayers) {
          EXPECT_EQ(value, "");
          EXPECT_EQ(p->getError(), ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID);
          continue;
        }
        // An unsuitable but known format passes setupContext, which refuses just unknown texts.
        // The refusal comes from qnEncryptV2, hence the general encryption code.
        if (!formatAllowed(alg.layer1, fmt.type)) {
          EXPECT_EQ(value, "");
          EXPECT_EQ(p->getError(), ERROR_GV_ENCRYPT_FAIL);
          continue;
        }
        ASSERT_EQ(p->getError(), 0);
        ASSERT_NE(value, "");

        qntest::OpenedValue opened;
        std::string why;
        // key2 is passed for one-layer algorithms as well; the layer-2 type NONE tells the helper
        // that there is no second layer to open.
        ASSERT_TRUE(qntest::openValue(alg.layer1, fmt.type, alg.layer2, key1.key, key2.key, value,
                                      &opened, &why))
            << why;
        std::string expected = layout.plaintext;
        // The row's own plaintext does not apply to "rsa-rc4", but its password does. The x9.8
        // row, for example, gives the degree letter followed by "R4nd0m:1234".
        if (rc4Only) expected = "?R4nd0m:" + std::string(layout.password);
        if (expected[0] == '?') expected[0] = degreeOf(layout.password);
        // Compared as hexadecimal so that zero bytes and PIN block bytes stay readable in a
        // failure message. Both sides use their full size, so a plaintext with too little or too
        // much fill fails.
        EXPECT_EQ(qntest::hexEncode(opened.plaintext.data(), opened.plaintext.size()),
                  qntest::hexEncode(reinterpret_cast<const unsigned char*>(expected.data()),
                                    expected.size()));
        // The letter and factor are checked for two-layer values alone. c_str() ends the rated
        // text at the first zero byte, so the fill-type1 row is rated as "08Secret99" without its
        // 22 fill bytes.
        if (twoLayers) {
          // The layer-2 letter rates the plaintext as a text.
          EXPECT_EQ(opened.letter, degreeOf(expected.c_str()));
          EXPECT_EQ(opened.factor, "R4nd0m");
        }
      }
    }
  }
}

// ---- anti-replay factors ------------------------------------------------------

TEST_F(CipherTest, TimeBasedFactorsAdvanceBySecondsSinceTheyArrived) {
  struct Case {
    const char* name;
    const std::string* type;
    const char* factor;
    // How long before the call to getValue the factor is made to look received. Each full second
    // adds 1000 to the number: 1700000000123 after 5 seconds becomes 1700000005123, and -20000
    // becomes -15000.
    int64_t agoSeconds;
    const char* prefix;  // text before the number
    int64_t number;      // number at zero elapsed seconds
  };
  // The setter keeps the spelling it is given, so this also checks that
  // getTransformedAntiReplayFactor compares the stored type without regard to case. It is a named
  // string because the table holds its address.
  const std::string mixedCaseType = "Random-Colon-TIMESTAMP";
  const Case cases[] = {
      {"timestamp", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "1700000000123", 5, "", 1700000000123},
      {"timestamp_negative", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "-20000", 5, "", -20000},
      {"timestamp_plus_sign", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "+7", 1, "", 7},
      {"timestamp_leading_space", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, " \t42", 0, "", 42},
      {"colon", &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP, "abc:1000", 2, "abc:", 1000},
      {"colon_first", &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP, ":77", 2, ":", 77},
      {"colon_mixed_case_type", &mixedCaseType, "R:9", 1, "R:", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = protector(VELARD_ALGORITHM_SM2, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON,
                       VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX, "pw");
    setKey(*p, 1, (*sm2Forms_)[0]);
    // Replaces the "random" type set by protector(). The two setters record the present time as
    // the base, which the peer overrides below.
    p->setAntiReplayType(*c.type);
    p->setAntiReplayFactor(c.factor);
    // Read before getValue, as the clock is read after it, so the second that getValue itself sees
    // lies between the two.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    // Has to follow both setters, or the recorded arrival time would be the present and the
    // elapsed time about zero.
    PasswordProtecterTestPeer::setBaseTime(*p, before - c.agoSeconds);
    const std::string value = p->getValue();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(p->getError(), 0);

    qntest::OpenedValue opened;
    std::string why;
    ASSERT_TRUE(qntest::openValue(ALGORITHM_TYPE_SM2, CIPHER_FORMAT_TYPE_RAW_HEX,
                                  ALGORITHM_TYPE_NONE, (*sm2Forms_)[0].key, nullptr, value, &opened,
                                  &why))
        << why;
    const std::string plain = asString(opened.plaintext);
    bool matched = false;
    // Tries each second that getValue may have seen, since the clock can tick during the
    // encryption. Usually before equals after and there is a single candidate.
    for (int64_t now = before; now <= after; ++now) {
      // For the "colon" row the base is 2 seconds back, so the number is 1000 + 2 * 1000 and the
      // plaintext "abc:3000:pw", or "abc:4000:pw" if the clock ticked once.
      const int64_t expected = c.number + (now - (before - c.agoSeconds)) * 1000;
      matched = matched || plain == c.prefix + std::to_string(expected) + ":pw";
    }
    EXPECT_TRUE(matched) << plain;
  }
}

// Covers what getTransformedAntiReplayFactor passes through and what it refuses. The pair type
// needs exactly two pieces from stringSplit: "a:b:1" gives three, and "abc:" gives one because
// nothing follows a final separator. For the number, strtoll must consume the whole text, so
// "0x1F" stops after the 0 and "42 " leaves its blank. The empty factor gets 203 instead of 209
// because getValue tests for it before the transformation.
TEST_F(CipherTest, FactorsOfOtherTypesAndRefusedFactors) {
  struct {
    const char* name;
    const std::string* type;
    const char* factor;
    int error;
    // Null marks a refused factor, for which getValue must return an empty string.
    const char* plaintext;
  } cases[] = {
      {"random_unchanged", &VELARD_ANTI_REPLAY_TYPE_RANDOM, "a:b:1", 0, "a:b:1:pw"},
      {"colon_missing", &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP, "abc", 209, nullptr},
      {"two_colons", &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP, "a:b:1", 209, nullptr},
      // A time-based number that is not a whole decimal integer.
      {"timestamp_letters", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "k3J9xQ", 209, nullptr},
      {"timestamp_trailing_letter", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "-20000x", 209, nullptr},
      {"timestamp_trailing_blank", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "42 ", 209, nullptr},
      {"timestamp_sign_only", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "-", 209, nullptr},
      {"timestamp_fraction", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "12.5", 209, nullptr},
      {"timestamp_hex", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "0x1F", 209, nullptr},
      {"colon_number_missing", &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP, "abc:", 209,
       nullptr},
      {"colon_number_letters", &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP, "abc:9z", 209,
       nullptr},
      {"empty_factor", &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, "", 203, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = protector(VELARD_ALGORITHM_SM2, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON,
                       VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX, "pw");
    setKey(*p, 1, (*sm2Forms_)[0]);
    p->setAntiReplayType(*c.type);
    p->setAntiReplayFactor(c.factor);
    // The 209 refusals are reported with SetError's second argument true, and the check below
    // expects them in this shared code. Clearing it for each case keeps an earlier 209 from
    // satisfying a later check.
    VelardError::g_errorCode = 0;
    const std::string value = p->getValue();
    EXPECT_EQ(p->getError(), c.error);
    // Limited to 209, because the 203 of the empty factor is set with false as the second
    // argument.
    if (c.error == ERROR_GV_ANTIREPLAY_FACTOR_INVALID) {
      EXPECT_EQ(VelardError::g_errorCode, ERROR_GV_ANTIREPLAY_FACTOR_INVALID);
    }
    if (c.plaintext == nullptr) {
      EXPECT_EQ(value, "");
      continue;
    }
    qntest::OpenedValue opened;
    std::string why;
    ASSERT_TRUE(qntest::openValue(ALGORITHM_TYPE_SM2, CIPHER_FORMAT_TYPE_RAW_HEX,
                                  ALGORITHM_TYPE_NONE, (*sm2Forms_)[0].key, nullptr, value, &opened,
                                  &why))
        << why;
    EXPECT_EQ(asString(opened.plaintext), c.plaintext);
  }
}

// ---- layouts at their edges ---------------------------------------------------

// The plaintext of one protector as the server recovers it (one layer
// "sm2", or two layers "sm2_with_sm2"), or its error code.
struct Outcome {
  int error;
  std::string plaintext;
};

// Runs one configuration through getValue and opens the result. The cipher format stays at its
// default, raw hexadecimal, which is why openValue is told that format. Both keys are always
// installed; for the one-layer "sm2" setupContext returns before it looks at the second.
Outcome run(const std::string& algorithm, const std::string& convert, const std::string& password,
            const std::string& factor, const std::string& account, const KeyForm& k1,
            const KeyForm& k2) {
  auto p = std::make_unique<PasswordProtecter>(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  p->setMaxLength(400);
  p->setAcceptRegexp(".+");
  p->setAlgorithm(algorithm);
  p->setPlainTextConvertType(convert);
  p->setAntiReplayType(VELARD_ANTI_REPLAY_TYPE_RANDOM);
  p->setAntiReplayFactor(factor);
  p->setAccount(account);
  p->setLayer1Key(new PublicKey(k1.type, k1.text));
  p->setLayer2Key(new PublicKey(k2.type, k2.text));
  // Appends by the string's length, not up to a zero byte, so a password such as "ab\0cd" arrives
  // with its five bytes.
  for (char c : password) p->appendCharacter(c);
  const std::string value = p->getValue();
  // Returns the code instead of failing, because for many rows the refusal is the expected
  // outcome. The value must still be empty then.
  if (p->getError() != 0) {
    EXPECT_EQ(value, "");
    return {p->getError(), ""};
  }
  // Case is ignored because the last row passes "SM2_With_SM2". An exact comparison would have its
  // value opened as a single layer.
  const bool two = CGlobalUtil::stringCompareIgnoreCase(algorithm, VELARD_ALGORITHM_SM2_WITH_SM2);
  qntest::OpenedValue opened;
  std::string why;
  // A non-fatal check, since Google Test's fatal assertions cannot be used in a function that
  // returns a value. After a failure the caller's comparison still runs on whatever was opened.
  EXPECT_TRUE(qntest::openValue(ALGORITHM_TYPE_SM2, CIPHER_FORMAT_TYPE_RAW_HEX,
                                two ? ALGORITHM_TYPE_SM2 : ALGORITHM_TYPE_NONE, k1.key, k2.key,
                                value, &opened, &why))
      << why;
  return {0, asString(opened.plaintext)};
}

TEST_F(CipherTest, LayoutsAtTheirLimits) {
  // 13 bytes long, so its length needs two digits that differ between decimal "13" and hexadecimal
  // "0D". The expected header shows that "anti-replay" counts in decimal.
  const std::string f13 = "F123456789abc";
  const std::string p6 = "abc123";
  // 14 bytes, which with the two header digits fill exactly 16 in the header-3 layout.
  const std::string p14 = "abcdefghijklmn";
  const std::string p200(200, 'x');
  const std::string& one = VELARD_ALGORITHM_SM2;
  const std::string& two = VELARD_ALGORITHM_SM2_WITH_SM2;
  const std::string mixedCaseAlgorithm = "SM2_With_SM2";
  const std::string mixedCaseConvert = "Length-Header-2";
  struct Case {
    const char* name;
    // The first two text members are references, so the strings they name must outlive the table.
    // That is why the mixed-case texts are named variables above it.
    const std::string& algorithm;
    const std::string& convert;
    std::string password;
    // The two-layer rows carry "F" although it does not show in their expected plaintext: getValue
    // refuses an empty factor before any layout is written.
    std::string factor;
    // For x9.8-pan the last digit is dropped and up to 12 digits before it are used, padded with
    // zeros on the left. 5412345678901232 gives 234567890123, "12345" gives 1234, and "7" leaves
    // nothing, so its block equals the plain x9.8 one.
    std::string account;
    int error;
    std::string plaintext;
  };
  // The rows sit on both sides of each limit. Lengths are decimal in header-2 (30 is "30") and
  // hexadecimal in header-3 and header-5 (40 is "28", 200 is "C8"). Header-3 adds a whole block of
  // zeros when the text already fills one: 2 + 14 bytes become 32. The 8x layout does not, so 8
  // bytes stay 8 and 9 become 16. With factor and password both at 100 bytes, 205 shows that the
  // factor is tested first.
  const Case cases[] = {
      {"anti_replay_13_6", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY, p6, f13, "", 0,
       "13" + f13 + "06" + p6},
      {"anti_replay_factor_100_first", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY,
       std::string(100, 'p'), std::string(100, 'f'), "", 205, ""},
      {"anti_replay_password_100", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY,
       std::string(100, 'p'), "f", "", 206, ""},
      {"colon_factor_254", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON, "pw",
       std::string(254, 'f'), "", 0, std::string(254, 'f') + ":pw"},
      {"colon_factor_255", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON, "pw",
       std::string(255, 'f'), "", 205, ""},
      {"degree_colon_factor_300", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON, "pw",
       std::string(300, 'f'), "", 0,
       std::string(1, degreeOf("pw")) + std::string(300, 'f') + ":pw"},
      // RFC 1321 A.5, FIPS 180-1 appendix A, and the SM3 example of
      // draft-shen-sm3-hash-01 (as in OpenSSL's evpmd_sm3.txt): digests of "abc".
      {"md5_abc", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5, "abc", "F", "", 0,
       "F:900150983CD24FB0D6963F7D28E17F72"},
      {"sha1_abc", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1, "abc", "F", "", 0,
       "F:A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"sm3_abc", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3, "abc", "F", "", 0,
       "F:66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
      {"sha1_factor_255", one, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1, "abc",
       std::string(255, 'f'), "", 205, ""},
      // All password bytes travel, also after a zero byte.
      {"none_zero_byte", two, VELARD_PLAINTEXT_CONVERT_TYPE_NONE, std::string("ab\0cd", 5), "F", "",
       0, std::string("ab\0cd", 5)},
      {"x98_four", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98, "1234", "F", "", 0,
       fromHex("041234FFFFFFFFFF")},
      {"x98_five", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98, "92389", "F", "", 0,
       fromHex("0592389FFFFFFFFF")},
      {"x98_twelve", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98, "123456789012", "F", "", 0,
       fromHex("0C123456789012FF")},
      // ANSI X9.24-1:2009 A.4 (as in openemv/pinblock's format 0 test).
      {"x98_pan_x924", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, "1234", "F", "4012345678909", 0,
       fromHex("041274EDCBA9876F")},
      // The widely reproduced format 0 example 0592 789F FFED CBA9.
      {"x98_pan_example", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, "92389", "F", "4000001234562",
       0, fromHex("0592789FFFEDCBA9")},
      {"x98_pan_16_digits", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, "1234", "F",
       "5412345678901232", 0, fromHex("041217BA9876FEDC")},
      {"x98_pan_one_digit", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, "1234", "F", "7", 0,
       fromHex("041234FFFFFFFFFF")},
      {"x98_pan_five_digits", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, "1234", "F", "12345", 0,
       fromHex("041234FFFFFFEDCB")},
      {"x98_pin_three", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98, "123", "F", "", 211, ""},
      {"x98_pin_thirteen", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98, "1234567890123", "F", "", 206,
       ""},
      {"x98_pin_letter", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98, "12a4", "F", "", 303, ""},
      {"x98_pan_empty", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, "1234", "F", "", 210, ""},
      {"x98_pan_letter", two, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, "1234", "F", "40123x", 210,
       ""},
      {"8x_eight", two, VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO, "abcdefgh", "F", "", 0,
       "abcdefgh"},
      {"8x_nine", two, VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO, "abcdefghi", "F", "", 0,
       "abcdefghi" + std::string(7, '\0')},
      {"lh1", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1, p6, "F", "", 0, "020606" + p6},
      {"lh1_100", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1, std::string(100, 'p'), "F",
       "", 206, ""},
      {"lh2_99", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2, std::string(99, 'p'), "F", "",
       0, "99" + std::string(99, 'p')},
      {"lh2_hex", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX, p6, "F", "", 0,
       "3036616263313233"},
      {"lh2_fill_6", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1, p6, "F", "", 0,
       "06" + p6 + std::string(24, '\0')},
      {"lh2_fill_30", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1,
       std::string(30, 'p'), "F", "", 0, "30" + std::string(30, 'p')},
      {"lh2_fill_31", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1,
       std::string(31, 'p'), "F", "", 206, ""},
      {"lh3_14", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, p14, "F", "", 0,
       "0E" + p14 + std::string(16, '\0')},
      {"lh3_4", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, "abcd", "F", "", 0,
       "04abcd" + std::string(10, '\0')},
      {"lh3_40", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, std::string(40, 'p'), "F", "",
       0, "28" + std::string(40, 'p') + std::string(6, '\0')},
      {"lh3_3", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, "abc", "F", "", 211, ""},
      {"lh3_41", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, std::string(41, 'p'), "F", "",
       206, ""},
      {"lh4", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4, p6, "F", "", 0,
       "10000102030406" + p6},
      {"lh5_200", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5, p200, "F", "", 0,
       "C8" + p200},
      {"lh5_256", two, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5, std::string(256, 'p'), "F",
       "", 206, ""},
      {"mixed_case_texts", mixedCaseAlgorithm, mixedCaseConvert, p6, "F", "", 0, "06" + p6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = run(c.algorithm, c.convert, c.password, c.factor, c.account,
                            (*sm2Forms_)[0], (*sm2Forms_)[1]);
    EXPECT_EQ(got.error, c.error);
    // Refused rows have an empty plaintext on both sides, so the same comparison serves them too.
    EXPECT_EQ(qntest::hexEncode(reinterpret_cast<const unsigned char*>(got.plaintext.data()),
                                got.plaintext.size()),
              qntest::hexEncode(reinterpret_cast<const unsigned char*>(c.plaintext.data()),
                                c.plaintext.size()));
  }
}

// ---- refusals -----------------------------------------------------------------

TEST_F(CipherTest, RefusedConfigurationsGiveTheirCodes) {
  const KeyForm& rsa1024 = (*rsaForms_)[0];
  const KeyForm& sm2 = (*sm2Forms_)[0];
  // Stands for a key object that holds neither a modulus nor SM2 coordinates. takeKeyMaterial lets
  // that pass, so the expected code is the encryption failure and not the one for a key of the
  // wrong kind.
  const KeyForm noMaterial{"no_material", "rsa", "anything", nullptr};
  const KeyForm emptyModulus{"empty", VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, "", nullptr};
  // 4104 bits: over the capacity of the RSA routine.
  const KeyForm hugeModulus{"huge", VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, "C" + std::string(1025, 'F'),
                            nullptr};
  std::string offCurve = sm2.text;
  // Picks a replacement that surely differs from the old digit: '0' becomes '1' and anything else
  // becomes '0'. The text keeps its length and form, so the fault lies in the point and not in the
  // notation.
  offCurve.back() = offCurve.back() == '0' ? '1' : '0';
  const KeyForm offCurveKey{"off_curve", VELARD_PUBLIC_KEY_SM2_HEX, offCurve, nullptr};

  struct Case {
    const char* name;
    std::string algorithm;
    std::string convert;
    std::string format;
    // A null pointer here or in key2 means that no key is installed for that layer.
    const KeyForm* key1;
    const KeyForm* key2;
    // The plaintext is 7 bytes longer than this, because "R4nd0m:" precedes the password. So 110
    // gives the 117 bytes that a 128-byte PKCS#1 block holds beside its 11 bytes of padding, and
    // 119 gives the 126 bytes accepted for "rsa-keyou".
    size_t passwordLength;
    int error;
  };
  const std::string colon = VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON;
  const std::string hex = VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX;
  // Rows with two faults fix the order of the checks in setupContext: algorithm, first key,
  // format, second key. "no_key_before_format" has no key and an unknown format and must report
  // the key. Wrong key kinds are not symmetric: an SM2 key for an RSA layer is refused by
  // takeKeyMaterial, while an RSA key for an SM2 layer passes there without coordinates and fails
  // in qnEncryptV2.
  const Case cases[] = {
      {"no_algorithm", "", colon, hex, nullptr, nullptr, 8, ERROR_GV_UNKNOWN_ALG},
      {"no_key_before_format", "rsa-pkcs1", colon, "layer1_raw", nullptr, nullptr, 8,
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"unknown_format", "rsa-pkcs1", colon, "layer1_raw", &rsa1024, nullptr, 8,
       ERROR_GV_UNKNOWN_CIPHER_FORMAT},
      {"rc4_unknown_format", "rsa-rc4", "anything", "layer1_raw", &rsa1024, nullptr, 8,
       ERROR_GV_UNKNOWN_CIPHER_FORMAT},
      {"no_second_key", "rsa-pkcs1_with_rsa-rc4", "none", hex, &rsa1024, nullptr, 8,
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"anti_replay_in_two_layers", "rsa-pkcs1_with_rsa-rc4", "anti-replay", hex, &rsa1024,
       &rsa1024, 8, ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID},
      {"none_in_one_layer", "rsa-pkcs1", "none", hex, &rsa1024, nullptr, 8,
       ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID},
      {"unknown_convert", "sm2", "anti-replay-colon-sha256", hex, &sm2, nullptr, 8,
       ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID},
      {"pkcs1_der", "rsa-pkcs1", colon, "layer1_der_hex", &rsa1024, nullptr, 8,
       ERROR_GV_ENCRYPT_FAIL},
      {"sm2_with_rsa_key", "sm2", colon, hex, &rsa1024, nullptr, 8, ERROR_GV_ENCRYPT_FAIL},
      {"sm2_off_curve", "sm2", colon, hex, &offCurveKey, nullptr, 8, ERROR_GV_ENCRYPT_FAIL},
      {"sm2_layer2_rsa_key", "sm2_with_sm2", "none", hex, &sm2, &rsa1024, 8, ERROR_GV_ENCRYPT_FAIL},
      // An RSA layer never takes an SM2 point's x as its modulus.
      {"pkcs1_with_sm2_key", "rsa-pkcs1", colon, hex, &sm2, nullptr, 8,
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"keyou_with_sm2_key", "rsa-keyou", colon, hex, &sm2, nullptr, 8,
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"rc4_with_sm2_key", "rsa-rc4", "none", hex, &sm2, nullptr, 8, ERROR_GV_PUBLICKEY_NOTREADY},
      {"rc4_layer2_sm2_key", "sm2_with_rsa-rc4", "none", hex, &sm2, &sm2, 8,
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"rc4_layer2_after_rsa_sm2_key", "rsa-pkcs1_with_rsa-rc4", "none", hex, &rsa1024, &sm2, 8,
       ERROR_GV_PUBLICKEY_NOTREADY},
      {"key_without_material", "rsa-pkcs1", colon, hex, &noMaterial, nullptr, 8,
       ERROR_GV_ENCRYPT_FAIL},
      {"empty_modulus", "rsa-pkcs1", colon, hex, &emptyModulus, nullptr, 8, ERROR_GV_ENCRYPT_FAIL},
      {"modulus_over_4096_bits", "rsa-pkcs1", colon, hex, &hugeModulus, nullptr, 8,
       ERROR_GV_ENCRYPT_FAIL},
      // "R4nd0m:" + password: 117 bytes fit a 1024-bit PKCS#1 block, 118 do not.
      {"pkcs1_117", "rsa-pkcs1", colon, hex, &rsa1024, nullptr, 110, 0},
      {"pkcs1_118", "rsa-pkcs1", colon, hex, &rsa1024, nullptr, 111, ERROR_GV_ENCRYPT_FAIL},
      {"keyou_126", "rsa-keyou", colon, hex, &rsa1024, nullptr, 119, 0},
      {"keyou_127", "rsa-keyou", colon, hex, &rsa1024, nullptr, 120, ERROR_GV_ENCRYPT_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = protector(c.algorithm, c.convert, c.format, std::string(c.passwordLength, 'k'));
    // Built without checking the key's own error, unlike setKey, because several of these forms
    // are unusable on purpose and the refusal has to come from getValue.
    if (c.key1 != nullptr) p->setLayer1Key(new PublicKey(c.key1->type, c.key1->text));
    if (c.key2 != nullptr) p->setLayer2Key(new PublicKey(c.key2->type, c.key2->text));
    const std::string value = p->getValue();
    EXPECT_EQ(p->getError(), c.error);
    // Ties the two results together: a value comes back exactly when the code is 0, so a caller
    // can never receive text along with an error or an empty string without one.
    EXPECT_EQ(value.empty(), c.error != 0);
  }
}

}  // namespace
