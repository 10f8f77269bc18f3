// sm2_encrypt_and_decrypt.cpp: SM2 public-key encryption.
//
// With the recipient's point P, an ephemeral scalar k in [1, n) and
// (x2, y2) = [k]P:
//   C1 = [k]G, t = KDF(x2 || y2, m), C2 = M XOR t, C3 = SM3(x2 || M || y2),
// where KDF is the X9.63 key derivation over SM3 (32-bit big-endian counter
// from 1, no shared info), which is the KDF of GB/T 32918.4.
//
// Every product and inversion modulo p is OpenSSL's. [k]G adds one entry per
// window of the generator's table (constant data made at build time, read in
// full for every window) with OpenSSL's Montgomery multiplication. [k]P is
// OpenSSL's constant-time ladder for a key new to the thread, which makes
// nothing per key; a key that comes back gets a table of its own, made once
// (about a millisecond) and read the same way as the generator's. The random
// scalar, SM3 and the key derivation are OpenSSL's too.

#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src-gm/sm2_encrypt_and_decrypt_internal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include "security/base/secure_buffer.h"
#include "security/src-gm/sm2_generator_table.h"

namespace {

struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct PointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
// For scalars and coordinates that must not outlive the call in memory.
struct SecretBnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;
using SecretBnPtr = std::unique_ptr<BIGNUM, SecretBnDeleter>;
using PointPtr = std::unique_ptr<EC_POINT, PointDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter>;

constexpr size_t kCoord = QN_SM2_COORDINATE_BYTES;

// The curve, its field's Montgomery context, the key derivation and the
// digest are public, read-only objects: each is made once per process, on
// first use, and shared by every call and thread (OpenSSL only reads a group,
// a Montgomery context, a fetched KDF or digest). They are kept until the
// process ends. Null when OpenSSL could not make them; the next call tries
// again.
struct Sm2Shared {
  const EC_GROUP* group = nullptr;
  EVP_KDF* kdf = nullptr;
  EVP_MD* sm3 = nullptr;
  BIGNUM* p = nullptr;          // the field prime
  BIGNUM* pMinus2 = nullptr;    // the exponent of an inversion
  BIGNUM* aMont = nullptr;      // the curve's a, Montgomery form
  BN_MONT_CTX* mont = nullptr;  // of p: R = 2^256, as the generator's table
  BIGNUM* oneMont = nullptr;    // 1 in Montgomery form (R mod p)
  bool oneCofactor = false;     // the group's cofactor is 1
};

const Sm2Shared* sm2Shared() {
  static std::mutex lock;
  static Sm2Shared shared;
  static std::atomic<bool> ready{false};
  if (ready.load(std::memory_order_acquire)) return &shared;
  std::lock_guard<std::mutex> hold(lock);
  if (ready.load(std::memory_order_relaxed)) return &shared;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
  EVP_MD* sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
  BIGNUM* p = BN_new();
  BIGNUM* pMinus2 = BN_new();
  BIGNUM* one = BN_new();
  BIGNUM* aMont = BN_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BnCtxPtr ctx(BN_CTX_new());
  const BIGNUM* cofactor = group != nullptr ? EC_GROUP_get0_cofactor(group) : nullptr;
  const bool ok =
      group != nullptr && kdf != nullptr && sm3 != nullptr && p != nullptr && pMinus2 != nullptr &&
      one != nullptr && aMont != nullptr && mont != nullptr && ctx && cofactor != nullptr &&
      EC_GROUP_get0_order(group) != nullptr && EC_GROUP_get0_generator(group) != nullptr &&
      EC_GROUP_get_curve(group, p, aMont, nullptr, ctx.get()) == 1 && BN_num_bits(p) == 256 &&
      BN_MONT_CTX_set(mont, p, ctx.get()) == 1 &&
      BN_to_montgomery(aMont, aMont, mont, ctx.get()) == 1 && BN_copy(pMinus2, p) != nullptr &&
      BN_sub_word(pMinus2, 2) == 1 && BN_to_montgomery(one, BN_value_one(), mont, ctx.get()) == 1;
  if (!ok) {
    BN_free(one);
    EC_GROUP_free(group);
    EVP_KDF_free(kdf);
    EVP_MD_free(sm3);
    BN_free(p);
    BN_free(pMinus2);
    BN_free(aMont);
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  shared.oneMont = one;
  shared.group = group;
  shared.kdf = kdf;
  shared.sm3 = sm3;
  shared.p = p;
  shared.pMinus2 = pMinus2;
  shared.aMont = aMont;
  shared.mont = mont;
  shared.oneCofactor = BN_is_one(cofactor) != 0;
  ready.store(true, std::memory_order_release);
  return &shared;
}

// ---- [k]Q from a table of Q's multiples, on OpenSSL's big numbers ----

constexpr size_t kEntryLimbs = 2 * kSm2Limbs;  // x || y

// The rows of a table laid out as the generator's (sm2_generator_table.h):
// row i holds (j + 1) * 2^(kSm2WindowBits i) * Q, affine, Montgomery form.
using TableRows = const uint64_t (*)[kSm2WindowEntries][kEntryLimbs];

// All ones when v is zero, else zero.
uint64_t zeroMask(uint64_t v) { return ((v | (0 - v)) >> 63) - 1; }

// Booth's recoding of window i of the scalar k (limbs, least significant
// first): the window's kSm2WindowBits + 1 bits from bit kSm2WindowBits * i - 1
// (bits outside the scalar read as zero) give a digit of magnitude *digit
// (0 to kSm2WindowEntries) and a sign (*negative all ones for minus), so that
// k is the sum of the signed digits times 2^(kSm2WindowBits i). Constant time.
void boothDigit(const uint64_t* k, size_t i, unsigned* digit, uint64_t* negative) {
  const int start = static_cast<int>(kSm2WindowBits * i) - 1;
  uint64_t in = 0;
  for (unsigned b = 0; b <= kSm2WindowBits; ++b) {
    const int bit = start + static_cast<int>(b);
    if (bit >= 0 && bit < 256) in |= ((k[bit / 64] >> (bit % 64)) & 1u) << b;
  }
  const uint64_t s = 0 - ((in >> kSm2WindowBits) & 1u);
  uint64_t d = (uint64_t{1} << (kSm2WindowBits + 1)) - in - 1;
  d = (d & s) | (in & ~s);
  d = (d >> 1) + (d & 1u);
  *digit = static_cast<unsigned>(d);
  *negative = s;
}

// Copies entry digit (1 to kSm2WindowEntries) of row to out, or zeros for
// digit 0, reading every entry of the row.
void selectEntry(uint64_t* out, const uint64_t (*row)[kEntryLimbs], unsigned digit) {
  for (size_t l = 0; l < kEntryLimbs; ++l) out[l] = 0;
  for (size_t j = 0; j < kSm2WindowEntries; ++j) {
    const uint64_t mask = zeroMask(static_cast<uint64_t>(j + 1) ^ digit);
    for (size_t l = 0; l < kEntryLimbs; ++l) out[l] |= row[j][l] & mask;
  }
}

// Swaps the values of a and b where mask is all ones, else leaves both, in
// constant time: BN_consttime_swap exchanges their first kSm2Limbs words
// whatever the mask, which every number of mulTable has room for (see
// roomForCoordinates).
void swapWhere(uint64_t mask, BIGNUM* a, BIGNUM* b) {
  BN_consttime_swap(static_cast<BN_ULONG>(mask), a, b, static_cast<int>(kSm2Limbs));
}

// The curve's field through OpenSSL: every product is BN_mod_mul_montgomery
// with the Montgomery context of p, sums and differences BN_mod_add_quick
// and BN_mod_sub_quick; values in Montgomery form, below p. A failed call
// makes ok() false. Limbs go in and out with BN_lebin2bn and
// BN_bn2lebinpad (the latter without a branch on the value).
class Field {
 public:
  Field(const BIGNUM* p, BN_MONT_CTX* mont, BN_CTX* ctx) : p_(p), mont_(mont), ctx_(ctx) {}
  void mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
    ok_ = BN_mod_mul_montgomery(r, a, b, mont_, ctx_) == 1 && ok_;
  }
  void add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
    ok_ = BN_mod_add_quick(r, a, b, p_) == 1 && ok_;
  }
  void sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
    ok_ = BN_mod_sub_quick(r, a, b, p_) == 1 && ok_;
  }
  void load(BIGNUM* r, const uint64_t* limbs) {
    unsigned char bytes[8 * kSm2Limbs];
    for (size_t l = 0; l < kSm2Limbs; ++l) {
      for (size_t b = 0; b < 8; ++b)
        bytes[8 * l + b] = static_cast<unsigned char>(limbs[l] >> (8 * b));
    }
    ok_ = BN_lebin2bn(bytes, sizeof bytes, r) != nullptr && ok_;
    qn_cleanse(bytes, sizeof bytes);
  }
  void store(uint64_t* limbs, const BIGNUM* v) {
    unsigned char bytes[8 * kSm2Limbs];
    ok_ = BN_bn2lebinpad(v, bytes, sizeof bytes) == static_cast<int>(sizeof bytes) && ok_;
    for (size_t l = 0; l < kSm2Limbs; ++l) {
      uint64_t limb = 0;
      for (size_t b = 8; b-- > 0;) limb = (limb << 8) | bytes[8 * l + b];
      limbs[l] = limb;
    }
    qn_cleanse(bytes, sizeof bytes);
  }
  void copy(BIGNUM* r, const BIGNUM* a) { ok_ = BN_copy(r, a) != nullptr && ok_; }
  bool ok() const { return ok_; }

 private:
  const BIGNUM* p_;
  BN_MONT_CTX* mont_;
  BN_CTX* ctx_;
  bool ok_ = true;
};

