// sha1.cpp: SHA-1 as FIPS 180-1 defines it.
#include "security/src/sha1.h"

#include <cstring>

#include "security/base/secure_buffer.h"

namespace {

// Needs n from 1 to 31: at 0 the right shift would be by 32, which is undefined for a 32-bit
// value. The calls here use 1, 5 and 30.
uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void sha1_init(sha1_context* ctx) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
}

void sha1_transform(uint32_t state[5], const unsigned char block[SHA1_BLOCK_SIZE]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (static_cast<uint32_t>(block[4 * i]) << 24) |
           (static_cast<uint32_t>(block[4 * i + 1]) << 16) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 8) | static_cast<uint32_t>(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f;
    uint32_t k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = rotl(a, 5) + f + e + k + w[i];
    // The words move from e down to b so that each is copied before it is overwritten; t comes
    // first because it needs the old values.
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  // The first 16 words of the schedule are the message block itself, so it is wiped before the
  // function returns.
  qn_cleanse(w, sizeof(w));
}

void sha1_update(sha1_context* ctx, const unsigned char* data, size_t len) {
  if (len == 0) return;
  size_t have = static_cast<size_t>(ctx->count % SHA1_BLOCK_SIZE);
  ctx->count += len;
  if (have > 0) {
    // With 60 bytes pending and 10 arriving, take is 4: the block is completed and compressed, and
    // the other 6 bytes go to the start of the buffer.
    const size_t take = len < SHA1_BLOCK_SIZE - have ? len : SHA1_BLOCK_SIZE - have;
    std::memcpy(ctx->buffer + have, data, take);
    data += take;
    len -= take;
    have += take;
    if (have < SHA1_BLOCK_SIZE) return;
    sha1_transform(ctx->state, ctx->buffer);
  }
  for (; len >= SHA1_BLOCK_SIZE; data += SHA1_BLOCK_SIZE, len -= SHA1_BLOCK_SIZE)
    sha1_transform(ctx->state, data);
  if (len > 0) std::memcpy(ctx->buffer, data, len);
}

void sha1_final(sha1_context* ctx, unsigned char digest[SHA1_DIGEST_SIZE]) {
  // Read before padding, because the sha1_update calls below advance count.
  const uint64_t bits = ctx->count * 8;
  unsigned char pad[SHA1_BLOCK_SIZE + 8] = {0x80};
  const size_t have = static_cast<size_t>(ctx->count % SHA1_BLOCK_SIZE);
  // Padding stops 8 bytes short of a block boundary to leave room for the length: 55 pending bytes
  // need 1 byte, while 56 need 64 and spill into a second block.
  const size_t padLen = have < 56 ? 56 - have : 120 - have;
  sha1_update(ctx, pad, padLen);
  unsigned char lenBytes[8];
  for (int i = 0; i < 8; ++i) lenBytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  sha1_update(ctx, lenBytes, 8);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(ctx->state[i] >> (24 - 8 * j));
  qn_cleanse(ctx, sizeof(*ctx));
}
