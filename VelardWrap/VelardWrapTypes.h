// VelardWrapTypes.h: the engine's vocabulary. The value texts a page may give
// each input property, the numbers they turn into when a password is rated or
// encrypted, and the helpers that make that translation.
//
// A value text names one of these constants when the two are equal with ASCII
// letters folded and nothing else, each read up to its first NUL (as
// CGlobalUtil::stringCompareIgnoreCase compares them).
#ifndef VELARDWRAP_VELARDWRAPTYPES_H
#define VELARDWRAP_VELARDWRAPTYPES_H

#include <cstdint>
#include <string>

#include "security/src/security_types.h"

// The constants are inline so that they are constructed before any static
// initialiser of a unit that includes this header can read them.

// Anti-replay types. "timestamp" and "random-colon-timestamp" are time-based.
inline const std::string VELARD_ANTI_REPLAY_TYPE_TIMESTAMP = "timestamp";
inline const std::string VELARD_ANTI_REPLAY_TYPE_RANDOM = "random";
inline const std::string VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP = "random-colon-timestamp";

// Algorithms. The last three SM2 texts form the SM2 family.
inline const std::string VELARD_ALGORITHM_RSA_PKCS1 = "rsa-pkcs1";
inline const std::string VELARD_ALGORITHM_RSA_KEYOU = "rsa-keyou";
inline const std::string VELARD_ALGORITHM_SM2 = "sm2";
inline const std::string VELARD_ALGORITHM_RSA_RC4 = "rsa-rc4";
inline const std::string VELARD_ALGORITHM_RSA_PKCS1_WITH_RSA_RC4 = "rsa-pkcs1_with_rsa-rc4";
inline const std::string VELARD_ALGORITHM_RSA_KEYOU_WITH_RSA_RC4 = "rsa-keyou_with_rsa-rc4";
inline const std::string VELARD_ALGORITHM_SM2_WITH_RSA_RC4 = "sm2_with_rsa-rc4";
inline const std::string VELARD_ALGORITHM_SM2_WITH_SM2 = "sm2_with_sm2";

// Result of a content check that passed.
constexpr uint32_t VELARD_VERIFY_OK = 0;

// Strength rule texts.
inline const std::string VELARD_DEGREE_RULE_0 = "rule_0";
inline const std::string VELARD_DEGREE_RULE_1 = "rule_1";
inline const std::string VELARD_DEGREE_RULE_2 = "rule_2";
inline const std::string VELARD_DEGREE_RULE_3 = "rule_3";
inline const std::string VELARD_DEGREE_RULE_4 = "rule_4";
inline const std::string VELARD_DEGREE_RULE_5 = "rule_5";
inline const std::string VELARD_DEGREE_RULE_6 = "rule_6";

// Plaintext layouts.
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_NONE = "none";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_X98 = "x9.8";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN = "x9.8-pan";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO = "8x-right-0x00";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY = "anti-replay";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON = "anti-replay-colon";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON =
    "anti-replay-degree-colon";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5 =
    "anti-replay-colon-md5";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1 =
    "anti-replay-colon-sha1";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3 =
    "anti-replay-colon-sm3";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1 = "length-header-1";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2 = "length-header-2";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX = "length-header-2-hex";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1 =
    "length-header-2-fill-type1";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3 = "length-header-3";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4 = "length-header-4";
inline const std::string VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5 = "length-header-5";

// Cipher formats of the first layer's output.
inline const std::string VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX = "layer1_raw_hex";
inline const std::string VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_HEX = "layer1_der_hex";
inline const std::string VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_BASE64 = "layer1_raw_base64";
inline const std::string VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_BASE64 = "layer1_der_base64";

// Public key type names.
inline const std::string VELARD_PUBLIC_KEY_RSA_BLOB_HEX = "rsa-blob-hex";
inline const std::string VELARD_PUBLIC_KEY_RSA_BLOB_BASE64 = "rsa-blob-base64";
inline const std::string VELARD_PUBLIC_KEY_RSA_MODULUS_HEX = "rsa-modulus-hex";
inline const std::string VELARD_PUBLIC_KEY_RSA_MODULUS_BASE64 = "rsa-modulus-base64";
inline const std::string VELARD_PUBLIC_KEY_RSA_DER_HEX = "rsa-der-hex";
inline const std::string VELARD_PUBLIC_KEY_RSA_DER_BASE64 = "rsa-der-base64";
inline const std::string VELARD_PUBLIC_KEY_SM2_HEX = "sm2-hex";
inline const std::string VELARD_PUBLIC_KEY_SM2_BASE64 = "sm2-base64";

// getRuleType returns the rule a degree-rule text names; a text that names
// no rule gives DEGREE_RULE_TYPE_3, the default rule.
[[nodiscard]] DEGREE_RULE_TYPE getRuleType(const std::string& degreeRule);

// isKnownAlgorithm returns true when the text equals one of the eight
// algorithm texts.
[[nodiscard]] bool isKnownAlgorithm(const std::string& algorithm);

// isSM2FamilyAlgorithm returns true for "sm2", "sm2_with_rsa-rc4" and
// "sm2_with_sm2", whose first layer takes an SM2 point as its key.
[[nodiscard]] bool isSM2FamilyAlgorithm(const std::string& algorithm);

// getLayer1AlgorithmType returns the first layer an algorithm text names, or
// ALGORITHM_TYPE_NONE for a text that names no algorithm.
[[nodiscard]] ALGORITHM_TYPE getLayer1AlgorithmType(const std::string& algorithm);

// getLayer2AlgorithmType returns the second layer an algorithm text names:
// RSA_RC4 or SM2 for the two-layer algorithms, ALGORITHM_TYPE_NONE otherwise.
[[nodiscard]] ALGORITHM_TYPE getLayer2AlgorithmType(const std::string& algorithm);

// getCipherFormatType returns the format a cipher-format text names, or
// CIPHER_FORMAT_TYPE_NONE for a text that names none.
[[nodiscard]] CIPHER_FORMAT_TYPE getCipherFormatType(const std::string& cipherFormat);

// isTimeBasedAntiReplayType returns true for "timestamp" and
// "random-colon-timestamp", the types under which the protector records the
// clock when a factor arrives.
[[nodiscard]] bool isTimeBasedAntiReplayType(const std::string& antiReplayType);

#endif  // VELARDWRAP_VELARDWRAPTYPES_H
