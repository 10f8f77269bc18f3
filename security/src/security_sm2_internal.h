// security_sm2_internal.h: the DER writer under encryptSM2DER, exposed so
// that tests can check the encoding against known cipher texts.
#ifndef SECURITY_SM2_INTERNAL_H
#define SECURITY_SM2_INTERNAL_H

#include <cstddef>

// encodeSM2ED writes the DER SM2ED structure of the parts of one SM2 cipher
// text: c1 is 04 || x1 || y1 (65 bytes), c3 the 32-byte digest, c2 the
// length cipher bytes (length > 0). On success it sets *der to an owned
// buffer of *derLength bytes (release with QnFree) and returns 0; otherwise
// it returns 21 (a null argument or zero length), 11 (the structure could not
// be allocated) or 7 (an encoding step failed), with *der null and
// *derLength 0.
[[nodiscard]] int encodeSM2ED(const unsigned char* c1, const unsigned char* c3,
                              const unsigned char* c2, size_t length, unsigned char** der,
                              size_t* derLength);

#endif  // SECURITY_SM2_INTERNAL_H
