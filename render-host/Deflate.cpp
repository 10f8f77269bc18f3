// Deflate.cpp: one deflate block with run and row-above matches, its
// Huffman codes fitted to the picture (or the fixed codes, when those come
// out shorter).
#include "render-host/Deflate.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <utility>
#include <vector>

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
  // Per match length: its length symbol (257 to 285) and its extra bits.
  uint16_t lengthSymbol[kMaxMatch + 1] = {};
  Code lengthExtra[kMaxMatch + 1] = {};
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
      lengthSymbol[len] = static_cast<uint16_t>(257 + i);
      lengthExtra[len] = Code{len - kBase[i], kExtra[i]};
    }
    end = fixedLiteral(256);
  }
};

// The symbol of a distance (1 to 32768) and its extra bits.
struct Distance {
  uint32_t symbol;
  Code extra;
};
Distance distanceSymbol(size_t distance) {
  if (distance <= 4) return Distance{static_cast<uint32_t>(distance - 1), Code{0, 0}};
  const uint32_t d = static_cast<uint32_t>(distance - 1);
  const int top = 31 - __builtin_clz(d);  // at least 2
  const uint32_t extra = static_cast<uint32_t>(top - 1);
  const uint32_t symbol = static_cast<uint32_t>(2 * top) + ((d >> extra) & 1u);
  const uint32_t base = (1u << top) + ((d >> extra) & 1u) * (1u << extra) + 1;
  return Distance{symbol, Code{static_cast<uint32_t>(distance - base), extra}};
}

// The fixed code of a distance (1 to 32768) with its extra bits; the fixed
// distance codes are all five bits long.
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

