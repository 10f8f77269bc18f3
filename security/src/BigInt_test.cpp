// BigInt_test.cpp: the big-number routines against OpenSSL's BIGNUM.
#include "security/src/BigInt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "security/src/sec_utils.h"

namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BnPtr newBn() { return BnPtr(BN_new(), BN_free); }

// BN_RAND_TOP_ONE forces the highest bit to 1, so the number has exactly |bits| significant bits
// and is not zero. The tests depend on both: they use these numbers as divisors and expect the
// binary text to have |bits| characters.
BnPtr randomBn(int bits) {
  BnPtr bn = newBn();
  EXPECT_EQ(BN_rand(bn.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY), 1);
  return bn;
}

// The value must fit in 8448 bits, because BN_bn2lebinpad reports an error when the number needs
// more bytes than the buffer holds. It pads shorter numbers with zero bytes, so the words above
// the value come out as 0.
BigInt toBigInt(const BIGNUM* bn) {
  BigInt r{};
  std::vector<unsigned char> le(sizeof(r.words));
  EXPECT_GE(BN_bn2lebinpad(bn, le.data(), static_cast<int>(le.size())), 0);
  uint32_t n = 0;
  for (uint32_t i = 0; i < BIGINT_WORDS; ++i) {
    // Building each word by shifts keeps the result independent of the host's byte order.
    r.words[i] = static_cast<uint32_t>(le[4 * i]) | (static_cast<uint32_t>(le[4 * i + 1]) << 8) |
                 (static_cast<uint32_t>(le[4 * i + 2]) << 16) |
                 (static_cast<uint32_t>(le[4 * i + 3]) << 24);
    // The last non-zero word seen decides the length: for 2^32 the words are 0 and 1, so n ends at
    // 2.
    if (r.words[i] != 0) n = i + 1;
  }
  r.length = n == 0 ? 1 : n;
  return r;
}

// Only the first |length| words are copied, so anything stored above them does not reach the
// BIGNUM. The caller must keep |length| within BIGINT_WORDS, since it bounds the writes into the
// buffer.
BnPtr toBn(const BigInt& b) {
  std::vector<unsigned char> le(4 * BIGINT_WORDS, 0);
  for (uint32_t i = 0; i < b.length; ++i)
    for (int k = 0; k < 4; ++k) le[4 * i + k] = static_cast<unsigned char>(b.words[i] >> (8 * k));
  return BnPtr(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr), BN_free);
}

// Words are given least significant first, so {3, 9} means 9 * 2^32 + 3. At most BIGINT_WORDS
// entries fit. Zero words at the top are trimmed: {0, 0, 0, 0} ends with length 1, the canonical
// zero.
BigInt fromWords(std::vector<uint32_t> w) {
  BigInt r{};
  for (size_t i = 0; i < w.size(); ++i) r.words[i] = w[i];
  uint32_t n = static_cast<uint32_t>(w.size());
  while (n > 1 && r.words[n - 1] == 0) --n;
  r.length = n == 0 ? 1 : n;
  return r;
}

std::string hexOf(const BigInt& b) {
  const qn::QnPtr<char> s(BigIntToString(16, b));
  return s ? std::string(s.get()) : "<null>";
}

// BN_bn2hex writes whole bytes, so 0xABC comes back as "0ABC". Stripping the leading zeros gives
// the form BigIntToString produces and lets the two hexOf results be compared as text.
std::string hexOf(const BIGNUM* bn) {
  if (BN_is_zero(bn)) return "0";
  char* s = BN_bn2hex(bn);
  std::string out = s;
  OPENSSL_free(s);
  while (out.size() > 1 && out[0] == '0') out.erase(0, 1);
  return out;
}

// Checks the representation invariant: length >= 1 and words above it zero.
void expectCanonical(const BigInt& b) {
  // The range checks come first because the length indexes the array below. A failed ASSERT
  // returns from this helper only; the calling test continues.
  ASSERT_GE(b.length, 1u);
  ASSERT_LE(b.length, BIGINT_WORDS);
  // A single word may be 0, since that is how zero is stored; in a longer number a zero top word
  // would mean the length is too large.
  if (b.length > 1) {
    EXPECT_NE(b.words[b.length - 1], 0u);
  }
  for (uint32_t i = b.length; i < BIGINT_WORDS; ++i) ASSERT_EQ(b.words[i], 0u) << i;
}

