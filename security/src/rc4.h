// rc4.h: the RC4 stream cipher.
#ifndef SECURITY_RC4_H
#define SECURITY_RC4_H

#include <cstddef>

// rc4_state is the permutation and the two stream indexes of one keystream.
// It is as secret as the key: its owner wipes it with qn_cleanse when done.
struct rc4_state {
  unsigned char perm[256];
  unsigned char x;
  unsigned char y;
};

// prepare_key runs the RC4 key schedule over the |keyLen| bytes at |key|
// (repeated over the 256 steps of the schedule, so
// bytes past the 256th take no part) into |state| and
// sets both stream indexes to 0. With |key| null or |keyLen| 0 the state is
// the identity permutation.
void prepare_key(const unsigned char* key, size_t keyLen, rc4_state* state);

// rc4 XORs the next |len| keystream bytes into |buf| in place and keeps the
// indexes in |state|, so consecutive calls continue one keystream.
void rc4(unsigned char* buf, size_t len, rc4_state* state);

#endif  // SECURITY_RC4_H