namespace {

constexpr int kMaxCodeBits = 15;       // literal/length and distance codes
constexpr int kMaxLengthCodeBits = 7;  // the code of the code lengths
constexpr uint32_t kLiteralSymbols = 286;
constexpr uint32_t kDistanceSymbols = 30;
constexpr uint32_t kLengthCodeSymbols = 19;

// HuffmanLengths sets lengths[0..n) to the code lengths of a prefix code
// for the symbol counts freq[0..n), none longer than maxBits: 0 for a
// symbol that never occurs, and at least two symbols with a code (a lone
// symbol gets a partner), so that the code is complete, as every inflater
// accepts.
void HuffmanLengths(const uint32_t* freq, uint32_t n, int maxBits, uint8_t* lengths) {
  constexpr uint32_t kMost = kLiteralSymbols;
  std::fill(lengths, lengths + n, 0);
  // The symbols that occur, lightest first (ties by symbol, so the result
  // depends on the counts alone).
  std::pair<uint32_t, uint32_t> used[kMost];  // (count, symbol)
  uint32_t m = 0;
  for (uint32_t s = 0; s < n && s < kMost; ++s) {
    if (freq[s] != 0) used[m++] = {freq[s], s};
  }
  if (m < 2) {
    // One code or none: two codes of one bit.
    const uint32_t first = m == 0 ? 0 : used[0].second;
    lengths[first] = 1;
    lengths[first == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(used, used + m);
  // The Huffman tree by the two-queue method: leaves 0..m-1 in weight order,
  // inner nodes m..2m-2 made in weight order too; the depth of a leaf is
  // its code length.
  uint64_t weight[2 * kMost];
  uint32_t parent[2 * kMost];
  for (uint32_t i = 0; i < m; ++i) weight[i] = used[i].first;
  uint32_t leaf = 0, inner = m, next = m;
  auto take = [&]() {
    if (leaf < m && (inner == next || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (next < 2 * m - 1) {
    const uint32_t a = take();
    const uint32_t b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = next;
    parent[b] = next;
    ++next;
  }
  // Depths from the root (the last node) down: a parent comes after its children.
  int depth[2 * kMost];
  depth[2 * m - 2] = 0;
  for (uint32_t i = 2 * m - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  // How many codes of each length; those beyond maxBits are shortened the
  // way zlib does it: a code at maxBits moves down, a shorter leaf splits.
  uint32_t count[kMost + 1] = {};
  for (uint32_t i = 0; i < m; ++i) ++count[std::min(depth[i], maxBits)];
  uint64_t total = 0;  // the Kraft sum in units of 2^-maxBits
  for (int b = 1; b <= maxBits; ++b) total += uint64_t{count[b]} << (maxBits - b);
  while (total > (uint64_t{1} << maxBits)) {
    --count[maxBits];
    for (int b = maxBits - 1; b > 0; --b) {
      if (count[b] != 0) {
        --count[b];
        count[b + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The heaviest symbols take the shortest codes.
  uint32_t k = m;
  for (int b = 1; b <= maxBits; ++b) {
    for (uint32_t c = 0; c < count[b]; ++c) lengths[used[--k].second] = static_cast<uint8_t>(b);
  }
}

// CanonicalCodes sets codes[0..n) to the canonical codes of the lengths
// (RFC 1951 3.2.2), bit-reversed for writing least significant bit first.
void CanonicalCodes(const uint8_t* lengths, uint32_t n, Code* codes) {
  uint32_t count[kMaxCodeBits + 1] = {};
  for (uint32_t s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t next[kMaxCodeBits + 2] = {};
  uint32_t code = 0;
  for (int b = 1; b <= kMaxCodeBits; ++b) {
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  for (uint32_t s = 0; s < n; ++s) {
    const int len = lengths[s];
    codes[s] =
        len == 0 ? Code{0, 0} : Code{reverseBits(next[len]++, len), static_cast<uint32_t>(len)};
  }
}

// One token of the picture: a literal byte (0 to 255), or a match of
// length 3 to 258 at distance 1 (256 + length - 3), one row up (512 +
// length - 3) or one column period back (768 + length - 3).
constexpr uint16_t kRunToken = 256;
constexpr uint16_t kRowToken = 512;
constexpr uint16_t kColumnToken = 768;

// The tokens of a picture with the counts of their symbols.
struct Tokens {
  std::vector<uint16_t> token;  // room for the longest picture so far
  size_t count = 0;
  uint32_t literalFreq[kLiteralSymbols] = {};
  uint32_t matchFreq[3] = {};  // per distance: run, row, column
};

// Tokenize finds the matches of data (runs, rows above, and repeats one
// column period back) into *tokens, with their counts.
void Tokenize(const Tables& tables, const unsigned char* data, size_t length, size_t line,
              size_t column, Tokens* tokens) {
  if (tokens->token.size() < length) tokens->token.resize(length);
  uint16_t* out = tokens->token.data();
  uint32_t* literalFreq = tokens->literalFreq;
  std::fill(literalFreq, literalFreq + kLiteralSymbols, 0);
  uint32_t matchFreq[3] = {};
  const bool rowMatches = line >= 2 && line <= kMaxDistance;
  const bool columnMatches = column >= 2 && column <= kMaxDistance && column != line;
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
    // A row match of full length is the common case: no other is longer.
    const size_t row =
        rowMatches && at >= line && starts(line) ? matchLength(data, at, length, line) : 0;
    const size_t run =
        row < kMaxMatch && at >= 1 && starts(1) ? matchLength(data, at, length, 1) : 0;
    const size_t best = run > row ? run : row;
    const size_t col = best < kMaxMatch && columnMatches && at >= column && starts(column)
                           ? matchLength(data, at, length, column)
                           : 0;
    uint16_t token;
    size_t taken;
    int kind;
    if (col > best && col >= kMinMatch) {
      token = kColumnToken, taken = col, kind = 2;
    } else if (run >= kMinMatch && run >= row) {
      token = kRunToken, taken = run, kind = 0;
    } else if (row >= kMinMatch) {
      token = kRowToken, taken = row, kind = 1;
    } else {
      ++literalFreq[data[at]];
      *out++ = data[at];
      ++at;
      continue;
    }
    *out++ = static_cast<uint16_t>(token + taken - kMinMatch);
    ++literalFreq[tables.lengthSymbol[taken]];
    ++matchFreq[kind];
    at += taken;
  }
  tokens->count = static_cast<size_t>(out - tokens->token.data());
  std::copy(matchFreq, matchFreq + 3, tokens->matchFreq);
}

// The code lengths of both codes as the dynamic block header sends them:
// run-length coded with symbols 16 (repeat the last length 3-6 times), 17
// (3-10 zeros) and 18 (11-138 zeros), each with its extra bits.
struct LengthSymbol {
  uint8_t symbol;
  uint8_t extra;
};
std::vector<LengthSymbol> RunLengthCode(const uint8_t* lengths, size_t n) {
  std::vector<LengthSymbol> out;
  size_t i = 0;
  while (i < n) {
    const uint8_t len = lengths[i];
    size_t run = 1;
    while (i + run < n && lengths[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        const size_t take = std::min<size_t>(run, 138);
        out.push_back({18, static_cast<uint8_t>(take - 11)});
        run -= take;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({len, 0});
      --run;
      while (run >= 3) {
        const size_t take = std::min<size_t>(run, 6);
        out.push_back({16, static_cast<uint8_t>(take - 3)});
        run -= take;
      }
    }
    for (; run > 0; --run) out.push_back({len, 0});
  }
  return out;
}

constexpr uint8_t kLengthCodeOrder[kLengthCodeSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr uint8_t kLengthCodeExtra[kLengthCodeSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 2, 3, 7};

// The fitted codes of one block and the header that sends their lengths.
struct FittedCodes {
  uint32_t literalCount = 0;   // literal/length code lengths sent (257 to 286)
  uint32_t distanceCount = 0;  // distance code lengths sent (1 to 30)
  uint32_t lengthCount = 0;    // code-length code lengths sent (4 to 19), in kLengthCodeOrder
  uint8_t lengthLengths[kLengthCodeSymbols];  // of the code-length code, by symbol
  std::vector<LengthSymbol> header;           // the code lengths of both codes, run-length coded
  Code literal[kLiteralSymbols] = {};
  Code distance[kDistanceSymbols] = {};
  Code length[kLengthCodeSymbols] = {};
};

// FitCodes sets *codes to Huffman codes fitted to the symbol counts, with
// the run-length coded lengths and the code that sends them.
void FitCodes(const uint32_t* literalFreq, const uint32_t* distanceFreq, FittedCodes* codes) {
  uint8_t lengths[kLiteralSymbols + kDistanceSymbols];
  uint8_t* literalLengths = lengths;
  uint8_t distanceLengths[kDistanceSymbols];
  HuffmanLengths(literalFreq, kLiteralSymbols, kMaxCodeBits, literalLengths);
  HuffmanLengths(distanceFreq, kDistanceSymbols, kMaxCodeBits, distanceLengths);
  uint32_t literalCount = kLiteralSymbols;
  while (literalCount > 257 && literalLengths[literalCount - 1] == 0) --literalCount;
  uint32_t distanceCount = kDistanceSymbols;
  while (distanceCount > 1 && distanceLengths[distanceCount - 1] == 0) --distanceCount;
  // Both lists go out as one sequence.
  std::memcpy(lengths + literalCount, distanceLengths, distanceCount);
  codes->header = RunLengthCode(lengths, literalCount + distanceCount);
  uint32_t lengthFreq[kLengthCodeSymbols] = {};
  for (const LengthSymbol& h : codes->header) ++lengthFreq[h.symbol];
  uint8_t* lengthLengths = codes->lengthLengths;
  HuffmanLengths(lengthFreq, kLengthCodeSymbols, kMaxLengthCodeBits, lengthLengths);
  uint32_t lengthCount = kLengthCodeSymbols;
  while (lengthCount > 4 && lengthLengths[kLengthCodeOrder[lengthCount - 1]] == 0) --lengthCount;
  codes->literalCount = literalCount;
  codes->distanceCount = distanceCount;
  codes->lengthCount = lengthCount;
  CanonicalCodes(literalLengths, literalCount, codes->literal);
  CanonicalCodes(distanceLengths, distanceCount, codes->distance);
  CanonicalCodes(lengthLengths, kLengthCodeSymbols, codes->length);
}

// FittedBits and FixedBits return the size of the block in bits with the
// fitted codes and their header, and with the fixed codes. (The extra bits
// of lengths and distances, the same in both, are left out.)
uint64_t FittedBits(const FittedCodes& codes, const uint32_t* literalFreq,
                    const uint32_t* distanceFreq) {
  uint64_t bits = 3 + 5 + 5 + 4 + 3 * uint64_t{codes.lengthCount};
  for (const LengthSymbol& h : codes.header)
    bits += codes.length[h.symbol].count + kLengthCodeExtra[h.symbol];
  for (uint32_t s = 0; s < kLiteralSymbols; ++s)
    bits += uint64_t{literalFreq[s]} * codes.literal[s].count;
  for (uint32_t s = 0; s < kDistanceSymbols; ++s)
    bits += uint64_t{distanceFreq[s]} * codes.distance[s].count;
  return bits;
}

uint64_t FixedBits(const uint32_t* literalFreq, const uint32_t* distanceFreq) {
  uint64_t bits = 3;
  for (uint32_t s = 0; s < kLiteralSymbols; ++s)
    bits += uint64_t{literalFreq[s]} * fixedLiteral(s).count;
  for (uint32_t s = 0; s < kDistanceSymbols; ++s) bits += uint64_t{distanceFreq[s]} * 5;
  return bits;
}

// A code and its extra bits, to go out as one.
Code WithExtra(Code c, Code extra) {
  return Code{c.bits | extra.bits << c.count, c.count + extra.count};
}

// WriteFittedBlock writes the tokens to out as the final block with the
// fitted codes: the header, the tokens, the end of the block, padded to a
// whole byte; returns the end. distances are the symbols of the three match
// distances (run, row, column).
unsigned char* WriteFittedBlock(const Tables& tables, const FittedCodes& codes,
                                const Distance* distances, const Tokens& tokens,
                                unsigned char* out) {
  BitWriter bits(out);
  bits.Put(Code{0x5, 3});  // final block, dynamic Huffman codes
  bits.Put(Code{codes.literalCount - 257, 5});
  bits.Put(Code{codes.distanceCount - 1, 5});
  bits.Put(Code{codes.lengthCount - 4, 4});
  for (uint32_t i = 0; i < codes.lengthCount; ++i)
    bits.Put(Code{codes.lengthLengths[kLengthCodeOrder[i]], 3});
  for (const LengthSymbol& h : codes.header) {
    bits.Put(codes.length[h.symbol]);
    if (kLengthCodeExtra[h.symbol] != 0) bits.Put(Code{h.extra, kLengthCodeExtra[h.symbol]});
  }
  Code distanceOut[3];
  for (int k = 0; k < 3; ++k)
    distanceOut[k] = WithExtra(codes.distance[distances[k].symbol], distances[k].extra);
  const uint16_t* token = tokens.token.data();
  for (size_t i = 0; i < tokens.count; ++i) {
    const uint16_t t = token[i];
    if (t < kRunToken) {
      bits.Put(codes.literal[t]);
      continue;
    }
    const size_t len = (t & 0xFF) + kMinMatch;
    bits.Put(WithExtra(codes.literal[tables.lengthSymbol[len]], tables.lengthExtra[len]));
    bits.Put(distanceOut[(t >> 8) - 1]);
  }
  bits.Put(codes.literal[256]);
  return bits.Finish();
}

// WriteFixedBlock writes the tokens to out as the final block with the
// fixed codes, padded to a whole byte; returns the end. distanceOut are the
// fixed codes of the three match distances (run, row, column) with their
// extra bits.
unsigned char* WriteFixedBlock(const Tables& tables, const Code* distanceOut, const Tokens& tokens,
                               unsigned char* out) {
  BitWriter bits(out);
  bits.Put(Code{0x3, 3});  // final block, fixed Huffman codes
  const uint16_t* token = tokens.token.data();
  for (size_t i = 0; i < tokens.count; ++i) {
    const uint16_t t = token[i];
    if (t < kRunToken) {
      bits.Put(tables.literal[t]);
      continue;
    }
    bits.Put(tables.length[(t & 0xFF) + kMinMatch]);
    bits.Put(distanceOut[(t >> 8) - 1]);
  }
  bits.Put(tables.end);
  return bits.Finish();
}

}  // namespace

size_t DeflateRows(const unsigned char* data, size_t length, size_t line, unsigned char* out,
                   size_t column) {
  static const Tables tables;
  // The tokens of the last picture; their room is kept for the next one.
  thread_local Tokens tokens;
  Tokenize(tables, data, length, line, column, &tokens);

  const bool rowMatches = line >= 2 && line <= kMaxDistance;
  const bool columnMatches = column >= 2 && column <= kMaxDistance && column != line;
  // The three distances: run, row, column (unused ones stand for the run).
  const Distance distances[3] = {distanceSymbol(1), distanceSymbol(rowMatches ? line : 1),
                                 distanceSymbol(columnMatches ? column : 1)};
  uint32_t* literalFreq = tokens.literalFreq;
  literalFreq[256] = 1;  // the end of the block
  uint32_t distanceFreq[kDistanceSymbols] = {};
  for (int k = 0; k < 3; ++k) distanceFreq[distances[k].symbol] += tokens.matchFreq[k];
  FittedCodes codes;
  FitCodes(literalFreq, distanceFreq, &codes);
  // The shorter of the two blocks is written.
  const bool fitted =
      FittedBits(codes, literalFreq, distanceFreq) < FixedBits(literalFreq, distanceFreq);

  unsigned char* base = out;
  base[0] = 0x78;  // deflate, 32 KiB window
  base[1] = 0x01;  // fastest compression; header check bits
  unsigned char* end;
  if (fitted) {
    end = WriteFittedBlock(tables, codes, distances, tokens, base + 2);
  } else {
    const Code run = distanceCode(1);
    const Code distanceOut[3] = {run, rowMatches ? distanceCode(line) : run,
                                 columnMatches ? distanceCode(column) : run};
    end = WriteFixedBlock(tables, distanceOut, tokens, base + 2);
  }
  const uint32_t adler = Adler32(1, data, length);
  const unsigned char check[4] = {
      static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
      static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  std::memcpy(end, check, 4);
  return static_cast<size_t>(end + 4 - base);
}
