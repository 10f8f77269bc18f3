// security.h: the encryption pipeline of the password engine: the encryption
// context, the RSA layer routines (PKCS#1 v1.5 and Keyou padding), the
// RSA-wrapped RC4 envelope, the layer-2 text and qnEncryptV2, which chains
// them. The SM2 layer routines are in security_sm2.h.
//
// Every routine here returns 0 or one of the statuses below and hands out its
// result as a newly allocated buffer that the caller releases with QnFree.
// On failure nothing is handed out: the result pointer is set to null and an
// out-length, where there is one, to 0.
#ifndef SECURITY_SECURITY_H
#define SECURITY_SECURITY_H

#include <cstddef>
#include <cstdint>

#include "security/src/security_types.h"

// Statuses of the routines of this unit and of the SM2 layer. Callers above
// the pipeline see none of them: the protector turns every nonzero status
// into ERROR_GV_ENCRYPT_FAIL.
enum : int {
  QN_ENC_OK = 0,
  QN_ENC_ERR_PUBLIC_OP = 7,        // RSA operation or SM2 encryption failed
  QN_ENC_ERR_RANDOM = 9,           // no random bytes for the RC4 key
  QN_ENC_ERR_ALLOC = 11,           // allocation failed, or a length field overflows
  QN_ENC_ERR_PKCS1_PADDING = 12,   // plaintext longer than s - 11 bytes
  QN_ENC_ERR_KEYOU_PADDING = 13,   // plaintext longer than s - 2 bytes
  QN_ENC_ERR_BASE64 = 14,          // base64 writing failed
  QN_ENC_ERR_HEX_DECODE = 16,      // hexadecimal decoding failed
  QN_ENC_ERR_HEX_ENCODE = 17,      // hexadecimal writing failed
  QN_ENC_ERR_ARGUMENT = 21,        // missing argument, or a bad SM2 coordinate
  QN_ENC_ERR_RESERVED = 22,        // context field reserved is not 0
  QN_ENC_ERR_FORMAT = 27,          // format not available, or unknown layer
  QN_ENC_ERR_LAYER1_KEY = 35,      // first-layer key material missing
  QN_ENC_ERR_LAYER2_KEY = 36,      // second-layer key material missing
  QN_ENC_ERR_RC4_OVER_RC4 = 37,    // RSA_RC4 second layer over RSA_RC4
  QN_ENC_ERR_SM2_OVER_OTHER = 41,  // SM2 second layer over a non-SM2 first layer
};

// Number of RC4 key-stream bytes that the envelope discards before it
// encrypts the text.
constexpr int QN_RC4_SKIP = 512;

// Length of the RC4 session key of the envelope, in bytes.
constexpr size_t QN_RC4_KEY_BYTES = 16;

// _ContextV2 is what the protector hands to qnEncryptV2: the layer
// algorithms, the first layer's output format, the degree rule and the key
// texts of both layers (hexadecimal digits, most significant first). The key
// texts are borrowed from the protector's PublicKey objects and must outlive
// the call. The caller zeroes the whole structure before filling it.
struct _ContextV2 {
  int32_t reserved;                 // must be 0
  ALGORITHM_TYPE layer1Algorithm;   // RSA_PKCS1, RSA_KEYOU, RSA_RC4 or SM2
  CIPHER_FORMAT_TYPE cipherFormat;  // form of the first layer's output
  ALGORITHM_TYPE layer2Algorithm;   // NONE, RSA_RC4 or SM2
  DEGREE_RULE_TYPE degreeRuleType;  // rule of the layer-2 degree letter
  const char* layer1KeyA;           // RSA modulus, or SM2 x coordinate
  const char* layer1KeyB;           // SM2 y coordinate, or null
  const char* layer2KeyA;           // RSA modulus, or SM2 x coordinate
  const char* layer2KeyB;           // SM2 y coordinate, or null
};

// qnEncryptV2 encrypts the plaintextLength bytes at plaintext by the context:
// the first layer with layer1Algorithm, written in cipherFormat; then, for a
// two-layer context, the text "%c%s:%s" of the degree letter of the plaintext,
// factor and the first layer's output, encrypted with layer2Algorithm (the
// RC4 envelope, or SM2 written as base64 of x1 || y1 || C3 || C2). factor is
// needed only for two layers. Returns 0 and stores a NUL-terminated cipher
// text in *cipherText (release with QnFree), or a status and stores null.
[[nodiscard]] int qnEncryptV2(_ContextV2* context, char** cipherText, const char* plaintext,
                              unsigned long plaintextLength, const char* factor);

