// PublicKey.cpp: key type dispatch and the decoders of the accepted forms.

#include "VelardWrap/PublicKey.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/VelardWrapTypes.h"
#include "platform/deelx/deelx.h"
#include "security/base/hex.h"
#include "security/src/sec_utils.h"

namespace {

// PUBLICKEYBLOB fields, as the hexadecimal digits of their little-endian
// bytes.
const char* const part1 = "06020000";                // bType 06, bVersion 02, reserved
const char* const part2ForExchangeKey = "00A40000";  // aiKeyAlg CALG_RSA_KEYX
const char* const part2ForSignKey = "00240000";      // aiKeyAlg CALG_RSA_SIGN
const char* const part3Magic = "52534131";           // "RSA1"
const char* const part4Length1024 = "00040000";      // bitlen 1024
const char* const part4Length2048 = "00080000";      // bitlen 2048
const char* const part5Exponent = "01000100";        // pubexp 65537

// Digit offsets of the blob fields; the 20-byte header is 40 digits.
constexpr size_t kAlgOffset = 8;
constexpr size_t kMagicOffset = 16;
constexpr size_t kBitLenOffset = 24;
constexpr size_t kExponentOffset = 32;
constexpr size_t kHeaderDigits = 40;
constexpr size_t kFieldDigits = 8;

constexpr size_t kSM2CoordinateDigits = 64;

// The shortest RSA modulus an input accepts; shorter ones give no security and
// leave no room for a padded password.
constexpr size_t kMinModulusBits = 512;

// fieldEquals tells whether the kFieldDigits digits of hex at offset equal
// the field constant, in either letter case.
bool fieldEquals(const std::string& hex, size_t offset, const char* field) {
  if (hex.size() < offset + kFieldDigits) return false;
  return CGlobalUtil::stringCompareIgnoreCase(hex.substr(offset, kFieldDigits), field);
}

// The engine's own patterns, compiled once on first use.
const CRegexpT<char>& hexPattern() {
  static const CRegexpT<char> pattern("[A-Fa-f0-9]{0,}", NO_FLAG);
  return pattern;
}

const CRegexpT<char>& base64Pattern() {
  static const CRegexpT<char> pattern("[A-Za-z0-9+/=]{0,}", NO_FLAG);
  return pattern;
}

// matchesWhole matches the whole of text, embedded NUL bytes included (none
// of the key patterns admits one).
bool matchesWhole(const CRegexpT<char>& pattern, const std::string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  return pattern.MatchExact(text.data(), static_cast<int>(text.size())).IsMatched();
}

}  // namespace

PublicKey::PublicKey(std::string type, std::string text)
    : keyType(std::move(type)), keyText(std::move(text)) {
  sanityCheck();
}

PublicKey::~PublicKey() = default;

int PublicKey::getError() const { return error.GetErrorCode(); }

const char* PublicKey::getRSAKeyModulus() const { return rsaKeyModulus.get(); }

const char* PublicKey::getSM2KeyX() const { return sm2KeyX.get(); }

const char* PublicKey::getSM2KeyY() const { return sm2KeyY.get(); }

PublicKey::OwnedText PublicKey::copyText(const std::string& text) {
  OwnedText copy(static_cast<char*>(QnMalloc(text.size() + 1)));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void PublicKey::sanityCheck() {
  error.SetError(0);
  // One branch per key type name, in the order of the names; the forms that
  // are not implemented share their answer.
  // NOLINTBEGIN(bugprone-branch-clone)
  if (CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_SM2_HEX)) {
    sanityCheckSM2Hex();
  } else if (CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_SM2_BASE64) ||
             CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_RSA_BLOB_HEX)) {
    error.SetError(ERROR_NO_IMPLEMENT);
  } else if (CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_RSA_BLOB_BASE64)) {
    sanityCheckRSABlobBase64();
  } else if (CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_RSA_MODULUS_HEX)) {
    sanityCheckRSAModulusHex();
  } else if (CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_RSA_MODULUS_BASE64)) {
    error.SetError(ERROR_NO_IMPLEMENT);
  } else if (CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_RSA_DER_HEX)) {
    sanityCheckRSADERHex();
  } else if (CGlobalUtil::stringCompareIgnoreCase(keyType, VELARD_PUBLIC_KEY_RSA_DER_BASE64)) {
    error.SetError(ERROR_NO_IMPLEMENT);
  } else {
    error.SetError(ERROR_PK_UNKNOWN_TYPE);
  }
  // NOLINTEND(bugprone-branch-clone)
  if (rsaKeyModulus) checkModulusSize();
}

