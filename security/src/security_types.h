// security_types.h: the numbers the encryption routines work with: the layer
// algorithms, the forms of the first layer's output, the strength rules and
// the content type bits of a content check. VelardWrap/VelardWrapTypes.h
// turns a page's value texts into them.
#ifndef SECURITY_SRC_SECURITY_TYPES_H
#define SECURITY_SRC_SECURITY_TYPES_H

#include <cstdint>

// Layer algorithms of the encryption pipeline. An algorithm text names one
// (first) or two (first and second) of them.
enum ALGORITHM_TYPE {
  ALGORITHM_TYPE_NONE = 0,
  ALGORITHM_TYPE_RSA_PKCS1 = 1,
  ALGORITHM_TYPE_RSA_KEYOU = 2,
  ALGORITHM_TYPE_RSA_RC4 = 3,
  ALGORITHM_TYPE_SM2 = 4,
};

// How the first layer's cipher text is written. NONE makes encryption fail
// with code 208.
enum CIPHER_FORMAT_TYPE {
  CIPHER_FORMAT_TYPE_NONE = 0,
  CIPHER_FORMAT_TYPE_RAW_BASE64 = 1,
  CIPHER_FORMAT_TYPE_RAW_HEX = 2,
  CIPHER_FORMAT_TYPE_DER_BASE64 = 3,
  CIPHER_FORMAT_TYPE_DER_HEX = 4,
};

// Strength rules, numbered as getDegreeV2 takes them.
enum DEGREE_RULE_TYPE {
  DEGREE_RULE_TYPE_0 = 0,
  DEGREE_RULE_TYPE_1 = 1,
  DEGREE_RULE_TYPE_2 = 2,
  DEGREE_RULE_TYPE_3 = 3,
  DEGREE_RULE_TYPE_4 = 4,
  DEGREE_RULE_TYPE_5 = 5,
  DEGREE_RULE_TYPE_6 = 6,
};

// Required content type bits; bits above 4 are ignored by the content check.
constexpr uint32_t VELARD_REQUIRED_CONTENT_TYPE_ANY = 0;
constexpr uint32_t VELARD_REQUIRED_CONTENT_TYPE_NUM = 1;
constexpr uint32_t VELARD_REQUIRED_CONTENT_TYPE_LETTER = 2;
constexpr uint32_t VELARD_REQUIRED_CONTENT_TYPE_PUNCT = 4;
constexpr uint32_t VELARD_REQUIRED_CONTENT_TYPE_NUM_LETTER =
    VELARD_REQUIRED_CONTENT_TYPE_NUM | VELARD_REQUIRED_CONTENT_TYPE_LETTER;
constexpr uint32_t VELARD_REQUIRED_CONTENT_TYPE_NUM_PUNCT =
    VELARD_REQUIRED_CONTENT_TYPE_NUM | VELARD_REQUIRED_CONTENT_TYPE_PUNCT;
constexpr uint32_t VELARD_REQUIRED_CONTENT_TYPE_LETTER_PUNCT =
    VELARD_REQUIRED_CONTENT_TYPE_LETTER | VELARD_REQUIRED_CONTENT_TYPE_PUNCT;

#endif  // SECURITY_SRC_SECURITY_TYPES_H
