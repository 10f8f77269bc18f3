// sha1.h: the SHA-1 message digest (FIPS 180-1).
#ifndef SECURITY_SHA1_H
#define SECURITY_SHA1_H

#include <cstddef>
#include <cstdint>

constexpr size_t SHA1_DIGEST_SIZE = 20;
constexpr size_t SHA1_BLOCK_SIZE = 64;

// sha1_context is the running state of one digest. It holds message bytes,
// so sha1_final wipes it; a context abandoned before sha1_final must be
// wiped by its owner with qn_cleanse.
struct sha1_context {
  uint32_t state[5];
  uint64_t count;                         // message bytes so far
  unsigned char buffer[SHA1_BLOCK_SIZE];  // pending bytes of a partial block
};

// sha1_init starts a new digest in |ctx|.
void sha1_init(sha1_context* ctx);

// sha1_update adds the |len| bytes at |data| to the digest. |data| may be
// null only when |len| is 0.
void sha1_update(sha1_context* ctx, const unsigned char* data, size_t len);

// sha1_transform runs the compression function over one 64-byte |block|,
// updating the five words of |state|.
void sha1_transform(uint32_t state[5], const unsigned char block[SHA1_BLOCK_SIZE]);

// sha1_final pads the message, writes the 20-byte digest into |digest| and
// wipes |ctx|; start again with sha1_init to reuse it.
void sha1_final(sha1_context* ctx, unsigned char digest[SHA1_DIGEST_SIZE]);

#endif  // SECURITY_SHA1_H
