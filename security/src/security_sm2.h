// security_sm2.h: the SM2 layer routines of the encryption pipeline. They
// take the public point as the two hexadecimal coordinate texts that key
// intake keeps and write one of the two SM2 cipher text forms:
//
//   raw (C1C3C2 order, no leading 04 byte), 96 + m bytes for an m-byte message:
//     x1 (32 bytes) || y1 (32 bytes) || C3 = SM3 digest (32 bytes) || C2 (m bytes)
//   DER (GM/T 0009 SM2 cipher text):
//     SEQUENCE { c1_x INTEGER, c1_y INTEGER, c3 OCTET STRING, c2 OCTET STRING }
//
// Statuses (the pipeline's numbers, named in security.h): 0 success; 21 a
// missing argument, an empty message, or a coordinate that is not
// hexadecimal or longer than 32 bytes; 16 a coordinate text too long for its
// decoding room; 7 the SM2 encryption (for example a point off the curve) or
// a DER encoding step failed; 11 the DER structure could not be allocated;
// 17 the hexadecimal text could not be written. On any nonzero status the
// output pointer is set to null and the length to zero.
#ifndef SECURITY_SM2_H
#define SECURITY_SM2_H

#include <cstddef>

// encryptSM2_C1C3C2 encrypts length bytes at message for the point (x, y),
// each a NUL-terminated text of hexadecimal digits (either case; fewer than
// 64 digits are read as if zeros led them). On success it sets *hex to an
// owned NUL-terminated text of 2 * (96 + length) upper-case hexadecimal digits
// of the raw cipher text, *hexLength to that digit count, and returns 0. The
// caller releases *hex with QnFree.
[[nodiscard]] int encryptSM2_C1C3C2(const char* x, const char* y, const char* message,
                                    size_t length, char** hex, size_t* hexLength);

// encryptSM2DER is encryptSM2_C1C3C2 with the DER form: on success *der is an
// owned buffer of *derLength bytes holding the DER encoding of the SM2ED
// structure, and the result is 0. The integers are minimally encoded, so an
// x1 or y1 with leading zero bytes takes fewer than 32 content bytes and one
// with its top bit set takes 33. The caller releases *der with QnFree.
[[nodiscard]] int encryptSM2DER(const char* x, const char* y, const char* message, size_t length,
                                unsigned char** der, size_t* derLength);

#endif  // SECURITY_SM2_H
