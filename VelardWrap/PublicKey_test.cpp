// Tests of PublicKey: every key form, accepted and refused, with keys made
// by OpenSSL when the test runs.

#include "VelardWrap/PublicKey.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "VelardWrap/VelardError.h"
#include "tests/support/test_support.h"

namespace {

using qntest::Bytes;

std::string base64(const Bytes& b) { return qntest::base64Encode(b.data(), b.size()); }

// Shifting instead of copying memory makes the result independent of the host's byte order: 65537
// gives 01 00 01 00.
Bytes le32(uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// A PUBLICKEYBLOB around modulusLE (least significant byte first).
struct Blob {
  // The defaults describe a 2048-bit exchange key without its modulus. Nothing ties bitlen to the
  // size of modulusLE, so a test sets both, or sets them at odds on purpose.
  unsigned char bType = 0x06;
  unsigned char bVersion = 0x02;
  uint32_t aiKeyAlg = 0xA400;
  Bytes magic = Bytes(std::begin("RSA1"), std::end("RSA1") - 1);  // no terminating NUL
  uint32_t bitlen = 2048;
  uint32_t pubexp = 65537;
  Bytes modulusLE;

  // Writes the fields in blob order: 4 bytes of type, version and zeros, then four groups of 4
  // bytes, which makes a 20-byte header, then the modulus. A 2048-bit key gives 20 + 256 = 276
  // bytes.
  Bytes bytes() const {
    Bytes b = {bType, bVersion, 0x00, 0x00};
    for (const Bytes& part : {le32(aiKeyAlg), magic, le32(bitlen), le32(pubexp), modulusLE}) {
      b.insert(b.end(), part.begin(), part.end());
    }
    return b;
  }
  std::string text() const { return base64(bytes()); }
};

// An RSAPublicKey DER in hexadecimal from the INTEGER contents as given
// (so leading zero bytes can be put in or left out on purpose).
// innerTrailer goes inside the SEQUENCE after the exponent, trailer after it.
std::string rsaPublicKeyDerHex(const Bytes& modulusContent, const Bytes& exponentContent,
                               const Bytes& innerTrailer = {}, const Bytes& trailer = {}) {
  // The body is finished before derAppend wraps it, so the SEQUENCE length counts innerTrailer.
  // The trailer is added after wrapping and lies outside that length.
  Bytes body;
  qntest::derAppend(&body, 0x02, modulusContent);
  qntest::derAppend(&body, 0x02, exponentContent);
  body.insert(body.end(), innerTrailer.begin(), innerTrailer.end());
  Bytes der;
  qntest::derAppend(&der, 0x30, body);
  der.insert(der.end(), trailer.begin(), trailer.end());
  return qntest::hexEncode(der);
}

Bytes randomModulus(size_t bytes) {
  Bytes m(bytes);
  EXPECT_EQ(RAND_bytes(m.data(), static_cast<int>(m.size())), 1);
  // The top bit fixes the size at exactly 8 * bytes significant bits and rules out a leading zero
  // byte, which the DER decoding would drop. The low bit makes the number odd, as an RSA modulus
  // is. The bytes argument must be at least 1.
  m[0] |= 0x80;
  m.back() |= 0x01;
  return m;
}

Bytes withLeadingZero(const Bytes& b) {
  // Room reserved first: growing a one-byte vector by insert trips g++ 12's
  // -Warray-bounds at -O3.
  Bytes out;
  out.reserve(b.size() + 1);
  out.push_back(0x00);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// 65537, most significant byte first. Its top bit is clear, so the DER INTEGER needs no 00 byte in
// front.
const Bytes kE65537 = {0x01, 0x00, 0x01};

// What a key holds after construction.
struct Expect {
  // A default Expect would mean accepted but holding nothing; the tables set either an error or
  // exactly one of the two optionals.
  int error = 0;
  std::optional<std::string> modulus;                        // none: no modulus
  std::optional<std::pair<std::string, std::string>> point;  // none: no SM2 point
};

struct Case {
  std::string name;
  std::string type;
  std::string text;
  Expect expect;
};

// A failed ASSERT leaves only this function, so the remaining rows of the table still run, and the
// trace names the row that failed. The null checks are ASSERTs because building a std::string from
// a null pointer is undefined. What is not expected must be null, so a refused key is also checked
// for leftovers.
void checkCase(const Case& c) {
  SCOPED_TRACE(c.name);
  PublicKey key(c.type, c.text);
  EXPECT_EQ(key.getError(), c.expect.error);
  if (c.expect.modulus) {
    ASSERT_NE(key.getRSAKeyModulus(), nullptr);
    EXPECT_EQ(std::string(key.getRSAKeyModulus()), *c.expect.modulus);
  } else {
    EXPECT_EQ(key.getRSAKeyModulus(), nullptr);
  }
  if (c.expect.point) {
    ASSERT_NE(key.getSM2KeyX(), nullptr);
    ASSERT_NE(key.getSM2KeyY(), nullptr);
    EXPECT_EQ(std::string(key.getSM2KeyX()), c.expect.point->first);
    EXPECT_EQ(std::string(key.getSM2KeyY()), c.expect.point->second);
  } else {
    EXPECT_EQ(key.getSM2KeyX(), nullptr);
    EXPECT_EQ(key.getSM2KeyY(), nullptr);
  }
}

Expect refused(int error) { return Expect{error, std::nullopt, std::nullopt}; }
Expect modulus(const std::string& m) { return Expect{0, m, std::nullopt}; }

class PublicKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa1024_ = qntest::makeRsaKey(1024).release();
    rsa2048_ = qntest::makeRsaKey(2048).release();
    sm2_ = qntest::makeSm2Key().release();
    ASSERT_NE(rsa1024_, nullptr);
    ASSERT_NE(rsa2048_, nullptr);
    ASSERT_NE(sm2_, nullptr);
  }
  static void TearDownTestSuite() {
    EVP_PKEY_free(rsa1024_);
    EVP_PKEY_free(rsa2048_);
    EVP_PKEY_free(sm2_);
  }
  // The modulus of key least significant byte first, bits / 8 bytes.
  static Bytes modulusLE(EVP_PKEY* key) {
    Bytes be = qntest::fromHex(qntest::rsaModulusHex(key));
    return Bytes(be.rbegin(), be.rend());
  }
  static EVP_PKEY* rsa1024_;
  static EVP_PKEY* rsa2048_;
  static EVP_PKEY* sm2_;
};
EVP_PKEY* PublicKeyTest::rsa1024_ = nullptr;
EVP_PKEY* PublicKeyTest::rsa2048_ = nullptr;
EVP_PKEY* PublicKeyTest::sm2_ = nullptr;

TEST_F(PublicKeyTest, Sm2Hex) {
  const auto [x, y] = qntest::sm2PointHex(sm2_);
  const std::string lx = lower(x);
  const std::string x63 = x.substr(1), y63 = y.substr(1);
  // Paired with the 63-digit halves, these give 65 + 1 + 63 = 129 characters, the same as a good
  // text of 64 + 1 + 64. A check of the total length alone would let them through.
  const std::string x65 = x + "0", y65 = y + "0";
  std::string xG = x;
  // Replacing a digit keeps the length at 64, so only the digit check can refuse this coordinate.
  xG[10] = 'g';
  const Expect point{0, std::nullopt, std::make_pair(x, y)};
  // The rows with a bad character, the space and the NUL byte among them, keep both coordinates at
  // 64 characters, so the length cannot be the cause. One coordinate that is too long gives
  // ERROR_PK_BITS_TOO_BIG even when the other is too short. One trailing comma is accepted, but an
  // empty piece between the coordinates is not.
  const std::vector<Case> cases = {
      {"accepted", "sm2-hex", x + "," + y, point},
      {"type name in capitals", "SM2-HEX", x + "," + y, point},
      {"trailing comma", "sm2-hex", x + "," + y + ",", point},
      {"letter case kept", "sm2-hex", lx + "," + y, Expect{0, std::nullopt, std::make_pair(lx, y)}},
      {"two commas", "sm2-hex", x + ",," + y, refused(ERROR_PACKAGE_INVALID)},
      {"three pieces", "sm2-hex", x + "," + y + "," + x, refused(ERROR_PACKAGE_INVALID)},
      {"no comma", "sm2-hex", x + y, refused(ERROR_PACKAGE_INVALID)},
      {"empty text", "sm2-hex", "", refused(ERROR_PACKAGE_INVALID)},
      {"leading 04 byte", "sm2-hex", "04" + x + "," + y, refused(ERROR_PK_BITS_TOO_BIG)},
      {"x 65, y 63 digits", "sm2-hex", x65 + "," + y63, refused(ERROR_PK_BITS_TOO_BIG)},
      {"x 63, y 65 digits", "sm2-hex", x63 + "," + y65, refused(ERROR_PK_BITS_TOO_BIG)},
      {"x 63, y 64 digits", "sm2-hex", x63 + "," + y, refused(ERROR_PK_SM2_INVALID)},
      {"y 63 digits", "sm2-hex", x + "," + y63, refused(ERROR_PK_SM2_INVALID)},
      {"empty x", "sm2-hex", "," + y, refused(ERROR_PK_SM2_INVALID)},
      {"x holding a g", "sm2-hex", xG + "," + y, refused(ERROR_PK_REGEXP_FAIL)},
      {"y with a space", "sm2-hex", x + ", " + y.substr(1), refused(ERROR_PK_REGEXP_FAIL)},
      {"y with a NUL byte", "sm2-hex", x + "," + y.substr(0, 63) + std::string(1, '\0'),
       refused(ERROR_PK_REGEXP_FAIL)},
      // A point off the curve is only found at encryption.
      {"point not checked", "sm2-hex", std::string(64, '0') + "," + std::string(64, '0'),
       Expect{0, std::nullopt, std::make_pair(std::string(64, '0'), std::string(64, '0'))}},
  };
  for (const Case& c : cases) checkCase(c);
}

TEST_F(PublicKeyTest, TypeNames) {
  const std::string sm2Text = qntest::sm2KeyText(sm2_);
  const std::string der = qntest::rsaDerHex(rsa2048_);
  // Good key texts stand beside short and empty ones, because for these names the outcome depends
  // on the name alone. The trailing space in the last row shows that names are not trimmed.
  const std::vector<Case> cases = {
      {"sm2-base64", "sm2-base64", base64(Bytes(64, 1)), refused(ERROR_NO_IMPLEMENT)},
      {"rsa-blob-hex", "rsa-blob-hex", "0602", refused(ERROR_NO_IMPLEMENT)},
      {"rsa-modulus-base64", "rsa-modulus-base64", "AQAB", refused(ERROR_NO_IMPLEMENT)},
      {"rsa-der-base64 with a good key", "rsa-der-base64", der, refused(ERROR_NO_IMPLEMENT)},
      {"rsa-der-base64 in capitals", "RSA-DER-BASE64", "", refused(ERROR_NO_IMPLEMENT)},
      {"unknown name", "rsa", sm2Text, refused(ERROR_PK_UNKNOWN_TYPE)},
      {"misspelled name", "rsa-modulus", der, refused(ERROR_PK_UNKNOWN_TYPE)},
      {"empty name", "", der, refused(ERROR_PK_UNKNOWN_TYPE)},
      {"name with a suffix is unknown", "sm2-hex ", sm2Text, refused(ERROR_PK_UNKNOWN_TYPE)},
  };
  for (const Case& c : cases) checkCase(c);
}

TEST_F(PublicKeyTest, RsaBlobBase64) {
  const std::string n2048 = qntest::rsaModulusHex(rsa2048_);
  const std::string n1024 = qntest::rsaModulusHex(rsa1024_);
  // 512 digits are 256 bytes, which the default bitlen of 2048 and the length changes below rely
  // on.
  ASSERT_EQ(n2048.size(), 512u);

  Blob exchange2048;
  exchange2048.modulusLE = modulusLE(rsa2048_);
  Blob sign1024;
  sign1024.aiKeyAlg = 0x2400;
  sign1024.bitlen = 1024;
  sign1024.modulusLE = modulusLE(rsa1024_);

  // The blob's own helper in the shared test code writes the same bytes.
  ASSERT_EQ(exchange2048.text(), qntest::rsaBlobBase64(rsa2048_));

  Blob topZero = exchange2048;  // most significant modulus byte 00
  // The last byte is the most significant one in this order. The expected text therefore swaps the
  // first digit pair for 00, and the zero pair is kept, unlike in the DER form.
  topZero.modulusLE.back() = 0x00;
  std::string topZeroModulus = "00" + n2048.substr(2);

  // From here each blob is a copy of the good one with one thing wrong, so a refusal can have only
  // that cause.
  Blob mismatched = exchange2048;
  mismatched.bitlen = 1024;
  Blob exponent3 = exchange2048;
  exponent3.pubexp = 3;
  Blob extraByte = exchange2048;
  extraByte.modulusLE.push_back(0x00);
  Blob shortModulus = exchange2048;
  shortModulus.modulusLE.pop_back();
  Blob badType = exchange2048;
  badType.bType = 0x07;
  Blob badVersion = exchange2048;
  badVersion.bVersion = 0x01;
  Blob badAlg = exchange2048;
  badAlg.aiKeyAlg = 0x6603;
  Blob badMagic = exchange2048;
  badMagic.magic = {'R', 'S', 'A', '2'};
  Blob bits4096 = exchange2048;
  bits4096.bitlen = 4096;
  // With 256 more bytes the modulus is 512 bytes and agrees with bitlen, so the size itself is
  // what gets refused. The plain modulus form accepts 4096 bits.
  bits4096.modulusLE.insert(bits4096.modulusLE.end(), 256, 0x5A);

  const Bytes full = exchange2048.bytes();
  // Offset 76 falls between two groups of four characters, so the break is the only thing wrong
  // with the text.
  const std::string withBreak = exchange2048.text().insert(76, "\n");

  // A character outside the base64 alphabet gives ERROR_PK_REGEXP_FAIL. Allowed characters that do
  // not decode give ERROR_PK_FROM_BLOB_FAIL, as with "QUJ", whose length is not a multiple of
  // four, and so do decoded bytes with a wrong field.
  const std::vector<Case> cases = {
      {"2048-bit exchange key", "rsa-blob-base64", exchange2048.text(), modulus(n2048)},
      {"1024-bit signature key", "RSA-Blob-Base64", sign1024.text(), modulus(n1024)},
      {"leading zero byte kept", "rsa-blob-base64", topZero.text(), modulus(topZeroModulus)},
      {"bitlen 1024, 256-byte modulus", "rsa-blob-base64", mismatched.text(),
       refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"exponent 3", "rsa-blob-base64", exponent3.text(), refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"one byte after the modulus", "rsa-blob-base64", extraByte.text(),
       refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"modulus one byte short", "rsa-blob-base64", shortModulus.text(),
       refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"4096 bits", "rsa-blob-base64", bits4096.text(), refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"bType 07", "rsa-blob-base64", badType.text(), refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"bVersion 01", "rsa-blob-base64", badVersion.text(), refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"other aiKeyAlg", "rsa-blob-base64", badAlg.text(), refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"other magic", "rsa-blob-base64", badMagic.text(), refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"only 12 bytes", "rsa-blob-base64", base64(Bytes(full.begin(), full.begin() + 12)),
       refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"header alone", "rsa-blob-base64", base64(Bytes(full.begin(), full.begin() + 20)),
       refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"empty text", "rsa-blob-base64", "", refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"not base64", "rsa-blob-base64", "QUJ", refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"padding in the middle", "rsa-blob-base64", "QU=DQUJD", refused(ERROR_PK_FROM_BLOB_FAIL)},
      {"line break", "rsa-blob-base64", withBreak, refused(ERROR_PK_REGEXP_FAIL)},
      {"trailing space", "rsa-blob-base64", exchange2048.text() + " ",
       refused(ERROR_PK_REGEXP_FAIL)},
      {"url-safe alphabet", "rsa-blob-base64", "AB-_", refused(ERROR_PK_REGEXP_FAIL)},
  };
  for (const Case& c : cases) checkCase(c);

  // The kept modulus is the blob's modulus bytes in reverse order: its first
  // pair is the blob's last byte.
  PublicKey key("rsa-blob-base64", exchange2048.text());
  ASSERT_NE(key.getRSAKeyModulus(), nullptr);
  EXPECT_EQ(std::string(key.getRSAKeyModulus(), 2), qntest::hexEncode(&full.back(), 1));
}

TEST_F(PublicKeyTest, RsaModulusHex) {
  const std::string n = qntest::rsaModulusHex(rsa1024_);
  // Size is counted in significant bits, not digits: "7" and 127 F digits make 3 + 508 = 511 bits,
  // one too few, while 128 F digits make 512 with or without zeros in front. "1" and 1024 zeros
  // make 4097, one too many. The NUL row passes its length of 5, since the text would otherwise
  // end at "AB".
  const std::vector<Case> cases = {
      {"modulus", "rsa-modulus-hex", n, modulus(n)},
      {"kept as given", "rsa-modulus-hex", "00" + lower(n), modulus("00" + lower(n))},
      {"odd digit count", "rsa-modulus-hex", n.substr(1), modulus(n.substr(1))},
      {"empty text", "rsa-modulus-hex", "", refused(ERROR_PK_BITS_TOO_FEW)},
      {"one byte", "rsa-modulus-hex", "FF", refused(ERROR_PK_BITS_TOO_FEW)},
      {"all zeros", "rsa-modulus-hex", std::string(256, '0'), refused(ERROR_PK_BITS_TOO_FEW)},
      {"511 bits", "rsa-modulus-hex", "7" + std::string(127, 'F'), refused(ERROR_PK_BITS_TOO_FEW)},
      {"512 bits behind zeros", "rsa-modulus-hex", "0000" + std::string(128, 'F'),
       modulus("0000" + std::string(128, 'F'))},
      {"4096 bits", "rsa-modulus-hex", std::string(1024, 'F'), modulus(std::string(1024, 'F'))},
      {"4097 bits", "rsa-modulus-hex", "1" + std::string(1024, '0'),
       refused(ERROR_PK_BITS_TOO_BIG)},
      {"0x prefix", "rsa-modulus-hex", "0x" + n, refused(ERROR_PK_REGEXP_FAIL)},
      {"line break", "rsa-modulus-hex", n + "\n", refused(ERROR_PK_REGEXP_FAIL)},
      {"NUL byte inside", "rsa-modulus-hex", std::string("AB\0CD", 5),
       refused(ERROR_PK_REGEXP_FAIL)},
  };
  for (const Case& c : cases) checkCase(c);
}

TEST_F(PublicKeyTest, RsaDerHex) {
  const std::string n2048 = qntest::rsaModulusHex(rsa2048_);
  const std::string n1024 = qntest::rsaModulusHex(rsa1024_);
  const std::string der2048 = qntest::rsaDerHex(rsa2048_);
  const Bytes m1024 = qntest::fromHex(n1024);
  const Bytes m3072 = randomModulus(384);
  const std::string der3072 = rsaPublicKeyDerHex(withLeadingZero(m3072), kE65537);
  ASSERT_EQ(der3072.substr(0, 8), "3082018A");
  ASSERT_EQ(der2048.substr(0, 8), "3082010A");
  // OpenSSL writes the modulus INTEGER with its leading 00 byte.
  ASSERT_EQ(der2048.substr(8, 10), "0282010100");

  const std::string der1024 = rsaPublicKeyDerHex(withLeadingZero(m1024), kE65537);
  std::string truncated = der1024.substr(0, der1024.size() - 2);
  std::string wrongOuterTag = der1024;
  wrongOuterTag[1] = '1';  // 31: SET
  Bytes padded = {0x00, 0x00};
  padded.insert(padded.end(), m1024.begin(), m1024.end());

  const std::vector<Case> cases = {
      {"2048-bit key from OpenSSL", "rsa-der-hex", der2048, modulus(n2048)},
      {"lower-case digits", "rsa-der-hex", lower(der2048), modulus(n2048)},
      {"3072-bit key, lengths 82 01 8A", "RSA-DER-HEX", der3072, modulus(qntest::hexEncode(m3072))},
      {"1024-bit key, lengths 81 89", "rsa-der-hex", der1024, modulus(n1024)},
      {"modulus without its 00 byte: a negative INTEGER", "rsa-der-hex",
       rsaPublicKeyDerHex(m1024, kE65537), refused(ERROR_PK_DER_DECODE_FAIL)},
      {"several leading zero bytes dropped", "rsa-der-hex", rsaPublicKeyDerHex(padded, kE65537),
       modulus(n1024)},
      {"bytes after the exponent inside the SEQUENCE", "rsa-der-hex",
       rsaPublicKeyDerHex(withLeadingZero(m1024), kE65537, {0x05, 0x00}),
       refused(ERROR_PK_DER_DECODE_FAIL)},
      {"exponent of four bytes", "rsa-der-hex",
       rsaPublicKeyDerHex(withLeadingZero(m1024), {0x01, 0x00, 0x01, 0x05}),
       refused(ERROR_PK_DER_DECODE_FAIL)},
      {"exponent 3", "rsa-der-hex", rsaPublicKeyDerHex(withLeadingZero(m1024), {0x03}),
       refused(ERROR_PK_DER_DECODE_FAIL)},
      {"exponent 00 01 00 01", "rsa-der-hex",
       rsaPublicKeyDerHex(withLeadingZero(m1024), {0x00, 0x01, 0x00, 0x01}),
       refused(ERROR_PK_DER_DECODE_FAIL)},
      {"byte after the SEQUENCE", "rsa-der-hex",
       rsaPublicKeyDerHex(withLeadingZero(m1024), kE65537, {}, {0x00}),
       refused(ERROR_PK_DER_DECODE_FAIL)},
      {"truncated", "rsa-der-hex", truncated, refused(ERROR_PK_DER_DECODE_FAIL)},
      {"outer tag not SEQUENCE", "rsa-der-hex", wrongOuterTag, refused(ERROR_PK_DER_DECODE_FAIL)},
      {"all-zero modulus", "rsa-der-hex", rsaPublicKeyDerHex({0x00, 0x00}, kE65537),
       refused(ERROR_PK_DER_DECODE_FAIL)},
      {"length past the end", "rsa-der-hex", "3084FFFFFFFF", refused(ERROR_PK_DER_DECODE_FAIL)},
      {"empty text", "rsa-der-hex", "", refused(ERROR_PK_DER_DECODE_FAIL)},
      {"256-bit modulus", "rsa-der-hex",
       rsaPublicKeyDerHex(withLeadingZero(randomModulus(32)), kE65537),
       refused(ERROR_PK_BITS_TOO_FEW)},
      {"non-hexadecimal", "rsa-der-hex", der2048 + "Z", refused(ERROR_PK_REGEXP_FAIL)},
  };
  for (const Case& c : cases) checkCase(c);
}

}  // namespace