// The temporaries of mulTable, from one BN_CTX frame.
struct GeneratorScratch {
  BIGNUM *x, *y, *z;        // the sum so far, Jacobian, Montgomery form
  BIGNUM *ex, *ey, *eyNeg;  // the window's entry
  BIGNUM *z1z1, *u2, *s2, *h, *rr, *hh, *i, *j, *v, *x3, *y3, *z3, *t;

  // Every temporary, to take from the frame and to clear.
  std::array<BIGNUM**, 19> all() {
    return {&x,  &y,  &z, &ex, &ey, &eyNeg, &z1z1, &u2, &s2, &h,
            &rr, &hh, &i, &j,  &v,  &x3,    &y3,   &z3, &t};
  }
};

// loadEntry loads into s.ex, s.ey the entry of window w of table for the
// scalar k, y negated for a negative digit, and leaves it in entry (x || y,
// limbs). Returns the digit's magnitude (0: no entry).
unsigned loadEntry(TableRows table, const uint64_t* k, size_t w, const Sm2Shared& curve, Field* f,
                   const GeneratorScratch& s, uint64_t* entry) {
  unsigned digit = 0;
  uint64_t negative = 0;
  boothDigit(k, w, &digit, &negative);
  selectEntry(entry, table[w], digit);
  f->load(s.ex, entry);
  f->load(s.ey, entry + kSm2Limbs);
  // -y = p - y for a negative digit.
  f->sub(s.eyNeg, curve.p, s.ey);
  swapWhere(negative, s.ey, s.eyNeg);
  return digit;
}