TEST(BigInt, TextConversions) {
  const struct {
    const char* text;
    int base;
    const char* hex;
  } kCases[] = {
      {"0", 16, "0"},
      {"", 16, "0"},
      {"000000ff", 16, "FF"},
      {"DeadBeef0123456789", 16, "DEADBEEF0123456789"},
      {"zz1", 16, "1"},  // a character that is no digit reads as 0
      {"12345678901234567890", 10, "AB54A98CEB1F0AD2"},
      {"1A", 10, "14"},  // digit value 10 in radix 10: 1 * 10 + 10
      {"777", 8, "1FF"},
      {"101", 2, "5"},
  };
  for (const auto& c : kCases) {
    BigInt b;
    ASSERT_EQ(StringToBigInt(&b, c.text, c.base), 1) << c.text;
    expectCanonical(b);
    EXPECT_EQ(hexOf(b), c.hex) << c.text;
  }

  BigInt b = fromWords({7});
  EXPECT_EQ(StringToBigInt(&b, "12", 17), 0);
  EXPECT_EQ(StringToBigInt(&b, nullptr, 16), 0);
  EXPECT_EQ(hexOf(b), "0");
  EXPECT_EQ(qn::QnPtr<char>(BigIntToString(1, b)), nullptr);
  EXPECT_EQ(qn::QnPtr<char>(BigIntToString(17, b)), nullptr);
}

// BigIntBitLength counts the significant words only: zero words below the
// length and words at and above it are no bits.
TEST(BigInt, BitLengthCountsSignificantWordsOnly) {
  const struct {
    const char* name;
    uint32_t length;
    std::vector<std::pair<uint32_t, uint32_t>> words;  // index, value
    size_t bits;
  } kCases[] = {
      {"zero", 1, {}, 0},
      {"length 0 reads as zero", 0, {{0, 5}}, 0},
      {"one word", 1, {{0, 5}}, 3},
      {"top bit of a word", 2, {{0, 1}, {1, 0x80000000}}, 64},
      {"zero words below the length", 4, {{0, 1}, {1, 1}}, 33},
      {"a word past the length", 1, {{0, 1}, {5, 7}}, 1},
      {"a length past the capacity",
       BIGINT_WORDS + 5,
       {{BIGINT_WORDS - 1, 1}},
       32 * size_t{BIGINT_WORDS - 1} + 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BigInt b{};
    b.length = c.length;
    for (const auto& w : c.words) b.words[w.first] = w.second;
    EXPECT_EQ(BigIntBitLength(b), c.bits);
  }
}

TEST(BigInt, TextRoundTripsMatchOpenSsl) {
  for (int bits : {1, 31, 32, 33, 64, 1000, 4096, 32 * static_cast<int>(BIGINT_WORDS)}) {
    BnPtr bn = randomBn(bits);
    const BigInt b = toBigInt(bn.get());
    EXPECT_EQ(hexOf(b), hexOf(bn.get())) << bits;

    char* dec = BN_bn2dec(bn.get());
    const qn::QnPtr<char> mine(BigIntToString(10, b));
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine.get(), dec) << bits;
    BigInt back;
    ASSERT_EQ(StringToBigInt(&back, dec, 10), 1);
    EXPECT_EQ(hexOf(back), hexOf(bn.get())) << bits;
    OPENSSL_free(dec);

    const qn::QnPtr<char> bin(BigIntToString(2, b));
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(std::string(bin.get()).size(), static_cast<size_t>(bits));
    ASSERT_EQ(StringToBigInt(&back, bin.get(), 2), 1);
    EXPECT_EQ(hexOf(back), hexOf(bn.get())) << bits;
  }
}

TEST(BigInt, TextLongerThanCapacityIsRefused) {
  // One word is 8 hexadecimal digits, so 8 * 264 = 2112 digits of F give the largest value that
  // fits.
  const std::string full(8 * BIGINT_WORDS, 'F');
  BigInt b;
  EXPECT_EQ(StringToBigInt(&b, full.c_str(), 16), 1);
  EXPECT_EQ(b.length, BIGINT_WORDS);
  EXPECT_EQ(StringToBigInt(&b, ("000" + full).c_str(), 16), 1);  // leading zeros cost nothing
  EXPECT_EQ(StringToBigInt(&b, ("1" + full).c_str(), 16), 0);
  EXPECT_EQ(hexOf(b), "0");
  BnPtr big = newBn();
  // Bits count from 0 and the highest one a BigInt holds is 8447, so setting bit 8448 gives
  // 2^8448, the smallest value that does not fit.
  ASSERT_EQ(BN_set_bit(big.get(), 32 * BIGINT_WORDS), 1);
  char* bigDec = BN_bn2dec(big.get());
  EXPECT_EQ(StringToBigInt(&b, bigDec, 10), 0);
  OPENSSL_free(bigDec);
}

