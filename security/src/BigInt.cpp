// BigInt.cpp: schoolbook multiplication, word-level long division (Knuth,
// TAOCP vol. 2, 4.3.1, Algorithm D) and modular exponentiation. For an odd
// modulus the exponentiation runs in Montgomery form over 64-bit limbs
// (product or square, then reduction), with an MULX/ADCX/ADOX row kernel
// where the processor has those instructions, or over 52-bit limbs with the
// AVX-512 IFMA multiply-add (moduli of 129 to 4158 bits) where it has those;
// an even modulus uses plain multiplication and division. All give the same
// result.
#include "security/src/BigInt.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "security/base/bit_length.h"
#include "security/base/qn_memory.h"
#include "security/base/secure_buffer.h"

namespace {

using u128 = unsigned __int128;

std::atomic<int> gKernels{static_cast<int>(BigIntKernels::kBest)};

// Number of significant words of a, ignoring words at and above its length.
uint32_t sigWords(const BigInt& a) {
  uint32_t n = a.length < BIGINT_WORDS ? a.length : BIGINT_WORDS;
  while (n > 0 && a.words[n - 1] == 0) --n;
  return n;
}

void setZero(BigInt* r) {
  std::memset(r, 0, sizeof(*r));
  r->length = 1;
}

// Sets r from the first n words of w (n <= BIGINT_WORDS), zeroing the rest.
void setWords(BigInt* r, const uint32_t* w, uint32_t n) {
  std::memset(r, 0, sizeof(*r));
  if (n > 0) std::memcpy(r->words, w, n * sizeof(uint32_t));
  while (n > 0 && r->words[n - 1] == 0) --n;
  r->length = n == 0 ? 1 : n;
}

// Canonical copy of a: words at and above the significant length are zeroed.
void setCopy(BigInt* r, const BigInt& a) {
  const uint32_t n = sigWords(a);
  if (r != &a) std::memcpy(r->words, a.words, n * sizeof(uint32_t));
  std::memset(r->words + n, 0, (BIGINT_WORDS - n) * sizeof(uint32_t));
  r->length = n == 0 ? 1 : n;
}

constexpr int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The digit value of every byte, as digitValue gives it, for the radix-16
// reader: a table has no branch to mispredict on random digits.
struct DigitTable {
  unsigned char value[256];
};
constexpr DigitTable makeDigitTable() {
  DigitTable t{};
  for (int c = 0; c < 256; ++c) {
    t.value[c] = static_cast<unsigned char>(digitValue(static_cast<char>(c)));
  }
  return t;
}
constexpr DigitTable kDigitTable = makeDigitTable();

int countLeadingZeros(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

bool testBit(const BigInt& a, uint32_t bit) {
  return ((a.words[bit / 32] >> (bit % 32)) & 1u) != 0;
}

// r = a mod b for canonical a, b with b non-zero; r may alias neither.
void modWords(BigInt* r, const BigInt& a, const BigInt& b) {
  const uint32_t la = sigWords(a);
  const uint32_t lb = sigWords(b);
  if (la < lb) {
    setWords(r, a.words, la);
    return;
  }
  if (lb == 1) {
    const uint64_t d = b.words[0];
    uint64_t rem = 0;
    for (uint32_t i = la; i-- > 0;) rem = ((rem << 32) | a.words[i]) % d;
    uint32_t w = static_cast<uint32_t>(rem);
    setWords(r, &w, 1);
    return;
  }

  // Normalise so that the divisor's top bit is set; the dividend gains a word.
  uint32_t un[BIGINT_WORDS + 1];
  uint32_t vn[BIGINT_WORDS];
  ScopeWipe wipeU(un, (la + 1) * sizeof(uint32_t));
  ScopeWipe wipeV(vn, lb * sizeof(uint32_t));
  const int s = countLeadingZeros(b.words[lb - 1]);
  for (uint32_t i = lb - 1; i > 0; --i)
    vn[i] = (b.words[i] << s) | (s ? b.words[i - 1] >> (32 - s) : 0);
  vn[0] = b.words[0] << s;
  un[la] = s ? a.words[la - 1] >> (32 - s) : 0;
  for (uint32_t i = la - 1; i > 0; --i)
    un[i] = (a.words[i] << s) | (s ? a.words[i - 1] >> (32 - s) : 0);
  un[0] = a.words[0] << s;

  const uint64_t base = 1ull << 32;
  for (uint32_t j = la - lb + 1; j-- > 0;) {
    // Estimate the quotient word from the top two dividend words and refine
    // it with the next one; it is then at most one too large.
    const uint64_t num = (static_cast<uint64_t>(un[j + lb]) << 32) | un[j + lb - 1];
    uint64_t qhat = num / vn[lb - 1];
    uint64_t rhat = num % vn[lb - 1];
    while (qhat >= base || qhat * vn[lb - 2] > ((rhat << 32) | un[j + lb - 2])) {
      --qhat;
      rhat += vn[lb - 1];
      if (rhat >= base) break;
    }
    // Multiply and subtract.
    uint64_t carry = 0;
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < lb; ++i) {
      const uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      const uint64_t d = static_cast<uint64_t>(un[i + j]) - static_cast<uint32_t>(p) - borrow;
      un[i + j] = static_cast<uint32_t>(d);
      borrow = d >> 63;
    }
    const uint64_t top = static_cast<uint64_t>(un[j + lb]) - carry - borrow;
    un[j + lb] = static_cast<uint32_t>(top);
    if ((top >> 63) != 0) {
      // The estimate was one too large: add the divisor back.
      uint64_t c = 0;
      for (uint32_t i = 0; i < lb; ++i) {
        const uint64_t t = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<uint32_t>(t);
        c = t >> 32;
      }
      un[j + lb] += static_cast<uint32_t>(c);
    }
  }

  // Denormalise the remainder.
  uint32_t rem[BIGINT_WORDS];
  ScopeWipe wipeR(rem, lb * sizeof(uint32_t));
  for (uint32_t i = 0; i + 1 < lb; ++i) rem[i] = (un[i] >> s) | (s ? un[i + 1] << (32 - s) : 0);
  rem[lb - 1] = un[lb - 1] >> s;
  setWords(r, rem, lb);
}

// r = a * b for canonical a, b whose significant words fit together.
void mulWords(BigInt* r, const BigInt& a, const BigInt& b) {
  const uint32_t la = sigWords(a);
  const uint32_t lb = sigWords(b);
  uint32_t prod[BIGINT_WORDS];
  ScopeWipe wipe(prod, (la + lb) * sizeof(uint32_t));
  std::memset(prod, 0, (la + lb) * sizeof(uint32_t));
  for (uint32_t i = 0; i < la; ++i) {
    uint64_t carry = 0;
    const uint64_t ai = a.words[i];
    for (uint32_t j = 0; j < lb; ++j) {
      const uint64_t t = ai * b.words[j] + prod[i + j] + carry;
      prod[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    prod[i + lb] = static_cast<uint32_t>(carry);
  }
  setWords(r, prod, la + lb);
}

// ---- Montgomery arithmetic over k 64-bit limbs -------------------------

constexpr uint32_t kMaxLimbs = (BIGINT_MAX_MODULUS_WORDS + 1) / 2;

struct MontContext {
  uint64_t n[kMaxLimbs];
  uint64_t n0inv;  // -n^-1 mod 2^64
  uint32_t k;
};

void toLimbs(uint64_t* out, const BigInt& a, uint32_t k) {
  const uint32_t la = sigWords(a);
  for (uint32_t i = 0; i < k; ++i) {
    const uint64_t lo = 2 * i < la ? a.words[2 * i] : 0;
    const uint64_t hi = 2 * i + 1 < la ? a.words[2 * i + 1] : 0;
    out[i] = lo | (hi << 32);
  }
}

void fromLimbs(BigInt* r, const uint64_t* limbs, uint32_t k) {
  uint32_t w[2 * kMaxLimbs];
  ScopeWipe wipe(w, sizeof(w));
  for (uint32_t i = 0; i < k; ++i) {
    w[2 * i] = static_cast<uint32_t>(limbs[i]);
    w[2 * i + 1] = static_cast<uint32_t>(limbs[i] >> 32);
  }
  setWords(r, w, 2 * k);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define BIGINT_HAVE_ADX_ROW 1

// One limb of mulAddRowAdx's whole-block loop at byte offset off: the
// product's low word gains the high word of the limb before (CF chain) and
// t (OF chain); its high word goes to hiOut for the next limb.
#define BIGINT_ADX_LOOP_LIMB(off, hiIn, hiOut) \
  "mulxq " off "(%[a]), %[lo], %[" hiOut       \
  "]\n\t"                                      \
  "adcxq %[" hiIn                              \
  "], %[lo]\n\t"                               \
  "adoxq " off                                 \
  "(%[t]), %[lo]\n\t"                          \
  "movq %[lo], " off "(%[t])\n\t"

// t[0..len) += a[0..len) * y for len = head + 8 * blocks limbs; returns the
// carry out of t[len - 1]. The head limbs go one at a time, then whole
// blocks of eight. Two carry chains run side by side from the first limb to
// the last: CF (adcx) carries the running high word, OF (adox) the addition
// of t. lea, mov and jrcxz leave both flags alone, so neither chain is
// settled before the end. The carry cannot overflow: t + a * y < 2^(64
// (len + 1)).
inline uint64_t mulAddRowAdx(uint64_t* t, const uint64_t* a, uint64_t y, uint64_t head,
                             uint64_t blocks) {
  uint64_t c = 0;
  uint64_t lo;
  uint64_t hi;
  uint64_t zero;
  __asm__("xorl %k[z], %k[z]\n\t"
          "jrcxz 3f\n\t"
          "1:\n\t"
          "mulxq (%[a]), %[lo], %[hi]\n\t"
          "adcxq %[c], %[lo]\n\t"
          "adoxq (%[t]), %[lo]\n\t"
          "movq %[lo], (%[t])\n\t"
          "movq %[hi], %[c]\n\t"
          "leaq 8(%[a]), %[a]\n\t"
          "leaq 8(%[t]), %[t]\n\t"
          "leaq -1(%[n]), %[n]\n\t"
          "jrcxz 3f\n\t"
          "jmp 1b\n\t"
          "3:\n\t"
          "movq %[blocks], %[n]\n\t"
          "jrcxz 6f\n\t"  // jrcxz reaches only 127 bytes: past the loop by jmp
          "jmp 4f\n\t"
          "6:\n\t"
          "jmp 5f\n\t"
          "4:\n\t"
          BIGINT_ADX_LOOP_LIMB("0", "c", "hi") BIGINT_ADX_LOOP_LIMB("8", "hi", "c")
          BIGINT_ADX_LOOP_LIMB("16", "c", "hi") BIGINT_ADX_LOOP_LIMB("24", "hi", "c")
          BIGINT_ADX_LOOP_LIMB("32", "c", "hi") BIGINT_ADX_LOOP_LIMB("40", "hi", "c")
          BIGINT_ADX_LOOP_LIMB("48", "c", "hi") BIGINT_ADX_LOOP_LIMB("56", "hi", "c")
          "leaq 64(%[a]), %[a]\n\t"
          "leaq 64(%[t]), %[t]\n\t"
          "leaq -1(%[n]), %[n]\n\t"
          "jrcxz 5f\n\t"
          "jmp 4b\n\t"
          "5:\n\t"
          "adcxq %[z], %[c]\n\t"
          "adoxq %[z], %[c]\n\t"
          : [c] "+&r"(c), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(zero), [a] "+&r"(a),
            [t] "+&r"(t), [n] "+&c"(head)
          : "d"(y), [blocks] "rm"(blocks)
          : "cc", "memory");
  return c;
}
#undef BIGINT_ADX_LOOP_LIMB

// t[0..2k) = 2 t + the squares a[i]^2 at t[2i..2i+2), for k >= 1 and a
// result below 2^(128k): CF (adcx) carries the doubling, OF (adox) the
// squares.
inline void doubleAddSquaresAdx(uint64_t* t, const uint64_t* a, uint64_t k) {
  uint64_t lo;
  uint64_t hi;
  uint64_t x0;
  uint64_t x1;
  // volatile: the asm writes only memory, its outputs being scratch.
  __asm__ volatile(
      "xorl %k[x0], %k[x0]\n\t"
      "1:\n\t"
      "movq (%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq (%[t]), %[x0]\n\t"
      "movq 8(%[t]), %[x1]\n\t"
      "adcxq %[x0], %[x0]\n\t"
      "adcxq %[x1], %[x1]\n\t"
      "adoxq %[lo], %[x0]\n\t"
      "adoxq %[hi], %[x1]\n\t"
      "movq %[x0], (%[t])\n\t"
      "movq %[x1], 8(%[t])\n\t"
      "leaq 8(%[a]), %[a]\n\t"
      "leaq 16(%[t]), %[t]\n\t"
      "leaq -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [lo] "=&r"(lo), [hi] "=&r"(hi), [x0] "=&r"(x0), [x1] "=&r"(x1), [a] "+&r"(a), [t] "+&r"(t),
        [n] "+&c"(k)
      :
      : "rdx", "cc", "memory");
}

// ---- Straight-line kernels for one modulus length ----
//
// For a modulus of kFixedLimbs limbs (1024 bits) every row below is written
// out by the assembler (.rept over constant offsets), with no loop, branch
// or length test: at that size such overhead is a large part of each row.
// The rows are those of mulAddRowAdx; the counters .Lqi and .Lqj are
// assembler symbols, re-set by every block.
constexpr uint32_t kFixedLimbs = 16;

// One limb of a fixed row, limb number .Lqj: t[toff + .Lqj] += a[aoff +
// .Lqj] * rdx, the high words alternating between c (even limbs) and hi.
#define BIGINT_FIXED_LIMB(aoff, toff) \
  ".if (.Lqj & 1) == 0\n\t"           \
  "mulxq (8*(" aoff                   \
  "+.Lqj))(%[a]), %[lo], %[hi]\n\t"   \
  "adcxq %[c], %[lo]\n\t"             \
  ".else\n\t"                         \
  "mulxq (8*(" aoff                   \
  "+.Lqj))(%[a]), %[lo], %[c]\n\t"    \
  "adcxq %[hi], %[lo]\n\t"            \
  ".endif\n\t"                        \
  "adoxq (8*(" toff                   \
  "+.Lqj))(%[t]), %[lo]\n\t"          \
  "movq %[lo], (8*(" toff "+.Lqj))(%[t])\n\t"

// The carry out of a fixed row of len limbs (c or hi, whichever took the
// last high word), settled and stored at t[toff].
#define BIGINT_FIXED_CARRY(len, toff) \
  ".if ((" len                        \
  ") & 1) == 0\n\t"                   \
  "adcxq %[z], %[c]\n\t"              \
  "adoxq %[z], %[c]\n\t"              \
  "movq %[c], (8*(" toff              \
  "))(%[t])\n\t"                      \
  ".else\n\t"                         \
  "adcxq %[z], %[hi]\n\t"             \
  "adoxq %[z], %[hi]\n\t"             \
  "movq %[hi], (8*(" toff             \
  "))(%[t])\n\t"                      \
  ".endif\n\t"

// t[0..2K) = a * b for K = kFixedLimbs limbs each.
inline void mulFixedAdx(uint64_t* t, const uint64_t* a, const uint64_t* b) {
  uint64_t c;
  uint64_t lo;
  uint64_t hi;
  uint64_t zero;
  std::memset(t, 0, kFixedLimbs * sizeof(uint64_t));
  __asm__ volatile(
      "xorl %k[z], %k[z]\n\t"
      ".set .Lqi, 0\n\t"
      ".rept %c[K]\n\t"
      "movq (8*.Lqi)(%[b]), %%rdx\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".set .Lqj, 0\n\t"
      ".rept %c[K]\n\t" BIGINT_FIXED_LIMB("0", ".Lqi") ".set .Lqj, .Lqj+1\n\t"
      ".endr\n\t" BIGINT_FIXED_CARRY("%c[K]", ".Lqi+%c[K]") ".set .Lqi, .Lqi+1\n\t"
      ".endr\n\t"
      : [c] "=&r"(c), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(zero)
      : [a] "r"(a), [b] "r"(b), [t] "r"(t), [K] "i"(kFixedLimbs)
      : "rdx", "cc", "memory");
}

// doubleAddSquaresAdx for K limbs (a constant of each instance), written
// out whole. The xor clears both flags; c and z then hold the two limbs of
// t at hand.
template <uint32_t K>
inline void doubleAddSquaresFixedAdx(uint64_t* t, const uint64_t* a) {
  uint64_t c;
  uint64_t lo;
  uint64_t hi;
  uint64_t zero;
  __asm__ volatile(
      "xorl %k[z], %k[z]\n\t"
      ".set .Lqi, 0\n\t"
      ".rept %c[K]\n\t"
      "movq (8*.Lqi)(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq (16*.Lqi)(%[t]), %[c]\n\t"
      "movq (16*.Lqi+8)(%[t]), %[z]\n\t"
      "adcxq %[c], %[c]\n\t"
      "adcxq %[z], %[z]\n\t"
      "adoxq %[lo], %[c]\n\t"
      "adoxq %[hi], %[z]\n\t"
      "movq %[c], (16*.Lqi)(%[t])\n\t"
      "movq %[z], (16*.Lqi+8)(%[t])\n\t"
      ".set .Lqi, .Lqi+1\n\t"
      ".endr\n\t"
      : [c] "=&r"(c), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(zero)
      : [a] "r"(a), [t] "r"(t), [K] "i"(K)
      : "rdx", "cc", "memory");
}

// t[0..2K) = a * a for K limbs (a constant of each instance): the cross
// products a[i] * a[j] (i < j) row by row, then doubled with the squares
// added, all written out (about 10 K^2 bytes of code: at 32 limbs already
// slower than mulAddRowAdx's loops, whose code stays in the caches).
template <uint32_t K>
inline void sqrFixedAdx(uint64_t* t, const uint64_t* a) {
  uint64_t c;
  uint64_t lo;
  uint64_t hi;
  uint64_t zero;
  std::memset(t, 0, K * sizeof(uint64_t));
  t[2 * K - 1] = 0;
  __asm__ volatile(
      "xorl %k[z], %k[z]\n\t"
      ".set .Lqi, 0\n\t"
      ".rept %c[K]-1\n\t"
      "movq (8*.Lqi)(%[a]), %%rdx\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".set .Lqj, 0\n\t"
      ".rept %c[K]-1-.Lqi\n\t" BIGINT_FIXED_LIMB(".Lqi+1", "2*.Lqi+1") ".set .Lqj, .Lqj+1\n\t"
      ".endr\n\t" BIGINT_FIXED_CARRY("%c[K]-1-.Lqi", ".Lqi+%c[K]") ".set .Lqi, .Lqi+1\n\t"
      ".endr\n\t"
      : [c] "=&r"(c), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(zero)
      : [a] "r"(a), [t] "r"(t), [K] "i"(K)
      : "rdx", "cc", "memory");
  doubleAddSquaresFixedAdx<K>(t, a);
}

// The reduction rows of montReduce for K = kFixedLimbs: for each i, t[i..i
// + K) += n * q with q = t[i] * n0 (taken from the register that wrote t[i]
// in the row before), the carry added at t[i + K] and the carry out of that
// addition kept for the next. Returns the carry above t[2K - 1].
inline uint64_t reduceFixedAdx(uint64_t* t, const uint64_t* n, uint64_t n0) {
  uint64_t c;
  uint64_t lo;
  uint64_t hi;
  uint64_t zero;
  uint64_t next;
  uint64_t extra;
  __asm__ volatile(
      "xorl %k[z], %k[z]\n\t"
      "xorl %k[e], %k[e]\n\t"
      "movq (%[t]), %[q]\n\t"
      ".set .Lqi, 0\n\t"
      ".rept %c[K]\n\t"
      "movq %[q], %%rdx\n\t"
      "imulq %[n0], %%rdx\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".set .Lqj, 0\n\t"
      ".rept %c[K]\n\t" BIGINT_FIXED_LIMB("0", ".Lqi")
      // Limb 1 wrote t[i + 1], the low word the next row's q comes from.
      ".if .Lqj == 1\n\t"
      "movq %[lo], %[q]\n\t"
      ".endif\n\t"
      ".set .Lqj, .Lqj+1\n\t"
      ".endr\n\t"
      "adcxq %[z], %[c]\n\t"
      "adoxq %[z], %[c]\n\t"
      // t[i + K] += c + extra; extra = the carry out (at most 1).
      "movq %[e], %[hi]\n\t"
      "xorl %k[e], %k[e]\n\t"
      "addq %[c], (8*(.Lqi+%c[K]))(%[t])\n\t"
      "adcq $0, %[e]\n\t"
      "addq %[hi], (8*(.Lqi+%c[K]))(%[t])\n\t"
      "adcq $0, %[e]\n\t"
      ".set .Lqi, .Lqi+1\n\t"
      ".endr\n\t"
      : [c] "=&r"(c), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(zero), [q] "=&r"(next),
        [e] "=&r"(extra)
      : [a] "r"(n), [t] "r"(t), [n0] "rm"(n0), [K] "i"(kFixedLimbs)
      : "rdx", "cc", "memory");
  return extra;
}
// The reduction rows of montReduce for a modulus of K limbs (a constant of
// each instance), as reduceFixedAdx but one row after the other in a loop
// whose body, one whole row, the assembler writes out. Returns the carry
// above t[2K - 1].
template <uint32_t K>
inline uint64_t reduceRowsAdx(uint64_t* t, const uint64_t* n, uint64_t n0) {
  uint64_t c;
  uint64_t lo;
  uint64_t hi;
  uint64_t zero;
  uint64_t next;
  uint64_t extra;
  uint64_t rows = K;
  __asm__ volatile(
      "xorl %k[z], %k[z]\n\t"
      "xorl %k[e], %k[e]\n\t"
      "movq (%[t]), %[q]\n\t"
      "1:\n\t"
      "movq %[q], %%rdx\n\t"
      "imulq %[n0], %%rdx\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".set .Lqj, 0\n\t"
      ".rept %c[K]\n\t" BIGINT_FIXED_LIMB("0", "0")
      ".if .Lqj == 1\n\t"
      "movq %[lo], %[q]\n\t"
      ".endif\n\t"
      ".set .Lqj, .Lqj+1\n\t"
      ".endr\n\t"
      "adcxq %[z], %[c]\n\t"
      "adoxq %[z], %[c]\n\t"
      "movq %[e], %[hi]\n\t"
      "xorl %k[e], %k[e]\n\t"
      "addq %[c], (8*%c[K])(%[t])\n\t"
      "adcq $0, %[e]\n\t"
      "addq %[hi], (8*%c[K])(%[t])\n\t"
      "adcq $0, %[e]\n\t"
      "leaq 8(%[t]), %[t]\n\t"
      "decq %[rows]\n\t"
      "jnz 1b\n\t"
      : [c] "=&r"(c), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(zero), [q] "=&r"(next),
        [e] "=&r"(extra), [t] "+&r"(t), [rows] "+&r"(rows)
      : [a] "r"(n), [n0] "rm"(n0), [K] "i"(K)
      : "rdx", "cc", "memory");
  return extra;
}

// t[0..2K) = a * b for a modulus of K limbs (a constant of each instance),
// row by row in a loop whose body, one whole row, the assembler writes out.
template <uint32_t K>
inline void mulRowsAdx(uint64_t* t, const uint64_t* a, const uint64_t* b) {
  uint64_t c;
  uint64_t lo;
  uint64_t hi;
  uint64_t zero;
  uint64_t rows = K;
  std::memset(t, 0, K * sizeof(uint64_t));
  __asm__ volatile(
      "xorl %k[z], %k[z]\n\t"
      "1:\n\t"
      "movq (%[b]), %%rdx\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".set .Lqj, 0\n\t"
      ".rept %c[K]\n\t" BIGINT_FIXED_LIMB("0", "0") ".set .Lqj, .Lqj+1\n\t"
      ".endr\n\t" BIGINT_FIXED_CARRY("%c[K]", "%c[K]")
      "leaq 8(%[t]), %[t]\n\t"
      "leaq 8(%[b]), %[b]\n\t"
      "decq %[rows]\n\t"
      "jnz 1b\n\t"
      : [c] "=&r"(c), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(zero), [t] "+&r"(t),
        [b] "+&r"(b), [rows] "+&r"(rows)
      : [a] "r"(a), [K] "i"(K)
      : "rdx", "cc", "memory");
}

// Whether reduceRowsAdx and mulRowsAdx have an instance for k limbs, and
// the calls that pick it.
bool haveRowKernels(uint32_t k) { return k == 24 || k == 32 || k == 48 || k == 64; }

uint64_t reduceRows(uint64_t* t, const uint64_t* n, uint64_t n0, uint32_t k) {
  switch (k) {
    case 24: return reduceRowsAdx<24>(t, n, n0);
    case 32: return reduceRowsAdx<32>(t, n, n0);
    case 48: return reduceRowsAdx<48>(t, n, n0);
    default: return reduceRowsAdx<64>(t, n, n0);
  }
}

void mulRows(uint64_t* t, const uint64_t* a, const uint64_t* b, uint32_t k) {
  switch (k) {
    case 24: mulRowsAdx<24>(t, a, b); break;
    case 32: mulRowsAdx<32>(t, a, b); break;
    case 48: mulRowsAdx<48>(t, a, b); break;
    default: mulRowsAdx<64>(t, a, b); break;
  }
}

#undef BIGINT_FIXED_LIMB
#undef BIGINT_FIXED_CARRY

// Whether this processor has the MULX, ADCX and ADOX instructions (CPUID
// leaf 7, EBX bits 8 and 19). Read with cpuid, which gcc and clang both
// offer; clang's __builtin_cpu_supports knows no "adx".
bool cpuHasAdx() {
  static const bool have = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
  }();
  return have;
}

bool haveAdx() {
  return cpuHasAdx() &&
         gKernels.load(std::memory_order_relaxed) >= static_cast<int>(BigIntKernels::kMulx);
}
#else
bool haveAdx() { return false; }
#endif

// a * b + t + c, which fits in 128 bits: sets *lo to its low word and
// returns its high word. The additions go to the low word with their carries
// into the high word, in 64-bit steps that compile to add and adc.
inline uint64_t mulAdd(uint64_t a, uint64_t b, uint64_t t, uint64_t c, uint64_t* lo) {
  const u128 p = static_cast<u128>(a) * b;
  uint64_t low = static_cast<uint64_t>(p);
  uint64_t high = static_cast<uint64_t>(p >> 64);
  low += t;
  high += low < t ? 1u : 0u;
  low += c;
  high += low < c ? 1u : 0u;
  *lo = low;
  return high;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define BIGINT_HAVE_MULQ_ROW 1

// ---- Baseline x86-64 kernels (MUL/ADD/ADC, no BMI2 or ADX) ----
//
// The portable kernel on x86-64. The rows of a product, of a square's cross
// products and of the reduction each run as one asm statement over all
// their rows (mulRowsMulq, sqrCrossMulq, reduceMulq); the doubling with the
// squares and the final subtraction are asm as well (doubleAddSquaresMulq,
// subtractIfNotBelowMulq). A row t[..] += a[..] * y runs over its limbs by a
// negative index j from -len up to 0, addressing both from the end of the
// row (%[ae] for a, %[te] for t), so that one register steps both and its
// add sets the loop's flag: the first len % 4 limbs one at a time, then
// blocks of four. For 16 and 32 limbs the rows are written out instead
// (.rept over constant offsets).

// One limb of a MULQ block at offset off limbs from j: rdx:rax = a * y,
// which depends on neither carry chain.
#define BIGINT_MULQ_PRODUCT(off) \
  "movq (8*(" off                \
  "))(%[ae],%[j],8), %%rax\n\t"  \
  "mulq %[y]\n\t"
// The same, kept in lo and hi for the block's carry chains.
#define BIGINT_MULQ_KEEP(off, lo, hi) \
  BIGINT_MULQ_PRODUCT(off)            \
  "movq %%rax, %[" lo                 \
  "]\n\t"                             \
  "movq %%rdx, %[" hi "]\n\t"

// The block of four limbs at offset b limbs from j, with the carry c in and
// out. The products come first, off the carry's path; then one add/adc
// chain folds the running carry and each limb's high word into the next
// limb, and a second adds the four sums into t in place (adc to memory).
// Each chain ends in the block's top high word, which cannot overflow: a * y
// + c + t < 2^320 over a block.
#define BIGINT_MULQ_BLOCK(b)           \
  BIGINT_MULQ_KEEP(b "+0", "s0", "h0") \
  BIGINT_MULQ_KEEP(b "+1", "s1", "h1") \
  BIGINT_MULQ_KEEP(b "+2", "s2", "h2") \
  BIGINT_MULQ_PRODUCT(b "+3")          \
  "addq %[c], %[s0]\n\t"               \
  "adcq %[h0], %[s1]\n\t"              \
  "adcq %[h1], %[s2]\n\t"              \
  "adcq %[h2], %%rax\n\t"              \
  "adcq $0, %%rdx\n\t"                 \
  "addq %[s0], (8*(" b                 \
  "))(%[te],%[j],8)\n\t"               \
  "adcq %[s1], (8*(" b                 \
  ")+8)(%[te],%[j],8)\n\t"             \
  "adcq %[s2], (8*(" b                 \
  ")+16)(%[te],%[j],8)\n\t"            \
  "adcq %%rax, (8*(" b                 \
  ")+24)(%[te],%[j],8)\n\t"            \
  "adcq $0, %%rdx\n\t"                 \
  "movq %%rdx, %[c]\n\t"

// One row, t[te - len .. te) += a[ae - len .. ae) * y with j = -len and
// the carry c in (and out): the first len % 4 limbs one at a time, then
// blocks of four.
#define BIGINT_MULQ_ROW \
  "testq $3, %[j]\n\t"                                          \
  "jz 3f\n\t"                                                   \
  "2:\n\t" BIGINT_MULQ_PRODUCT("0") "addq %[c], %%rax\n\t"      \
  "adcq $0, %%rdx\n\t"                                          \
  "addq %%rax, (%[te],%[j],8)\n\t"                              \
  "adcq $0, %%rdx\n\t"                                          \
  "movq %%rdx, %[c]\n\t"                                        \
  "incq %[j]\n\t"                                               \
  "testq $3, %[j]\n\t"                                          \
  "jnz 2b\n\t"                                                  \
  "3:\n\t"                                                      \
  "testq %[j], %[j]\n\t"                                        \
  "jz 5f\n\t"                                                   \
  "4:\n\t" BIGINT_MULQ_BLOCK("0") "addq $4, %[j]\n\t"           \
  "jnz 4b\n\t"                                                  \
  "5:\n\t"

// A row of K limbs (K a multiple of 4, a constant of the instance), its
// blocks written out by the assembler: no loop, no test of the length.
#define BIGINT_MULQ_FIXED_ROW \
  ".set .Lqb, 0\n\t"          \
  ".rept %c[K] / 4\n\t" BIGINT_MULQ_BLOCK("4*.Lqb") ".set .Lqb, .Lqb+1\n\t" \
  ".endr\n\t"

// rows rows of products: row r adds a[k - len_r .. k) * ys[r] into t[k + r
// - len_r .. k + r) and stores its carry at t[k + r], for len_0 = len and
// len_(r+1) = len_r - Shrink (each len_r >= 1). Those limbs of t below k
// must be zero; the rest are written before they are added to. With ys = b,
// len = k and Shrink 0 that is t = a * b; with ys = a, len = k - 1 and
// Shrink 1, the cross products a[i] * a[j] (i < j) of a square.
//
// K, when not 0, is k (a multiple of 4) for an instance whose rows have a
// length of K limbs (Shrink 0), written out as BIGINT_MULQ_FIXED_ROW.
template <uint64_t Shrink, uint64_t K>
void mulRowsMulq(uint64_t* t, const uint64_t* a, const uint64_t* ys, uint64_t k, uint64_t rows,
                 uint64_t len) {
  uint64_t* te = t + k;
  const uint64_t* ae = a + k;
  uint64_t j;
  uint64_t y;
  uint64_t c;
  uint64_t s0;
  uint64_t s1;
  uint64_t s2;
  uint64_t h0;
  uint64_t h1;
  uint64_t h2;
  asm volatile(
      "1:\n\t"
      "movq %[len], %[j]\n\t"
      "negq %[j]\n\t"
      "movq %[ys], %[y]\n\t"
      "movq (%[y]), %[y]\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".if %c[K]\n\t" BIGINT_MULQ_FIXED_ROW ".else\n\t" BIGINT_MULQ_ROW
      ".endif\n\t"
      "movq %[c], (%[te])\n\t"
      "leaq 8(%[te]), %[te]\n\t"
      "addq $8, %[ys]\n\t"
      "subq %[shrink], %[len]\n\t"
      "decq %[rows]\n\t"
      "jnz 1b\n\t"
      : [te] "+r"(te), [ys] "+m"(ys), [rows] "+m"(rows), [len] "+m"(len), [j] "=&r"(j),
        [y] "=&r"(y), [c] "=&r"(c), [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [h0] "=&r"(h0),
        [h1] "=&r"(h1), [h2] "=&r"(h2)
      : [ae] "r"(ae), [shrink] "i"(Shrink), [K] "i"(K)
      : "rax", "rdx", "cc", "memory");
}

// The reduction rows of montReduce for k limbs: row i adds n * q into
// t[i..i + k) with q = t[i] * n0, then its carry and the carry of the row
// before into t[i + k]. Returns the carry above t[2k - 1] (0 or 1). K, when
// not 0, is k (a multiple of 4) for an instance whose rows are written out
// as BIGINT_MULQ_FIXED_ROW.
template <uint64_t K>
uint64_t reduceMulq(uint64_t* t, const uint64_t* n, uint64_t n0, uint64_t k) {
  uint64_t* te = t + k;
  const uint64_t* ae = n + k;
  uint64_t rows = k;
  uint64_t extra = 0;
  uint64_t j;
  uint64_t y;
  uint64_t c;
  uint64_t s0;
  uint64_t s1;
  uint64_t s2;
  uint64_t h0;
  uint64_t h1;
  uint64_t h2;
  asm volatile(
      "1:\n\t"
      "movq %[k], %[j]\n\t"
      "negq %[j]\n\t"
      "movq (%[te],%[j],8), %[y]\n\t"
      "imulq %[n0], %[y]\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".if %c[K]\n\t" BIGINT_MULQ_FIXED_ROW ".else\n\t" BIGINT_MULQ_ROW
      ".endif\n\t"
      // t[i + k] += c + extra; extra = the carry out (at most 1).
      "xorl %%eax, %%eax\n\t"
      "addq %[c], (%[te])\n\t"
      "adcq $0, %%rax\n\t"
      "movq %[extra], %%rdx\n\t"
      "addq %%rdx, (%[te])\n\t"
      "adcq $0, %%rax\n\t"
      "movq %%rax, %[extra]\n\t"
      "leaq 8(%[te]), %[te]\n\t"
      "decq %[rows]\n\t"
      "jnz 1b\n\t"
      : [te] "+r"(te), [rows] "+m"(rows), [extra] "+m"(extra), [j] "=&r"(j), [y] "=&r"(y),
        [c] "=&r"(c), [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [h0] "=&r"(h0),
        [h1] "=&r"(h1), [h2] "=&r"(h2)
      : [ae] "r"(ae), [k] "m"(k), [n0] "m"(n0), [K] "i"(K)
      : "rax", "rdx", "cc", "memory");
  return extra;
}

// The cross products a[i] * a[j] (i < j) of a square of K limbs (K a
// multiple of 4, a constant of each instance), as mulRowsMulq with Shrink
// 1 but every row written out: the len % 4 single limbs and the blocks of
// row i at constant offsets, te moving up one limb a row so that a[i + 1 +
// o] and t[2i + 1 + o] share one offset (j stays 0).
template <uint64_t K>
void sqrCrossMulq(uint64_t* t, const uint64_t* a) {
  uint64_t* te = t;
  const uint64_t* ae = a;
  uint64_t j;
  uint64_t y;
  uint64_t c;
  uint64_t s0;
  uint64_t s1;
  uint64_t s2;
  uint64_t h0;
  uint64_t h1;
  uint64_t h2;
  asm volatile(
      "xorl %k[j], %k[j]\n\t"
      ".set .Lqi, 0\n\t"
      ".rept %c[K]-1\n\t"
      "movq (8*.Lqi)(%[ae]), %[y]\n\t"
      "xorl %k[c], %k[c]\n\t"
      ".set .Lqs, 0\n\t"
      ".rept (%c[K]-1-.Lqi) %% 4\n\t" BIGINT_MULQ_PRODUCT(".Lqi+1+.Lqs") "addq %[c], %%rax\n\t"
      "adcq $0, %%rdx\n\t"
      "addq %%rax, (8*(.Lqi+1+.Lqs))(%[te],%[j],8)\n\t"
      "adcq $0, %%rdx\n\t"
      "movq %%rdx, %[c]\n\t"
      ".set .Lqs, .Lqs+1\n\t"
      ".endr\n\t"
      ".set .Lqb, 0\n\t"
      ".rept (%c[K]-1-.Lqi) / 4\n\t" BIGINT_MULQ_BLOCK(".Lqi+1+.Lqs+4*.Lqb")
      ".set .Lqb, .Lqb+1\n\t"
      ".endr\n\t"
      "movq %[c], (8*%c[K])(%[te])\n\t"
      "leaq 8(%[te]), %[te]\n\t"
      ".set .Lqi, .Lqi+1\n\t"
      ".endr\n\t"
      : [te] "+r"(te), [j] "=&r"(j), [y] "=&r"(y), [c] "=&r"(c), [s0] "=&r"(s0), [s1] "=&r"(s1),
        [s2] "=&r"(s2), [h0] "=&r"(h0), [h1] "=&r"(h1), [h2] "=&r"(h2)
      : [ae] "r"(ae), [K] "i"(K)
      : "rax", "rdx", "cc", "memory");
}

// The calls that pick the instance for k limbs: written-out rows for 1024
// and 2048 bits, where the loops' overhead is the larger part.
uint64_t reduceRowsMulq(uint64_t* t, const uint64_t* n, uint64_t n0, uint32_t k) {
  switch (k) {
    case 16: return reduceMulq<16>(t, n, n0, k);
    case 32: return reduceMulq<32>(t, n, n0, k);
    default: return reduceMulq<0>(t, n, n0, k);
  }
}

void mulRowsMulq(uint64_t* t, const uint64_t* a, const uint64_t* b, uint32_t k) {
  switch (k) {
    case 16: mulRowsMulq<0, 16>(t, a, b, k, k, k); break;
    case 32: mulRowsMulq<0, 32>(t, a, b, k, k, k); break;
    default: mulRowsMulq<0, 0>(t, a, b, k, k, k); break;
  }
}

void sqrCrossRowsMulq(uint64_t* t, const uint64_t* a, uint32_t k) {
  switch (k) {
    case 16: sqrCrossMulq<16>(t, a); break;
    case 32: sqrCrossMulq<32>(t, a); break;
    default: mulRowsMulq<1, 0>(t, a, a, k, k - 1, k - 1); break;
  }
}

#undef BIGINT_MULQ_FIXED_ROW
#undef BIGINT_MULQ_ROW
#undef BIGINT_MULQ_BLOCK
#undef BIGINT_MULQ_KEEP
#undef BIGINT_MULQ_PRODUCT

// t[0..2k) = 2 t + the squares a[i]^2 at t[2i..2i+2), for k >= 1 and a
// result below 2^(128k). The doubled pair of limbs comes from shld and lea
// (the top bit of the pair before shifted in), the square is added with the
// carry of the pair before, kept between limbs as 0 or -1 (sbb) since mul
// clears the flags.
void doubleAddSquaresMulq(uint64_t* t, const uint64_t* a, uint64_t k) {
  uint64_t lo;
  uint64_t hi;
  uint64_t top = 0;
  uint64_t next;
  uint64_t carry = 0;
  asm volatile(
      "1:\n\t"
      "movq (%[t]), %[lo]\n\t"
      "movq 8(%[t]), %[hi]\n\t"
      "movq %[hi], %[next]\n\t"
      "shrq $63, %[next]\n\t"
      "shldq $1, %[lo], %[hi]\n\t"
      "leaq (%[top],%[lo],2), %[lo]\n\t"
      "movq %[next], %[top]\n\t"
      "movq (%[a]), %%rax\n\t"
      "mulq %%rax\n\t"
      "negq %[carry]\n\t"
      "adcq %[lo], %%rax\n\t"
      "adcq %[hi], %%rdx\n\t"
      "sbbq %[carry], %[carry]\n\t"
      "movq %%rax, (%[t])\n\t"
      "movq %%rdx, 8(%[t])\n\t"
      "leaq 8(%[a]), %[a]\n\t"
      "leaq 16(%[t]), %[t]\n\t"
      "decq %[k]\n\t"
      "jnz 1b\n\t"
      : [t] "+r"(t), [a] "+r"(a), [k] "+r"(k), [lo] "=&r"(lo), [hi] "=&r"(hi), [top] "+r"(top),
        [next] "=&r"(next), [carry] "+r"(carry)
      :
      : "rax", "rdx", "cc", "memory");
}

// r = v - n when the value v (k limbs at v and extra above them, below 2n)
// is not below n, else r = v: one sbb chain, then a cmov per limb on the
// borrow (inc and lea leave the carry flag alone). r must not overlap v.
void subtractIfNotBelowMulq(uint64_t* r, const uint64_t* v, uint64_t extra, const uint64_t* n,
                            uint64_t k) {
  const uint64_t* ve = v + k;
  const uint64_t* ne = n + k;
  uint64_t* re = r + k;
  uint64_t j;
  uint64_t x;
  asm volatile(
      "movq %[k], %[j]\n\t"
      "negq %[j]\n\t"
      "clc\n\t"
      "1:\n\t"
      "movq (%[ve],%[j],8), %[x]\n\t"
      "sbbq (%[ne],%[j],8), %[x]\n\t"
      "movq %[x], (%[re],%[j],8)\n\t"
      "incq %[j]\n\t"
      "jnz 1b\n\t"
      // v >= n exactly when it has a word above k limbs or v - n did
      // not borrow: keep v when borrow > extra.
      "sbbq %[x], %[x]\n\t"
      "negq %[x]\n\t"
      "movq %[k], %[j]\n\t"
      "negq %[j]\n\t"
      "cmpq %[x], %[extra]\n\t"
      "2:\n\t"
      "movq (%[re],%[j],8), %[x]\n\t"
      "cmovcq (%[ve],%[j],8), %[x]\n\t"
      "movq %[x], (%[re],%[j],8)\n\t"
      "leaq 1(%[j]), %[j]\n\t"
      "jrcxz 3f\n\t"
      "jmp 2b\n\t"
      "3:\n\t"
      : [j] "=&c"(j), [x] "=&r"(x), [extra] "+r"(extra)
      : [ve] "r"(ve), [ne] "r"(ne), [re] "r"(re), [k] "rm"(k)
      : "cc", "memory");
}
#endif

// t[0..len) += a[0..len) * y in portable arithmetic; returns the carry out
// of t[len - 1]. A function of its own: inlined into the reduction beside
// the MULX kernels, its carries went through the stack.
__attribute__((noinline)) uint64_t mulAddRowPortable(uint64_t* t, const uint64_t* a, uint64_t y,
                                                     uint32_t len) {
  uint64_t c = 0;
  for (uint32_t j = 0; j < len; ++j) c = mulAdd(a[j], y, t[j], c, &t[j]);
  return c;
}

// t[0..len) += a[0..len) * y; returns the carry out of t[len - 1]. adx
// selects the MULX/ADCX/ADOX kernel (only when haveAdx() said so).
inline uint64_t mulAddRow(uint64_t* t, const uint64_t* a, uint64_t y, uint32_t len, bool adx) {
#ifdef BIGINT_HAVE_ADX_ROW
  if (adx) return mulAddRowAdx(t, a, y, len % 8, len / 8);
#else
  (void)adx;
#endif
  return mulAddRowPortable(t, a, y, len);
}

// r = v - n when the value v (k limbs at v and extra above them, below 2n)
// is not below n, else r = v. The value is secret-derived, so the choice is
// made with a mask rather than a branch. r must not overlap v.
void subtractIfNotBelow(uint64_t* r, const uint64_t* v, uint64_t extra, const uint64_t* n,
                        uint32_t k) {
#ifdef BIGINT_HAVE_MULQ_ROW
  subtractIfNotBelowMulq(r, v, extra, n, k);
#else
  uint64_t borrow = 0;
  for (uint32_t j = 0; j < k; ++j) {
    const uint64_t d = v[j] - n[j];
    const uint64_t under = v[j] < n[j] ? 1u : 0u;
    r[j] = d - borrow;
    borrow = under | (d < borrow ? 1u : 0u);
  }
  // v >= n exactly when it has a word above k limbs or v - n did not borrow.
  const uint64_t take = 0 - ((extra | (borrow ^ 1u)) & 1u);
  for (uint32_t j = 0; j < k; ++j) r[j] = (r[j] & take) | (v[j] & ~take);
#endif
}

// Montgomery reduction of the 2k-limb value t < n * 2^(64k) (t is
// destroyed): r = t * 2^(-64k) mod n, fully reduced.
void montReduce(uint64_t* r, uint64_t* t, const MontContext& m, bool adx) {
  const uint32_t k = m.k;
#ifdef BIGINT_HAVE_ADX_ROW
  if (adx && k == kFixedLimbs) {
    subtractIfNotBelow(r, t + k, reduceFixedAdx(t, m.n, m.n0inv), m.n, k);
    return;
  }
  if (adx && haveRowKernels(k)) {
    subtractIfNotBelow(r, t + k, reduceRows(t, m.n, m.n0inv, k), m.n, k);
    return;
  }
#endif
#ifdef BIGINT_HAVE_MULQ_ROW
  if (!adx) {
    subtractIfNotBelow(r, t + k, reduceRowsMulq(t, m.n, m.n0inv, k), m.n, k);
    return;
  }
#endif
  uint64_t extra = 0;  // carry above t[2k - 1]
  for (uint32_t i = 0; i < k; ++i) {
    const uint64_t q = t[i] * m.n0inv;
    const uint64_t c = mulAddRow(t + i, m.n, q, k, adx);
    const u128 s = static_cast<u128>(t[i + k]) + c + extra;
    t[i + k] = static_cast<uint64_t>(s);
    extra = static_cast<uint64_t>(s >> 64);
  }
  // The value t[k..2k) + extra * 2^(64k) is below 2n: subtract n once if
  // it is not below n.
  subtractIfNotBelow(r, t + k, extra, m.n, k);
}

#ifndef BIGINT_HAVE_MULQ_ROW
// The portable Montgomery product in plain C: r = a * b * 2^(-64k) mod n
// for a * b < n R (R = 2^(64k)), word by word of b, each step adding a *
// b[i] and q * n in one pass over t (k + 2 limbs of scratch) and moving down
// one limb. The two products run as two carry chains side by side, which
// keeps the processor busy where one row after the other would wait on each
// carry. r may alias a or b.
void montMulInterleaved(uint64_t* r, const uint64_t* a, const uint64_t* b, const MontContext& m,
                        uint64_t* t) {
  const uint32_t k = m.k;
  std::memset(t, 0, (k + 2) * sizeof(uint64_t));
  for (uint32_t i = 0; i < k; ++i) {
    const uint64_t bi = b[i];
    uint64_t low;
    uint64_t c1 = mulAdd(a[0], bi, t[0], 0, &low);
    const uint64_t q = low * m.n0inv;
    uint64_t zero;  // q * n[0] + low is 0 mod 2^64
    uint64_t c2 = mulAdd(q, m.n[0], low, 0, &zero);
    for (uint32_t j = 1; j < k; ++j) {
      uint64_t p;
      c1 = mulAdd(a[j], bi, t[j], c1, &p);
      c2 = mulAdd(q, m.n[j], p, c2, &t[j - 1]);
    }
    const u128 top = static_cast<u128>(t[k]) + c1 + c2;
    t[k - 1] = static_cast<uint64_t>(top);
    t[k] = t[k + 1] + static_cast<uint64_t>(top >> 64);
    t[k + 1] = 0;
  }
  // t[0..k] is below 2n: subtract n once if it is not below n.
  subtractIfNotBelow(r, t, t[k], m.n, k);
}
#endif

// r = a * b * 2^(-64k) mod n for a * b < n R (R = 2^(64k)), using the 2k
// limbs at t as scratch (left holding intermediate values for the caller to
// wipe). r may alias a or b.
void montMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const MontContext& m, uint64_t* t,
             bool adx) {
  const uint32_t k = m.k;
  if (!adx) {
#ifdef BIGINT_HAVE_MULQ_ROW
    // The product's rows, then the reduction's: each row in one asm loop.
    std::memset(t, 0, k * sizeof(uint64_t));
    mulRowsMulq(t, a, b, k);
    montReduce(r, t, m, adx);
#else
    montMulInterleaved(r, a, b, m, t);
#endif
    return;
  }
#ifdef BIGINT_HAVE_ADX_ROW
  if (k == kFixedLimbs) {
    mulFixedAdx(t, a, b);
    montReduce(r, t, m, adx);
    return;
  }
  if (haveRowKernels(k)) {
    mulRows(t, a, b, k);
    montReduce(r, t, m, adx);
    return;
  }
#endif
  std::memset(t, 0, 2 * k * sizeof(uint64_t));
  for (uint32_t i = 0; i < k; ++i) t[i + k] = mulAddRow(t + i, a, b[i], k, adx);
  montReduce(r, t, m, adx);
}

// r = a * a * 2^(-64k) mod n for a < n, with scratch t as montMul. r may
// alias a. Each cross product a[i] * a[j] (i < j) is computed once and
// doubled.
void montSqr(uint64_t* r, const uint64_t* a, const MontContext& m, uint64_t* t, bool adx) {
  const uint32_t k = m.k;
#ifdef BIGINT_HAVE_ADX_ROW
  if (adx && k == kFixedLimbs) {
    sqrFixedAdx<kFixedLimbs>(t, a);
    montReduce(r, t, m, adx);
    return;
  }
#endif
#ifdef BIGINT_HAVE_MULQ_ROW
  if (!adx) {
    std::memset(t, 0, k * sizeof(uint64_t));
    t[2 * k - 1] = 0;
    if (k > 1) sqrCrossRowsMulq(t, a, k);
    doubleAddSquaresMulq(t, a, k);
    montReduce(r, t, m, adx);
    return;
  }
#endif
  std::memset(t, 0, 2 * k * sizeof(uint64_t));
  for (uint32_t i = 0; i + 1 < k; ++i) {
    t[i + k] = mulAddRow(t + 2 * i + 1, a + i + 1, a[i], k - i - 1, adx);
  }
  // Double the cross products and add the squares a[i]^2 in one pass.
#ifdef BIGINT_HAVE_ADX_ROW
  if (adx) {
    switch (k) {
      case 24: doubleAddSquaresFixedAdx<24>(t, a); break;
      case 32: doubleAddSquaresFixedAdx<32>(t, a); break;
      case 48: doubleAddSquaresFixedAdx<48>(t, a); break;
      case 64: doubleAddSquaresFixedAdx<64>(t, a); break;
      default: doubleAddSquaresAdx(t, a, k); break;
    }
    montReduce(r, t, m, adx);
    return;
  }
#endif
  uint64_t shifted = 0;
  uint64_t c = 0;
  for (uint32_t i = 0; i < k; ++i) {
    const uint64_t lo = t[2 * i];
    const uint64_t hi = t[2 * i + 1];
    const uint64_t d0 = (lo << 1) | shifted;
    const uint64_t d1 = (hi << 1) | (lo >> 63);
    shifted = hi >> 63;
    const u128 sq = static_cast<u128>(a[i]) * a[i];
    u128 s = static_cast<u128>(d0) + static_cast<uint64_t>(sq) + c;
    t[2 * i] = static_cast<uint64_t>(s);
    s = static_cast<u128>(d1) + static_cast<uint64_t>(sq >> 64) + static_cast<uint64_t>(s >> 64);
    t[2 * i + 1] = static_cast<uint64_t>(s);
    c = static_cast<uint64_t>(s >> 64);
  }
  montReduce(r, t, m, adx);
}

// ---- Montgomery arithmetic over 52-bit limbs (AVX-512 IFMA) --------------

// The longest modulus in 52-bit limbs, a whole number of 8-limb vectors; its
// R^2 = 2^(104 L) must fit in a BigInt for the long division.
constexpr uint32_t kMaxIfmaLimbs = 80;
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;
static_assert(104 * kMaxIfmaLimbs < 32 * BIGINT_WORDS,
              "R^2 of the longest IFMA modulus fits a BigInt");

// The number of 52-bit limbs of R = 2^(52 steps) for a modulus of bits
// bits: R must exceed 4n for the almost-Montgomery bounds.
uint32_t ifmaSteps(uint32_t bits) { return (bits + 2 + 51) / 52; }

// The limbs kept for such a modulus: its steps in whole vectors; 0 when
// the modulus is too long.
uint32_t ifmaLimbs(uint32_t bits) {
  const uint32_t limbs = (ifmaSteps(bits) + 7) / 8 * 8;
  return limbs <= kMaxIfmaLimbs ? limbs : 0;
}

// Writes a (canonical, below 2^(52 L)) as L limbs of 52 bits.
void toLimbs52(uint64_t* out, const BigInt& a, uint32_t L) {
  const uint32_t la = sigWords(a);
  for (uint32_t j = 0; j < L; ++j) {
    uint64_t v = 0;
    const uint32_t bit = 52 * j;
    // Bits bit to bit + 51 span at most three 32-bit words.
    for (uint32_t w = bit / 32, shift = 0; w < la && w * 32 < bit + 52; ++w) {
      const uint64_t word = a.words[w];
      if (w * 32 < bit) {
        v = word >> (bit - w * 32);
        shift = 32 - (bit - w * 32);
      } else {
        v |= word << shift;
        shift += 32;
      }
    }
    out[j] = v & kMask52;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define BIGINT_HAVE_IFMA 1

bool cpuHasIfma() {
  static const bool have =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  return have;
}

bool haveIfma() {
  return cpuHasIfma() &&
         gKernels.load(std::memory_order_relaxed) >= static_cast<int>(BigIntKernels::kBest);
}

// The low 52 bits of the product of two 52-bit limbs, and the bits above.
inline uint64_t lo52(uint64_t x, uint64_t y) { return (x * y) & kMask52; }

// The limbs of y m_j with y given as ys = y 2^12 (y below 2^52): the low
// half of the product 12 bits up, then the high half.
inline uint64_t loShifted52(uint64_t mj, uint64_t ys) { return (mj * ys) >> 12; }
inline uint64_t hiShifted52(uint64_t mj, uint64_t ys) {
  return static_cast<uint64_t>((static_cast<u128>(mj) * ys) >> 64);
}

// Keeps the compiler from spreading the sum x over the additions after it,
// so that those wait only on their own late terms.
inline void settle(uint64_t& x) { __asm__("" : "+r"(x)); }

// r = a * b * 2^(-52 steps) mod m, almost: for a, b < 2m (L limbs of 52
// bits each, L a multiple of 8 up to kMaxIfmaLimbs, limbs at and above
// steps zero) and 2^(52 steps) > 4m, r < 2m, in limbs of 52 bits. k0 is
// -m^-1 mod 2^52. r may alias a or b.
//
// Word by word of b: the accumulator gains a * b_i and y * m, where y makes
// its lowest limb divisible by 2^52; it then moves down one limb. The low
// halves of the products are added before the move, the high halves (one
// limb up) after it, with the lowest limb's carry. Limbs are carried only
// at the end: each lane gains less than 2^54 per step, so up to 80 steps
// stay below 2^61.
//
// Each y waits on the one before it, so that chain is kept short. The
// products are made from zero (a * b_i waits on nothing, y * m only on y)
// and reach the accumulator by plain additions. The two lowest limbs, all
// y is made of, are followed in scalar registers beside the vectors, with
// the same values: the next lowest is the second with its terms of b_i
// (and a_0 b_(i+1), for the step after) and of y; the next second is the
// vectors' third limb with its terms. Only that third limb comes from the
// vectors, a step before it is wanted; the terms of b are made in vectors
// before the steps (bTerms), and those of y are worked from ys = y 2^12 =
// low (k0 2^12) mod 2^64: its product by m_j has the high half of y m_j as
// its upper 64 bits and the low half 12 bits up in its lower ones. The
// lowest limb's carry, (low + lo52(m_0 y)) / 2^52, is low / 2^52 rounded
// up, since lo52(m_0 y) = -low mod 2^52. The scalar sums stay below 2^62.
//
// GCC 12's own AVX-512 header trips its uninitialized and
// maybe-uninitialized warnings (the intrinsics start from an undefined
// vector).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The terms of b in the two lowest limbs at step i: t0[i] = lo52(a_1 b_i)
// + hi52(a_0 b_i) + lo52(a_0 b_(i+1)) and t1[i] = lo52(a_2 b_i) +
// hi52(a_1 b_i), eight steps a vector.
template <uint32_t V>
__attribute__((target("avx512f,avx512ifma"))) inline void bTerms(uint64_t* t0, uint64_t* t1,
                                                                 const uint64_t* a,
                                                                 const uint64_t* b) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i a0 = _mm512_set1_epi64(static_cast<long long>(a[0]));
  const __m512i a1 = _mm512_set1_epi64(static_cast<long long>(a[1]));
  const __m512i a2 = _mm512_set1_epi64(static_cast<long long>(a[2]));
  __m512i bv = _mm512_loadu_si512(b);
  for (uint32_t v = 0; v < V; ++v) {
    const __m512i above = v + 1 < V ? _mm512_loadu_si512(b + 8 * v + 8) : zero;
    const __m512i next = _mm512_alignr_epi64(above, bv, 1);
    __m512i s0 = _mm512_madd52lo_epu64(zero, bv, a1);
    s0 = _mm512_madd52hi_epu64(s0, bv, a0);
    s0 = _mm512_madd52lo_epu64(s0, next, a0);
    __m512i s1 = _mm512_madd52lo_epu64(zero, bv, a2);
    s1 = _mm512_madd52hi_epu64(s1, bv, a1);
    _mm512_store_si512(t0 + 8 * v, s0);
    _mm512_store_si512(t1 + 8 * v, s1);
    bv = above;
  }
}

// V, the number of 8-limb vectors (L / 8), is a constant of each instance,
// so that the loops over the vectors unroll and the accumulator stays in
// registers from the first step to the last.
template <uint32_t V>
__attribute__((target("avx512f,avx512ifma"))) void ammIfmaV(uint64_t* r, const uint64_t* a,
                                                            const uint64_t* b, const uint64_t* m,
                                                            uint64_t k0, uint32_t steps) {
  constexpr uint32_t L = 8 * V;
  alignas(64) uint64_t terms[2][L];
  ScopeWipe wipeTerms(terms, sizeof(terms));
  bTerms<V>(terms[0], terms[1], a, b);
  __m512i acc[V];
  __m512i av[V];
  __m512i mv[V];
  const __m512i zero = _mm512_setzero_si512();
  for (uint32_t v = 0; v < V; ++v) {
    acc[v] = zero;
    av[v] = _mm512_loadu_si512(a + 8 * v);
    mv[v] = _mm512_loadu_si512(m + 8 * v);
  }
  const uint64_t m0 = m[0];
  const uint64_t m1 = m[1];
  const uint64_t m2 = m[2];
  const uint64_t k0s = k0 << 12;
  uint64_t low = lo52(a[0], b[0]);  // the lowest limb with a_0 b_i
  uint64_t second = 0;              // the limb above it
  for (uint32_t i = 0; i < steps; ++i) {
    const __m512i bv = _mm512_set1_epi64(static_cast<long long>(b[i]));
    const uint64_t ys = low * k0s;
    const uint64_t carry = (low + kMask52) >> 52;
    uint64_t rest0 = second + terms[0][i] + carry;
    uint64_t rest1 =
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_extracti32x4_epi32(acc[0], 1))) +
        terms[1][i];
    settle(rest0);
    settle(rest1);
    low = rest0 + loShifted52(m1, ys) + hiShifted52(m0, ys);
    second = rest1 + loShifted52(m2, ys) + hiShifted52(m1, ys);
    __m512i lo[V];
    __m512i hi[V];
    for (uint32_t v = 0; v < V; ++v) {
      lo[v] = _mm512_madd52lo_epu64(zero, av[v], bv);
      hi[v] = _mm512_madd52hi_epu64(zero, av[v], bv);
    }
    hi[0] = _mm512_add_epi64(hi[0], _mm512_maskz_set1_epi64(1, static_cast<long long>(carry)));
    const __m512i yv = _mm512_set1_epi64(static_cast<long long>(ys >> 12));
    for (uint32_t v = 0; v < V; ++v) {
      lo[v] = _mm512_madd52lo_epu64(lo[v], mv[v], yv);
      hi[v] = _mm512_madd52hi_epu64(hi[v], mv[v], yv);
      acc[v] = _mm512_add_epi64(acc[v], lo[v]);
    }
    for (uint32_t v = 0; v + 1 < V; ++v) acc[v] = _mm512_alignr_epi64(acc[v + 1], acc[v], 1);
    acc[V - 1] = _mm512_alignr_epi64(zero, acc[V - 1], 1);
    for (uint32_t v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], hi[v]);
  }
  // Every operand was read into registers above, so r may be written now
  // even where it aliases a or b.
  for (uint32_t v = 0; v < V; ++v) _mm512_storeu_si512(r + 8 * v, acc[v]);
  uint64_t c = 0;
  for (uint32_t j = 0; j < L; ++j) {
    const uint64_t t = r[j] + c;
    r[j] = t & kMask52;
    c = t >> 52;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ammIfma runs the instance of ammIfmaV for L = 8 V limbs (V from 1 to
// kMaxIfmaLimbs / 8).
void ammIfma(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0,
             uint32_t L, uint32_t steps) {
  static_assert(kMaxIfmaLimbs == 80, "one instance per vector count");
  switch (L / 8) {
    case 1: ammIfmaV<1>(r, a, b, m, k0, steps); break;
    case 2: ammIfmaV<2>(r, a, b, m, k0, steps); break;
    case 3: ammIfmaV<3>(r, a, b, m, k0, steps); break;
    case 4: ammIfmaV<4>(r, a, b, m, k0, steps); break;
    case 5: ammIfmaV<5>(r, a, b, m, k0, steps); break;
    case 6: ammIfmaV<6>(r, a, b, m, k0, steps); break;
    case 7: ammIfmaV<7>(r, a, b, m, k0, steps); break;
    case 8: ammIfmaV<8>(r, a, b, m, k0, steps); break;
    case 9: ammIfmaV<9>(r, a, b, m, k0, steps); break;
    default: ammIfmaV<10>(r, a, b, m, k0, steps); break;
  }
}
#else
bool haveIfma() { return false; }
#endif

// The Montgomery constants of the last two moduli used on this thread. A
// modulus is public, and the engine encrypts under the same keys again and
// again (session key and text of one envelope, and the two layers of one
// value, which alternate between two keys), so the long divisions per
// modulus are done once per key.
struct MontCache {
  bool valid;
  MontContext m;
  uint64_t rr[kMaxLimbs];  // 2^(128k) mod n
  // The same modulus in 52-bit limbs for ammIfma (ifmaL of them; 0 when
  // the modulus is too long), -n^-1 mod 2^52 and 2^(104 ifmaL) mod n.
  uint32_t ifmaL;
  uint32_t ifmaSteps;  // R = 2^(52 ifmaSteps)
  uint64_t n52[kMaxIfmaLimbs];
  uint64_t k52;
  uint64_t rr52[kMaxIfmaLimbs];  // R^2 mod n
};

constexpr size_t kMontCacheEntries = 2;

struct MontCacheSet {
  MontCache entries[kMontCacheEntries];
  size_t next;  // the entry a new modulus replaces: the least recently used
};

thread_local MontCacheSet tlsMontCache;

// Returns the constants of the odd modulus n, from the cache or computed.
const MontCache& montConstants(const BigInt& n) {
  MontCacheSet& set = tlsMontCache;
  const uint32_t k = (sigWords(n) + 1) / 2;
  uint64_t limbs[kMaxLimbs];
  toLimbs(limbs, n, k);
  for (size_t i = 0; i < kMontCacheEntries; ++i) {
    const MontCache& e = set.entries[i];
    if (e.valid && e.m.k == k && std::memcmp(e.m.n, limbs, k * sizeof(uint64_t)) == 0) {
      set.next = (i + 1) % kMontCacheEntries;
      return e;
    }
  }

  MontCache& c = set.entries[set.next];
  set.next = (set.next + 1) % kMontCacheEntries;
  c.valid = false;
  c.m.k = k;
  std::memcpy(c.m.n, limbs, k * sizeof(uint64_t));
  uint64_t inv = limbs[0];  // correct to 3 bits for odd n; each step doubles
  for (int i = 0; i < 5; ++i) inv *= 2 - limbs[0] * inv;
  c.m.n0inv = 0 - inv;
  // rr = (2^(64k) mod n)^2 mod n: every intermediate fits in a BigInt.
  BigInt pow;
  BigInt rr;
  setZero(&pow);
  pow.words[2 * k] = 1;
  pow.length = 2 * k + 1;
  modWords(&rr, pow, n);
  mulWords(&pow, rr, rr);
  modWords(&rr, pow, n);
  toLimbs(c.rr, rr, k);
  c.ifmaL = ifmaLimbs(static_cast<uint32_t>(BigIntBitLength(n)));
  if (c.ifmaL != 0) {
    toLimbs52(c.n52, n, c.ifmaL);
    c.k52 = c.m.n0inv & kMask52;
    c.ifmaSteps = ifmaSteps(static_cast<uint32_t>(BigIntBitLength(n)));
    const uint32_t bit = 104 * c.ifmaSteps;
    setZero(&pow);
    pow.words[bit / 32] = 1u << (bit % 32);
    pow.length = bit / 32 + 1;
    modWords(&rr, pow, n);
    toLimbs52(c.rr52, rr, c.ifmaL);
  }
  c.valid = true;
  return c;
}

#ifdef BIGINT_HAVE_IFMA
// Reads L limbs of 52 bits (each below 2^52) into r.
void fromLimbs52(BigInt* r, const uint64_t* limbs, uint32_t L) {
  uint32_t w[BIGINT_WORDS];
  const uint32_t words = (52 * L + 31) / 32 + 1;  // the last limb may reach one word further
  std::memset(w, 0, words * sizeof(uint32_t));
  ScopeWipe wipe(w, words * sizeof(uint32_t));
  for (uint32_t j = 0; j < L; ++j) {
    const uint32_t bit = 52 * j;
    const u128 v = static_cast<u128>(limbs[j]) << (bit % 32);
    for (uint32_t k = 0; k < 3 && bit / 32 + k < words; ++k) {
      w[bit / 32 + k] |= static_cast<uint32_t>(v >> (32 * k));
    }
  }
  setWords(r, w, words < BIGINT_WORDS ? words : BIGINT_WORDS);
}

// r = r - n where r >= n, for r below 2n; the same instructions either way.
// Both are L limbs of 52 bits.
void subtractIfNotBelow52(uint64_t* r, const uint64_t* n, uint32_t L) {
  uint64_t d[kMaxIfmaLimbs];
  ScopeWipe wipe(d, L * sizeof(uint64_t));
  uint64_t borrow = 0;
  for (uint32_t j = 0; j < L; ++j) {
    const uint64_t t = r[j] - n[j] - borrow;
    d[j] = t & kMask52;
    borrow = t >> 63;
  }
  const uint64_t keep = 0 - borrow;  // all ones where r < n
  for (uint32_t j = 0; j < L; ++j) r[j] = (r[j] & keep) | (d[j] & ~keep);
}

// montExp over 52-bit limbs with ammIfma; c holds the constants of the
// modulus, and the base is below n.
void montExpIfma(BigInt* r, const BigInt& base, const BigInt& e, uint32_t ebits,
                 const MontCache& c) {
  const uint32_t L = c.ifmaL;
  const uint32_t steps = c.ifmaSteps;
  alignas(64) uint64_t plain[kMaxIfmaLimbs];
  alignas(64) uint64_t x[kMaxIfmaLimbs];
  alignas(64) uint64_t acc[kMaxIfmaLimbs];
  ScopeWipe wipePlain(plain, L * sizeof(uint64_t));
  ScopeWipe wipeX(x, L * sizeof(uint64_t));
  ScopeWipe wipeAcc(acc, L * sizeof(uint64_t));
  toLimbs52(plain, base, L);
  ammIfma(x, plain, c.rr52, c.n52, c.k52, L, steps);  // the base in Montgomery form, below 2n
  std::memcpy(acc, x, L * sizeof(uint64_t));
  for (uint32_t bit = ebits - 1; bit-- > 0;) {
    ammIfma(acc, acc, acc, c.n52, c.k52, L, steps);
    if (!testBit(e, bit)) continue;
    if (bit == 0) {
      // The last product takes the base as it is, not in Montgomery form:
      // acc R * base / R leaves Montgomery form on the way, below
      // (2n n + R n) / R < 1.5 n, so that one subtraction of n finishes it
      // (an odd exponent, as 65537).
      ammIfma(acc, acc, plain, c.n52, c.k52, L, steps);
      subtractIfNotBelow52(acc, c.n52, L);
      fromLimbs52(r, acc, L);
      return;
    }
    ammIfma(acc, acc, x, c.n52, c.k52, L, steps);
  }
  // Leave Montgomery form: times 1, which gives at most n; n itself is 0.
  alignas(64) uint64_t one[kMaxIfmaLimbs] = {1};
  ammIfma(acc, acc, one, c.n52, c.k52, L, steps);
  if (std::memcmp(acc, c.n52, L * sizeof(uint64_t)) == 0) std::memset(acc, 0, L * sizeof(uint64_t));
  fromLimbs52(r, acc, L);
}
#endif

// r = base^e mod n for odd n, e of ebits >= 2 bits and a canonical base
// below R = 2^(64k), k the modulus's 64-bit limbs: the product by R^2 mod n
// that brings it into Montgomery form (below 2n before the final
// subtraction, as a * b < R n) reduces it as well.
void montExp(BigInt* r, const BigInt& base, const BigInt& e, uint32_t ebits, const BigInt& n) {
  const MontCache& c = montConstants(n);
#ifdef BIGINT_HAVE_IFMA
  // Where the processor has IFMA, its kernel is the faster from three
  // 64-bit limbs (129 bits) up: its steps wait on one another only through
  // a short scalar chain, and each vector instruction does eight limbs. Up
  // to two limbs the 64-bit kernels stay: there the MULX ones measure the
  // faster, a whole vector of limbs and the set-up of each product costing
  // more than the few limbs gain.
  if (c.ifmaL != 0 && haveIfma() && c.m.k > 2) {
    // The almost-Montgomery bounds want the base below n.
    BigInt reduced;
    ScopeWipe wipeReduced(&reduced, sizeof(reduced));
    modWords(&reduced, base, n);
    montExpIfma(r, reduced, e, ebits, c);
    return;
  }
#endif
  const MontContext& m = c.m;
  const bool adx = haveAdx();
  uint64_t plain[kMaxLimbs];
  uint64_t x[kMaxLimbs];
  uint64_t acc[kMaxLimbs];
  uint64_t t[2 * kMaxLimbs];
  // Only the first k (plain, x, acc) and 2k (t) limbs are ever written.
  ScopeWipe wipePlain(plain, m.k * sizeof(uint64_t));
  ScopeWipe wipeX(x, m.k * sizeof(uint64_t));
  ScopeWipe wipeAcc(acc, m.k * sizeof(uint64_t));
  ScopeWipe wipeT(t, 2 * m.k * sizeof(uint64_t));
  toLimbs(plain, base, m.k);
  montMul(x, plain, c.rr, m, t, adx);  // the base in Montgomery form
  std::memcpy(acc, x, m.k * sizeof(uint64_t));
  for (uint32_t bit = ebits - 1; bit-- > 0;) {
    montSqr(acc, acc, m, t, adx);
    if (!testBit(e, bit)) continue;
    if (bit == 0) {
      // The last product takes the base as it is, not in Montgomery form:
      // acc R * base / R leaves Montgomery form on the way, fully reduced,
      // with no reduction of its own after it (an odd exponent, as 65537).
      montMul(acc, acc, plain, m, t, adx);
      fromLimbs(r, acc, m.k);
      return;
    }
    montMul(acc, acc, x, m, t, adx);
  }
  // Leave Montgomery form: reduce acc itself once.
  std::memset(t, 0, 2 * m.k * sizeof(uint64_t));
  std::memcpy(t, acc, m.k * sizeof(uint64_t));
  montReduce(acc, t, m, adx);
  fromLimbs(r, acc, m.k);
}

}  // namespace

size_t BigIntBitLength(const BigInt& a) {
  const uint32_t n = sigWords(a);
  return n == 0 ? 0 : 32 * size_t{n - 1} + WordBitLength(a.words[n - 1]);
}

void BigIntUseKernels(BigIntKernels kernels) {
  gKernels.store(static_cast<int>(kernels), std::memory_order_relaxed);
}

bool BigIntCanRun(BigIntKernels kernels) {
  switch (kernels) {
    case BigIntKernels::kPortable: return true;
#ifdef BIGINT_HAVE_ADX_ROW
    case BigIntKernels::kMulx: return cpuHasAdx();
#endif
#ifdef BIGINT_HAVE_IFMA
    case BigIntKernels::kBest: return cpuHasIfma();
#endif
    default: return false;
  }
}

const char* BigIntKernelName() {
  if (haveIfma()) return "ifma";
  if (haveAdx()) return "mulx";
  return "portable";
}

int StringToBigInt(BigInt* result, const char* text, int base) {
  if (result == nullptr) return 0;
  setZero(result);
  if (text == nullptr || base < 2 || base > 16) return 0;

  if (base == 16) {
    // Every digit is below the radix, so each one is simply four bits.
    const auto* digitsText = reinterpret_cast<const unsigned char*>(text);
    const size_t len = std::strlen(text);
    size_t first = 0;
    while (first < len && kDigitTable.value[digitsText[first]] == 0) ++first;
    const size_t digits = len - first;
    if (digits > 8u * BIGINT_WORDS) return 0;
    // Word w holds the digits len - 8w - 8 to len - 8w - 1, the last of
    // them in its lowest four bits.
    for (size_t w = 0; 8 * w < digits; ++w) {
      const size_t count = digits - 8 * w < 8 ? digits - 8 * w : 8;
      const unsigned char* low = digitsText + len - 8 * w;  // one past the lowest digit
      uint32_t word = 0;
      if (count == 8) {
        // Eight digits looked up independently of each other, not one
        // shift after another.
        const unsigned char* p = low - 8;
        const auto d = [p](int j) { return static_cast<uint32_t>(kDigitTable.value[p[j]]); };
        word = (d(0) << 28 | d(1) << 24 | d(2) << 20 | d(3) << 16) |
               (d(4) << 12 | d(5) << 8 | d(6) << 4 | d(7));
      } else {
        for (size_t j = count; j > 0; --j)
          word = (word << 4) | kDigitTable.value[low[-static_cast<ptrdiff_t>(j)]];
      }
      result->words[w] = word;
    }
    const uint32_t n = static_cast<uint32_t>((digits + 7) / 8);
    result->length = n == 0 ? 1 : n;
    return 1;
  }

  uint32_t n = 0;  // significant words so far
  for (const char* p = text; *p != '\0'; ++p) {
    uint64_t carry = static_cast<uint64_t>(digitValue(*p));
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t t =
          static_cast<uint64_t>(result->words[i]) * static_cast<uint64_t>(base) + carry;
      result->words[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) {
      if (n == BIGINT_WORDS) {
        setZero(result);
        return 0;
      }
      result->words[n++] = static_cast<uint32_t>(carry);
    }
  }
  result->length = n == 0 ? 1 : n;
  return 1;
}

char* BigIntToString(int base, BigInt number) {
  ScopeWipe wipeNumber(&number, sizeof(number));
  if (base < 2 || base > 16) return nullptr;
  static const char kDigits[] = "0123456789ABCDEF";
  // Digits are produced least significant first; radix 2 needs the most.
  char buf[32 * BIGINT_WORDS + 1];
  size_t count = 0;
  uint32_t n = sigWords(number);
  if (base == 16) {
    for (uint32_t i = 0; i < n; ++i)
      for (int nib = 0; nib < 8; ++nib)
        buf[count++] = kDigits[(number.words[i] >> (4 * nib)) & 0xF];
    while (count > 1 && buf[count - 1] == '0') --count;
  } else {
    while (n > 0) {
      uint64_t rem = 0;
      for (uint32_t i = n; i-- > 0;) {
        const uint64_t cur = (rem << 32) | number.words[i];
        number.words[i] = static_cast<uint32_t>(cur / static_cast<uint64_t>(base));
        rem = cur % static_cast<uint64_t>(base);
      }
      buf[count++] = kDigits[rem];
      while (n > 0 && number.words[n - 1] == 0) --n;
    }
  }
  if (count == 0) buf[count++] = '0';
  ScopeWipe wipeBuf(buf, count);

  char* out = static_cast<char*>(QnMalloc(count + 1));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) out[i] = buf[count - 1 - i];
  out[count] = '\0';
  return out;
}

void BigIntSub(BigInt* result, BigInt a, BigInt b) {
  ScopeWipe wipeA(&a, sizeof(a));
  ScopeWipe wipeB(&b, sizeof(b));
  if (result == nullptr) return;
  const uint32_t la = sigWords(a);
  const uint32_t lb = sigWords(b);
  bool less = la < lb;
  if (la == lb) {
    for (uint32_t i = la; i-- > 0;) {
      if (a.words[i] != b.words[i]) {
        less = a.words[i] < b.words[i];
        break;
      }
    }
  }
  if (less) {
    setZero(result);
    return;
  }
  uint32_t diff[BIGINT_WORDS];
  ScopeWipe wipeD(diff, sizeof(diff));
  uint64_t borrow = 0;
  for (uint32_t i = 0; i < la; ++i) {
    const uint64_t bw = i < lb ? b.words[i] : 0;
    const uint64_t d = static_cast<uint64_t>(a.words[i]) - bw - borrow;
    diff[i] = static_cast<uint32_t>(d);
    borrow = d >> 63;
  }
  setWords(result, diff, la);
}

int BigIntMul(BigInt* result, BigInt a, BigInt b) {
  ScopeWipe wipeA(&a, sizeof(a));
  ScopeWipe wipeB(&b, sizeof(b));
  if (result == nullptr) return 0;
  if (sigWords(a) + sigWords(b) > BIGINT_WORDS) {
    setZero(result);
    return 0;
  }
  mulWords(result, a, b);
  return 1;
}

int BigIntMod(BigInt* result, BigInt a, BigInt b) {
  ScopeWipe wipeA(&a, sizeof(a));
  ScopeWipe wipeB(&b, sizeof(b));
  if (result == nullptr) return 0;
  if (sigWords(b) == 0) {
    setZero(result);
    return 0;
  }
  modWords(result, a, b);
  return 1;
}

int RsaTrans(BigInt* result, BigInt x, BigInt e, BigInt n) {
  // The exponent and modulus are public: only the base is wiped.
  ScopeWipe wipeX(&x, sizeof(x));
  if (result == nullptr) return 0;
  const uint32_t ebits = static_cast<uint32_t>(BigIntBitLength(e));
  if (ebits < 2) {
    setCopy(result, x);
    return 1;
  }
  const uint32_t ln = sigWords(n);
  if (ln == 0 || ln > BIGINT_MAX_MODULUS_WORDS) {
    setZero(result);
    return 0;
  }

  // An odd modulus takes x as it is when x has no more words than the
  // modulus's 64-bit limbs hold (montExp reduces it on the way into
  // Montgomery form).
  if ((n.words[0] & 1u) != 0 && sigWords(x) <= (ln + 1) / 2 * 2) {
    montExp(result, x, e, ebits, n);
    return 1;
  }

  // x^e mod n is computed from x mod n: the same value as from x itself,
  // and every product stays within twice the modulus's words.
  BigInt base;
  ScopeWipe wipeBase(&base, sizeof(base));
  modWords(&base, x, n);

  if ((n.words[0] & 1u) != 0) {
    montExp(result, base, e, ebits, n);
    return 1;
  }

  BigInt acc;
  BigInt prod;
  ScopeWipe wipeAcc(&acc, sizeof(acc));
  ScopeWipe wipeProd(&prod, sizeof(prod));
  setCopy(&acc, base);
  for (uint32_t bit = ebits - 1; bit-- > 0;) {
    mulWords(&prod, acc, acc);
    modWords(&acc, prod, n);
    if (testBit(e, bit)) {
      mulWords(&prod, acc, base);
      modWords(&acc, prod, n);
    }
  }
  setCopy(result, acc);
  return 1;
}
