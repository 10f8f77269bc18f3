// PublicKey.h: the checked public key of one encryption layer.
#ifndef VELARDWRAP_PUBLICKEY_H
#define VELARDWRAP_PUBLICKEY_H

#include <memory>
#include <string>

#include "VelardWrap/VelardError.h"
#include "security/base/qn_memory.h"

// PublicKey checks and decodes a key a page hands over, as a key type name
// (compared without regard to ASCII letter case) and a key text:
//
//   "sm2-hex"          X,Y: two coordinates of exactly 64 hexadecimal digits
//   "rsa-blob-base64"  a PUBLICKEYBLOB (exchange or signature key, 1024 or
//                      2048 bits, exponent 65537) in base64, on one line
//   "rsa-modulus-hex"  the modulus in hexadecimal, taken as it stands
//   "rsa-der-hex"      a PKCS#1 RSAPublicKey (exponent 65537) in DER, in
//                      hexadecimal
//   "sm2-base64", "rsa-blob-hex", "rsa-modulus-base64", "rsa-der-base64":
//                      refused with ERROR_NO_IMPLEMENT
//   any other name:    refused with ERROR_PK_UNKNOWN_TYPE
//
// Every RSA form must give a modulus of 512 to RSA_MAX_MODULUS_BITS
// significant bits: a shorter one (the empty text included) is refused with
// ERROR_PK_BITS_TOO_FEW, a longer one with ERROR_PK_BITS_TOO_BIG. So an
// accepted key can always encrypt.
//
// The check runs in the constructor; getError tells the outcome. An accepted
// key holds an RSA modulus or an SM2 point, never both; a refused key holds
// neither. The object never changes after construction, so any number of
// threads may read it at once.
class PublicKey {
 public:
  // Stores both texts and checks them. Never throws for any text (only
  // memory exhaustion escapes); every rejection is an error code.
  PublicKey(std::string keyType, std::string keyText);
  virtual ~PublicKey();
  PublicKey(const PublicKey&) = delete;
  PublicKey& operator=(const PublicKey&) = delete;

  // getError returns 0 when the key was accepted, otherwise the code of the
  // first check that failed: ERROR_NO_IMPLEMENT, ERROR_PK_UNKNOWN_TYPE,
  // ERROR_PACKAGE_INVALID, ERROR_PK_REGEXP_FAIL, ERROR_PK_BITS_TOO_BIG,
  // ERROR_PK_BITS_TOO_FEW, ERROR_PK_SM2_INVALID, ERROR_PK_FROM_BLOB_FAIL or
  // ERROR_PK_DER_DECODE_FAIL.
  [[nodiscard]] int getError() const;

  // getRSAKeyModulus returns the modulus as hexadecimal digits, most
  // significant first, or null when the key holds no modulus. The text is
  // owned by the key and lives as long as it does. From a blob or DER key it
  // is upper case; from "rsa-modulus-hex" it is the page's text unchanged.
  [[nodiscard]] const char* getRSAKeyModulus() const;

  // getSM2KeyX and getSM2KeyY return the point's coordinates, 64 hexadecimal
  // digits each as the page wrote them, or null when the key holds no SM2
  // point. Owned by the key. The point is not checked to lie on the curve.
  [[nodiscard]] const char* getSM2KeyX() const;
  [[nodiscard]] const char* getSM2KeyY() const;

 private:
  // A text the engine's routines returned (QnMalloc'ed; wiped when freed).
  using OwnedText = qn::QnPtr<char>;

  void sanityCheck();
  void sanityCheckSM2Hex();
  void sanityCheckRSABlobBase64();
  void sanityCheckRSAModulusHex();
  void sanityCheckRSADERHex();
  // checkModulusSize refuses (and drops) a decoded modulus outside the
  // accepted sizes.
  void checkModulusSize();
  // The blob checks take the blob's upper-case hexadecimal digits, at least
  // the 40 of the header, and return true when the fields pass.
  [[nodiscard]] static bool checkBlobHeader(const std::string& blobHex);
  [[nodiscard]] static bool checkBlobModulus(const std::string& blobHex);
  [[nodiscard]] static bool checkBlobExponent(const std::string& blobHex);
  // swapByteOrder reverses the order of the two-digit groups of an
  // even-length hexadecimal text.
  [[nodiscard]] static std::string swapByteOrder(const std::string& hex);
  // copyText returns an owned NUL-terminated copy of text.
  [[nodiscard]] static OwnedText copyText(const std::string& text);

  std::string keyType;
  std::string keyText;
  OwnedText rsaKeyModulus;
  OwnedText sm2KeyX;
  OwnedText sm2KeyY;
  VelardError error;
};

#endif  // VELARDWRAP_PUBLICKEY_H
