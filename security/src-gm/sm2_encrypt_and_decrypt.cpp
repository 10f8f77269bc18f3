// sm2_encrypt_and_decrypt.cpp: SM2 public-key encryption over OpenSSL 3.0.
//
// With the recipient's point P, an ephemeral scalar k in [1, n) and
// (x2, y2) = [k]P:
//   C1 = [k]G, t = KDF(x2 || y2, m), C2 = M XOR t, C3 = SM3(x2 || M || y2),
// where KDF is the X9.63 key derivation over SM3 (32-bit big-endian counter
// from 1, no shared info), which is the KDF of GB/T 32918.4.

#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src-gm/sm2_encrypt_and_decrypt_internal.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include "security/base/secure_buffer.h"

namespace {

struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
// For scalars and coordinates that must not outlive the call in memory.
struct SecretBnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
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

// ---- fixed-base tables ----

constexpr size_t kDigitBits = 6;
constexpr size_t kWindows =
    (8 * kCoord + kDigitBits - 1) / kDigitBits;  // digits of a 256-bit scalar
constexpr size_t kDigitValues = size_t{1} << kDigitBits;
constexpr size_t kEntryBytes = 2 * kCoord;  // affine x || y

// The table of one base point B: entry[i][d] is (d + 1) * 64^i * B as affine
// x || y, and correction is -(sum over i of 64^i) * B. Public data: B is a
// public point.
struct FixedBaseTable {
  unsigned char entry[kWindows][kDigitValues][kEntryBytes];
  PointPtr correction;
};

// The multiples 1 * B to kDigitValues * B of an affine point B in affine
// coordinates, made by doubling the count of known multiples at each
// level: (j + m) * B = j * B + m * B for j from 1 to m, one inversion per
// level for all the additions of the level (Montgomery's simultaneous
// inversion). Public values only: nothing here needs to run in constant
// time.
class RowMaker {
 public:
  RowMaker(const EC_GROUP* group, BN_CTX* ctx) : ctx_(ctx) {
    for (auto& v : x_) v.reset(BN_new());
    for (auto& v : y_) v.reset(BN_new());
    for (auto& v : prefix_) v.reset(BN_new());
    for (auto& v : num_) v.reset(BN_new());
    for (BnPtr* v : {&p_, &a_, &b_, &t_, &u_, &lambda_, &inv_}) v->reset(BN_new());
    ok_ = p_ && a_ && b_ && t_ && u_ && lambda_ && inv_ &&
          EC_GROUP_get_curve(group, p_.get(), a_.get(), b_.get(), ctx) == 1;
    for (size_t i = 0; ok_ && i < kDigitValues; ++i) ok_ = x_[i] && y_[i] && prefix_[i] && num_[i];
  }

  // Make computes the multiples of (bx, by); x(d) and y(d) are then the
  // coordinates of (d + 1) * B. False when an operation fails.
  bool Make(const BIGNUM* bx, const BIGNUM* by) {
    if (!ok_ || BN_copy(x_[0].get(), bx) == nullptr || BN_copy(y_[0].get(), by) == nullptr)
      return false;
    BN_CTX* c = ctx_;
    for (size_t m = 1; m < kDigitValues; m *= 2) {
      const size_t count = m < kDigitValues - m ? m : kDigitValues - m;
      const BIGNUM* xm = x_[m - 1].get();
      const BIGNUM* ym = y_[m - 1].get();
      // Denominators (in prefix_, as running products) and numerators.
      for (size_t j = 1; j <= count; ++j) {
        BIGNUM* den = t_.get();
        BIGNUM* num = num_[j - 1].get();
        if (j == m) {  // doubling: (3x^2 + a) / 2y
          if (BN_mod_sqr(num, xm, p_.get(), c) != 1 || BN_mod_mul_word_(num, 3) != 1 ||
              BN_mod_add(num, num, a_.get(), p_.get(), c) != 1 ||
              BN_mod_add(den, ym, ym, p_.get(), c) != 1) {
            return false;
          }
        } else if (BN_mod_sub(num, ym, y_[j - 1].get(), p_.get(), c) != 1 ||
                   BN_mod_sub(den, xm, x_[j - 1].get(), p_.get(), c) != 1) {
          return false;
        }
        if (j == 1
                ? BN_copy(prefix_[0].get(), den) == nullptr
                : BN_mod_mul(prefix_[j - 1].get(), prefix_[j - 2].get(), den, p_.get(), c) != 1) {
          return false;
        }
      }
      if (BN_mod_inverse(inv_.get(), prefix_[count - 1].get(), p_.get(), c) == nullptr)
        return false;
      // From the last addition back: 1 / den_j = inv * prefix_(j-1), then
      // inv becomes 1 / prefix_(j-1).
      for (size_t j = count; j >= 1; --j) {
        BIGNUM* den = t_.get();
        if (j == m) {
          if (BN_mod_add(den, ym, ym, p_.get(), c) != 1) return false;
        } else if (BN_mod_sub(den, xm, x_[j - 1].get(), p_.get(), c) != 1) {
          return false;
        }
        BIGNUM* lambda = lambda_.get();
        if (j > 1) {
          if (BN_mod_mul(u_.get(), inv_.get(), prefix_[j - 2].get(), p_.get(), c) != 1 ||
              BN_mod_mul(inv_.get(), inv_.get(), den, p_.get(), c) != 1 ||
              BN_mod_mul(lambda, num_[j - 1].get(), u_.get(), p_.get(), c) != 1) {
            return false;
          }
        } else if (BN_mod_mul(lambda, num_[0].get(), inv_.get(), p_.get(), c) != 1) {
          return false;
        }
        // x3 = lambda^2 - xj - xm, y3 = lambda (xj - x3) - yj.
        BIGNUM* x3 = x_[m + j - 1].get();
        BIGNUM* y3 = y_[m + j - 1].get();
        if (BN_mod_sqr(x3, lambda, p_.get(), c) != 1 ||
            BN_mod_sub(x3, x3, x_[j - 1].get(), p_.get(), c) != 1 ||
            BN_mod_sub(x3, x3, xm, p_.get(), c) != 1 ||
            BN_mod_sub(y3, x_[j - 1].get(), x3, p_.get(), c) != 1 ||
            BN_mod_mul(y3, y3, lambda, p_.get(), c) != 1 ||
            BN_mod_sub(y3, y3, y_[j - 1].get(), p_.get(), c) != 1) {
          return false;
        }
      }
    }
    return true;
  }