// The one-layer RSA routines below are part of the engine's documented
// interface and keep their documented behaviour; qnEncryptV2 itself pads and
// encrypts on numbers (RSAPublicOp) without their hexadecimal round trip, so
// in this tree only their tests call them.
//
// encryptRSAPkcs1WithHEX pads the length bytes at text by PKCS#1 v1.5 (block
// type 2) to the modulus size s and encrypts them with the modulus (hex text)
// and exponent 65537. Returns 0 and stores the 2s upper-case hexadecimal
// digits of the cipher text in *cipheredText (release with QnFree); or 12
// when length > s - 11, 17, 7, and stores null. Null arguments abort.
[[nodiscard]] int encryptRSAPkcs1WithHEX(const char* modulus, const char* text,
                                         unsigned long length, char** cipheredText);

// encryptRSAPkcs1 is encryptRSAPkcs1WithHEX with the cipher text handed out as
// its s bytes, most significant first (release with QnFree). On failure
// *cipheredText is null and *cipheredTextLength 0. Null arguments abort.
[[nodiscard]] int encryptRSAPkcs1(const char* modulus, const char* text, unsigned long length,
                                  unsigned char** cipheredText, unsigned long* cipheredTextLength);

// encryptRSAPkcs1WithBase64 is encryptRSAPkcs1 with the s cipher bytes
// written as one line of base64 (release with QnFree); 14 when that fails.
[[nodiscard]] int encryptRSAPkcs1WithBase64(const char* modulus, const char* text,
                                            unsigned long length, char** cipheredText);

// keyouEncryptWithHEX pads the length bytes at text by the Keyou layout (the
// length as two ASCII digits, the text, non-zero random filler) to the modulus
// size s and encrypts them as encryptRSAPkcs1WithHEX does. Returns 0 and the
// 2s hexadecimal digits (release with QnFree); 13 when length > s - 2; 7 also
// when the padded block is not smaller than the modulus, which happens when
// the modulus's top byte is below the block's first ASCII digit: such a
// cipher text could not be decrypted to the block.
[[nodiscard]] int keyouEncryptWithHEX(const char* modulus, const char* text, unsigned long length,
                                      char** cipheredText);

// keyouEncryptWithBase64 is keyouEncryptWithHEX with the s cipher bytes
// written as one line of base64 (release with QnFree).
[[nodiscard]] int keyouEncryptWithBase64(const char* modulus, const char* text,
                                         unsigned long length, char** cipheredText);

// encryptStandard builds the RC4 envelope of the NUL-terminated text under
// the RSA modulus and writes it as one line of base64 (release with QnFree):
//   "%08d" of n + 12 | 01 02 00 00 | 01 68 00 00 | 00 A4 00 00 |
//   RSA(PKCS#1 type 2 of the 16-byte RC4 key), n bytes, least significant
//   first | "%08d" of t | the t text bytes RC4-encrypted after skip discarded
//   key-stream bytes.
// n is the modulus size, t the text length. Returns 0, or 11, 9, 12, 17, 7,
// 16, 14 and stores null. Null arguments abort.
[[nodiscard]] int encryptStandard(int skip, const char* modulus, const char* text,
                                  char** cipheredText);

// encryptStandardBytes is encryptStandard for the length bytes at text, which
// may hold zero bytes; the envelope's text length field is length.
[[nodiscard]] int encryptStandardBytes(int skip, const char* modulus, const char* text,
                                       unsigned long length, char** cipheredText);

// getPEStandardText returns the layer-2 text "%c%s:%s" of degreeLetter,
// factor and layer1Output as a new NUL-terminated buffer of
// strlen(factor) + strlen(layer1Output) + 50 zero-filled bytes (release with
// QnFree), or null when an argument is
// null or the buffer cannot be allocated.
[[nodiscard]] char* getPEStandardText(const char* factor, char degreeLetter,
                                      const char* layer1Output);

#endif  // SECURITY_SECURITY_H
