// Deflate.cpp: one fixed-Huffman deflate block with run and row-above
// matches.
#include "render-host/Deflate.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 258;
constexpr size_t kMaxDistance = 32768;

uint32_t reverseBits(uint32_t code, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
  return r;
}

// A symbol ready to write: its bits, least significant first (the Huffman
// code bit-reversed, then any extra bits), and their number.
struct Code {
  uint32_t bits;
  uint32_t count;
};

// The fixed literal/length code of symbol s (0 to 287), RFC 1951 3.2.6.
Code fixedLiteral(uint32_t s) {
  if (s < 144) return Code{reverseBits(0x30 + s, 8), 8};
  if (s < 256) return Code{reverseBits(0x190 + s - 144, 9), 9};
  if (s < 280) return Code{reverseBits(s - 256, 7), 7};
  return Code{reverseBits(0xC0 + s - 280, 8), 8};
}

// The codes of every literal, of every match length with its extra bits,
// and of the end of the block.
struct Tables {
  Code literal[256];
  Code length[kMaxMatch + 1];
  Code end;
  Tables() {
    for (uint32_t b = 0; b < 256; ++b) literal[b] = fixedLiteral(b);
    static const uint16_t kBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (uint32_t len = kMinMatch; len <= kMaxMatch; ++len) {
      uint32_t i = 28;
      while (kBase[i] > len) --i;
      const Code c = fixedLiteral(257 + i);
      length[len] = Code{c.bits | (len - kBase[i]) << c.count, c.count + kExtra[i]};
    }
    end = fixedLiteral(256);
  }
};

// The code of a distance (1 to 32768) with its extra bits; the distance
// codes are all five bits long.
Code distanceCode(size_t distance) {
  uint32_t code = 0;
  uint32_t base = 1;
  uint32_t extra = 0;
  if (distance <= 4) {
    code = static_cast<uint32_t>(distance - 1);
    base = static_cast<uint32_t>(distance);
  } else {
    // Codes 2k + 2 and 2k + 3 cover 2^k extra bits each from base 2^(k+1) + 1.
    const uint32_t d = static_cast<uint32_t>(distance - 1);
    const int top = 31 - __builtin_clz(d);  // at least 2
    extra = static_cast<uint32_t>(top - 1);
    code = static_cast<uint32_t>(2 * top) + ((d >> extra) & 1u);
    base = (1u << top) + ((d >> extra) & 1u) * (1u << extra) + 1;
  }
  return Code{reverseBits(code, 5) | static_cast<uint32_t>(distance - base) << 5, 5 + extra};
}

// Bits written least significant first; whole bytes go to the output as
// the accumulator fills.
class BitWriter {
 public:
  explicit BitWriter(unsigned char* out) : out_(out) {}
  void Put(Code c) {
    acc_ |= static_cast<uint64_t>(c.bits) << filled_;
    filled_ += c.count;
    if (filled_ >= 32) {
      const uint32_t word = static_cast<uint32_t>(acc_);
      std::memcpy(out_, &word, 4);  // little-endian hosts
      out_ += 4;
      acc_ >>= 32;
      filled_ -= 32;
    }
  }
  // Writes the last bits, padded to a whole byte; returns the end.
  unsigned char* Finish() {
    while (filled_ > 0) {
      *out_++ = static_cast<unsigned char>(acc_);
      acc_ >>= 8;
      filled_ = filled_ > 8 ? filled_ - 8 : 0;
    }
    return out_;
  }

 private:
  unsigned char* out_;
  uint64_t acc_ = 0;
  uint32_t filled_ = 0;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "BitWriter stores little-endian words");

// The length of the match of data[at..end) with the bytes distance before,
// at most kMaxMatch.
size_t matchLength(const unsigned char* data, size_t at, size_t end, size_t distance) {
  const size_t limit = end - at < kMaxMatch ? end - at : kMaxMatch;
  const unsigned char* p = data + at;
  const unsigned char* q = p - distance;
  size_t n = 0;
  while (n + 8 <= limit) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, p + n, 8);
    std::memcpy(&b, q + n, 8);
    if (a != b) return n + static_cast<size_t>(__builtin_ctzll(a ^ b) / 8);
    n += 8;
  }
  while (n < limit && p[n] == q[n]) ++n;
  return n;
}

}  // namespace

size_t DeflateBound(size_t length) {
  // 9 bits per literal at most, the block header and end, the zlib header
  // and checksum, and room for the last partial words.
  return length + length / 8 + 16;
}