  const BIGNUM* x(size_t d) const { return x_[d].get(); }
  const BIGNUM* y(size_t d) const { return y_[d].get(); }

 private:
  int BN_mod_mul_word_(BIGNUM* v, BN_ULONG w) {
    return BN_mul_word(v, w) == 1 && BN_nnmod(v, v, p_.get(), ctx_) == 1 ? 1 : 0;
  }

  BN_CTX* ctx_;
  bool ok_ = false;
  BnPtr p_, a_, b_, t_, u_, lambda_, inv_;
  BnPtr x_[kDigitValues], y_[kDigitValues], prefix_[kDigitValues], num_[kDigitValues];
};

// makeTable builds the table of base (a point of group, not at infinity),
// or returns null when a point operation fails.
std::unique_ptr<FixedBaseTable> makeTable(const EC_GROUP* group, const EC_POINT* base,
                                          BN_CTX* ctx) {
  std::unique_ptr<FixedBaseTable> table(new FixedBaseTable);
  RowMaker row(group, ctx);
  PointPtr power(EC_POINT_new(group));  // 64^i * B
  PointPtr sum(EC_POINT_new(group));    // the sum of the powers so far
  BnPtr x(BN_new()), y(BN_new());
  if (!power || !sum || !x || !y || EC_POINT_set_to_infinity(group, sum.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group, base, x.get(), y.get(), ctx) != 1) {
    return nullptr;
  }
  for (size_t i = 0; i < kWindows; ++i) {
    if (EC_POINT_set_affine_coordinates(group, power.get(), x.get(), y.get(), ctx) != 1 ||
        EC_POINT_add(group, sum.get(), sum.get(), power.get(), ctx) != 1 ||
        !row.Make(x.get(), y.get())) {
      return nullptr;
    }
    for (size_t d = 0; d < kDigitValues; ++d) {
      unsigned char* out = table->entry[i][d];
      if (BN_bn2binpad(row.x(d), out, kCoord) != static_cast<int>(kCoord) ||
          BN_bn2binpad(row.y(d), out + kCoord, kCoord) != static_cast<int>(kCoord)) {
        return nullptr;
      }
    }
    // The next power: 64 * 64^i * B, the last multiple.
    if (BN_copy(x.get(), row.x(kDigitValues - 1)) == nullptr ||
        BN_copy(y.get(), row.y(kDigitValues - 1)) == nullptr) {
      return nullptr;
    }
  }
  if (EC_POINT_invert(group, sum.get(), ctx) != 1) return nullptr;
  table->correction = std::move(sum);
  return table;
}

// Copies row[digit] to out, reading every entry of the row.
void selectEntry(unsigned char* out, const unsigned char (*row)[kEntryBytes], unsigned digit) {
  std::memset(out, 0, kEntryBytes);
  for (unsigned d = 0; d < kDigitValues; ++d) {
    // 0xFF when d == digit, else 0, without a branch (both below 2^8).
    const unsigned char mask = static_cast<unsigned char>(((d ^ digit) - 1u) >> 8);
    for (size_t j = 0; j < kEntryBytes; ++j) out[j] |= row[d][j] & mask;
  }
}

// The digit i of the scalar k (32 big-endian bytes): bits kDigitBits * i
// and up, the bits above the scalar read as zero.
unsigned scalarDigit(const unsigned char* k, size_t i) {
  unsigned digit = 0;
  for (size_t b = 0; b < kDigitBits; ++b) {
    const size_t bit = kDigitBits * i + b;
    if (bit < 8 * kCoord) digit |= ((k[kCoord - 1 - bit / 8] >> (bit % 8)) & 1u) << b;
  }
  return digit;
}

// fixedBaseMul sets r to [k]B for the scalar k (32 big-endian bytes) and
// the table of B; returns false when a point operation fails.
bool fixedBaseMul(const EC_GROUP* group, const FixedBaseTable& table, const unsigned char* k,
                  EC_POINT* r, BN_CTX* ctx) {
  unsigned char entry[kEntryBytes];
  ScopeWipe wipeEntry(entry, sizeof entry);
  SecretBnPtr x(BN_new()), y(BN_new());
  PointPtr term(EC_POINT_new(group));
  if (!x || !y || !term) return false;
  for (size_t i = 0; i < kWindows; ++i) {
    const unsigned digit = scalarDigit(k, i);
    selectEntry(entry, table.entry[i], digit);
    EC_POINT* target = i == 0 ? r : term.get();
    if (BN_bin2bn(entry, kCoord, x.get()) == nullptr ||
        BN_bin2bn(entry + kCoord, kCoord, y.get()) == nullptr ||
        EC_POINT_set_affine_coordinates(group, target, x.get(), y.get(), ctx) != 1 ||
        (i > 0 && EC_POINT_add(group, r, r, term.get(), ctx) != 1)) {
      return false;
    }
  }
  return EC_POINT_add(group, r, r, table.correction.get(), ctx) == 1;
}

// The tables of the last public keys used, by key bytes (x || y). The
// engine encrypts under one or two server keys again and again.
class KeyTables {
 public:
  // Get returns the table of the point pub with coordinates xy (64 bytes),
  // made now when it is not kept, or null when it cannot be made.
  std::shared_ptr<const FixedBaseTable> Get(const EC_GROUP* group, const EC_POINT* pub,
                                            const unsigned char* xy, BN_CTX* ctx) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (Entry& e : entries_) {
        if (e.table && std::memcmp(e.key, xy, kEntryBytes) == 0) return e.table;
      }
    }
    std::shared_ptr<const FixedBaseTable> table(makeTable(group, pub, ctx));
    if (!table) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    Entry& slot = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    std::memcpy(slot.key, xy, kEntryBytes);
    slot.table = table;
    return table;
  }

 private:
  static constexpr size_t kEntries = 2;
  struct Entry {
    unsigned char key[kEntryBytes];
    std::shared_ptr<const FixedBaseTable> table;
  };
  std::mutex lock_;
  Entry entries_[kEntries] = {};
  size_t next_ = 0;
};