// The mixed addition of the entry (s.ex, s.ey) to the sum so far (s.x, s.y,
// s.z), in two steps so that a doubling shows between them.
// addDifferences: U2 = ex Z1^2, S2 = ey Z1^3, H = U2 - X1 (s.h), and
// S2 - Y1 (s.rr).
void addDifferences(Field* f, const GeneratorScratch& s) {
  f->mul(s.z1z1, s.z, s.z);
  f->mul(s.u2, s.ex, s.z1z1);
  f->mul(s.s2, s.ey, s.z);
  f->mul(s.s2, s.s2, s.z1z1);
  f->sub(s.h, s.u2, s.x);
  f->sub(s.rr, s.s2, s.y);
}

// addSum: the sum (s.x3, s.y3, s.z3) from H and r = 2 (S2 - Y1).
void addSum(Field* f, const GeneratorScratch& s) {
  f->mul(s.hh, s.h, s.h);
  f->add(s.i, s.hh, s.hh);
  f->add(s.i, s.i, s.i);
  f->mul(s.j, s.h, s.i);
  f->add(s.rr, s.rr, s.rr);
  f->mul(s.v, s.x, s.i);
  f->mul(s.x3, s.rr, s.rr);
  f->sub(s.x3, s.x3, s.j);
  f->sub(s.x3, s.x3, s.v);
  f->sub(s.x3, s.x3, s.v);
  f->sub(s.y3, s.v, s.x3);
  f->mul(s.y3, s.y3, s.rr);
  f->mul(s.t, s.y, s.j);
  f->add(s.t, s.t, s.t);
  f->sub(s.y3, s.y3, s.t);
  f->add(s.z3, s.z, s.h);
  f->mul(s.z3, s.z3, s.z3);
  f->sub(s.z3, s.z3, s.z1z1);
  f->sub(s.z3, s.z3, s.hh);
}

// sumWindows sets the sum so far (s.x, s.y, s.z, Jacobian, Montgomery form;
// all zeros on entry) to the sum of the entries of table of every window for
// the scalar k. Returns mulTable's status.
int sumWindows(TableRows table, const uint64_t* k, const Sm2Shared& curve, Field* f,
               const GeneratorScratch& s) {
  uint64_t entry[kEntryLimbs];  // the window's entry, x || y
  ScopeWipe wipeEntry(entry, sizeof entry);
  uint64_t none = ~uint64_t{0};  // all ones while every digit so far was zero
  int status = 0;
  for (size_t w = 0; w < kSm2Windows && status == 0; ++w) {
    const unsigned digit = loadEntry(table, k, w, curve, f, s, entry);
    addDifferences(f, s);
    const uint64_t entryNone = zeroMask(digit);
    const uint64_t equal = 0 - static_cast<uint64_t>(BN_is_zero(s.h) & BN_is_zero(s.rr));
    if ((equal & ~none & ~entryNone) != 0) {
      status = -1;  // a doubling: see mulTable
      break;
    }
    addSum(f, s);
    f->copy(s.t, curve.oneMont);
    if (!f->ok()) status = 1;
    // Nothing so far: the entry itself (Z = 1); no entry: the sum so far.
    swapWhere(none, s.x3, s.ex);
    swapWhere(none, s.y3, s.ey);
    swapWhere(none, s.z3, s.t);
    swapWhere(~entryNone, s.x, s.x3);
    swapWhere(~entryNone, s.y, s.y3);
    swapWhere(~entryNone, s.z, s.z3);
    none &= entryNone;
  }
  return status;
}

// toAffine writes the sum (s.x, s.y, s.z, Jacobian, Montgomery form) to out
// in affine coordinates: x = X / Z^2, y = Y / Z^3, with 1 / Z = Z^(p-2) in
// constant time. Returns 0, or 1 when an operation failed.
int toAffine(const Sm2Shared& curve, Field* f, const GeneratorScratch& s, BN_CTX* ctx,
             unsigned char* out) {
  if (BN_from_montgomery(s.t, s.z, curve.mont, ctx) != 1 ||
      BN_mod_exp_mont_consttime(s.i, s.t, curve.pMinus2, curve.p, ctx, curve.mont) != 1 ||
      BN_to_montgomery(s.i, s.i, curve.mont, ctx) != 1) {
    return 1;
  }
  f->mul(s.j, s.i, s.i);  // 1 / Z^2
  f->mul(s.v, s.j, s.i);  // 1 / Z^3
  f->mul(s.x3, s.x, s.j);
  f->mul(s.y3, s.y, s.v);
  if (!f->ok() || BN_from_montgomery(s.x3, s.x3, curve.mont, ctx) != 1 ||
      BN_from_montgomery(s.y3, s.y3, curve.mont, ctx) != 1 ||
      BN_bn2binpad(s.x3, out, kCoord) != static_cast<int>(kCoord) ||
      BN_bn2binpad(s.y3, out + kCoord, kCoord) != static_cast<int>(kCoord)) {
    return 1;
  }
  return 0;
}

