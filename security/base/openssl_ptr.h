// openssl_ptr.h: one owning pointer for OpenSSL handles.
//
// qn::UniquePtr<T> holds a T* and releases it with T's own free routine from
// the table below, on every path out of its scope:
//
//   qn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
//   if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return 0;
//
// A type missing from the table does not compile. Handles that may carry key
// material or intermediate values (BIGNUM, EC_POINT) are released with their
// clearing routine.
#ifndef SECURITY_BASE_OPENSSL_PTR_H
#define SECURITY_BASE_OPENSSL_PTR_H

#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

namespace qn {

// Deleter<T> releases one T; it is defined only for the types of the table.
template <class T>
struct Deleter;

// NOLINTBEGIN(bugprone-macro-parentheses): type names a type
#define QN_OPENSSL_DELETER(type, release)                   \
  template <>                                               \
  struct Deleter<type> {                                    \
    void operator()(type* p) const noexcept { release(p); } \
  }
// NOLINTEND(bugprone-macro-parentheses)

QN_OPENSSL_DELETER(ASN1_TYPE, ASN1_TYPE_free);
QN_OPENSSL_DELETER(BIGNUM, BN_clear_free);
QN_OPENSSL_DELETER(BIO, BIO_free);
QN_OPENSSL_DELETER(BN_CTX, BN_CTX_free);
QN_OPENSSL_DELETER(EC_GROUP, EC_GROUP_free);
QN_OPENSSL_DELETER(EC_POINT, EC_POINT_clear_free);
QN_OPENSSL_DELETER(EVP_CIPHER, EVP_CIPHER_free);
QN_OPENSSL_DELETER(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free);
QN_OPENSSL_DELETER(EVP_KDF, EVP_KDF_free);
QN_OPENSSL_DELETER(EVP_KDF_CTX, EVP_KDF_CTX_free);
QN_OPENSSL_DELETER(EVP_MAC, EVP_MAC_free);
QN_OPENSSL_DELETER(EVP_MAC_CTX, EVP_MAC_CTX_free);
QN_OPENSSL_DELETER(EVP_MD, EVP_MD_free);
QN_OPENSSL_DELETER(EVP_MD_CTX, EVP_MD_CTX_free);
QN_OPENSSL_DELETER(EVP_PKEY, EVP_PKEY_free);
QN_OPENSSL_DELETER(EVP_PKEY_CTX, EVP_PKEY_CTX_free);
QN_OPENSSL_DELETER(OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free);
QN_OPENSSL_DELETER(OSSL_LIB_CTX, OSSL_LIB_CTX_free);
QN_OPENSSL_DELETER(OSSL_PARAM, OSSL_PARAM_free);
QN_OPENSSL_DELETER(OSSL_PARAM_BLD, OSSL_PARAM_BLD_free);

#undef QN_OPENSSL_DELETER

template <class T>
using UniquePtr = std::unique_ptr<T, Deleter<T>>;

}  // namespace qn

#endif  // SECURITY_BASE_OPENSSL_PTR_H
