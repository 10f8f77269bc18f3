// sm2_encrypt_and_decrypt_internal.h: the fixed-scalar form of SM2
// encryption, for known-answer tests only. Nothing outside tests includes
// this header: encryption with a chosen ephemeral scalar gives the scalar's
// holder the message.
#ifndef SECURITY_GM_SM2_ENCRYPT_AND_DECRYPT_INTERNAL_H
#define SECURITY_GM_SM2_ENCRYPT_AND_DECRYPT_INTERNAL_H

#include <cstddef>

// qn_sm2_encrypt_with_k behaves as qn_sm2_encrypt but uses the ephemeral
// scalar k32 (32 big-endian bytes, 0 < k < n) instead of drawing one. A k
// outside that range, or one whose key stream is all zero, gives
// QN_SM2_ERR_ARITHMETIC.
[[nodiscard]] int qn_sm2_encrypt_with_k(const unsigned char* message, size_t length,
                                        const unsigned char* publicKey65, const unsigned char* k32,
                                        unsigned char* c1, unsigned char* c3, unsigned char* c2);

#endif  // SECURITY_GM_SM2_ENCRYPT_AND_DECRYPT_INTERNAL_H