KeyTables& keyTables() {
  static KeyTables* tables = new KeyTables;  // lives as long as the process
  return *tables;
}

// The curve and the key derivation are public, read-only objects: each is
// made once per process, on first use, and shared by every call and thread
// (OpenSSL only reads a group or a fetched KDF). They are kept until the
// process ends. Null when OpenSSL could not make them; the next call tries
// again.
struct Sm2Shared {
  const EC_GROUP* group = nullptr;
  EVP_KDF* kdf = nullptr;
  const FixedBaseTable* generator = nullptr;  // the table of G
  bool oneCofactor = false;                   // the group's cofactor is 1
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
  const BIGNUM* cofactor = group != nullptr ? EC_GROUP_get0_cofactor(group) : nullptr;
  BnCtxPtr ctx(BN_CTX_new());
  std::unique_ptr<FixedBaseTable> generator;
  if (group != nullptr && ctx && EC_GROUP_get0_generator(group) != nullptr) {
    generator = makeTable(group, EC_GROUP_get0_generator(group), ctx.get());
  }
  if (group == nullptr || kdf == nullptr || cofactor == nullptr || !generator ||
      EC_GROUP_get0_order(group) == nullptr) {
    EC_GROUP_free(group);
    EVP_KDF_free(kdf);
    return nullptr;
  }
  shared.group = group;
  shared.kdf = kdf;
  shared.generator = generator.release();
  shared.oneCofactor = BN_is_one(cofactor) != 0;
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

