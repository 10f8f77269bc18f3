// md5.h: the MD5 message digest (RFC 1321).
#ifndef SECURITY_MD5_H
#define SECURITY_MD5_H

#include <cstddef>
#include <cstdint>

constexpr size_t MD5_DIGEST_SIZE = 16;
constexpr size_t MD5_BLOCK_SIZE = 64;

// md5_context is the running state of one digest. It holds message bytes, so
// md5_finish wipes it; a context abandoned before md5_finish must be wiped
// by its owner with qn_cleanse.
struct md5_context {
  uint32_t state[4];
  uint64_t count;                        // message bytes so far
  unsigned char buffer[MD5_BLOCK_SIZE];  // pending bytes of a partial block
};

// md5_init starts a new digest in |ctx|.
void md5_init(md5_context* ctx);

// md5_append adds the |len| bytes at |data| to the digest. |data| may be
// null only when |len| is 0.
void md5_append(md5_context* ctx, const unsigned char* data, size_t len);

// md5_process runs the compression function over one 64-byte |block|,
// updating ctx->state only (the byte count is md5_append's business).
void md5_process(md5_context* ctx, const unsigned char block[MD5_BLOCK_SIZE]);

// md5_finish pads the message, writes the 16-byte digest into |digest| and
// wipes |ctx|; start again with md5_init to reuse it.
void md5_finish(md5_context* ctx, unsigned char digest[MD5_DIGEST_SIZE]);

#endif  // SECURITY_MD5_H
