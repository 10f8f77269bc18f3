// sm2_encrypt_and_decrypt.h: SM2 public-key encryption (GB/T 32918.4) on the
// SM2 recommended curve (GB/T 32918.5) with the SM3 digest, over OpenSSL.
#ifndef SECURITY_GM_SM2_ENCRYPT_AND_DECRYPT_H
#define SECURITY_GM_SM2_ENCRYPT_AND_DECRYPT_H

#include <cstddef>

// Sizes of the parts of an SM2 cipher text on the 256-bit curve.
constexpr size_t QN_SM2_COORDINATE_BYTES = 32;
constexpr size_t QN_SM2_PUBLIC_KEY_BYTES = 1 + 2 * QN_SM2_COORDINATE_BYTES;  // 04 || x || y
constexpr size_t QN_SM2_C1_BYTES = QN_SM2_PUBLIC_KEY_BYTES;                  // 04 || x1 || y1
constexpr size_t QN_SM2_C3_BYTES = 32;                                       // SM3 digest

// Statuses of qn_sm2_encrypt.
enum : int {
  QN_SM2_OK = 0,
  // Bad arguments (a null buffer, an empty message, a key not starting with
  // 04), or the big-number context, group, points or digest context could
  // not be created.
  QN_SM2_ERR_SETUP = 4100,
  // The public point times the cofactor is the point at infinity.
  QN_SM2_ERR_INFINITY = 4104,
  // The public point is not on the curve, or a point, big-number, random or
  // digest step failed.
  QN_SM2_ERR_ARITHMETIC = 4105,
  // The X9.63 key derivation over SM3 failed.
  QN_SM2_ERR_KDF = 4106,
};

// qn_sm2_encrypt encrypts the length bytes at message (length > 0) for the
// public key publicKey65 (0x04, then x and y as 32 big-endian bytes each). On
// success it writes C1 = 04 || x1 || y1 (QN_SM2_C1_BYTES) to c1, the SM3 digest
// C3 = SM3(x2 || message || y2) (QN_SM2_C3_BYTES) to c3 and C2 = message XOR
// KDF(x2 || y2, length) (length bytes) to c2, and returns QN_SM2_OK. The
// ephemeral scalar is drawn afresh with BN_rand_range on every call. On
// failure it returns one of the statuses above and the three buffers hold no
// usable data (they may have been partly written). The caller owns all
// buffers; c2 must not overlap message.
[[nodiscard]] int qn_sm2_encrypt(const unsigned char* message, size_t length,
                                 const unsigned char* publicKey65, unsigned char* c1,
                                 unsigned char* c3, unsigned char* c2);

// qn_sm2_prepare makes the process-wide objects of SM2 encryption (the
// curve, its field's Montgomery context, the key derivation and the digest
// fetched from OpenSSL's providers) and draws one random scalar, so that
// OpenSSL's one-time set-up of its providers and of its random generator
// (milliseconds in a fresh process) falls on the installation of the key
// rather than on its first encryption. Returns 1 on success, 0 when OpenSSL could
// not make them (encryption then tries again).
[[nodiscard]] int qn_sm2_prepare();

// qn_sm3 writes the 32-byte SM3 digest (GB/T 32905) of the len bytes at data
// to digest, which has room for QN_SM2_C3_BYTES bytes. Returns 1 on success,
// 0 when data is null with len > 0, digest is null, or the digest context
// cannot be created. The digest state is wiped before the call returns.
[[nodiscard]] int qn_sm3(const unsigned char* data, size_t len, unsigned char* digest);

#endif  // SECURITY_GM_SM2_ENCRYPT_AND_DECRYPT_H