  const Sm2Shared* curve = sm2Shared();
  BnCtxPtr ctx(BN_CTX_secure_new());  // temporaries cleared when freed
  if (curve == nullptr || !ctx) return QN_SM2_ERR_SETUP;
  const EC_GROUP* group = curve->group;
  PointPtr pub(EC_POINT_new(group));
  PointPtr check(EC_POINT_new(group));
  PointPtr kG(EC_POINT_new(group));
  PointPtr kP(EC_POINT_new(group));
  MdCtxPtr md(EVP_MD_CTX_new());
  BnPtr px(BN_new()), py(BN_new()), x1(BN_new()), y1(BN_new());
  SecretBnPtr k(BN_new()), x2(BN_new()), y2(BN_new());
  if (!pub || !check || !kG || !kP || !md || !px || !py || !x1 || !y1 || !k || !x2 || !y2) {
    return QN_SM2_ERR_SETUP;
  }

  // The public point; setting the coordinates refuses a point off the curve.
  if (BN_bin2bn(publicKey65 + 1, kCoord, px.get()) == nullptr ||
      BN_bin2bn(publicKey65 + 1 + kCoord, kCoord, py.get()) == nullptr ||
      EC_POINT_set_affine_coordinates(group, pub.get(), px.get(), py.get(), ctx.get()) != 1) {
    return QN_SM2_ERR_ARITHMETIC;
  }
  const BIGNUM* order = EC_GROUP_get0_order(group);
  // S = [h]P must not be the point at infinity. With h = 1 (the SM2 curve)
  // S is P itself, so no multiplication is needed.
  if (curve->oneCofactor) {
    if (EC_POINT_is_at_infinity(group, pub.get()) == 1) return QN_SM2_ERR_INFINITY;
  } else {
    if (EC_POINT_mul(group, check.get(), nullptr, pub.get(), EC_GROUP_get0_cofactor(group),
                     ctx.get()) != 1) {
      return QN_SM2_ERR_ARITHMETIC;
    }
    if (EC_POINT_is_at_infinity(group, check.get()) == 1) return QN_SM2_ERR_INFINITY;
  }

  const std::shared_ptr<const FixedBaseTable> pubTable =
      keyTables().Get(group, pub.get(), publicKey65 + 1, ctx.get());
  if (!pubTable) return QN_SM2_ERR_ARITHMETIC;

  unsigned char xy[2 * kCoord];  // x2 || y2
  ScopeWipe wipeXy(xy, sizeof xy);
  unsigned char kBytes[kCoord];
  ScopeWipe wipeK(kBytes, sizeof kBytes);
  SecureBytes t(length);  // key stream

  for (;;) {
    if (fixedK != nullptr) {
      if (BN_bin2bn(fixedK, kCoord, k.get()) == nullptr || BN_is_zero(k.get()) ||
          BN_cmp(k.get(), order) >= 0) {
        return QN_SM2_ERR_ARITHMETIC;
      }
    } else {
      do {
        if (BN_rand_range(k.get(), order) != 1) return QN_SM2_ERR_ARITHMETIC;
      } while (BN_is_zero(k.get()));
    }
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);

    if (BN_bn2binpad(k.get(), kBytes, kCoord) != static_cast<int>(kCoord) ||
        !fixedBaseMul(group, *curve->generator, kBytes, kG.get(), ctx.get()) ||
        !fixedBaseMul(group, *pubTable, kBytes, kP.get(), ctx.get()) ||
        EC_POINT_get_affine_coordinates(group, kG.get(), x1.get(), y1.get(), ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group, kP.get(), x2.get(), y2.get(), ctx.get()) != 1 ||
        BN_bn2binpad(x2.get(), xy, kCoord) != static_cast<int>(kCoord) ||
        BN_bn2binpad(y2.get(), xy + kCoord, kCoord) != static_cast<int>(kCoord)) {
      return QN_SM2_ERR_ARITHMETIC;
    }
    if (!x963KdfSm3(curve->kdf, xy, sizeof xy, t.data(), length)) return QN_SM2_ERR_KDF;
    if (!allZero(t.data(), length)) break;
    if (fixedK != nullptr) return QN_SM2_ERR_ARITHMETIC;
  }

  c1[0] = 0x04;
  if (BN_bn2binpad(x1.get(), c1 + 1, kCoord) != static_cast<int>(kCoord) ||
      BN_bn2binpad(y1.get(), c1 + 1 + kCoord, kCoord) != static_cast<int>(kCoord)) {
    return QN_SM2_ERR_ARITHMETIC;
  }
  unsigned int digestLen = 0;
  if (EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) != 1 ||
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