void PublicKey::checkModulusSize() {
  const size_t bits = HexBitLength(rsaKeyModulus.get());
  if (bits < kMinModulusBits) {
    error.SetError(ERROR_PK_BITS_TOO_FEW);
  } else if (bits > RSA_MAX_MODULUS_BITS) {
    error.SetError(ERROR_PK_BITS_TOO_BIG);
  } else {
    return;
  }
  rsaKeyModulus.reset();
}

void PublicKey::sanityCheckSM2Hex() {
  const std::vector<std::string> pieces = CGlobalUtil::stringSplit(keyText, ',');
  if (pieces.size() != 2) {
    error.SetError(ERROR_PACKAGE_INVALID);
    return;
  }
  const std::string& x = pieces[0];
  const std::string& y = pieces[1];
  if (!matchesWhole(hexPattern(), x) || !matchesWhole(hexPattern(), y)) {
    error.SetError(ERROR_PK_REGEXP_FAIL);
    return;
  }
  if (x.size() > kSM2CoordinateDigits || y.size() > kSM2CoordinateDigits) {
    error.SetError(ERROR_PK_BITS_TOO_BIG);
    return;
  }
  if (x.size() < kSM2CoordinateDigits || y.size() < kSM2CoordinateDigits) {
    error.SetError(ERROR_PK_SM2_INVALID);
    return;
  }
  sm2KeyX = copyText(x);
  sm2KeyY = copyText(y);
}

void PublicKey::sanityCheckRSABlobBase64() {
  if (!matchesWhole(base64Pattern(), keyText)) {
    error.SetError(ERROR_PK_REGEXP_FAIL);
    return;
  }
  size_t blobLength = 0;
  OwnedText blob(
      reinterpret_cast<char*>(QnBase64Decode(keyText.c_str(), keyText.size(), &blobLength)));
  if (!blob || blobLength == 0) {
    error.SetError(ERROR_PK_FROM_BLOB_FAIL);
    return;
  }
  OwnedText hexText(Bin2Hex(reinterpret_cast<const unsigned char*>(blob.get()), blobLength));
  if (!hexText) {
    error.SetError(ERROR_PK_FROM_BLOB_FAIL);
    return;
  }
  const std::string blobHex(hexText.get());
  if (blobHex.size() < kHeaderDigits || !checkBlobHeader(blobHex) || !checkBlobModulus(blobHex) ||
      !checkBlobExponent(blobHex)) {
    error.SetError(ERROR_PK_FROM_BLOB_FAIL);
    return;
  }
  rsaKeyModulus = copyText(swapByteOrder(blobHex.substr(kHeaderDigits)));
}

bool PublicKey::checkBlobHeader(const std::string& blobHex) {
  return fieldEquals(blobHex, 0, part1) &&
         (fieldEquals(blobHex, kAlgOffset, part2ForExchangeKey) ||
          fieldEquals(blobHex, kAlgOffset, part2ForSignKey)) &&
         fieldEquals(blobHex, kMagicOffset, part3Magic);
}

bool PublicKey::checkBlobModulus(const std::string& blobHex) {
  if (blobHex.size() < kHeaderDigits) return false;
  const size_t modulusDigits = blobHex.size() - kHeaderDigits;
  if (modulusDigits % 2 != 0) return false;
  // The modulus takes exactly bitlen / 8 bytes and nothing follows it.
  if (fieldEquals(blobHex, kBitLenOffset, part4Length1024) && modulusDigits == 1024 / 4) {
    return true;
  }
  return fieldEquals(blobHex, kBitLenOffset, part4Length2048) && modulusDigits == 2048 / 4;
}

bool PublicKey::checkBlobExponent(const std::string& blobHex) {
  return fieldEquals(blobHex, kExponentOffset, part5Exponent);
}

std::string PublicKey::swapByteOrder(const std::string& hex) {
  std::string swapped;
  swapped.reserve(hex.size());
  for (size_t end = hex.size(); end >= 2; end -= 2) swapped.append(hex, end - 2, 2);
  return swapped;
}

void PublicKey::sanityCheckRSAModulusHex() {
  if (!matchesWhole(hexPattern(), keyText)) {
    error.SetError(ERROR_PK_REGEXP_FAIL);
    return;
  }
  rsaKeyModulus = copyText(keyText);
}

void PublicKey::sanityCheckRSADERHex() {
  if (!matchesWhole(hexPattern(), keyText)) {
    error.SetError(ERROR_PK_REGEXP_FAIL);
    return;
  }
  OwnedText modulus(getModulusFromPublicKey(keyText.c_str()));
  if (!modulus) {
    error.SetError(ERROR_PK_DER_DECODE_FAIL);
    return;
  }
  rsaKeyModulus = std::move(modulus);
}