TEST(BigInt, SubMulModMatchOpenSsl) {
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  // Pairing every size with every other covers operands shorter than, equal to and longer than
  // each other. The largest product, 4096 by 4096 bits, takes 256 words and stays within capacity.
  const int sizes[] = {1, 32, 33, 64, 95, 512, 1120, 2048, 4096};
  for (int abits : sizes) {
    for (int bbits : sizes) {
      BnPtr a = randomBn(abits), b = randomBn(bbits), want = newBn();
      BigInt r;

      ASSERT_EQ(BigIntMul(&r, toBigInt(a.get()), toBigInt(b.get())), 1);
      ASSERT_EQ(BN_mul(want.get(), a.get(), b.get(), ctx.get()), 1);
      expectCanonical(r);
      EXPECT_EQ(hexOf(r), hexOf(want.get())) << abits << " * " << bbits;

      // |want| still holds the product here, and a multiple of b must leave remainder 0. This has
      // to run before BN_mod overwrites |want| below.
      ASSERT_EQ(BigIntMod(&r, toBigInt(want.get()), toBigInt(b.get())), 1);
      expectCanonical(r);
      EXPECT_EQ(hexOf(r), "0") << "(a * b) mod b";

      BnPtr wide = randomBn(2 * abits + 7);
      ASSERT_EQ(BigIntMod(&r, toBigInt(wide.get()), toBigInt(b.get())), 1);
      ASSERT_EQ(BN_mod(want.get(), wide.get(), b.get(), ctx.get()), 1);
      expectCanonical(r);
      EXPECT_EQ(hexOf(r), hexOf(want.get())) << (2 * abits + 7) << " mod " << bbits;

      BigIntSub(&r, toBigInt(a.get()), toBigInt(b.get()));
      expectCanonical(r);
      if (BN_cmp(a.get(), b.get()) >= 0) {
        ASSERT_EQ(BN_sub(want.get(), a.get(), b.get()), 1);
        EXPECT_EQ(hexOf(r), hexOf(want.get())) << abits << " - " << bbits;
      } else {
        EXPECT_EQ(hexOf(r), "0") << abits << " - " << bbits << " (b greater)";
      }
    }
  }
}