namespace {

constexpr uint32_t kAdlerMod = 65521;
constexpr size_t kAdlerBlock = 5552;  // the most bytes before the sums may overflow 32 bits

// The checksum of n bytes (at most kAdlerBlock) added to the sums a and b,
// not yet reduced.
void adlerBlockPortable(uint32_t* a, uint32_t* b, const unsigned char* data, size_t n) {
  uint32_t s1 = *a;
  uint32_t s2 = *b;
  // Sixteen bytes at a time: s2 gains 16 s1 plus the bytes weighted 16 to 1.
  for (; n >= 16; n -= 16, data += 16) {
    uint32_t sum = 0;
    uint32_t weighted = 0;
    for (int i = 0; i < 16; ++i) {
      sum += data[i];
      weighted += static_cast<uint32_t>(16 - i) * data[i];
    }
    s2 += 16 * s1 + weighted;
    s1 += sum;
  }
  for (; n > 0; --n) {
    s1 += *data++;
    s2 += s1;
  }
  *a = s1;
  *b = s2;
}

#if defined(__x86_64__) && defined(__GNUC__)
// adlerBlockPortable with AVX2, 32 bytes a step: the plain sum by SAD
// against zero, the weighted sum by a multiply-add with the weights 32 to 1.
__attribute__((target("avx2"))) void adlerBlockAvx2(uint32_t* a, uint32_t* b,
                                                    const unsigned char* data, size_t n) {
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i s1 = _mm256_setzero_si256();        // per-lane byte sums
  __m256i s2 = _mm256_setzero_si256();        // per-lane weighted sums
  __m256i s1before = _mm256_setzero_si256();  // sum of s1 before each step
  const size_t steps = n / 32;
  for (size_t i = 0; i < steps; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i));
    s1before = _mm256_add_epi32(s1before, s1);
    s1 = _mm256_add_epi32(s1, _mm256_sad_epu8(v, zero));
    s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
  }
  alignas(32) uint32_t l1[8];
  alignas(32) uint32_t l2[8];
  alignas(32) uint32_t lb[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(l1), s1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(l2), s2);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lb), s1before);
  uint32_t sum = 0, weighted = 0, before = 0;
  for (int i = 0; i < 8; ++i) {
    sum += l1[i];
    weighted += l2[i];
    before += lb[i];
  }
  // Reduced here: for a full block of 0xFF bytes the sum nears 2^32.
  const uint64_t b64 = uint64_t{*b} + uint64_t{32 * steps} * *a + uint64_t{32} * before + weighted;
  *b = static_cast<uint32_t>(b64 % kAdlerMod);
  *a = (*a + sum) % kAdlerMod;
  adlerBlockPortable(a, b, data + 32 * steps, n - 32 * steps);
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t length) {
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  while (length > 0) {
    const size_t n = length < kAdlerBlock ? length : kAdlerBlock;
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveAvx2()) {
      adlerBlockAvx2(&a, &b, data, n);
    } else {
      adlerBlockPortable(&a, &b, data, n);
    }
#else
    adlerBlockPortable(&a, &b, data, n);
#endif
    data += n;
    length -= n;
    a %= kAdlerMod;
    b %= kAdlerMod;
  }
  return b << 16 | a;
}

size_t DeflateRows(const unsigned char* data, size_t length, size_t line, unsigned char* out) {
  static const Tables tables;
  unsigned char* base = out;
  base[0] = 0x78;  // deflate, 32 KiB window
  base[1] = 0x01;  // fastest compression; header check bits
  BitWriter bits(base + 2);
  bits.Put(Code{0x3, 3});  // final block, fixed Huffman codes
  const bool rowMatches = line >= 1 && line <= kMaxDistance;
  const Code rowDistance = rowMatches ? distanceCode(line) : Code{0, 0};
  const Code runDistance = distanceCode(1);
  size_t at = 0;
  while (at < length) {
    // Three bytes must agree for a match; most literals fail this at once.
    const bool tail = at + 4 > length;
    uint32_t here = 0;
    if (!tail) std::memcpy(&here, data + at, 4);
    auto starts = [&](size_t distance) {
      if (tail) return true;
      uint32_t there;
      std::memcpy(&there, data + at - distance, 4);
      return ((here ^ there) & 0xFFFFFFu) == 0;
    };
    // A row match of full length is the common case: no run is longer.
    const size_t row = rowMatches && at >= line && line > 1 && starts(line)
                           ? matchLength(data, at, length, line)
                           : 0;
    const size_t run =
        row < kMaxMatch && at >= 1 && starts(1) ? matchLength(data, at, length, 1) : 0;
    if (run >= kMinMatch && run >= row) {
      bits.Put(tables.length[run]);
      bits.Put(runDistance);
      at += run;
    } else if (row >= kMinMatch) {
      bits.Put(tables.length[row]);
      bits.Put(rowDistance);
      at += row;
    } else {
      bits.Put(tables.literal[data[at]]);
      ++at;
    }
  }
  bits.Put(tables.end);
  unsigned char* end = bits.Finish();
  const uint32_t adler = Adler32(1, data, length);
  const unsigned char check[4] = {
      static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
      static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  std::memcpy(end, check, 4);
  return static_cast<size_t>(end + 4 - base);
}