// roomForCoordinates gives every number of s room for kSm2Limbs words (the
// words BN_consttime_swap exchanges) and the value 0, which is the sum's
// start. False when memory failed.
bool roomForCoordinates(GeneratorScratch* s) {
  bool ok = true;
  for (BIGNUM** b : s->all()) {
    ok = BN_set_bit(*b, 64 * kSm2Limbs - 1) == 1 && ok;
    BN_zero(*b);
  }
  return ok;
}

// r = [k]Q in affine coordinates (x || y, 32 big-endian bytes each), from one
// mixed addition (Jacobian plus affine, 7M + 4S) per window of table, the
// table of Q (the generator's, or that of a public point). The point at infinity and a window digit
// of zero are taken care of by masked copies of the limbs, decided by the digits, not by the
// values. Returns 0, or -1 when the sum met a doubling (the sum so far equal to the window's entry,
// which for a scalar below n cannot happen before the last window and then only with negligible
// probability: the caller computes that scalar another way), or 1 when an operation failed.
int mulTable(TableRows table, const uint64_t* k, const Sm2Shared& curve, BN_CTX* ctx,
             unsigned char* out) {
  BN_CTX_start(ctx);
  GeneratorScratch s{};
  bool got = true;
  for (BIGNUM** b : s.all()) got = (*b = BN_CTX_get(ctx)) != nullptr && got;
  if (!got) {
    BN_CTX_end(ctx);
    return 1;
  }
  if (!roomForCoordinates(&s)) {
    BN_CTX_end(ctx);
    return 1;
  }
  Field f(curve.p, curve.mont, ctx);
  int status = sumWindows(table, k, curve, &f, s);
  if (status == 0) status = toAffine(curve, &f, s, ctx, out);
  for (BIGNUM** b : s.all()) BN_clear(*b);
  BN_CTX_end(ctx);
  return status;
}

// ---- The table of a public point used more than once ----
//
// A key that comes back (a page's server key, encrypted to again and again)
// gets a table of its own, laid out as the generator's, so that [k]P costs
// what [k]G does. The first use of a key makes nothing: OpenSSL's ladder
// needs no table, and most keys are used once.

struct PointTable {
  uint64_t rows[kSm2Windows][kSm2WindowEntries][kEntryLimbs];
};

constexpr size_t kTableEntries = kSm2Windows * kSm2WindowEntries;

// A point in Jacobian coordinates, Montgomery form, on OpenSSL's big numbers.
struct JacobianBn {
  BIGNUM *x, *y, *z;
};

// The temporaries of the point formulas below.
struct FormulaScratch {
  std::array<BIGNUM*, 7> t;
};

// r = 2 q (dbl-2007-bl, any a): 1M + 8S. r may be q.
void jacobianDouble(Field* f, const BIGNUM* a, const FormulaScratch& s, const JacobianBn& r,
                    const JacobianBn& q) {
  BIGNUM* const* t = s.t.data();
  f->mul(t[0], q.x, q.x);    // XX
  f->mul(t[1], q.y, q.y);    // YY
  f->mul(t[2], t[1], t[1]);  // YYYY
  f->mul(t[3], q.z, q.z);    // ZZ
  f->add(t[4], q.x, t[1]);   // S = 2 ((X + YY)^2 - XX - YYYY)
  f->mul(t[4], t[4], t[4]);
  f->sub(t[4], t[4], t[0]);
  f->sub(t[4], t[4], t[2]);
  f->add(t[4], t[4], t[4]);
  f->mul(t[5], t[3], t[3]);  // M = 3 XX + a ZZ^2
  f->mul(t[5], t[5], a);
  f->add(t[5], t[5], t[0]);
  f->add(t[5], t[5], t[0]);
  f->add(t[5], t[5], t[0]);
  f->add(t[0], q.y, q.z);  // Z3 = (Y + Z)^2 - YY - ZZ
  f->mul(t[0], t[0], t[0]);
  f->sub(t[0], t[0], t[1]);
  f->sub(t[0], t[0], t[3]);
  f->mul(t[3], t[5], t[5]);  // X3 = M^2 - 2 S
  f->sub(t[3], t[3], t[4]);
  f->sub(t[3], t[3], t[4]);
  f->sub(t[4], t[4], t[3]);  // Y3 = M (S - X3) - 8 YYYY
  f->mul(t[4], t[4], t[5]);
  f->add(t[2], t[2], t[2]);
  f->add(t[2], t[2], t[2]);
  f->add(t[2], t[2], t[2]);
  f->sub(t[4], t[4], t[2]);
  f->copy(r.x, t[3]);
  f->copy(r.y, t[4]);
  f->copy(r.z, t[0]);
}

