// sm2_encrypt_and_decrypt.cpp: SM2 public-key encryption.
//
// With the recipient's point P, an ephemeral scalar k in [1, n) and
// (x2, y2) = [k]P:
//   C1 = [k]G, t = KDF(x2 || y2, m), C2 = M XOR t, C3 = SM3(x2 || M || y2),
// where KDF is the X9.63 key derivation over SM3 (32-bit big-endian counter
// from 1, no shared info), which is the KDF of GB/T 32918.4.
//
// The curve arithmetic is this program's own (sm2_field.h), in constant
// time: [k]G adds one entry per window of the generator's table, constant
// data made at build time; [k]P runs signed windows over 16 multiples of P
// made per call, so a new key costs what a known one does. The random
// scalar, SM3 and the key derivation are OpenSSL's.

#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src-gm/sm2_encrypt_and_decrypt_internal.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "security/base/secure_buffer.h"
#include "security/src-gm/sm2_field.h"
#include "security/src-gm/sm2_generator_table.h"

namespace {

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

using SecretBnPtr = std::unique_ptr<BIGNUM, SecretBnDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter>;

constexpr size_t kCoord = QN_SM2_COORDINATE_BYTES;

// ---- scalar multiplication ----

using sm2field::Affine;
using sm2field::Fe;
using sm2field::Jacobian;

// Copies entry digit (1 to kWindowEntries) of row to *out, or zeros for
// digit 0, reading every entry of the row.
template <typename Point>
void selectEntry(Point* out, const Point* row, unsigned digit) {
  static_assert(sizeof(Point) % sizeof(uint64_t) == 0, "points are whole limbs");
  constexpr size_t kLimbs = sizeof(Point) / sizeof(uint64_t);
  uint64_t acc[kLimbs] = {};
  for (size_t j = 0; j < sm2field::kWindowEntries; ++j) {
    const uint64_t mask = sm2field::zeroMask(static_cast<uint64_t>(j + 1) ^ digit);
    uint64_t limbs[kLimbs];
    std::memcpy(limbs, &row[j], sizeof limbs);
    for (size_t l = 0; l < kLimbs; ++l) acc[l] |= limbs[l] & mask;
  }
  std::memcpy(out, acc, sizeof acc);
  qn_cleanse(acc, sizeof acc);
}

// r = [k]G: one addition per window from the generator's table.
void mulGenerator(Jacobian* r, const uint64_t* k) {
  *r = Jacobian{};  // infinity
  Affine entry;
  for (size_t i = 0; i < sm2field::kWindows; ++i) {
    unsigned digit = 0;
    uint64_t negative = 0;
    sm2field::boothDigit(k, i, &digit, &negative);
    selectEntry(&entry, kSm2GeneratorTable[i], digit);
    sm2field::feCondNegate(&entry.y, negative);
    sm2field::pointAddAffine(r, *r, entry, sm2field::zeroMask(digit));
  }
  qn_cleanse(&entry, sizeof entry);
}

// r = [k]P by signed windows over the multiples 1P to 16P, made for this
// call (a few microseconds: no table is kept per key).
void mulPoint(Jacobian* r, const Affine& p, const uint64_t* k) {
  Jacobian multiples[sm2field::kWindowEntries];
  multiples[0] = Jacobian{p.x, p.y, sm2field::kOne};
  sm2field::pointDouble(&multiples[1], multiples[0]);
  for (size_t j = 2; j < sm2field::kWindowEntries; ++j) {
    sm2field::pointAdd(&multiples[j], multiples[j - 1], multiples[0]);
  }
  Jacobian entry;
  for (size_t i = sm2field::kWindows; i-- > 0;) {
    unsigned digit = 0;
    uint64_t negative = 0;
    sm2field::boothDigit(k, i, &digit, &negative);
    selectEntry(&entry, multiples, digit);
    sm2field::feCondNegate(&entry.y, negative);
    if (i == sm2field::kWindows - 1) {
      *r = entry;
      continue;
    }
    for (unsigned d = 0; d < sm2field::kWindowBits; ++d) sm2field::pointDouble(r, *r);
    sm2field::pointAdd(r, *r, entry);
  }
  qn_cleanse(&entry, sizeof entry);
}

// Writes the affine coordinates of a and b (neither at infinity) as 32
// big-endian bytes each, x then y, with one inversion for both. False when
// either is at infinity.
bool affineBytes(const Jacobian& a, const Jacobian& b, unsigned char* aXy, unsigned char* bXy) {
  Fe zz, inv, za, zb, t;
  sm2field::feMul(&zz, a.z, b.z);
  if (sm2field::feIsZero(zz) != 0) return false;
  sm2field::feInv(&inv, zz);
  sm2field::feMul(&za, inv, b.z);  // 1 / a.z
  sm2field::feMul(&zb, inv, a.z);  // 1 / b.z
  const Jacobian* points[2] = {&a, &b};
  const Fe* inverses[2] = {&za, &zb};
  unsigned char* outs[2] = {aXy, bXy};
  for (int i = 0; i < 2; ++i) {
    Fe z2, z3;
    sm2field::feSqr(&z2, *inverses[i]);
    sm2field::feMul(&z3, z2, *inverses[i]);
    sm2field::feMul(&t, points[i]->x, z2);
    sm2field::feToBytes(outs[i], t);
    sm2field::feMul(&t, points[i]->y, z3);
    sm2field::feToBytes(outs[i] + kCoord, t);
    qn_cleanse(&z2, sizeof z2);
    qn_cleanse(&z3, sizeof z3);
  }
  qn_cleanse(&zz, sizeof zz);
  qn_cleanse(&inv, sizeof inv);
  qn_cleanse(&za, sizeof za);
  qn_cleanse(&zb, sizeof zb);
  qn_cleanse(&t, sizeof t);
  return true;
}

// Reads the public point from x || y (64 bytes): false unless both
// coordinates are below p and the point is on the curve. Public data.
bool publicPoint(const unsigned char* xy, Affine* p) {
  uint64_t x[4], y[4];
  sm2field::limbsFromBytes(x, xy);
  sm2field::limbsFromBytes(y, xy + kCoord);
  if (!sm2field::belowP(x) || !sm2field::belowP(y)) return false;
  sm2field::feFromLimbs(&p->x, x);
  sm2field::feFromLimbs(&p->y, y);
  // y^2 = x^3 - 3x + b
  Fe lhs, rhs, t;
  sm2field::feSqr(&lhs, p->y);
  sm2field::feSqr(&rhs, p->x);
  sm2field::feMul(&rhs, rhs, p->x);
  sm2field::feAdd(&t, p->x, p->x);
  sm2field::feAdd(&t, t, p->x);
  sm2field::feSub(&rhs, rhs, t);
  sm2field::feAdd(&rhs, rhs, sm2field::kB);
  return std::memcmp(&lhs, &rhs, sizeof lhs) == 0;
}

// The group order n (GB/T 32918.5), big-endian.
constexpr unsigned char kOrder[kCoord] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

// The order, the key derivation and the digest are public, read-only
// objects: each is made once per process, on first use, and shared by every
// call and thread (OpenSSL only reads a fetched KDF or digest). They are
// kept until the process ends. Null when OpenSSL could not make them; the
// next call tries again. The curve's cofactor is 1, so every point on it
// other than infinity has the order n and needs no check of [h]P.
struct Sm2Shared {
  BIGNUM* order = nullptr;
  EVP_KDF* kdf = nullptr;
  EVP_MD* sm3 = nullptr;
};

const Sm2Shared* sm2Shared() {
  static std::mutex lock;
  static Sm2Shared shared;
  static std::atomic<bool> ready{false};
  if (ready.load(std::memory_order_acquire)) return &shared;
  std::lock_guard<std::mutex> hold(lock);
  if (ready.load(std::memory_order_relaxed)) return &shared;
  BIGNUM* order = BN_bin2bn(kOrder, sizeof kOrder, nullptr);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
  EVP_MD* sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
  if (order == nullptr || kdf == nullptr || sm3 == nullptr) {
    BN_free(order);
    EVP_KDF_free(kdf);
    EVP_MD_free(sm3);
    return nullptr;
  }
  shared.order = order;
  shared.kdf = kdf;
  shared.sm3 = sm3;
  ready.store(true, std::memory_order_release);
  return &shared;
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

  const Sm2Shared* shared = sm2Shared();
  if (shared == nullptr) return QN_SM2_ERR_SETUP;
  SecretBnPtr k(BN_new());
  MdCtxPtr md(EVP_MD_CTX_new());
  if (!k || !md) return QN_SM2_ERR_SETUP;

  // The public point; a point off the curve is refused. It is not at
  // infinity (which has no affine coordinates), and with the cofactor 1
  // that is all [h]P must not be.
  Affine pub;
  if (!publicPoint(publicKey65 + 1, &pub)) return QN_SM2_ERR_ARITHMETIC;

  unsigned char xy1[2 * kCoord];  // x1 || y1
  unsigned char xy[2 * kCoord];   // x2 || y2
  ScopeWipe wipeXy(xy, sizeof xy);
  unsigned char kBytes[kCoord];
  ScopeWipe wipeK(kBytes, sizeof kBytes);
  uint64_t kLimbs[4];
  ScopeWipe wipeKLimbs(kLimbs, sizeof kLimbs);
  Jacobian kG, kP;
  ScopeWipe wipeKg(&kG, sizeof kG);
  ScopeWipe wipeKp(&kP, sizeof kP);
  SecureBytes t(length);  // key stream

  for (;;) {
    if (fixedK != nullptr) {
      if (BN_bin2bn(fixedK, kCoord, k.get()) == nullptr || BN_is_zero(k.get()) ||
          BN_cmp(k.get(), shared->order) >= 0) {
        return QN_SM2_ERR_ARITHMETIC;
      }
    } else {
      do {
        if (BN_rand_range(k.get(), shared->order) != 1) return QN_SM2_ERR_ARITHMETIC;
      } while (BN_is_zero(k.get()));
    }
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    if (BN_bn2binpad(k.get(), kBytes, kCoord) != static_cast<int>(kCoord)) {
      return QN_SM2_ERR_ARITHMETIC;
    }
    sm2field::limbsFromBytes(kLimbs, kBytes);
    mulGenerator(&kG, kLimbs);
    mulPoint(&kP, pub, kLimbs);
    if (!affineBytes(kG, kP, xy1, xy)) return QN_SM2_ERR_ARITHMETIC;
    if (!x963KdfSm3(shared->kdf, xy, sizeof xy, t.data(), length)) return QN_SM2_ERR_KDF;
    if (!allZero(t.data(), length)) break;
    if (fixedK != nullptr) return QN_SM2_ERR_ARITHMETIC;
  }

  c1[0] = 0x04;
  std::memcpy(c1 + 1, xy1, sizeof xy1);
  unsigned int digestLen = 0;
  if (EVP_DigestInit_ex(md.get(), shared->sm3, nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), xy, kCoord) != 1 ||
      EVP_DigestUpdate(md.get(), message, length) != 1 ||
      EVP_DigestUpdate(md.get(), xy + kCoord, kCoord) != 1 ||
      EVP_DigestFinal_ex(md.get(), c3, &digestLen) != 1 || digestLen != QN_SM2_C3_BYTES) {
    return QN_SM2_ERR_ARITHMETIC;
  }
  for (size_t i = 0; i < length; ++i) c2[i] = message[i] ^ t[i];
  return QN_SM2_OK;
}

}  // namespace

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
