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

// The curve and the key derivation are public, read-only objects: each is
// made once per process, on first use, and shared by every call and thread
// (OpenSSL only reads a group or a fetched KDF). They are kept until the
// process ends. Null when OpenSSL could not make them; the next call tries
// again.
struct Sm2Shared {
  const EC_GROUP* group = nullptr;
  EVP_KDF* kdf = nullptr;
  bool oneCofactor = false;  // the group's cofactor is 1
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
  if (group == nullptr || kdf == nullptr || cofactor == nullptr ||
      EC_GROUP_get0_order(group) == nullptr || EC_GROUP_get0_generator(group) == nullptr) {
    EC_GROUP_free(group);
    EVP_KDF_free(kdf);
    return nullptr;
  }
  shared.group = group;
  shared.kdf = kdf;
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

  unsigned char xy[2 * kCoord];  // x2 || y2
  ScopeWipe wipeXy(xy, sizeof xy);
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

    if (EC_POINT_mul(group, kG.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_mul(group, kP.get(), nullptr, pub.get(), k.get(), ctx.get()) != 1 ||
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