// r = p + q for p != +-q, neither at infinity (add-2007-bl): 11M + 5S. r
// may be p.
void jacobianAdd(Field* f, const FormulaScratch& s, const JacobianBn& r, const JacobianBn& p,
                 const JacobianBn& q) {
  BIGNUM* const* t = s.t.data();
  f->mul(t[0], p.z, p.z);   // Z1Z1
  f->mul(t[1], q.z, q.z);   // Z2Z2
  f->mul(t[2], p.x, t[1]);  // U1
  f->mul(t[3], q.x, t[0]);  // U2
  f->mul(t[4], p.y, q.z);   // S1
  f->mul(t[4], t[4], t[1]);
  f->mul(t[5], q.y, p.z);  // S2
  f->mul(t[5], t[5], t[0]);
  f->sub(t[3], t[3], t[2]);  // H
  f->sub(t[5], t[5], t[4]);  // r = 2 (S2 - S1)
  f->add(t[5], t[5], t[5]);
  f->add(t[6], p.z, q.z);  // Z3 = ((Z1 + Z2)^2 - Z1Z1 - Z2Z2) H
  f->mul(t[6], t[6], t[6]);
  f->sub(t[6], t[6], t[0]);
  f->sub(t[6], t[6], t[1]);
  f->mul(t[6], t[6], t[3]);
  f->add(t[0], t[3], t[3]);  // I = (2 H)^2
  f->mul(t[0], t[0], t[0]);
  f->mul(t[1], t[3], t[0]);  // J = H I
  f->mul(t[2], t[2], t[0]);  // V = U1 I
  f->mul(t[0], t[5], t[5]);  // X3 = r^2 - J - 2 V
  f->sub(t[0], t[0], t[1]);
  f->sub(t[0], t[0], t[2]);
  f->sub(t[0], t[0], t[2]);
  f->sub(t[2], t[2], t[0]);  // Y3 = r (V - X3) - 2 S1 J
  f->mul(t[2], t[2], t[5]);
  f->mul(t[4], t[4], t[1]);
  f->add(t[4], t[4], t[4]);
  f->sub(t[2], t[2], t[4]);
  f->copy(r.x, t[0]);
  f->copy(r.y, t[2]);
  f->copy(r.z, t[6]);
}

// The multiples of every window in Jacobian coordinates, before the batch
// conversion to affine: x, y, z limbs per entry.
using JacobianLimbs = uint64_t[3][kSm2Limbs];

// jacobianMultiples writes the entries of every window of the point base
// (Jacobian, Montgomery form; overwritten) to out, in the table's order. No
// entry is the point at infinity and no sum meets a doubling: for a point of
// prime order n, (j +- 1) 2^(5i) with 1 <= j +- 1 <= 16 is never a multiple
// of n, so j B is neither B nor -B for the base B = 2^(5i) P and 2 <= j <= 16
// (2 B itself is a doubling).
bool jacobianMultiples(const Sm2Shared& curve, Field* f, const FormulaScratch& s,
                       const JacobianBn& base, const JacobianBn& m, JacobianLimbs* out) {
  for (size_t i = 0; i < kTableEntries; ++i) {
    const size_t j = i % kSm2WindowEntries;
    if (j == 0 && i > 0) jacobianDouble(f, curve.aMont, s, base, m);  // 32 times the last base
    if (j == 0) {
      f->copy(m.x, base.x);
      f->copy(m.y, base.y);
      f->copy(m.z, base.z);
    } else if (j == 1) {
      jacobianDouble(f, curve.aMont, s, m, base);
    } else {
      jacobianAdd(f, s, m, m, base);
    }
    f->store(out[i][0], m.x);
    f->store(out[i][1], m.y);
    f->store(out[i][2], m.z);
  }
  return f->ok();
}

// toAffineRows writes the entries in to table in affine coordinates, with one
// inversion for all of them (prefix products of the z's). Public data: the
// inversion need not be constant time.
bool toAffineRows(const Sm2Shared& curve, Field* f, const FormulaScratch& s, BN_CTX* ctx,
                  const JacobianLimbs* in, PointTable* table) {
  std::unique_ptr<uint64_t[][kSm2Limbs]> prefix(new (std::nothrow)
                                                    uint64_t[kTableEntries][kSm2Limbs]);
  if (!prefix) return false;
  BIGNUM* const* t = s.t.data();
  f->load(t[0], in[0][2]);
  f->store(prefix[0], t[0]);
  for (size_t i = 1; i < kTableEntries; ++i) {
    f->load(t[1], in[i][2]);
    f->mul(t[0], t[0], t[1]);
    f->store(prefix[i], t[0]);
  }
  // t[0] = 1 / (z_0 ... z_last), Montgomery form.
  if (!f->ok() || BN_from_montgomery(t[0], t[0], curve.mont, ctx) != 1 ||
      BN_mod_inverse(t[0], t[0], curve.p, ctx) == nullptr ||
      BN_to_montgomery(t[0], t[0], curve.mont, ctx) != 1) {
    return false;
  }
  for (size_t i = kTableEntries; i-- > 0;) {
    if (i > 0) {
      f->load(t[1], prefix[i - 1]);
      f->mul(t[1], t[1], t[0]);  // 1 / z_i
      f->load(t[2], in[i][2]);
      f->mul(t[0], t[0], t[2]);  // 1 / (z_0 ... z_(i-1))
    } else {
      f->copy(t[1], t[0]);
    }
    f->mul(t[2], t[1], t[1]);  // 1 / z^2
    f->mul(t[1], t[2], t[1]);  // 1 / z^3
    f->load(t[3], in[i][0]);
    f->load(t[4], in[i][1]);
    f->mul(t[3], t[3], t[2]);
    f->mul(t[4], t[4], t[1]);
    uint64_t* entry = table->rows[i / kSm2WindowEntries][i % kSm2WindowEntries];
    f->store(entry, t[3]);
    f->store(entry + kSm2Limbs, t[4]);
  }
  return f->ok();
}

