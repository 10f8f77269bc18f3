// sm2_field.h: arithmetic on the SM2 recommended curve (GB/T 32918.5,
// y^2 = x^3 - 3x + b over the 256-bit prime p) for the SM2 encryption and
// for the build step that makes the generator's table.
//
// Field elements are four 64-bit limbs, least significant first, in
// Montgomery form with R = 2^256, always fully reduced (below p). Points are
// in Jacobian coordinates (X, Y, Z), affine (X / Z^2, Y / Z^3); Z = 0 is the
// point at infinity. Every routine runs in time independent of the values it
// is given (no branch and no memory index on them), except where its comment
// says otherwise.
#ifndef SECURITY_GM_SM2_FIELD_H
#define SECURITY_GM_SM2_FIELD_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sm2field {

using u128 = unsigned __int128;

struct Fe {
  uint64_t v[4];
};

// p = 2^256 - 2^224 - 2^96 + 2^64 - 1. As p = -1 mod 2^64, the Montgomery
// factor -p^-1 mod 2^64 is 1.
constexpr Fe kP = {{0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL, 0xFFFFFFFFFFFFFFFFULL,
                    0xFFFFFFFEFFFFFFFFULL}};
constexpr Fe kRR = {{0x0000000200000003ULL, 0x00000002FFFFFFFFULL, 0x0000000100000001ULL,
                     0x0000000400000002ULL}};  // R^2 mod p
constexpr Fe kOne = {{0x0000000000000001ULL, 0x00000000FFFFFFFFULL, 0x0000000000000000ULL,
                      0x0000000100000000ULL}};  // R mod p: 1 in Montgomery form
constexpr Fe kB = {{0x90D230632BC0DD42ULL, 0x71CF379AE9B537ABULL, 0x527981505EA51C3CULL,
                    0x240FE188BA20E2C8ULL}};  // b in Montgomery form
// The generator G = (x, y) as big-endian bytes (GB/T 32918.5).
constexpr unsigned char kGx[32] = {
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
constexpr unsigned char kGy[32] = {
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

// Scalars are read in signed windows of kWindowBits bits (Booth's
// recoding): kWindows digits, each of magnitude at most 2^(kWindowBits-1).
constexpr unsigned kWindowBits = 5;
constexpr size_t kWindows = (256 + kWindowBits) / kWindowBits;  // 52: bits up to 259
constexpr size_t kWindowEntries = size_t{1} << (kWindowBits - 1);  // multiples 1 to 16

// a + b + carry (carry 0 or 1) with the carry out in *carry; a - b -
// borrow likewise. The processor's add-with-carry where there is one.
inline uint64_t addCarry(uint64_t a, uint64_t b, uint64_t* carry) {
#if defined(__x86_64__)
  unsigned long long out;
  *carry = _addcarry_u64(static_cast<unsigned char>(*carry), a, b, &out);
  return out;
#else
  const u128 t = static_cast<u128>(a) + b + *carry;
  *carry = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#endif
}
inline uint64_t subBorrow(uint64_t a, uint64_t b, uint64_t* borrow) {
#if defined(__x86_64__)
  unsigned long long out;
  *borrow = _subborrow_u64(static_cast<unsigned char>(*borrow), a, b, &out);
  return out;
#else
  const u128 t = static_cast<u128>(a) - b - *borrow;
  *borrow = static_cast<uint64_t>(t >> 64) & 1u;
  return static_cast<uint64_t>(t);
#endif
}

// All ones when v is zero, else zero.
inline uint64_t zeroMask(uint64_t v) { return ((v | (0 - v)) >> 63) - 1; }

// r = a when mask is all ones, b when it is zero.
inline void feSelect(Fe* r, uint64_t mask, const Fe& a, const Fe& b) {
  for (int i = 0; i < 4; ++i) r->v[i] = (a.v[i] & mask) | (b.v[i] & ~mask);
}

// All ones when a is zero, else zero.
inline uint64_t feIsZero(const Fe& a) { return zeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]); }

// r = a + hi * 2^256 reduced once: a - p unless that is negative. For
// values below 2p.
inline void feReduceOnce(Fe* r, const uint64_t a[4], uint64_t hi) {
  uint64_t d[4];
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) d[i] = subBorrow(a[i], kP.v[i], &borrow);
  const uint64_t keep = 0 - (borrow & (hi ^ 1u));  // a itself is below p
  for (int i = 0; i < 4; ++i) r->v[i] = (a[i] & keep) | (d[i] & ~keep);
}

