// test_support.h: whole engine outputs opened on the private-key side, for
// tests only (header-only; nothing in the library includes it): an output
// that an algorithm wrote in a cipher format (security_types.h) is checked
// for its form and decrypted with OpenSSL through crypto_support.h, one
// layer or two.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "security/base/secure_buffer.h"
#include "security/src/security_types.h"
#include "tests/support/crypto_support.h"

namespace qntest {

// openLayer1 decrypts a first-layer output that algorithm wrote in format
// under key, checking its form on the way: RSA as 2s upper-case digits or
// base64 of s bytes; SM2 raw as 96 + m bytes, SM2 DER as SEQUENCE { INTEGER,
// INTEGER, OCTET STRING (32), OCTET STRING (m) }, in upper-case hex or base64;
// the RC4 envelope whatever the format. On failure *why says what was wrong.
inline bool openLayer1(ALGORITHM_TYPE algorithm, CIPHER_FORMAT_TYPE format, EVP_PKEY* key,
                       const std::string& output, SecureBytes* plain, std::string* why) {
  auto fail = [why](const std::string& reason) {
    *why = reason;
    return false;
  };
  Bytes bytes;
  const bool hex = format == CIPHER_FORMAT_TYPE_RAW_HEX || format == CIPHER_FORMAT_TYPE_DER_HEX;
  switch (algorithm) {
    case ALGORITHM_TYPE_RSA_PKCS1:
    case ALGORITHM_TYPE_RSA_KEYOU: {
      const size_t s = rsaSize(key);
      if (format == CIPHER_FORMAT_TYPE_RAW_HEX) {
        if (output.size() != 2 * s || !isUpperHex(output) || !hexDecode(output, &bytes))
          return fail("not 2s upper-case hexadecimal digits: " + output);
      } else if (format == CIPHER_FORMAT_TYPE_RAW_BASE64) {
        if (!base64Decode(output, &bytes) || bytes.size() != s)
          return fail("not base64 of s bytes: " + output);
      } else {
        return fail("no RSA output in this format");
      }
      const auto padding =
          algorithm == ALGORITHM_TYPE_RSA_PKCS1 ? RsaPadding::kPkcs1 : RsaPadding::kKeyou;
      if (!rsaDecrypt(key, padding, bytes, plain)) return fail("RSA block does not unpad");
      return true;
    }
    case ALGORITHM_TYPE_RSA_RC4: return openRc4Envelope(key, output, plain, why);
    case ALGORITHM_TYPE_SM2: {
      if (hex ? !(isUpperHex(output) && hexDecode(output, &bytes)) : !base64Decode(output, &bytes))
        return fail(std::string("not ") + (hex ? "upper-case hex" : "base64") + ": " + output);
      if (format == CIPHER_FORMAT_TYPE_RAW_HEX || format == CIPHER_FORMAT_TYPE_RAW_BASE64) {
        if (!sm2DecryptRaw(key, bytes, plain)) return fail("raw SM2 does not decrypt");
        if (bytes.size() != 96 + plain->size()) return fail("raw SM2 is not 96 + m bytes");
        return true;
      }
      Sm2DerFields fields;
      if (!splitSm2Der(bytes, &fields) ||
          fields.tags != std::vector<unsigned char>{0x02, 0x02, 0x04, 0x04} ||
          fields.c3.size() != 32)
        return fail("not SEQUENCE { INTEGER, INTEGER, OCTET STRING (32), OCTET STRING }: " +
                    hexEncode(bytes));
      if (!sm2DecryptDer(key, bytes, plain)) return fail("SM2 DER does not decrypt");
      if (fields.c2.size() != plain->size()) return fail("C2 is not m bytes");
      return true;
    }
    default: return fail("no such layer");
  }
}

// OpenedValue is a whole output taken apart: for two layers the layer-2
// text's degree letter, factor and first-layer output; always the
// first-layer plaintext.
struct OpenedValue {
  char letter = 0;
  std::string factor;
  std::string layer1Output;
  SecureBytes plaintext;
};

// openValue opens what qnEncryptV2 wrote for a context of layer1 (in format)
// and layer2 under key1 and key2 (key2 unused for one layer). The layer-2
// text is "%c%s:%s" of letter, factor and layer-1 output; the output holds no
// colon, so the factor is everything between the letter and the last colon.
inline bool openValue(ALGORITHM_TYPE layer1, CIPHER_FORMAT_TYPE format, ALGORITHM_TYPE layer2,
                      EVP_PKEY* key1, EVP_PKEY* key2, const std::string& cipher, OpenedValue* out,
                      std::string* why) {
  out->layer1Output = cipher;
  if (layer2 != ALGORITHM_TYPE_NONE) {
    SecureBytes outer;
    if (layer2 == ALGORITHM_TYPE_RSA_RC4) {
      if (!openRc4Envelope(key2, cipher, &outer, why)) return false;
    } else {
      Bytes raw;
      if (!base64Decode(cipher, &raw) || !sm2DecryptRaw(key2, raw, &outer)) {
        *why = "layer 2 is not base64 of a raw SM2 cipher text";
        return false;
      }
    }
    const std::string text(outer.begin(), outer.end());
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon < 1) {
      *why = "layer-2 text without letter and colon: " + text;
      return false;
    }
    out->letter = text[0];
    out->factor = text.substr(1, colon - 1);
    out->layer1Output = text.substr(colon + 1);
  }
  return openLayer1(layer1, format, key1, out->layer1Output, &out->plaintext, why);
}

}  // namespace qntest

#endif  // TESTS_SUPPORT_TEST_SUPPORT_H