// buildPointTable fills table for the point (px, py) (affine, on the curve,
// not at infinity). Returns false when memory or an operation failed.
bool buildPointTable(const Sm2Shared& curve, const BIGNUM* px, const BIGNUM* py,
                     PointTable* table) {
  BnCtxPtr ctx(BN_CTX_new());
  std::unique_ptr<JacobianLimbs[]> multiples(new (std::nothrow) JacobianLimbs[kTableEntries]);
  if (!ctx || !multiples) return false;
  BN_CTX_start(ctx.get());
  JacobianBn base{BN_CTX_get(ctx.get()), BN_CTX_get(ctx.get()), BN_CTX_get(ctx.get())};
  JacobianBn m{BN_CTX_get(ctx.get()), BN_CTX_get(ctx.get()), BN_CTX_get(ctx.get())};
  FormulaScratch s{};
  for (BIGNUM*& b : s.t) b = BN_CTX_get(ctx.get());
  Field f(curve.p, curve.mont, ctx.get());
  // The last BN_CTX_get tells whether all of them were made.
  const bool ok = s.t.back() != nullptr &&
                  BN_to_montgomery(base.x, px, curve.mont, ctx.get()) == 1 &&
                  BN_to_montgomery(base.y, py, curve.mont, ctx.get()) == 1 &&
                  BN_to_montgomery(base.z, BN_value_one(), curve.mont, ctx.get()) == 1 &&
                  jacobianMultiples(curve, &f, s, base, m, multiples.get()) &&
                  toAffineRows(curve, &f, s, ctx.get(), multiples.get(), table);
  BN_CTX_end(ctx.get());
  return ok;
}

// The public keys this thread encrypted to last (the least recently used
// one is replaced), each with its point's table once it came back.
struct KeyTables {
  struct Entry {
    bool valid = false;
    unsigned char point[QN_SM2_PUBLIC_KEY_BYTES] = {};
    std::unique_ptr<PointTable> table;
  };
  static constexpr size_t kEntries = 2;
  Entry entries[kEntries];
  size_t next = 0;  // the entry a new key replaces
};

thread_local KeyTables tlsKeyTables;

// pointTableFor returns the table of the point (px, py) of publicKey65, made
// now when this thread encrypted to that key before and kept for the next
// calls; null for a key new to this thread (or when the table could not be
// made: the ladder then does the work).
const PointTable* pointTableFor(const Sm2Shared& curve, const unsigned char* publicKey65,
                                const BIGNUM* px, const BIGNUM* py) {
  KeyTables& keys = tlsKeyTables;
  for (size_t i = 0; i < KeyTables::kEntries; ++i) {
    KeyTables::Entry& e = keys.entries[i];
    if (!e.valid || std::memcmp(e.point, publicKey65, QN_SM2_PUBLIC_KEY_BYTES) != 0) continue;
    keys.next = (i + 1) % KeyTables::kEntries;
    if (!e.table) {
      std::unique_ptr<PointTable> table(new (std::nothrow) PointTable);
      if (table && buildPointTable(curve, px, py, table.get())) e.table = std::move(table);
    }
    return e.table.get();
  }
  KeyTables::Entry& e = keys.entries[keys.next];
  keys.next = (keys.next + 1) % KeyTables::kEntries;
  e.valid = true;
  std::memcpy(e.point, publicKey65, QN_SM2_PUBLIC_KEY_BYTES);
  e.table.reset();
  return nullptr;
}

// x963KdfSm3 writes outLen bytes of KDF(secret) to out with the fetched
// X9.63 KDF kdf; returns true on success.
bool x963KdfSm3(EVP_KDF* kdf, const unsigned char* secret, size_t secretLen, unsigned char* out,
                size_t outLen) {
  KdfCtxPtr kctx(EVP_KDF_CTX_new(kdf));
  if (!kctx) return false;
  char digest[] = "SM3";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(secret),
                                        secretLen),
      OSSL_PARAM_construct_end(),
  };
  return EVP_KDF_derive(kctx.get(), out, outLen, params) == 1;
}

bool allZero(const unsigned char* p, size_t len) {
  unsigned char acc = 0;
  for (size_t i = 0; i < len; ++i) acc |= p[i];
  return acc == 0;
}

// The OpenSSL objects of one encryption.
struct EncryptObjects {
  PointPtr pub, check, kG, kP;
  MdCtxPtr md;
  BnPtr px, py, x1, y1;
  SecretBnPtr k, x2, y2;
  const PointTable* table = nullptr;  // of the public point, when it has one

  // make makes every one on group; false when one could not be made.
  bool make(const EC_GROUP* group) {
    pub.reset(EC_POINT_new(group));
    check.reset(EC_POINT_new(group));
    kG.reset(EC_POINT_new(group));
    kP.reset(EC_POINT_new(group));
    md.reset(EVP_MD_CTX_new());
    for (BnPtr* b : {&px, &py, &x1, &y1}) b->reset(BN_new());
    for (SecretBnPtr* b : {&k, &x2, &y2}) b->reset(BN_new());
    return pub && check && kG && kP && md && px && py && x1 && y1 && k && x2 && y2;
  }
};

