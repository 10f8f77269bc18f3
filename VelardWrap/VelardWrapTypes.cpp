// VelardWrapTypes.cpp: translation of vocabulary texts into the numbers the
// rating and the encryption pipeline work with.
#include "VelardWrap/VelardWrapTypes.h"

#include <cstddef>

#include "VelardWrap/GlobalUtil.h"

namespace {

// One algorithm text with what it stands for. The text is held by address, so filling the table
// does not read the string itself.
struct AlgorithmRow {
  const std::string* text;
  ALGORITHM_TYPE layer1;
  ALGORITHM_TYPE layer2;
  bool sm2Family;
};

// In the order the texts are tried.
const AlgorithmRow kAlgorithms[] = {
    {&VELARD_ALGORITHM_RSA_PKCS1, ALGORITHM_TYPE_RSA_PKCS1, ALGORITHM_TYPE_NONE, false},
    {&VELARD_ALGORITHM_RSA_KEYOU, ALGORITHM_TYPE_RSA_KEYOU, ALGORITHM_TYPE_NONE, false},
    {&VELARD_ALGORITHM_SM2, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_NONE, true},
    {&VELARD_ALGORITHM_RSA_RC4, ALGORITHM_TYPE_RSA_RC4, ALGORITHM_TYPE_NONE, false},
    {&VELARD_ALGORITHM_RSA_PKCS1_WITH_RSA_RC4, ALGORITHM_TYPE_RSA_PKCS1, ALGORITHM_TYPE_RSA_RC4,
     false},
    {&VELARD_ALGORITHM_RSA_KEYOU_WITH_RSA_RC4, ALGORITHM_TYPE_RSA_KEYOU, ALGORITHM_TYPE_RSA_RC4,
     false},
    {&VELARD_ALGORITHM_SM2_WITH_RSA_RC4, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_RSA_RC4, true},
    {&VELARD_ALGORITHM_SM2_WITH_SM2, ALGORITHM_TYPE_SM2, ALGORITHM_TYPE_SM2, true},
};

// The single lookup behind the four algorithm queries below, so they agree on which texts are
// known. Returns a row of the static table, or null when no text matches.
const AlgorithmRow* findAlgorithm(const std::string& algorithm) {
  for (const AlgorithmRow& row : kAlgorithms) {
    // Whole texts are compared, so "sm2_with_sm2" does not stop at the "sm2" row, and the order of
    // the rows does not change the result.
    if (CGlobalUtil::stringCompareIgnoreCase(algorithm, *row.text)) return &row;
  }
  return nullptr;
}

struct RuleRow {
  const std::string* text;
  DEGREE_RULE_TYPE rule;
};

// A rule missing from this table would not be reported as unknown; getRuleType would quietly turn
// its text into the default rule.
const RuleRow kRules[] = {
    {&VELARD_DEGREE_RULE_0, DEGREE_RULE_TYPE_0}, {&VELARD_DEGREE_RULE_1, DEGREE_RULE_TYPE_1},
    {&VELARD_DEGREE_RULE_2, DEGREE_RULE_TYPE_2}, {&VELARD_DEGREE_RULE_3, DEGREE_RULE_TYPE_3},
    {&VELARD_DEGREE_RULE_4, DEGREE_RULE_TYPE_4}, {&VELARD_DEGREE_RULE_5, DEGREE_RULE_TYPE_5},
    {&VELARD_DEGREE_RULE_6, DEGREE_RULE_TYPE_6},
};

struct FormatRow {
  const std::string* text;
  CIPHER_FORMAT_TYPE format;
};

const FormatRow kFormats[] = {
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX, CIPHER_FORMAT_TYPE_RAW_HEX},
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_HEX, CIPHER_FORMAT_TYPE_DER_HEX},
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_BASE64, CIPHER_FORMAT_TYPE_RAW_BASE64},
    {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_BASE64, CIPHER_FORMAT_TYPE_DER_BASE64},
};

}  // namespace

// Tries the rows in turn and returns at the first match. "RULE_2" gives DEGREE_RULE_TYPE_2, while
// "rule_9" matches no row and falls through to the default, so a caller cannot tell a mistyped
// rule from "rule_3".
DEGREE_RULE_TYPE getRuleType(const std::string& degreeRule) {
  for (const RuleRow& row : kRules) {
    if (CGlobalUtil::stringCompareIgnoreCase(degreeRule, *row.text)) return row.rule;
  }
  return DEGREE_RULE_TYPE_3;
}

bool isKnownAlgorithm(const std::string& algorithm) { return findAlgorithm(algorithm) != nullptr; }

bool isSM2FamilyAlgorithm(const std::string& algorithm) {
  const AlgorithmRow* row = findAlgorithm(algorithm);
  // The null test comes first, so an unknown text gives false without the row being read.
  return row != nullptr && row->sm2Family;
}

// No row has ALGORITHM_TYPE_NONE as its first layer, so that result means the text is unknown.
ALGORITHM_TYPE getLayer1AlgorithmType(const std::string& algorithm) {
  const AlgorithmRow* row = findAlgorithm(algorithm);
  return row != nullptr ? row->layer1 : ALGORITHM_TYPE_NONE;
}

// ALGORITHM_TYPE_NONE is ambiguous here: both "sm2", which has one layer, and an unknown text give
// it. isKnownAlgorithm or the first layer tells them apart.
ALGORITHM_TYPE getLayer2AlgorithmType(const std::string& algorithm) {
  const AlgorithmRow* row = findAlgorithm(algorithm);
  return row != nullptr ? row->layer2 : ALGORITHM_TYPE_NONE;
}

// Unlike getRuleType, this has no default format: an unmatched text gives CIPHER_FORMAT_TYPE_NONE,
// which the caller can detect.
CIPHER_FORMAT_TYPE getCipherFormatType(const std::string& cipherFormat) {
  for (const FormatRow& row : kFormats) {
    if (CGlobalUtil::stringCompareIgnoreCase(cipherFormat, *row.text)) return row.format;
  }
  return CIPHER_FORMAT_TYPE_NONE;
}

// Plain "random" gives false, as does an unknown or empty text.
bool isTimeBasedAntiReplayType(const std::string& antiReplayType) {
  return CGlobalUtil::stringCompareIgnoreCase(antiReplayType, VELARD_ANTI_REPLAY_TYPE_TIMESTAMP) ||
         CGlobalUtil::stringCompareIgnoreCase(antiReplayType,
                                              VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP);
}