TEST(BigInt, DivisionCornerWordsMatchOpenSsl) {
  // Words at the edges of the quotient estimate exercise the correction and
  // add-back steps of the long division.
  const uint32_t kWords[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  BnPtr want = newBn();
  int checked = 0;
  for (int ai = 0; ai < 625; ++ai) {
    std::vector<uint32_t> aw(4);
    // The digits of the counter in base 5 pick the words, so 5^4 = 625 values cover every
    // combination. For ai = 7 the digits are 2, 1, 0, 0, which gives {0x7FFFFFFF, 1, 0, 0}.
    for (int k = 0, v = ai; k < 4; ++k, v /= 5) aw[k] = kWords[v % 5];
    for (int bi = 0; bi < 125; ++bi) {
      std::vector<uint32_t> bw(3);
      for (int k = 0, v = bi; k < 3; ++k, v /= 5) bw[k] = kWords[v % 5];
      const BigInt x = fromWords(aw), y = fromWords(bw);
      // Only bi = 0 builds a zero divisor, which BigIntMod refuses. That leaves 625 * 124 = 77500
      // divisions, and the count at the end confirms that the loops really ran them.
      if (hexOf(y) == "0") continue;
      const BnPtr a = toBn(x), b = toBn(y);
      ASSERT_EQ(BN_mod(want.get(), a.get(), b.get(), ctx.get()), 1);
      BigInt r;
      ASSERT_EQ(BigIntMod(&r, x, y), 1);
      ASSERT_EQ(hexOf(r), hexOf(want.get())) << hexOf(x) << " mod " << hexOf(y);
      ++checked;
    }
  }
  EXPECT_GT(checked, 70000);
}

TEST(BigInt, FailuresLeaveZero) {
  BigInt r = fromWords({5});
  EXPECT_EQ(BigIntMod(&r, fromWords({5}), fromWords({0})), 0);
  EXPECT_EQ(hexOf(r), "0");

  // Factors of 200 and 65 significant words: the product could need 265.
  std::vector<uint32_t> w200(200, 0xFFFFFFFF), w65(65, 0xFFFFFFFF), w64(64, 0xFFFFFFFF);
  r = fromWords({5});
  EXPECT_EQ(BigIntMul(&r, fromWords(w200), fromWords(w65)), 0);
  EXPECT_EQ(hexOf(r), "0");
  // 200 + 64 = 264 words is exactly the capacity, and factors of all ones make a product that
  // fills the top word too.
  EXPECT_EQ(BigIntMul(&r, fromWords(w200), fromWords(w64)), 1);
  EXPECT_EQ(r.length, 264u);

  // Two 4096-bit numbers: the largest square the RSA operation needs.
  std::vector<uint32_t> w128(128, 0xFFFFFFFF);
  EXPECT_EQ(BigIntMul(&r, fromWords(w128), fromWords(w128)), 1);
  EXPECT_EQ(r.length, 256u);
}

TEST(BigInt, LengthFieldIsHonoured) {
  // Words at and above length are not part of the value.
  BigInt a = fromWords({3, 9});
  // The 9 stays in words[1] but no longer counts. If it were read, the product would be 1200000006
  // in hexadecimal instead of 6.
  a.length = 1;
  BigInt r;
  ASSERT_EQ(BigIntMul(&r, a, fromWords({2})), 1);
  EXPECT_EQ(hexOf(r), "6");
  BigInt zero{};  // length 0 reads as zero
  EXPECT_EQ(hexOf(zero), "0");
  BigIntSub(&r, fromWords({10}), zero);
  EXPECT_EQ(hexOf(r), "A");
}

TEST(BigInt, RsaTransMatchesModExp) {
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  struct Case {
    int nbits;
    bool odd;
    int ebits;  // 0: 65537
    int xbits;
  };
  // Moduli of 16 limbs (993 to 1024 bits) take the straight-line MULX
  // kernels; a base above n but within the modulus's limbs (1000 and 1025
  // bits) is not divided first. The portable rows take len % 4 limbs one at
  // a time before their blocks of four: 3 and 23 limbs (192, 1472 bits)
  // leave three. With IFMA, 414 bits is the longest modulus of one vector
  // and 4158 bits the longest of all, each as many steps as limbs.
  const Case kCases[] = {
      {2, true, 0, 2},          {17, true, 0, 16},      {32, true, 0, 40},
      {33, false, 0, 33},       {64, true, 5, 64},      {65, true, 0, 130},
      {512, true, 0, 511},      {512, false, 0, 512},   {1120, true, 0, 1120},
      {1120, false, 17, 1000},  {1121, true, 0, 1121},  {2048, true, 0, 2048},
      {2048, true, 2048, 2047}, {2048, false, 0, 2040}, {3072, true, 0, 3072},
      {4096, true, 0, 4096},    {4096, false, 0, 4096}, {4224, true, 0, 8000},
      {4224, false, 3, 4224},   {993, true, 0, 993},    {1024, true, 0, 1023},
      {1024, true, 1024, 1024}, {1000, true, 0, 1024},  {1025, true, 0, 1088},
      {1024, false, 0, 1024},   {192, true, 0, 191},    {1472, true, 0, 1472},
      {414, true, 0, 414},      {4158, true, 0, 4158},
  };
  for (const auto& c : kCases) {
    BnPtr n = randomBn(c.nbits), x = randomBn(c.xbits), e = newBn(), want = newBn();
    ASSERT_EQ(c.odd ? BN_set_bit(n.get(), 0) : BN_clear_bit(n.get(), 0), 1);
    if (c.ebits == 0) {
      ASSERT_EQ(BN_set_word(e.get(), 65537), 1);
    } else {
      e = randomBn(c.ebits);
    }
    ASSERT_EQ(BN_mod_exp(want.get(), x.get(), e.get(), n.get(), ctx.get()), 1);
    for (BigIntKernels kernels :
         {BigIntKernels::kBest, BigIntKernels::kMulx, BigIntKernels::kPortable}) {
      BigIntUseKernels(kernels);
      BigInt r;
      ASSERT_EQ(RsaTrans(&r, toBigInt(x.get()), toBigInt(e.get()), toBigInt(n.get())), 1)
          << c.nbits;
      expectCanonical(r);
      EXPECT_EQ(hexOf(r), hexOf(want.get()))
          << "n " << c.nbits << (c.odd ? " odd" : " even") << ", e " << c.ebits << ", x " << c.xbits
          << ", kernels " << static_cast<int>(kernels);
    }
  }
  BigIntUseKernels(BigIntKernels::kBest);
}

// The Montgomery constants are kept per modulus between calls; moduli that
// alternate, come back after others, share a length or differ only in their
// top word must each still get their own result.
TEST(BigInt, RsaTransAcrossChangingModuli) {
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  std::vector<BnPtr> moduli;
  for (int bits : {2048, 2048, 1024, 2048, 2048}) {
    moduli.push_back(randomBn(bits));
    ASSERT_EQ(BN_set_bit(moduli.back().get(), 0), 1);
  }
  // The last two are the first with one bit of its top word, or of its
  // bottom word, changed.
  for (const auto& change : {std::make_pair(3, 2040), std::make_pair(4, 1)}) {
    BIGNUM* m = moduli[change.first].get();
    ASSERT_NE(BN_copy(m, moduli[0].get()), nullptr);
    ASSERT_EQ(BN_is_bit_set(m, change.second) ? BN_clear_bit(m, change.second)
                                              : BN_set_bit(m, change.second),
              1);
  }
  BnPtr e = newBn();
  ASSERT_EQ(BN_set_word(e.get(), 65537), 1);
  // The order switches between moduli 0 and 1, moves to the shorter modulus 2 and back, repeats 3
  // directly, and places 3 and 4 next to 0, from which each differs by a single bit.
  const int kOrder[] = {0, 1, 0, 1, 2, 0, 2, 1, 3, 0, 3, 3, 1, 2, 0, 4, 0, 4, 3, 4};
  for (int i : kOrder) {
    BnPtr x = randomBn(1000), want = newBn();
    ASSERT_EQ(BN_mod_exp(want.get(), x.get(), e.get(), moduli[i].get(), ctx.get()), 1);
    BigInt r;
    ASSERT_EQ(RsaTrans(&r, toBigInt(x.get()), toBigInt(e.get()), toBigInt(moduli[i].get())), 1);
    EXPECT_EQ(hexOf(r), hexOf(want.get())) << "modulus " << i;
  }
}

TEST(BigInt, RsaTransEdgeCases) {
  BigInt r;
  // An exponent of fewer than two bits returns x as it is, even above n.
  ASSERT_EQ(RsaTrans(&r, fromWords({1000}), fromWords({1}), fromWords({7})), 1);
  // 3E8 is 1000 itself; a reduced result would be 1000 mod 7 = 6.
  EXPECT_EQ(hexOf(r), "3E8");
  ASSERT_EQ(RsaTrans(&r, fromWords({1000}), fromWords({0}), fromWords({7})), 1);
  EXPECT_EQ(hexOf(r), "3E8");
  // Small known answer: 3^65537 mod 1000003 = 486750 (Python pow(3, 65537, 1000003)).
  ASSERT_EQ(RsaTrans(&r, fromWords({3}), fromWords({65537}), fromWords({1000003})), 1);
  EXPECT_EQ(hexOf(r), "76D5E");
  ASSERT_EQ(RsaTrans(&r, fromWords({0}), fromWords({65537}), fromWords({1000003})), 1);
  EXPECT_EQ(hexOf(r), "0");
  // Everything is 0 modulo 1, and the 17-bit exponent ensures that the shortcut returning x does
  // not apply.
  ASSERT_EQ(RsaTrans(&r, fromWords({5}), fromWords({65537}), fromWords({1})), 1);
  EXPECT_EQ(hexOf(r), "0");

  r = fromWords({9});
  EXPECT_EQ(RsaTrans(&r, fromWords({5}), fromWords({65537}), fromWords({0})), 0);
  EXPECT_EQ(hexOf(r), "0");
  // 133 words is one above the limit; the 132-word modulus after it must still be accepted.
  std::vector<uint32_t> tooLong(BIGINT_MAX_MODULUS_WORDS + 1, 0xFFFFFFFF);
  EXPECT_EQ(RsaTrans(&r, fromWords({5}), fromWords({65537}), fromWords(tooLong)), 0);
  std::vector<uint32_t> longest(BIGINT_MAX_MODULUS_WORDS, 0xFFFFFFFF);
  EXPECT_EQ(RsaTrans(&r, fromWords({5}), fromWords({65537}), fromWords(longest)), 1);
}

}  // namespace