// r = a * b / R mod p (word-by-word Montgomery multiplication). r may alias
// a or b.
inline void feMul(Fe* r, const Fe& a, const Fe& b) {
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t bi = b.v[i];
    u128 c = static_cast<u128>(a.v[0]) * bi + t0;
    t0 = static_cast<uint64_t>(c);
    c = static_cast<u128>(a.v[1]) * bi + t1 + static_cast<uint64_t>(c >> 64);
    t1 = static_cast<uint64_t>(c);
    c = static_cast<u128>(a.v[2]) * bi + t2 + static_cast<uint64_t>(c >> 64);
    t2 = static_cast<uint64_t>(c);
    c = static_cast<u128>(a.v[3]) * bi + t3 + static_cast<uint64_t>(c >> 64);
    t3 = static_cast<uint64_t>(c);
    c = static_cast<u128>(t4) + static_cast<uint64_t>(c >> 64);
    t4 = static_cast<uint64_t>(c);
    const uint64_t t5 = static_cast<uint64_t>(c >> 64);
    // Add m * p with m = t0, which clears the lowest limb, and move down.
    // With p = 2^256 - 2^224 - 2^96 + 2^64 - 1 that is adding
    // m + m 2^192 - m 2^32 - m 2^160 (not negative) to t / 2^64: no
    // multiplication.
    const uint64_t m = t0;
    const uint64_t lo = m << 32;
    const uint64_t hi = m >> 32;
    uint64_t borrow = 0;
    const uint64_t v0 = subBorrow(m, lo, &borrow);
    const uint64_t v1 = subBorrow(0, hi, &borrow);
    const uint64_t v2 = subBorrow(0, lo, &borrow);
    const uint64_t v3 = subBorrow(m, hi, &borrow);
    uint64_t carry = 0;
    t0 = addCarry(t1, v0, &carry);
    t1 = addCarry(t2, v1, &carry);
    t2 = addCarry(t3, v2, &carry);
    t3 = addCarry(t4, v3, &carry);
    t4 = t5 + carry;
  }
  const uint64_t t[4] = {t0, t1, t2, t3};
  feReduceOnce(r, t, t4);
}

inline void feSqr(Fe* r, const Fe& a) { feMul(r, a, a); }

// r = a + b mod p.
inline void feAdd(Fe* r, const Fe& a, const Fe& b) {
  uint64_t s[4];
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) s[i] = addCarry(a.v[i], b.v[i], &carry);
  feReduceOnce(r, s, carry);
}

// r = a - b mod p.
inline void feSub(Fe* r, const Fe& a, const Fe& b) {
  uint64_t d[4];
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) d[i] = subBorrow(a.v[i], b.v[i], &borrow);
  const uint64_t mask = 0 - borrow;  // add p back when it went below zero
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) r->v[i] = addCarry(d[i], kP.v[i] & mask, &carry);
}

// r = a^(p-2) = 1 / a (0 for 0), by fixed 4-bit windows of the public
// exponent.
inline void feInv(Fe* r, const Fe& a) {
  // p - 2, most significant limb first.
  constexpr uint64_t kExp[4] = {0xFFFFFFFEFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFF00000000ULL,
                                0xFFFFFFFFFFFFFFFDULL};
  Fe powers[16];
  powers[0] = kOne;
  powers[1] = a;
  for (int i = 2; i < 16; ++i) feMul(&powers[i], powers[i - 1], a);
  Fe acc = kOne;
  for (int limb = 0; limb < 4; ++limb) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      for (int s = 0; s < 4; ++s) feSqr(&acc, acc);
      feMul(&acc, acc, powers[(kExp[limb] >> shift) & 0xF]);
    }
  }
  *r = acc;
}

// The 32 big-endian bytes b as limbs (not reduced, not in Montgomery form).
inline void limbsFromBytes(uint64_t out[4], const unsigned char* b) {
  for (int i = 0; i < 4; ++i) {
    uint64_t v = 0;
    for (int j = 0; j < 8; ++j) v = (v << 8) | b[8 * (3 - i) + j];
    out[i] = v;
  }
}

