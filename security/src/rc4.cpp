// rc4.cpp: the RC4 key schedule and output generator.
#include "security/src/rc4.h"

// A permutation of 0 to 255 is shuffled by the key and then swapped further for each output byte,
// so prepare_key must run before the first rc4 call of a keystream.
void prepare_key(const unsigned char* key, size_t keyLen, rc4_state* state) {
  for (int i = 0; i < 256; ++i) state->perm[i] = static_cast<unsigned char>(i);
  state->x = 0;
  state->y = 0;
  if (key == nullptr || keyLen == 0) return;
  unsigned char j = 0;
  size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    const unsigned char t = state->perm[i];
    j = static_cast<unsigned char>(j + t + key[k]);
    state->perm[i] = state->perm[j];
    state->perm[j] = t;
    if (++k == keyLen) k = 0;
  }
}

void rc4(unsigned char* buf, size_t len, rc4_state* state) {
  unsigned char x = state->x;
  unsigned char y = state->y;
  unsigned char* s = state->perm;
  for (size_t i = 0; i < len; ++i) {
    x = static_cast<unsigned char>(x + 1);
    const unsigned char t = s[x];
    y = static_cast<unsigned char>(y + t);
    s[x] = s[y];
    s[y] = t;
    // After the swap s[y] is t; the cast wraps the sum modulo 256, so 200 + 100 selects entry 44.
    buf[i] ^= s[static_cast<unsigned char>(s[x] + t)];
  }
  state->x = x;
  state->y = y;
}
