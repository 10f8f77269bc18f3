// md5.cpp: MD5 as RFC 1321 defines it.
#include "security/src/md5.h"

#include <cstring>

#include "security/base/secure_buffer.h"

namespace {

// Per-step shift amounts and the constants floor(abs(sin(i + 1)) * 2^32).
const uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, since 0 would shift right by the full 32 bits, which is undefined; kShift
// holds 4 to 23.
uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void md5_init(md5_context* ctx) {
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void md5_process(md5_context* ctx, const unsigned char block[MD5_BLOCK_SIZE]) {
  uint32_t x[16];
  // Words are read low byte first whatever the host order: bytes 01 02 03 04 give 0x04030201.
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
           (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The index visits all 16 words once in the round because 5, like 3 and 7 below, is odd: i =
      // 16, 17, 18 gives 1, 6, 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Needs the old a and b, so it comes before the shifts below; the sums wrap modulo 2^32.
    const uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, rather than replacing it, chains each block to those before.
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  qn_cleanse(x, sizeof(x));
}

void md5_append(md5_context* ctx, const unsigned char* data, size_t len) {
  if (len == 0) return;
  // Taken before count grows, since it is the fill of the buffer left by earlier calls.
  size_t have = static_cast<size_t>(ctx->count % MD5_BLOCK_SIZE);
  ctx->count += len;
  if (have > 0) {
    // With 60 bytes pending and 10 new ones, take is 4: the block is completed and processed, and
    // the last 6 go to the start of the buffer.
    const size_t take = len < MD5_BLOCK_SIZE - have ? len : MD5_BLOCK_SIZE - have;
    std::memcpy(ctx->buffer + have, data, take);
    data += take;
    len -= take;
    have += take;
    if (have < MD5_BLOCK_SIZE) return;
    md5_process(ctx, ctx->buffer);
  }
  for (; len >= MD5_BLOCK_SIZE; data += MD5_BLOCK_SIZE, len -= MD5_BLOCK_SIZE)
    md5_process(ctx, data);
  if (len > 0) std::memcpy(ctx->buffer, data, len);
}

void md5_finish(md5_context* ctx, unsigned char digest[MD5_DIGEST_SIZE]) {
  // Saved first because the padding goes through md5_append and raises count too.
  const uint64_t bits = ctx->count * 8;
  unsigned char pad[MD5_BLOCK_SIZE + 8] = {0x80};
  const size_t have = static_cast<size_t>(ctx->count % MD5_BLOCK_SIZE);
  // Pads to 56 modulo 64, leaving 8 bytes for the length: have 55 gives 1 and have 56 gives 64,
  // the largest case, which fits in pad.
  const size_t padLen = have < 56 ? 56 - have : 120 - have;
  md5_append(ctx, pad, padLen);
  unsigned char lenBytes[8];
  for (int i = 0; i < 8; ++i) lenBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  // These 8 bytes complete the block, so md5_process runs on it before state is read.
  md5_append(ctx, lenBytes, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(ctx->state[i] >> (8 * j));
  qn_cleanse(ctx, sizeof(*ctx));
}