// Whether the limbs are below p (public data only: the answer is a branch).
inline bool belowP(const uint64_t a[4]) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != kP.v[i]) return a[i] < kP.v[i];
  }
  return false;
}

// r = the element with the value of the limbs a (below p), in Montgomery
// form.
inline void feFromLimbs(Fe* r, const uint64_t a[4]) {
  Fe plain = {{a[0], a[1], a[2], a[3]}};
  feMul(r, plain, kRR);
}

// Writes a (Montgomery form) as its 32 big-endian bytes.
inline void feToBytes(unsigned char* out, const Fe& a) {
  static constexpr Fe kPlainOne = {{1, 0, 0, 0}};
  Fe plain;
  feMul(&plain, a, kPlainOne);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) out[8 * (3 - i) + j] = static_cast<unsigned char>(plain.v[i] >> (56 - 8 * j));
  }
}

struct Jacobian {
  Fe x, y, z;
};

struct Affine {
  Fe x, y;
};

// r = 2a (a = -3 doubling, 3M + 5S). Infinity doubles to infinity. r may
// alias a.
inline void pointDouble(Jacobian* r, const Jacobian& a) {
  Fe delta, gamma, beta, alpha, t1, t2;
  feSqr(&delta, a.z);
  feSqr(&gamma, a.y);
  feMul(&beta, a.x, gamma);
  feSub(&t1, a.x, delta);
  feAdd(&t2, a.x, delta);
  feMul(&t1, t1, t2);
  feAdd(&alpha, t1, t1);
  feAdd(&alpha, alpha, t1);  // 3 (x - delta)(x + delta)
  Fe z3;
  feAdd(&z3, a.y, a.z);
  feSqr(&z3, z3);
  feSub(&z3, z3, gamma);
  feSub(&z3, z3, delta);
  Fe beta4, x3;
  feAdd(&beta4, beta, beta);
  feAdd(&beta4, beta4, beta4);
  feSqr(&x3, alpha);
  feSub(&x3, x3, beta4);
  feSub(&x3, x3, beta4);  // alpha^2 - 8 beta
  Fe y3, g2;
  feSub(&y3, beta4, x3);
  feMul(&y3, y3, alpha);
  feSqr(&g2, gamma);
  feAdd(&g2, g2, g2);
  feAdd(&g2, g2, g2);
  feAdd(&g2, g2, g2);  // 8 gamma^2
  feSub(&y3, y3, g2);
  r->x = x3;
  r->y = y3;
  r->z = z3;
}

// r = a + b (12M + 4S), for any a and b: the point at infinity on either
// side is taken care of without a branch. Where a equals b (neither at
// infinity) the sum is a doubling: that case branches, and for a secret
// scalar it happens only with negligible probability. r may alias a or b.
inline void pointAdd(Jacobian* r, const Jacobian& a, const Jacobian& b) {
  Fe z1z1, z2z2, u1, u2, s1, s2, h, rr;
  feSqr(&z1z1, a.z);
  feSqr(&z2z2, b.z);
  feMul(&u1, a.x, z2z2);
  feMul(&u2, b.x, z1z1);
  feMul(&s1, a.y, b.z);
  feMul(&s1, s1, z2z2);
  feMul(&s2, b.y, a.z);
  feMul(&s2, s2, z1z1);
  feSub(&h, u2, u1);
  feSub(&rr, s2, s1);
  const uint64_t aInf = feIsZero(a.z);
  const uint64_t bInf = feIsZero(b.z);
  if ((feIsZero(h) & feIsZero(rr) & ~aInf & ~bInf) != 0) {
    pointDouble(r, a);
    return;
  }
  Fe i, j, v, x3, y3, z3;
  feAdd(&i, h, h);
  feSqr(&i, i);
  feMul(&j, h, i);
  feAdd(&rr, rr, rr);
  feMul(&v, u1, i);
  feSqr(&x3, rr);
  feSub(&x3, x3, j);
  feSub(&x3, x3, v);
  feSub(&x3, x3, v);
  feSub(&y3, v, x3);
  feMul(&y3, y3, rr);
  feMul(&s1, s1, j);
  feAdd(&s1, s1, s1);
  feSub(&y3, y3, s1);
  feAdd(&z3, a.z, b.z);
  feSqr(&z3, z3);
  feSub(&z3, z3, z1z1);
  feSub(&z3, z3, z2z2);
  feMul(&z3, z3, h);
  Jacobian sum = {x3, y3, z3};
  // a at infinity: b; b at infinity: a.
  const Jacobian aa = a;
  const Jacobian bb = b;
  feSelect(&sum.x, aInf, bb.x, sum.x);
  feSelect(&sum.y, aInf, bb.y, sum.y);
  feSelect(&sum.z, aInf, bb.z, sum.z);
  feSelect(&r->x, bInf, aa.x, sum.x);
  feSelect(&r->y, bInf, aa.y, sum.y);
  feSelect(&r->z, bInf, aa.z, sum.z);
}