// loadPublicPoint sets o.pub to the point of publicKey65 (0x04 || x || y);
// setting the coordinates refuses a point off the curve. [h]P must not be
// the point at infinity. Returns QN_SM2_OK or the error code.
int loadPublicPoint(const Sm2Shared& curve, const unsigned char* publicKey65,
                    const EncryptObjects& o, BN_CTX* ctx) {
  const EC_GROUP* group = curve.group;
  if (BN_bin2bn(publicKey65 + 1, kCoord, o.px.get()) == nullptr ||
      BN_bin2bn(publicKey65 + 1 + kCoord, kCoord, o.py.get()) == nullptr ||
      EC_POINT_set_affine_coordinates(group, o.pub.get(), o.px.get(), o.py.get(), ctx) != 1) {
    return QN_SM2_ERR_ARITHMETIC;
  }
  // With h = 1 (the SM2 curve) [h]P is P itself, so no multiplication is
  // needed.
  if (curve.oneCofactor) {
    return EC_POINT_is_at_infinity(group, o.pub.get()) == 1 ? QN_SM2_ERR_INFINITY : QN_SM2_OK;
  }
  if (EC_POINT_mul(group, o.check.get(), nullptr, o.pub.get(), EC_GROUP_get0_cofactor(group),
                   ctx) != 1) {
    return QN_SM2_ERR_ARITHMETIC;
  }
  return EC_POINT_is_at_infinity(group, o.check.get()) == 1 ? QN_SM2_ERR_INFINITY : QN_SM2_OK;
}

// pickScalar sets k to fixedK or, when that is null, to a random scalar in
// [1, n), with its 32 big-endian bytes in kBytes and its limbs (least
// significant first) in kLimbs. Returns QN_SM2_OK or QN_SM2_ERR_ARITHMETIC
// (fixedK out of range, or a failed operation).
int pickScalar(const BIGNUM* order, const unsigned char* fixedK, BIGNUM* k, unsigned char* kBytes,
               uint64_t* kLimbs) {
  if (fixedK != nullptr) {
    if (BN_bin2bn(fixedK, kCoord, k) == nullptr || BN_is_zero(k) || BN_cmp(k, order) >= 0) {
      return QN_SM2_ERR_ARITHMETIC;
    }
  } else {
    do {
      if (BN_rand_range(k, order) != 1) return QN_SM2_ERR_ARITHMETIC;
    } while (BN_is_zero(k));
  }
  BN_set_flags(k, BN_FLG_CONSTTIME);
  if (BN_bn2binpad(k, kBytes, kCoord) != static_cast<int>(kCoord)) return QN_SM2_ERR_ARITHMETIC;
  for (size_t l = 0; l < kSm2Limbs; ++l) {
    uint64_t limb = 0;
    for (size_t b = 0; b < 8; ++b) limb = (limb << 8) | kBytes[kCoord - 8 * (l + 1) + b];
    kLimbs[l] = limb;
  }
  return QN_SM2_OK;
}

// ephemeralPoints sets xy1 to C1 = [k]G and xy to [k]P (x || y each): [k]G
// from the generator's table, [k]P from the point's table where it has one,
// else by OpenSSL's own constant-time ladder, which needs nothing made per
// key (and where a table's sum met a doubling, OpenSSL's multiplication).
// Returns QN_SM2_OK or QN_SM2_ERR_ARITHMETIC.
int ephemeralPoints(const Sm2Shared& curve, const EncryptObjects& o, const uint64_t* kLimbs,
                    BN_CTX* ctx, unsigned char* xy1, unsigned char* xy) {
  const EC_GROUP* group = curve.group;
  const int generator = mulTable(kSm2GeneratorTable, kLimbs, curve, ctx, xy1);
  if (generator > 0) return QN_SM2_ERR_ARITHMETIC;
  if (generator < 0 &&
      (EC_POINT_mul(group, o.kG.get(), o.k.get(), nullptr, nullptr, ctx) != 1 ||
       EC_POINT_get_affine_coordinates(group, o.kG.get(), o.x1.get(), o.y1.get(), ctx) != 1 ||
       BN_bn2binpad(o.x1.get(), xy1, kCoord) != static_cast<int>(kCoord) ||
       BN_bn2binpad(o.y1.get(), xy1 + kCoord, kCoord) != static_cast<int>(kCoord))) {
    return QN_SM2_ERR_ARITHMETIC;
  }
  const int point = o.table != nullptr ? mulTable(o.table->rows, kLimbs, curve, ctx, xy) : -1;
  if (point > 0) return QN_SM2_ERR_ARITHMETIC;
  if (point < 0 &&
      (EC_POINT_mul(group, o.kP.get(), nullptr, o.pub.get(), o.k.get(), ctx) != 1 ||
       EC_POINT_get_affine_coordinates(group, o.kP.get(), o.x2.get(), o.y2.get(), ctx) != 1 ||
       BN_bn2binpad(o.x2.get(), xy, kCoord) != static_cast<int>(kCoord) ||
       BN_bn2binpad(o.y2.get(), xy + kCoord, kCoord) != static_cast<int>(kCoord))) {
    return QN_SM2_ERR_ARITHMETIC;
  }
  return QN_SM2_OK;
}

