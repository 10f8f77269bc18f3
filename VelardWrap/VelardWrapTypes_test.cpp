/*
 * Table-driven tests of the translation from texts to numbers. Each of the first three tests runs
 * a list of texts through the lookups and compares the results with the expected values; the last
 * checks a yes-or-no question directly. Mixed-case spellings show that case is ignored, and near
 * misses show that a text has to match as a whole. The lookups keep no state, so the tests can run
 * in any order.
 */
#include "VelardWrap/VelardWrapTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(VelardWrapTypesTest, RuleTypeByText) {
  struct Case {
    const char* text;
    DEGREE_RULE_TYPE rule;
  };
  // "rule_10" begins with the full text "rule_1" and must still give the default, which a prefix
  // comparison would get wrong. The empty text and "rule_9" end at the same default.
  const Case cases[] = {
      {"rule_0", DEGREE_RULE_TYPE_0},  {"rule_1", DEGREE_RULE_TYPE_1},
      {"RULE_2", DEGREE_RULE_TYPE_2},  {"rule_3", DEGREE_RULE_TYPE_3},
      {"Rule_4", DEGREE_RULE_TYPE_4},  {"rule_5", DEGREE_RULE_TYPE_5},
      {"rule_6", DEGREE_RULE_TYPE_6},  {"rule_9", DEGREE_RULE_TYPE_3},
      {"rule_", DEGREE_RULE_TYPE_3},   {"", DEGREE_RULE_TYPE_3},
      {"rule_10", DEGREE_RULE_TYPE_3},
  };
  for (const Case& c : cases) EXPECT_EQ(getRuleType(c.text), c.rule) << c.text;
}

TEST(VelardWrapTypesTest, AlgorithmLayersByText) {
  struct Case {
    const char* text;
    bool known;
    ALGORITHM_TYPE layer1;
    ALGORITHM_TYPE layer2;
    bool sm2Family;
  };
  // The unknown texts include "rsa", a mere prefix of several names, and "sm2 " with a trailing
  // space, which is not trimmed. For them all four queries must agree that nothing matched.
  const Case cases[] = {
      {"rsa-pkcs1", true, ALGORITHM_TYPE_RSA_PKCS1, ALGORITHM_TYPE_NONE, false},
      {"RSA-KEYOU", true, ALGORITHM_TYPE_RSA_KEYOU, ALGORITHM_TYPE_NONE, false},
      {"sm2", true, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_NONE, true},
      {"rsa-rc4", true, ALGORITHM_TYPE_RSA_RC4, ALGORITHM_TYPE_NONE, false},
      {"rsa-pkcs1_with_rsa-rc4", true, ALGORITHM_TYPE_RSA_PKCS1, ALGORITHM_TYPE_RSA_RC4, false},
      {"rsa-keyou_with_RSA-rc4", true, ALGORITHM_TYPE_RSA_KEYOU, ALGORITHM_TYPE_RSA_RC4, false},
      {"sm2_with_rsa-rc4", true, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_RSA_RC4, true},
      {"SM2_With_SM2", true, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_SM2, true},
      {"rsa", false, ALGORITHM_TYPE_NONE, ALGORITHM_TYPE_NONE, false},
      {"", false, ALGORITHM_TYPE_NONE, ALGORITHM_TYPE_NONE, false},
      {"sm2 ", false, ALGORITHM_TYPE_NONE, ALGORITHM_TYPE_NONE, false},
  };
  for (const Case& c : cases) {
    // Adds the text to the message of each check below, since the four comparisons do not name it
    // themselves.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isKnownAlgorithm(c.text), c.known);
    EXPECT_EQ(getLayer1AlgorithmType(c.text), c.layer1);
    EXPECT_EQ(getLayer2AlgorithmType(c.text), c.layer2);
    EXPECT_EQ(isSM2FamilyAlgorithm(c.text), c.sm2Family);
  }
}

TEST(VelardWrapTypesTest, CipherFormatByText) {
  struct Case {
    const char* text;
    CIPHER_FORMAT_TYPE format;
  };
  // "layer1_raw" lacks the encoding part and so names no format, rather than picking one of the
  // two raw ones.
  const Case cases[] = {
      {"layer1_raw_hex", CIPHER_FORMAT_TYPE_RAW_HEX},
      {"LAYER1_DER_HEX", CIPHER_FORMAT_TYPE_DER_HEX},
      {"layer1_raw_base64", CIPHER_FORMAT_TYPE_RAW_BASE64},
      {"Layer1_Der_Base64", CIPHER_FORMAT_TYPE_DER_BASE64},
      {"layer1_raw", CIPHER_FORMAT_TYPE_NONE},
      {"", CIPHER_FORMAT_TYPE_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(getCipherFormatType(c.text), c.format) << c.text;
}

TEST(VelardWrapTypesTest, TimeBasedAntiReplayTypes) {
  EXPECT_TRUE(isTimeBasedAntiReplayType("timestamp"));
  EXPECT_TRUE(isTimeBasedAntiReplayType("Random-Colon-Timestamp"));
  // "random" is also the beginning of "random-colon-timestamp", so this fails if only the start of
  // the text is compared.
  EXPECT_FALSE(isTimeBasedAntiReplayType("random"));
  EXPECT_FALSE(isTimeBasedAntiReplayType("RANDOM"));
  EXPECT_FALSE(isTimeBasedAntiReplayType(""));
}

}  // namespace