// r = a + b for an affine b, or for nothing (a unchanged) when bNone is
// all ones (7M + 4S). As pointAdd otherwise. r may alias a.
inline void pointAddAffine(Jacobian* r, const Jacobian& a, const Affine& b, uint64_t bNone) {
  Fe z1z1, u2, s2, h, rr;
  feSqr(&z1z1, a.z);
  feMul(&u2, b.x, z1z1);
  feMul(&s2, b.y, a.z);
  feMul(&s2, s2, z1z1);
  feSub(&h, u2, a.x);
  feSub(&rr, s2, a.y);
  const uint64_t aInf = feIsZero(a.z);
  if ((feIsZero(h) & feIsZero(rr) & ~aInf & ~bNone) != 0) {
    pointDouble(r, a);
    return;
  }
  Fe hh, i, j, v, x3, y3, z3;
  feSqr(&hh, h);
  feAdd(&i, hh, hh);
  feAdd(&i, i, i);
  feMul(&j, h, i);
  feAdd(&rr, rr, rr);
  feMul(&v, a.x, i);
  feSqr(&x3, rr);
  feSub(&x3, x3, j);
  feSub(&x3, x3, v);
  feSub(&x3, x3, v);
  feSub(&y3, v, x3);
  feMul(&y3, y3, rr);
  Fe t;
  feMul(&t, a.y, j);
  feAdd(&t, t, t);
  feSub(&y3, y3, t);
  feAdd(&z3, a.z, h);
  feSqr(&z3, z3);
  feSub(&z3, z3, z1z1);
  feSub(&z3, z3, hh);
  Jacobian sum = {x3, y3, z3};
  // a at infinity: (b.x, b.y, 1); no b: a.
  feSelect(&sum.x, aInf, b.x, sum.x);
  feSelect(&sum.y, aInf, b.y, sum.y);
  feSelect(&sum.z, aInf, kOne, sum.z);
  feSelect(&r->x, bNone, a.x, sum.x);
  feSelect(&r->y, bNone, a.y, sum.y);
  feSelect(&r->z, bNone, a.z, sum.z);
}

// Booth's recoding of window i of the scalar k (limbs, least significant
// first): the window's kWindowBits + 1 bits from bit kWindowBits * i - 1
// (bits outside the scalar read as zero) give a digit of magnitude *digit
// (0 to kWindowEntries) and sign *negative (1 for minus), so that k is the
// sum of the signed digits times 2^(kWindowBits i). Constant time.
inline void boothDigit(const uint64_t k[4], size_t i, unsigned* digit, uint64_t* negative) {
  const int start = static_cast<int>(kWindowBits * i) - 1;
  uint64_t in = 0;
  for (unsigned b = 0; b <= kWindowBits; ++b) {
    const int bit = start + static_cast<int>(b);
    if (bit >= 0 && bit < 256) in |= ((k[bit / 64] >> (bit % 64)) & 1u) << b;
  }
  const uint64_t s = 0 - ((in >> kWindowBits) & 1u);  // all ones for a negative digit
  uint64_t d = ((uint64_t{1} << (kWindowBits + 1)) - in - 1);
  d = (d & s) | (in & ~s);
  d = (d >> 1) + (d & 1u);
  *digit = static_cast<unsigned>(d);
  *negative = s;
}

// r = -a when negative is all ones, else a (the y coordinate negated).
inline void feCondNegate(Fe* y, uint64_t negative) {
  static constexpr Fe kZero = {{0, 0, 0, 0}};
  Fe minus;
  feSub(&minus, kZero, *y);
  feSelect(y, negative, minus, *y);
}

}  // namespace sm2field

#endif  // SECURITY_GM_SM2_FIELD_H
