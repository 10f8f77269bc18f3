// security_sm2.cpp: the SM2 layer routines: coordinate texts in, the raw or
// the DER SM2 cipher text out.

#include "security/src/security_sm2.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bn.h>

#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src/sec_utils.h"
#include "security/src/security.h"
#include "security/src/security_sm2_internal.h"

// The GM/T 0009 SM2 cipher text. Memory order c1_x, c1_y, c2, c3; encoding
// order c1_x, c1_y, c3, c2.
struct SM2ED {
  BIGNUM* c1_x;
  BIGNUM* c1_y;
  ASN1_OCTET_STRING* c2;
  ASN1_OCTET_STRING* c3;
};

DECLARE_ASN1_ITEM(SM2ED)

ASN1_SEQUENCE(SM2ED) = {
    ASN1_SIMPLE(SM2ED, c1_x, BIGNUM),
    ASN1_SIMPLE(SM2ED, c1_y, BIGNUM),
    ASN1_SIMPLE(SM2ED, c3, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2ED, c2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2ED)

namespace {

constexpr size_t kCoord = QN_SM2_COORDINATE_BYTES;
// Decoding room of one coordinate text; more than kCoord bytes is refused
// after decoding.
constexpr size_t kCoordinateRoom = 128;
// x1 || y1 || C3 in front of C2 in the raw form.
constexpr size_t kRawHeader = 2 * kCoord + QN_SM2_C3_BYTES;
// Longest message: the DER writer takes int lengths.
constexpr size_t kMaxMessage = INT_MAX / 2 - kRawHeader;

struct Sm2edDeleter {
  void operator()(SM2ED* e) const {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(e), ASN1_ITEM_rptr(SM2ED));
  }
};
using Sm2edPtr = std::unique_ptr<SM2ED, Sm2edDeleter>;

// readCoordinate decodes one coordinate text right-aligned into the 32 bytes
// at out. Returns 0, or 21 (not hexadecimal, more than 32 bytes) or 16.
int readCoordinate(const char* text, unsigned char* out) {
  if (text == nullptr || !isHexString(text)) return QN_ENC_ERR_ARGUMENT;
  unsigned char room[kCoordinateRoom];
  size_t length = sizeof room;
  if (hex2bin(text, room, &length) != 0) return QN_ENC_ERR_HEX_DECODE;
  if (length > kCoord) return QN_ENC_ERR_ARGUMENT;
  std::memset(out, 0, kCoord);
  std::memcpy(out + (kCoord - length), room, length);
  return QN_ENC_OK;
}

// encryptParts builds the public key from (x, y) and runs qn_sm2_encrypt,
// writing C1, C3 and C2 (length bytes) to the caller's buffers. Returns 0,
// 21, 16 or 7.
int encryptParts(const char* x, const char* y, const char* message, size_t length,
                 unsigned char* c1, unsigned char* c3, unsigned char* c2) {
  if (message == nullptr || length == 0 || length > kMaxMessage) return QN_ENC_ERR_ARGUMENT;
  unsigned char publicKey[QN_SM2_PUBLIC_KEY_BYTES];
  publicKey[0] = 0x04;
  int status = readCoordinate(x, publicKey + 1);
  if (status == QN_ENC_OK) status = readCoordinate(y, publicKey + 1 + kCoord);
  if (status != QN_ENC_OK) return status;
  if (qn_sm2_encrypt(reinterpret_cast<const unsigned char*>(message), length, publicKey, c1, c3,
                     c2) != QN_SM2_OK) {
    return QN_ENC_ERR_PUBLIC_OP;
  }
  return QN_ENC_OK;
}

}  // namespace

int encryptSM2_C1C3C2(const char* x, const char* y, const char* message, size_t length, char** hex,
                      size_t* hexLength) {
  if (hex == nullptr || hexLength == nullptr) return QN_ENC_ERR_ARGUMENT;
  *hex = nullptr;
  *hexLength = 0;
  if (length > kMaxMessage) return QN_ENC_ERR_ARGUMENT;

  // raw = x1 || y1 || C3 || C2
  std::vector<unsigned char> raw(kRawHeader + length);
  unsigned char c1[QN_SM2_C1_BYTES];
  int status =
      encryptParts(x, y, message, length, c1, raw.data() + 2 * kCoord, raw.data() + kRawHeader);
  if (status != QN_ENC_OK) return status;
  std::memcpy(raw.data(), c1 + 1, 2 * kCoord);

  char* text = Bin2Hex(raw.data(), raw.size());
  if (text == nullptr) return QN_ENC_ERR_HEX_ENCODE;
  *hex = text;
  *hexLength = 2 * (kRawHeader + length);
  return QN_ENC_OK;
}

int encodeSM2ED(const unsigned char* c1, const unsigned char* c3, const unsigned char* c2,
                size_t length, unsigned char** der, size_t* derLength) {
  if (der == nullptr || derLength == nullptr) return QN_ENC_ERR_ARGUMENT;
  *der = nullptr;
  *derLength = 0;
  if (c1 == nullptr || c3 == nullptr || c2 == nullptr || length == 0) return QN_ENC_ERR_ARGUMENT;

  Sm2edPtr item(reinterpret_cast<SM2ED*>(ASN1_item_new(ASN1_ITEM_rptr(SM2ED))));
  if (!item) return QN_ENC_ERR_ALLOC;
  if (length > static_cast<size_t>(INT_MAX) || BN_bin2bn(c1 + 1, kCoord, item->c1_x) == nullptr ||
      BN_bin2bn(c1 + 1 + kCoord, kCoord, item->c1_y) == nullptr ||
      ASN1_STRING_set(item->c2, c2, static_cast<int>(length)) != 1 ||
      ASN1_STRING_set(item->c3, c3, QN_SM2_C3_BYTES) != 1) {
    return QN_ENC_ERR_PUBLIC_OP;
  }
  const ASN1_VALUE* value = reinterpret_cast<ASN1_VALUE*>(item.get());
  const int size = ASN1_item_i2d(value, nullptr, ASN1_ITEM_rptr(SM2ED));
  if (size <= 0) return QN_ENC_ERR_PUBLIC_OP;
  qn::QnPtr<unsigned char> buffer(static_cast<unsigned char*>(QnMalloc(static_cast<size_t>(size))));
  if (!buffer) return QN_ENC_ERR_PUBLIC_OP;
  unsigned char* cursor = buffer.get();  // i2d moves it past what it wrote
  if (ASN1_item_i2d(value, &cursor, ASN1_ITEM_rptr(SM2ED)) != size) return QN_ENC_ERR_PUBLIC_OP;
  *der = buffer.release();
  *derLength = static_cast<size_t>(size);
  return QN_ENC_OK;
}

int encryptSM2DER(const char* x, const char* y, const char* message, size_t length,
                  unsigned char** der, size_t* derLength) {
  if (der == nullptr || derLength == nullptr) return QN_ENC_ERR_ARGUMENT;
  *der = nullptr;
  *derLength = 0;

  unsigned char c1[QN_SM2_C1_BYTES];
  unsigned char c3[QN_SM2_C3_BYTES];
  if (length > kMaxMessage) return QN_ENC_ERR_ARGUMENT;
  std::vector<unsigned char> c2(length);
  const int status = encryptParts(x, y, message, length, c1, c3, c2.data());
  if (status != QN_ENC_OK) return status;
  return encodeSM2ED(c1, c3, c2.data(), length, der, derLength);
}