// deriveKeyStream picks the ephemeral scalar (fixedK, or random) and sets
// xy1 = [k]G, xy = [k]P (x2 || y2) and t = KDF(x2 || y2, length); a random
// scalar is drawn again while t is all zeros. Returns QN_SM2_OK or the
// error code.
int deriveKeyStream(const Sm2Shared& curve, const EncryptObjects& o, const unsigned char* fixedK,
                    BN_CTX* ctx, unsigned char* xy1, unsigned char* xy, unsigned char* t,
                    size_t length) {
  const BIGNUM* order = EC_GROUP_get0_order(curve.group);
  unsigned char kBytes[kCoord];
  ScopeWipe wipeK(kBytes, sizeof kBytes);
  uint64_t kLimbs[kSm2Limbs];
  ScopeWipe wipeKLimbs(kLimbs, sizeof kLimbs);
  for (;;) {
    int status = pickScalar(order, fixedK, o.k.get(), kBytes, kLimbs);
    if (status == QN_SM2_OK) status = ephemeralPoints(curve, o, kLimbs, ctx, xy1, xy);
    if (status != QN_SM2_OK) return status;
    if (!x963KdfSm3(curve.kdf, xy, 2 * kCoord, t, length)) return QN_SM2_ERR_KDF;
    if (!allZero(t, length)) return QN_SM2_OK;
    if (fixedK != nullptr) return QN_SM2_ERR_ARITHMETIC;
  }
}

// digestC3 sets c3 = SM3(x2 || message || y2) with xy = x2 || y2; returns
// true on success.
bool digestC3(const Sm2Shared& curve, EVP_MD_CTX* md, const unsigned char* xy,
              const unsigned char* message, size_t length, unsigned char* c3) {
  unsigned int digestLen = 0;
  return EVP_DigestInit_ex(md, curve.sm3, nullptr) == 1 && EVP_DigestUpdate(md, xy, kCoord) == 1 &&
         EVP_DigestUpdate(md, message, length) == 1 &&
         EVP_DigestUpdate(md, xy + kCoord, kCoord) == 1 &&
         EVP_DigestFinal_ex(md, c3, &digestLen) == 1 && digestLen == QN_SM2_C3_BYTES;
}

// sm2Encrypt is qn_sm2_encrypt; fixedK, when not null, replaces the random
// ephemeral scalar.
int sm2Encrypt(const unsigned char* message, size_t length, const unsigned char* publicKey65,
               const unsigned char* fixedK, unsigned char* c1, unsigned char* c3,
               unsigned char* c2) {
  // An empty message would make the all-zero key-stream test true forever.
  if (message == nullptr || length == 0 || publicKey65 == nullptr || c1 == nullptr ||
      c3 == nullptr || c2 == nullptr || publicKey65[0] != 0x04) {
    return QN_SM2_ERR_SETUP;
  }

  const Sm2Shared* curve = sm2Shared();
  BnCtxPtr ctx(BN_CTX_secure_new());  // temporaries cleared when freed
  if (curve == nullptr || !ctx) return QN_SM2_ERR_SETUP;
  EncryptObjects o;
  if (!o.make(curve->group)) return QN_SM2_ERR_SETUP;
  int status = loadPublicPoint(*curve, publicKey65, o, ctx.get());
  if (status != QN_SM2_OK) return status;
  o.table = pointTableFor(*curve, publicKey65, o.px.get(), o.py.get());

  unsigned char xy1[2 * kCoord];  // x1 || y1
  unsigned char xy[2 * kCoord];   // x2 || y2
  ScopeWipe wipeXy(xy, sizeof xy);
  SecureBytes t(length);  // key stream
  status = deriveKeyStream(*curve, o, fixedK, ctx.get(), xy1, xy, t.data(), length);
  if (status != QN_SM2_OK) return status;

  c1[0] = 0x04;
  std::memcpy(c1 + 1, xy1, sizeof xy1);
  if (!digestC3(*curve, o.md.get(), xy, message, length, c3)) return QN_SM2_ERR_ARITHMETIC;
  for (size_t i = 0; i < length; ++i) c2[i] = message[i] ^ t[i];
  return QN_SM2_OK;
}

}  // namespace

int qn_sm2_prepare() {
  const Sm2Shared* curve = sm2Shared();
  SecretBnPtr k(BN_new());
  return curve != nullptr && k && BN_rand_range(k.get(), EC_GROUP_get0_order(curve->group)) == 1
             ? 1
             : 0;
}

int qn_sm2_encrypt(const unsigned char* message, size_t length, const unsigned char* publicKey65,
                   unsigned char* c1, unsigned char* c3, unsigned char* c2) {
  return sm2Encrypt(message, length, publicKey65, nullptr, c1, c3, c2);
}

int qn_sm2_encrypt_with_k(const unsigned char* message, size_t length,
                          const unsigned char* publicKey65, const unsigned char* k32,
                          unsigned char* c1, unsigned char* c3, unsigned char* c2) {
  if (k32 == nullptr) return QN_SM2_ERR_SETUP;
  return sm2Encrypt(message, length, publicKey65, k32, c1, c3, c2);
}

int qn_sm3(const unsigned char* data, size_t len, unsigned char* digest) {
  if ((data == nullptr && len > 0) || digest == nullptr) return 0;
  MdCtxPtr md(EVP_MD_CTX_new());
  unsigned int digestLen = 0;
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), data, len) != 1 ||
      EVP_DigestFinal_ex(md.get(), digest, &digestLen) != 1 || digestLen != QN_SM2_C3_BYTES) {
    return 0;
  }
  return 1;
}
