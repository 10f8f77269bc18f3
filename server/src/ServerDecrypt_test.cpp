// Tests of the server-side opening of the engine's cipher texts: the codings,
// RC4, every plaintext layout, the layer-2 text, round trips of every
// algorithm and cipher format (encrypted independently with OpenSSL, and by
// the engine's own pipeline), and corrupted inputs.
#include "server/src/ServerDecrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "security/src/degree_v2.h"
#include "security/src/sec_utils.h"
#include "security/src/security.h"
#include "tests/support/server_test_support.h"

namespace serverdecrypt {
namespace {

using qntest::Bytes;
using servertest::bytesOf;
using servertest::textOf;

// The pairs let a test open a text with a wrong key of the same kind and size. rsa1024a and sm2a
// serve as first-layer keys and rsa2048 and sm2b as second-layer keys through keyFor; rsa1024b
// stands in as the wrong RSA key.
struct Keys {
  qn::UniquePtr<EVP_PKEY> rsa1024a = qntest::makeRsaKey(1024);
  qn::UniquePtr<EVP_PKEY> rsa1024b = qntest::makeRsaKey(1024);
  qn::UniquePtr<EVP_PKEY> rsa2048 = qntest::makeRsaKey(2048);
  qn::UniquePtr<EVP_PKEY> sm2a = qntest::makeSm2Key();
  qn::UniquePtr<EVP_PKEY> sm2b = qntest::makeSm2Key();
};

// Builds the key set on the first call and shares it between the tests, so a text sealed by one
// helper can be opened by another. The object is not deleted, which keeps the raw EVP_PKEY
// pointers taken from it valid until the process ends.
const Keys& keys() {
  static const Keys* k = new Keys();
  return *k;
}

// Returns a pointer into s itself. A temporary string may be passed as long as the pointer is used
// within the same full expression, as the parser calls below do.
const unsigned char* u8(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Copies each value by data and size, so a zero byte inside it survives. The map drops the order
// of the fields and keeps the last value of a repeated name; a test that cares about either
// compares the vector instead.
std::map<std::string, std::string> fieldMap(const std::vector<Field>& fields) {
  std::map<std::string, std::string> m;
  for (const Field& f : fields) m[f.name] = std::string(f.value.data(), f.value.size());
  return m;
}

// Opens cipher with the named vocabulary; the error text on failure.
struct Opened {
  bool ok = false;
  std::string error;
  DecryptResult result;
  // The fields of result by name, for checks that look up single values and don't depend on order.
  std::map<std::string, std::string> fields;
};

// Turns the names into vocabulary entries and runs decryptCipherText. A name the vocabulary
// doesn't know leaves a null pointer in the request. The request borrows the keys and pan, so they
// must outlive the call; a null pan means that no PAN is given, which differs from an empty one.
Opened openText(const std::string& algorithm, const std::string& format, const std::string& convert,
                EVP_PKEY* key1, EVP_PKEY* key2, const std::string& cipher,
                FactorShape shape = FactorShape::kAuto, const std::string* pan = nullptr) {
  DecryptRequest req;
  req.algorithm = findAlgorithm(algorithm);
  req.cipherFormat = findCipherFormat(format);
  req.convertType = findConvertType(convert);
  req.layer1Key = key1;
  req.layer2Key = key2;
  req.factorShape = shape;
  req.pan = pan;
  Opened o;
  o.ok = decryptCipherText(req, cipher.data(), cipher.size(), &o.result, &o.error);
  // Filled whether or not the opening succeeded, so look at ok before reading anything into a
  // missing field.
  o.fields = fieldMap(o.result.fields);
  return o;
}

// ---- codings and RC4 ---------------------------------------------------------

TEST(ServerDecryptCodings, HexAndBase64DecodeStrictly) {
  // ok says whether the decoder must return or throw; bytes is compared when it returns.
  struct Case {
    const char* name;
    bool base64;
    std::string text;
    bool ok;
    std::string bytes;
  };
  // The stray-bits row turns on the unused low bits of the last group. "QUI=" ends in I = 001000,
  // whose last two bits are zero, and gives "AB"; "QUJ=" ends in J = 001001, whose last two bits
  // are 01 and belong to no byte, so it is refused. Empty text is accepted as hex but refused as
  // base64, and "-" from the URL-safe alphabet is refused too.
  const Case cases[] = {
      {"hex either case", false, "0aFf", true, std::string("\x0A\xFF", 2)},
      {"hex empty", false, "", true, ""},
      {"hex odd", false, "abc", false, ""},
      {"hex non-digit", false, "0G", false, ""},
      {"base64 three bytes", true, "QUJD", true, "ABC"},
      {"base64 one pad", true, "QUI=", true, "AB"},
      {"base64 two pads", true, "QQ==", true, "A"},
      {"base64 length not multiple of 4", true, "QUJ", false, ""},
      {"base64 pad not in last group", true, "QU=DQUJD", false, ""},
      {"base64 data after pad", true, "Q=Q=", false, ""},
      {"base64 pad too early", true, "Q===", false, ""},
      {"base64 outside alphabet", true, "QU-D", false, ""},
      {"base64 stray bits", true, "QUJ=", false, ""},
      {"base64 empty", true, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One body serves both outcomes: a decoder that returns must belong to an ok row, one that
    // throws DecryptError to a refused row. An exception of another type leaves the loop and fails
    // the test.
    try {
      const SecureBytes b = c.base64 ? decodeBase64(u8(c.text), c.text.size(), "text")
                                     : decodeHex(u8(c.text), c.text.size(), "text");
      EXPECT_TRUE(c.ok);
      EXPECT_EQ(textOf(b), c.bytes);
    } catch (const DecryptError&) {
      EXPECT_FALSE(c.ok);
    }
  }
  EXPECT_EQ(toUpperHex(u8(std::string("\x0A\xFF", 2)), 2), "0AFF");
}

// RFC 6229, section 2, key 0x0102030405: key stream at offsets 0 and 512.
TEST(ServerDecryptCodings, Rc4KeyStreamMatchesRfc6229) {
  const unsigned char key[] = {1, 2, 3, 4, 5};
  // RC4 XORs its key stream into the buffer, so a buffer of zeros comes out as the key stream
  // itself.
  unsigned char stream[16] = {0};
  rc4Apply(key, sizeof key, 0, stream, sizeof stream);
  EXPECT_EQ(toUpperHex(stream, 16), "B2396305F03DC027CCC3524A0A1118A8");
  // The buffer still holds the first 16 key stream bytes. Without clearing it, the next call would
  // give the XOR of two stretches of the stream and not the published bytes.
  std::memset(stream, 0, sizeof stream);
  // The third argument is the number of key stream bytes to skip before the first one is used,
  // here 512.
  rc4Apply(key, sizeof key, 512, stream, sizeof stream);
  EXPECT_EQ(toUpperHex(stream, 16), "6459844432A7DA923CFB3EB4980661F6");
}

// ---- vocabulary ---------------------------------------------------------------

TEST(ServerDecryptVocabulary, NamesCompareWithoutLetterCase) {
  ASSERT_NE(findAlgorithm("SM2_With_SM2"), nullptr);
  // The entry carries the lower-case spelling, whatever spelling was looked up.
  EXPECT_STREQ(findAlgorithm("SM2_With_SM2")->name, "sm2_with_sm2");
  // "rsa" begins several known names, so this pins down that the whole name must match.
  // "layer1_raw" below does the same for formats.
  EXPECT_EQ(findAlgorithm("rsa"), nullptr);
  EXPECT_EQ(findAlgorithm(""), nullptr);
  ASSERT_NE(findCipherFormat("LAYER1_DER_BASE64"), nullptr);
  EXPECT_EQ(findCipherFormat("LAYER1_DER_BASE64")->format, CipherFormat::kDerBase64);
  EXPECT_EQ(findCipherFormat("layer1_raw"), nullptr);
  EXPECT_STREQ(findConvertType("X9.8-PAN"), "x9.8-pan");
  EXPECT_EQ(findConvertType("length-header-6"), nullptr);
  // Left unset on purpose of the call below: findFactorShape writes it on success, and it is read
  // after a lookup that returned true.
  FactorShape shape;
  EXPECT_TRUE(findFactorShape("Random-Colon-Timestamp", &shape));
  EXPECT_EQ(shape, FactorShape::kRandomColonTimestamp);
  EXPECT_FALSE(findFactorShape("clock", &shape));
}

// An algorithm with one layer takes the anti-replay layouts, since its plaintext has to carry the
// factor itself. With two layers the factor travels in the layer-2 text, so the inner plaintext
// takes the other layouts.
TEST(ServerDecryptVocabulary, ConvertTypesFollowTheLayerCount) {
  EXPECT_TRUE(convertTypeAllowed(*findAlgorithm("rsa-pkcs1"), "anti-replay"));
  EXPECT_FALSE(convertTypeAllowed(*findAlgorithm("rsa-pkcs1"), "none"));
  EXPECT_FALSE(convertTypeAllowed(*findAlgorithm("sm2_with_sm2"), "anti-replay"));
  EXPECT_TRUE(convertTypeAllowed(*findAlgorithm("sm2_with_sm2"), "length-header-3"));
  // rsa-rc4 is the exception to the layer count: it needs one key but goes with the two-layer
  // convert types, because the text it encrypts already has a degree letter and a factor before
  // the password.
  EXPECT_TRUE(convertTypeAllowed(*findAlgorithm("rsa-rc4"), "length-header-3"));
}

// ---- plaintext layouts ---------------------------------------------------------

using FieldList = std::vector<std::pair<std::string, std::string>>;

// One row for both layout tests. The expected fields are a list and not a map because their order
// is checked as well.
struct LayoutCase {
  const char* name;
  const char* layout;
  // A std::string and not a C string, since a layout may hold zero bytes; a row with such bytes
  // gives the length explicitly or uses zeros().
  std::string plaintext;
  FactorShape shape;
  // Null means that parsePlaintext gets no PAN at all.
  const char* pan;
  FieldList fields;  // empty: the plaintext must be refused
};

// Needed because a literal with zero bytes, converted to std::string without a length, would end
// at the first of them.
std::string zeros(size_t n) { return std::string(n, '\0'); }

// Digests of "abc": RFC 1321 appendix A.5 (MD5), FIPS 180-1 appendix A
// (SHA-1), GB/T 32905-2016 appendix A example 1 (SM3).
const char kMd5Abc[] = "900150983CD24FB0D6963F7D28E17F72";
const char kSha1Abc[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";
const char kSm3Abc[] = "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0";

// Compares the complete ordered field list of each layout, so an extra, missing or misplaced field
// fails, which expectFields further down would let pass.
TEST(ServerDecryptLayouts, EveryLayoutIsTakenApart) {
  const FactorShape kAuto = FactorShape::kAuto;
  const FactorShape kRct = FactorShape::kRandomColonTimestamp;
  const FactorShape kTs = FactorShape::kTimestamp;
  // In the 16-digit PAN row the PIN field 04 12 34 FF FF FF FF FF is XORed with 00 00 21 01 23 45
  // 67 89, giving 04 12 15 FE DC BA 98 76. Fill rules differ by layout: 8x adds nothing to 8 bytes
  // and 7 zeros to 9; length-header-3 fills to a multiple of 16 with at least one zero, so 2 + 14
  // bytes gain 16 more and 2 + 4 gain 10; fill-type1 fills 2 + 6 bytes up to a fixed 32.
  // Length-header-3 and length-header-5 write the length in hex: 0E is 14 and C8 is 200.
  const LayoutCase cases[] = {
      {"degree",
       "degree",
       "M1712345:abc123",
       kTs,
       nullptr,
       {{"degree", "M"}, {"factor", "1712345"}, {"password", "abc123"}}},
      {"degree, colon in password",
       "degree",
       "E99:a:b",
       kAuto,
       nullptr,
       {{"degree", "E"}, {"factor", "99"}, {"password", "a:b"}}},
      {"degree, random:timestamp factor",
       "degree",
       "Sabc:5000:pa:ss",
       kRct,
       nullptr,
       {{"degree", "S"}, {"factor", "abc:5000"}, {"password", "pa:ss"}}},
      {"degree, factor starting with its colon",
       "degree",
       "W:-12:x",
       kRct,
       nullptr,
       {{"degree", "W"}, {"factor", ":-12"}, {"password", "x"}}},
      {"anti-replay",
       "anti-replay",
       "13"
       "1712345678901"
       "06"
       "secret",
       kAuto,
       nullptr,
       {{"factor_length", "13"},
        {"factor", "1712345678901"},
        {"password_length", "06"},
        {"password", "secret"}}},
      {"anti-replay-colon",
       "anti-replay-colon",
       "1234:pass:word",
       kTs,
       nullptr,
       {{"factor", "1234"}, {"password", "pass:word"}}},
      {"anti-replay-degree-colon",
       "anti-replay-degree-colon",
       "H42:x",
       kAuto,
       nullptr,
       {{"degree", "H"}, {"factor", "42"}, {"password", "x"}}},
      {"md5",
       "anti-replay-colon-md5",
       std::string("77:") + kMd5Abc,
       kTs,
       nullptr,
       {{"factor", "77"}, {"digest_algorithm", "md5"}, {"digest", kMd5Abc}}},
      {"sha1",
       "anti-replay-colon-sha1",
       std::string("r:9:") + kSha1Abc,
       kRct,
       nullptr,
       {{"factor", "r:9"}, {"digest_algorithm", "sha1"}, {"digest", kSha1Abc}}},
      {"sm3",
       "anti-replay-colon-sm3",
       std::string("77:") + kSm3Abc,
       kAuto,
       nullptr,
       {{"factor", "77"}, {"digest_algorithm", "sm3"}, {"digest", kSm3Abc}}},
      {"none", "none", "se:cret", kAuto, nullptr, {{"password", "se:cret"}}},
      {"x9.8, four digits",
       "x9.8",
       "\x04\x12\x34\xFF\xFF\xFF\xFF\xFF",
       kAuto,
       nullptr,
       {{"pin_block", "041234FFFFFFFFFF"}, {"pin", "1234"}}},
      {"x9.8, five digits",
       "x9.8",
       "\x05\x12\x34\x5F\xFF\xFF\xFF\xFF",
       kAuto,
       nullptr,
       {{"pin_block", "0512345FFFFFFFFF"}, {"pin", "12345"}}},
      {"x9.8, twelve zero digits",
       "x9.8",
       std::string("\x0C\0\0\0\0\0\0\xFF", 8),
       kAuto,
       nullptr,
       {{"pin_block", "0C000000000000FF"}, {"pin", "000000000000"}}},
      // PAN 5432101234567891: check digit dropped, first three digits
      // ignored, so the PAN field is 0000 2101 2345 6789.
      {"x9.8-pan, 16-digit PAN",
       "x9.8-pan",
       "\x04\x12\x15\xFE\xDC\xBA\x98\x76",
       kAuto,
       "5432101234567891",
       {{"pin_block", "041215FEDCBA9876"}, {"pan", "5432101234567891"}, {"pin", "1234"}}},
      {"x9.8-pan, one-digit PAN",
       "x9.8-pan",
       "\x04\x12\x34\xFF\xFF\xFF\xFF\xFF",
       kAuto,
       "7",
       {{"pin_block", "041234FFFFFFFFFF"}, {"pan", "7"}, {"pin", "1234"}}},
      // PAN 12345: field 0000 0000 0000 1234.
      {"x9.8-pan, five-digit PAN",
       "x9.8-pan",
       "\x04\x12\x34\xFF\xFF\xFF\xED\xCB",
       kAuto,
       "12345",
       {{"pin_block", "041234FFFFFFEDCB"}, {"pan", "12345"}, {"pin", "1234"}}},
      {"8x, no fill",
       "8x-right-0x00",
       "12345678",
       kAuto,
       nullptr,
       {{"password", "12345678"}, {"fill", "0"}}},
      {"8x, seven zeros",
       "8x-right-0x00",
       "123456789" + zeros(7),
       kAuto,
       nullptr,
       {{"password", "123456789"}, {"fill", "7"}}},
      {"length-header-1",
       "length-header-1",
       "0206"
       "06"
       "secret",
       kAuto,
       nullptr,
       {{"header", "0206"}, {"length", "6"}, {"password", "secret"}}},
      {"length-header-2",
       "length-header-2",
       "06secret",
       kAuto,
       nullptr,
       {{"length", "6"}, {"password", "secret"}}},
      {"length-header-2-hex",
       "length-header-2-hex",
       "3036736563726574",
       kAuto,
       nullptr,
       {{"length", "6"}, {"password", "secret"}}},
      {"fill-type1",
       "length-header-2-fill-type1",
       "06secret" + zeros(24),
       kAuto,
       nullptr,
       {{"length", "6"}, {"password", "secret"}, {"fill", "24"}}},
      {"length-header-3, 14 characters",
       "length-header-3",
       "0E"
       "abcdefghijklmn" +
           zeros(16),
       kAuto,
       nullptr,
       {{"length", "14"}, {"password", "abcdefghijklmn"}, {"fill", "16"}}},
      {"length-header-3, 4 characters",
       "length-header-3",
       "04"
       "abcd" +
           zeros(10),
       kAuto,
       nullptr,
       {{"length", "4"}, {"password", "abcd"}, {"fill", "10"}}},
      {"length-header-4",
       "length-header-4",
       "100001020304"
       "06"
       "secret",
       kAuto,
       nullptr,
       {{"header", "100001020304"}, {"length", "6"}, {"password", "secret"}}},
      {"length-header-5, 200 characters",
       "length-header-5",
       "C8" + std::string(200, 'a'),
       kAuto,
       nullptr,
       {{"length", "200"}, {"password", std::string(200, 'a')}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a local so that the pointer passed below stays valid during the call; a row without
    // a PAN still passes null, not the empty string.
    const std::string pan = c.pan ? c.pan : "";
    try {
      const std::vector<Field> fields = parsePlaintext(
          c.layout, u8(c.plaintext), c.plaintext.size(), c.shape, c.pan ? &pan : nullptr);
      FieldList got;
      for (const Field& f : fields)
        got.emplace_back(f.name, std::string(f.value.data(), f.value.size()));
      // Numbers come back in decimal without leading zeros.
      FieldList want = c.fields;
      // The rows show the length digits as they stand in the plaintext, "06", while the parser
      // returns the number, "6". Converting here lets a row be read next to its plaintext.
      for (auto& w : want)
        if (w.first == "password_length" || w.first == "factor_length")
          w.second = std::to_string(std::stoi(w.second));
      EXPECT_EQ(got, want);
    } catch (const DecryptError& e) {
      // Records the failure without leaving the loop, so the remaining layouts are still tried.
      ADD_FAILURE() << e.what();
    }
  }
}

// Each row takes a layout and breaks one of its rules; the field list stays empty because nothing
// may be returned.
TEST(ServerDecryptLayouts, MalformedPlaintextsAreRefused) {
  const FactorShape kAuto = FactorShape::kAuto;
  const FactorShape kRct = FactorShape::kRandomColonTimestamp;
  const FactorShape kTs = FactorShape::kTimestamp;
  // Where it can, a row keeps the other rules intact. "03abc" with 11 zeros is a full 16 bytes, so
  // its length of three is what is wrong. "31" with 30 letters fills 32 bytes, yet 31 characters
  // can't fit behind a two-digit header. With the wrong PAN the field is 00 00 21 09 99 99 99 99:
  // the third byte still unmasks to 15 ^ 21 = 34, but the fourth gives FE ^ 09 = F7 and not the
  // fill FF. Eight zeros after eight bytes keep the multiple of 8 but exceed the largest fill of
  // 7.
  const LayoutCase cases[] = {
      {"degree: not a degree letter", "degree", "X12:pw", kAuto, nullptr, {}},
      {"degree: no colon", "degree", "M1234", kAuto, nullptr, {}},
      {"degree: empty factor", "degree", "M:pw", kAuto, nullptr, {}},
      {"degree: empty password", "degree", "M12:", kAuto, nullptr, {}},
      {"degree: factor not a timestamp", "degree", "Mab:pw", kTs, nullptr, {}},
      {"degree: no second colon", "degree", "Mab:pw", kRct, nullptr, {}},
      {"degree: random part not followed by a timestamp", "degree", "Mab:x1:pw", kRct, nullptr, {}},
      {"anti-replay: lengths not digits", "anti-replay", "1x", kAuto, nullptr, {}},
      {"anti-replay: factor runs past the end", "anti-replay", "99abcd", kAuto, nullptr, {}},
      {"anti-replay: byte after the password",
       "anti-replay",
       "0212"
       "03abcX",
       kAuto,
       nullptr,
       {}},
      {"anti-replay: password cut short",
       "anti-replay",
       "0212"
       "03ab",
       kAuto,
       nullptr,
       {}},
      {"anti-replay: zero factor length",
       "anti-replay",
       "00"
       "03abc",
       kAuto,
       nullptr,
       {}},
      {"md5: digest too short",
       "anti-replay-colon-md5",
       std::string("77:") + (kMd5Abc + 1),
       kAuto,
       nullptr,
       {}},
      {"md5: lower-case digest",
       "anti-replay-colon-md5",
       "77:900150983cd24fb0d6963f7d28e17f72",
       kAuto,
       nullptr,
       {}},
      {"md5: no factor", "anti-replay-colon-md5", std::string(":") + kMd5Abc, kAuto, nullptr, {}},
      {"sha1: md5-sized digest",
       "anti-replay-colon-sha1",
       std::string("77:") + kMd5Abc,
       kAuto,
       nullptr,
       {}},
      {"x9.8: seven bytes", "x9.8", "\x04\x12\x34\xFF\xFF\xFF\xFF", kAuto, nullptr, {}},
      {"x9.8: control nibble 1", "x9.8", "\x14\x12\x34\xFF\xFF\xFF\xFF\xFF", kAuto, nullptr, {}},
      {"x9.8: three digits", "x9.8", "\x03\x12\x3F\xFF\xFF\xFF\xFF\xFF", kAuto, nullptr, {}},
      {"x9.8: thirteen digits", "x9.8", "\x0D\x12\x34\x56\x78\x90\x12\x3F", kAuto, nullptr, {}},
      {"x9.8: nibble not a digit", "x9.8", "\x04\x1A\x34\xFF\xFF\xFF\xFF\xFF", kAuto, nullptr, {}},
      {"x9.8: fill not F", "x9.8", "\x04\x12\x34\xFE\xFF\xFF\xFF\xFF", kAuto, nullptr, {}},
      {"x9.8-pan: wrong PAN",
       "x9.8-pan",
       "\x04\x12\x15\xFE\xDC\xBA\x98\x76",
       kAuto,
       "5432109999999991",
       {}},
      {"x9.8-pan: no PAN", "x9.8-pan", "\x04\x12\x34\xFF\xFF\xFF\xFF\xFF", kAuto, nullptr, {}},
      {"8x: seven bytes", "8x-right-0x00", "1234567", kAuto, nullptr, {}},
      {"8x: eight zeros of fill", "8x-right-0x00", "12345678" + zeros(8), kAuto, nullptr, {}},
      {"length-header-1: wrong prefix",
       "length-header-1",
       "0207"
       "06"
       "secret",
       kAuto,
       nullptr,
       {}},
      {"length-header-1: length mismatch",
       "length-header-1",
       "0206"
       "07"
       "secret",
       kAuto,
       nullptr,
       {}},
      {"length-header-2: too short", "length-header-2", "6", kAuto, nullptr, {}},
      {"length-header-2: length mismatch", "length-header-2", "05secret", kAuto, nullptr, {}},
      {"length-header-2-hex: odd", "length-header-2-hex", "303673656372657", kAuto, nullptr, {}},
      {"length-header-2-hex: lower case",
       "length-header-2-hex",
       "30367365637265a4",
       kAuto,
       nullptr,
       {}},
      {"length-header-2-hex: not hex",
       "length-header-2-hex",
       "3036736563726Z74",
       kAuto,
       nullptr,
       {}},
      {"fill-type1: 31 bytes",
       "length-header-2-fill-type1",
       "06secret" + zeros(23),
       kAuto,
       nullptr,
       {}},
      {"fill-type1: fill not zero",
       "length-header-2-fill-type1",
       "06secret" + zeros(23) + "x",
       kAuto,
       nullptr,
       {}},
      {"fill-type1: length 31",
       "length-header-2-fill-type1",
       "31" + std::string(30, 'a'),
       kAuto,
       nullptr,
       {}},
      {"length-header-3: three characters",
       "length-header-3",
       "03abc" + zeros(11),
       kAuto,
       nullptr,
       {}},
      {"length-header-3: lower-case length",
       "length-header-3",
       "0e"
       "abcdefghijklmn" +
           zeros(16),
       kAuto,
       nullptr,
       {}},
      {"length-header-3: no zero byte",
       "length-header-3",
       "0E"
       "abcdefghijklmn",
       kAuto,
       nullptr,
       {}},
      {"length-header-3: fill not zero",
       "length-header-3",
       "0E"
       "abcdefghijklmn" +
           zeros(15) + "y",
       kAuto,
       nullptr,
       {}},
      {"length-header-4: wrong prefix",
       "length-header-4",
       "100001020305"
       "06"
       "secret",
       kAuto,
       nullptr,
       {}},
      {"length-header-5: one byte short",
       "length-header-5",
       "C8" + std::string(199, 'a'),
       kAuto,
       nullptr,
       {}},
      {"empty plaintext", "none", "", kAuto, nullptr, {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pan = c.pan ? c.pan : "";
    // DecryptError is the one accepted outcome; a normal return or another exception type fails
    // the row. The cast to void discards the result that a wrongly accepted plaintext would give.
    EXPECT_THROW((void)parsePlaintext(c.layout, u8(c.plaintext), c.plaintext.size(), c.shape,
                                      c.pan ? &pan : nullptr),
                 DecryptError);
  }
}

// The inner cipher text is hex or base64 and has no colon in its alphabet, so the last colon must
// be the separator, even when the factor has a colon of its own. The degree layout can't use this
// rule, because a password may contain colons.
TEST(ServerDecryptLayouts, Layer2TextSplitsAtTheLastColon) {
  // 15 is the length of the literal: one letter, seven digits, the colon and six characters.
  Layer2Text t = parseLayer2Text(u8(std::string("M1712345:ABCDEF")), 15, FactorShape::kTimestamp);
  EXPECT_EQ(t.degree, 'M');
  EXPECT_EQ(std::string(t.factor.c_str()), "1712345");
  EXPECT_EQ(t.layer1Text, "ABCDEF");
  // The factor here is the random part "abc", a colon and the timestamp "123"; splitting at the
  // first colon would cut it in two.
  const std::string withColons = "Wabc:123:QUJD";
  t = parseLayer2Text(u8(withColons), withColons.size(), FactorShape::kRandomColonTimestamp);
  EXPECT_EQ(std::string(t.factor.c_str()), "abc:123");
  EXPECT_EQ(t.layer1Text, "QUJD");

  // The same text "Mab:AB" fails for two reasons: "ab" is no timestamp, and as random:timestamp it
  // lacks the inner colon. The other rows have a wrong degree letter, an empty factor, an empty
  // inner text or no colon.
  const std::pair<const char*, FactorShape> bad[] = {
      {"X1:AB", FactorShape::kAuto},
      {"M:AB", FactorShape::kAuto},
      {"M12:", FactorShape::kAuto},
      {"M12AB", FactorShape::kAuto},
      {"M1", FactorShape::kAuto},
      {"Mab:AB", FactorShape::kTimestamp},
      {"Mab:AB", FactorShape::kRandomColonTimestamp},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.first);
    EXPECT_THROW((void)parseLayer2Text(u8(b.first), std::strlen(b.first), b.second), DecryptError);
  }
}

// ---- round trips ------------------------------------------------------------------

struct Form {
  // Must be a name that findAlgorithm knows: the loops over kForms dereference the result without
  // looking at it. The same holds for format and findCipherFormat.
  const char* algorithm;
  const char* format;
};

// Every algorithm with every cipher format the engine writes for it.
const Form kForms[] = {
    {"rsa-pkcs1", "layer1_raw_hex"},
    {"rsa-pkcs1", "layer1_raw_base64"},
    {"rsa-keyou", "layer1_raw_hex"},
    {"rsa-keyou", "layer1_raw_base64"},
    {"sm2", "layer1_raw_hex"},
    {"sm2", "layer1_raw_base64"},
    {"sm2", "layer1_der_hex"},
    {"sm2", "layer1_der_base64"},
    {"rsa-rc4", "layer1_raw_hex"},
    {"rsa-rc4", "layer1_der_base64"},
    {"rsa-pkcs1_with_rsa-rc4", "layer1_raw_hex"},
    {"rsa-pkcs1_with_rsa-rc4", "layer1_raw_base64"},
    {"rsa-keyou_with_rsa-rc4", "layer1_raw_hex"},
    {"rsa-keyou_with_rsa-rc4", "layer1_raw_base64"},
    {"sm2_with_rsa-rc4", "layer1_raw_hex"},
    {"sm2_with_rsa-rc4", "layer1_raw_base64"},
    {"sm2_with_rsa-rc4", "layer1_der_hex"},
    {"sm2_with_rsa-rc4", "layer1_der_base64"},
    {"sm2_with_sm2", "layer1_raw_hex"},
    {"sm2_with_sm2", "layer1_raw_base64"},
    {"sm2_with_sm2", "layer1_der_hex"},
    {"sm2_with_sm2", "layer1_der_base64"},
};

// Gives the fixed test key for a layer; second asks for the layer-2 key. The two layers get
// different keys, so using one in place of the other shows. A missing layer gives null, which a
// one-layer request needs, as a superfluous second key is refused. The corruption test relies on
// the RSA sizes: 128 bytes in the first layer and 256 in the second.
EVP_PKEY* keyFor(Layer layer, bool second) {
  if (layer == Layer::kNone) return nullptr;
  if (layer == Layer::kSm2) return second ? keys().sm2b.get() : keys().sm2a.get();
  return second ? keys().rsa2048.get() : keys().rsa1024a.get();
}

// A plaintext of the algorithm's kind, with the layout it is read by.
struct Sample {
  const char* convert;
  std::string plaintext;
  // The fields a reader must find; further fields in the result don't matter to expectFields.
  FieldList expected;
};

// Picks a convert type that the algorithm accepts, together with a fixed plaintext. Since the
// choice depends on the algorithm alone, later checks call this again to learn what a sealed
// sample contained.
Sample sampleFor(const AlgorithmInfo& a) {
  // This has to come before the one-layer case: rsa-rc4 has no second layer either but refuses the
  // anti-replay layouts. Its text is read as degree, factor and password even though the convert
  // type is "none".
  if (a.layer1 == Layer::kRsaRc4)
    return {"none",
            "M1712345:secret",
            {{"degree", "M"}, {"factor", "1712345"}, {"password", "secret"}}};
  if (a.layer2 == Layer::kNone)
    return {"anti-replay-colon", "1712345:secret", {{"factor", "1712345"}, {"password", "secret"}}};
  return {"length-header-2", "06secret", {{"length", "6"}, {"password", "secret"}}};
}

// Checks that the expected fields are present with their values and ignores others. A missing
// field is reported as "<missing>" and doesn't throw, so the remaining fields are still compared.
void expectFields(const Opened& o, const FieldList& expected) {
  for (const auto& e : expected)
    EXPECT_EQ(o.fields.count(e.first) ? o.fields.at(e.first) : "<missing>", e.second) << e.first;
}

// Encrypts with code separate from the engine, so a mistake shared by the engine and the decryptor
// can't cancel itself out here. The engine's own output is covered by a later test.
TEST(ServerDecryptRoundTrip, EveryFormEncryptedWithOpenSsl) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(std::string(f.algorithm) + " " + f.format);
    const AlgorithmInfo& a = *findAlgorithm(f.algorithm);
    const Sample s = sampleFor(a);
    EVP_PKEY* k1 = keyFor(a.layer1, false);
    EVP_PKEY* k2 = keyFor(a.layer2, true);
    const std::string cipher = servertest::encryptIndependently(
        a, findCipherFormat(f.format)->format, k1, k2, bytesOf(s.plaintext), 'W', "1712345");
    // An assertion in a test body ends the whole test, so the forms after a failing one are not
    // tried.
    ASSERT_FALSE(cipher.empty());
    const Opened o =
        openText(f.algorithm, f.format, s.convert, k1, k2, cipher, FactorShape::kTimestamp);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(textOf(o.result.plaintext), s.plaintext);
    expectFields(o, s.expected);
    EXPECT_EQ(o.result.twoLayer, a.layer2 != Layer::kNone);
    if (o.result.twoLayer) {
      // The letter was handed to the encryption directly and not worked out from the password, so
      // this shows that the reader returns what the text holds.
      EXPECT_EQ(o.result.layer2.degree, 'W');
      EXPECT_EQ(std::string(o.result.layer2.factor.c_str()), "1712345");
    }
  }
}

// Fills the block to its limit: with a 128-byte modulus PKCS#1 leaves 117 bytes and the keyou form
// 126. The two-byte factor prefix replaces the first two characters, so the total stays at the
// limit and the passwords are 115 and 124 characters long.
TEST(ServerDecryptRoundTrip, LongestPlaintextsAndWrappedInput) {
  const std::string pkcs1Max(117, 'p');  // s - 11 for a 1024-bit key
  const std::string keyouMax(126, 'k');  // s - 2
  EVP_PKEY* k = keys().rsa1024a.get();
  Opened o =
      openText("rsa-pkcs1", "layer1_raw_hex", "anti-replay-colon", k, nullptr,
               qntest::hexEncode(servertest::pkcs1Encrypt(k, bytesOf("1:" + pkcs1Max.substr(2)))));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.fields["password"], pkcs1Max.substr(2));
  const Bytes keyou = servertest::keyouEncrypt(k, bytesOf("2:" + keyouMax.substr(2)));
  std::string base64 = qntest::base64Encode(keyou.data(), keyou.size());
  // Pasted text wrapped over lines still opens.
  base64.insert(64, "\r\n");
  // Inserted after the break at 64, so both positions count from the start of the unwrapped text.
  // The 128-byte block makes 172 base64 characters, so both insertions fall inside it.
  base64.insert(10, " \t");
  o = openText("rsa-keyou", "layer1_raw_base64", "anti-replay-colon", k, nullptr, base64 + "\n");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.fields["password"], keyouMax.substr(2));
}

// The engine's own pipeline (qnEncryptV2) for every form: what the tool
// finds is what went in.
TEST(ServerDecryptRoundTrip, EveryFormEncryptedByTheEngine) {
  // The context below stores bare c_str() pointers, so these strings and the two point pairs must
  // live until the last qnEncryptV2 call.
  const std::string rsa1 = qntest::rsaModulusHex(keys().rsa1024a.get());
  const std::string rsa2 = qntest::rsaModulusHex(keys().rsa2048.get());
  const auto sm2a = qntest::sm2PointHex(keys().sm2a.get());
  const auto sm2b = qntest::sm2PointHex(keys().sm2b.get());
  const std::map<std::string, CIPHER_FORMAT_TYPE> engineFormat = {
      {"layer1_raw_hex", CIPHER_FORMAT_TYPE_RAW_HEX},
      {"layer1_raw_base64", CIPHER_FORMAT_TYPE_RAW_BASE64},
      {"layer1_der_hex", CIPHER_FORMAT_TYPE_DER_HEX},
      {"layer1_der_base64", CIPHER_FORMAT_TYPE_DER_BASE64}};
  // Maps the tool's layer kinds to the engine's constants; the default branch covers a missing
  // second layer.
  auto engineLayer = [](Layer l) {
    switch (l) {
      case Layer::kRsaPkcs1: return ALGORITHM_TYPE_RSA_PKCS1;
      case Layer::kRsaKeyou: return ALGORITHM_TYPE_RSA_KEYOU;
      case Layer::kRsaRc4: return ALGORITHM_TYPE_RSA_RC4;
      case Layer::kSm2: return ALGORITHM_TYPE_SM2;
      default: return ALGORITHM_TYPE_NONE;
    }
  };
  for (const Form& f : kForms) {
    SCOPED_TRACE(std::string(f.algorithm) + " " + f.format);
    const AlgorithmInfo& a = *findAlgorithm(f.algorithm);
    const Sample s = sampleFor(a);
    _ContextV2 ctx;
    // Fields not set below stay zero or null. For a one-layer form that includes both layer-2 key
    // pointers.
    std::memset(&ctx, 0, sizeof ctx);
    ctx.layer1Algorithm = engineLayer(a.layer1);
    ctx.layer2Algorithm = engineLayer(a.layer2);
    ctx.cipherFormat = engineFormat.at(f.format);
    // The same rule is given to getDegreeV2 at the end of the loop to work out the expected
    // letter, so the two have to change together.
    ctx.degreeRuleType = DEGREE_RULE_TYPE_3;
    if (a.layer1 == Layer::kSm2) {
      // SM2 needs both coordinates of the public point, while the RSA kinds, rsa-rc4 included,
      // take the modulus in the first key field alone.
      ctx.layer1KeyA = sm2a.first.c_str();
      ctx.layer1KeyB = sm2a.second.c_str();
    } else {
      ctx.layer1KeyA = rsa1.c_str();
    }
    if (a.layer2 == Layer::kSm2) {
      ctx.layer2KeyA = sm2b.first.c_str();
      ctx.layer2KeyB = sm2b.second.c_str();
    } else if (a.layer2 == Layer::kRsaRc4) {
      ctx.layer2KeyA = rsa2.c_str();
    }
    // Owns the text that the engine allocates; it is copied into a std::string before the pointer
    // goes out of scope at the end of the iteration.
    qn::QnPtr<char> out;
    ASSERT_EQ(qnEncryptV2(&ctx, qn::QnOut(&out), s.plaintext.data(), s.plaintext.size(), "1712345"),
              0);
    const std::string cipher = out.get();
    const Opened o = openText(f.algorithm, f.format, s.convert, keyFor(a.layer1, false),
                              keyFor(a.layer2, true), cipher, FactorShape::kTimestamp);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(textOf(o.result.plaintext), s.plaintext);
    expectFields(o, s.expected);
    if (o.result.twoLayer) {
      // The expected degree is that of the converted plaintext, for instance "06secret" with its
      // length digits, because qnEncryptV2 gets that text and not the bare password.
      EXPECT_EQ(o.result.layer2.degree,
                static_cast<char>(getDegreeV2(DEGREE_RULE_TYPE_3, s.plaintext.c_str())));
      EXPECT_EQ(std::string(o.result.layer2.factor.c_str()), "1712345");
    }
  }
}

// The whole engine: a protector configured as a page would, its getValue
// opened by the tool, for every convert type.
TEST(ServerDecryptRoundTrip, ProtectorValuesOpen) {
  struct Case {
    const char* algorithm;
    const char* format;
    const char* convert;
    const char* password;
    const char* account;
    // Lists just the fields that tell whether the conversion went right; expectFields ignores the
    // others.
    FieldList expected;
  };
  // The passwords are chosen so that the result is known beforehand. "abc" has the published
  // digests above; "123456789" needs 7 zeros to reach 16 bytes; "abc123" behind two length digits
  // needs 24 to reach 32; "abcdefghijklmn" behind two length digits makes exactly 16 bytes and so
  // gets a full block of 16 zeros.
  const Case cases[] = {
      {"rsa-pkcs1",
       "layer1_raw_hex",
       "anti-replay",
       "abc123",
       "",
       {{"factor", "1712345"}, {"password", "abc123"}}},
      {"rsa-keyou",
       "layer1_raw_base64",
       "anti-replay-colon",
       "abc:123",
       "",
       {{"factor", "1712345"}, {"password", "abc:123"}}},
      {"sm2",
       "layer1_der_hex",
       "anti-replay-degree-colon",
       "abc123",
       "",
       {{"factor", "1712345"}, {"password", "abc123"}}},
      {"sm2", "layer1_raw_base64", "anti-replay-colon-md5", "abc", "", {{"digest", kMd5Abc}}},
      {"rsa-pkcs1", "layer1_raw_hex", "anti-replay-colon-sha1", "abc", "", {{"digest", kSha1Abc}}},
      {"rsa-pkcs1", "layer1_raw_hex", "anti-replay-colon-sm3", "abc", "", {{"digest", kSm3Abc}}},
      {"rsa-rc4",
       "layer1_raw_hex",
       "none",
       "abc123",
       "",
       {{"factor", "1712345"}, {"password", "abc123"}}},
      {"rsa-pkcs1_with_rsa-rc4", "layer1_raw_hex", "none", "abc123", "", {{"password", "abc123"}}},
      {"rsa-keyou_with_rsa-rc4", "layer1_raw_base64", "x9.8", "123456", "", {{"pin", "123456"}}},
      {"sm2_with_rsa-rc4",
       "layer1_der_base64",
       "x9.8-pan",
       "1234",
       "5432101234567891",
       {{"pin", "1234"}}},
      {"sm2_with_sm2",
       "layer1_raw_hex",
       "8x-right-0x00",
       "123456789",
       "",
       {{"password", "123456789"}, {"fill", "7"}}},
      {"sm2_with_sm2",
       "layer1_der_hex",
       "length-header-1",
       "abc123",
       "",
       {{"length", "6"}, {"password", "abc123"}}},
      {"sm2_with_sm2",
       "layer1_raw_base64",
       "length-header-2",
       "abc123",
       "",
       {{"password", "abc123"}}},
      {"rsa-pkcs1_with_rsa-rc4",
       "layer1_raw_base64",
       "length-header-2-hex",
       "abc123",
       "",
       {{"password", "abc123"}}},
      {"rsa-pkcs1_with_rsa-rc4",
       "layer1_raw_hex",
       "length-header-2-fill-type1",
       "abc123",
       "",
       {{"fill", "24"}}},
      {"sm2_with_rsa-rc4",
       "layer1_raw_hex",
       "length-header-3",
       "abcdefghijklmn",
       "",
       {{"fill", "16"}}},
      {"sm2_with_sm2",
       "layer1_der_base64",
       "length-header-4",
       "abc123",
       "",
       {{"header", "100001020304"}}},
      {"rsa-keyou_with_rsa-rc4",
       "layer1_raw_hex",
       "length-header-5",
       "abc123",
       "",
       {{"length", "6"}}},
  };
  const std::string rsa1 = qntest::rsaModulusHex(keys().rsa1024a.get());
  const std::string rsa2 = qntest::rsaModulusHex(keys().rsa2048.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " " + c.convert);
    const AlgorithmInfo& a = *findAlgorithm(c.algorithm);
    PasswordProtecter p(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    p.setAlgorithm(c.algorithm);
    p.setCipherFormatType(c.format);
    p.setPlainTextConvertType(c.convert);
    p.setAntiReplayType("random");
    // A fixed factor makes the outcome predictable, so it can be looked for in the opened text.
    p.setAntiReplayFactor("1712345");
    // The account supplies the PAN for x9.8-pan and is empty in the other rows.
    p.setAccount(c.account);
    p.setMaxLength(64);
    // Builds a public key in the text form the protector accepts: the SM2 point as hex, or the RSA
    // modulus as hex. As in keyFor, second selects the layer-2 key, so the private keys used for
    // opening match.
    auto makeKey = [&](Layer l, bool second) -> PublicKey* {
      if (l == Layer::kSm2)
        return new PublicKey("sm2-hex",
                             qntest::sm2KeyText(second ? keys().sm2b.get() : keys().sm2a.get()));
      return new PublicKey("rsa-modulus-hex", second ? rsa2 : rsa1);
    };
    p.setLayer1Key(makeKey(a.layer1, false));
    // A one-layer algorithm gets no second key, in line with the null that keyFor returns for it
    // when the value is opened.
    if (a.layer2 != Layer::kNone) p.setLayer2Key(makeKey(a.layer2, true));
    // The password goes in one character at a time, as it would from a keyboard.
    for (const char* ch = c.password; *ch; ++ch) p.appendCharacter(*ch);
    const std::string value = p.getValue();
    // Read after getValue, so that an error raised while producing the value is caught before the
    // value is opened.
    ASSERT_EQ(p.getError(), 0);
    const std::string pan = c.account;
    // The factor shape is left to the parser here. In "1712345:abc:123" it has to end the factor
    // at the first colon and leave the second one to the password.
    const Opened o =
        openText(c.algorithm, c.format, c.convert, keyFor(a.layer1, false), keyFor(a.layer2, true),
                 value, FactorShape::kAuto, pan.empty() ? nullptr : &pan);
    ASSERT_TRUE(o.ok) << o.error;
    expectFields(o, c.expected);
    if (o.result.twoLayer) {
      EXPECT_EQ(std::string(o.result.layer2.factor.c_str()), "1712345");
    }
  }
}

// ---- refusals -----------------------------------------------------------------------

TEST(ServerDecryptRefusals, InconsistentRequestsAreRefusedUpFront) {
  EVP_PKEY* rsa = keys().rsa1024a.get();
  EVP_PKEY* sm2 = keys().sm2a.get();
  const std::string pan = "123", badPan = "12a";
  struct Case {
    const char* name;
    const char* algorithm;
    const char* format;
    const char* convert;
    EVP_PKEY* key1;
    EVP_PKEY* key2;
    // Null when the request has no PAN.
    const std::string* pan;
  };
  // Each row has one thing wrong. Rows that need two SM2 keys use the same key twice, since the
  // checks look at the kind of key and not at whether the two differ.
  const Case cases[] = {
      {"no key", "rsa-pkcs1", "layer1_raw_hex", "anti-replay", nullptr, nullptr, nullptr},
      {"SM2 key for RSA", "rsa-pkcs1", "layer1_raw_hex", "anti-replay", sm2, nullptr, nullptr},
      {"RSA key for SM2", "sm2", "layer1_raw_hex", "anti-replay", rsa, nullptr, nullptr},
      {"second key for one layer", "sm2", "layer1_raw_hex", "anti-replay", sm2, sm2, nullptr},
      {"no second key", "sm2_with_sm2", "layer1_raw_hex", "none", sm2, nullptr, nullptr},
      {"RSA second key for SM2 layer 2", "sm2_with_sm2", "layer1_raw_hex", "none", sm2, rsa,
       nullptr},
      {"SM2 second key for the RC4 layer", "sm2_with_rsa-rc4", "layer1_raw_hex", "none", sm2, sm2,
       nullptr},
      {"DER format for RSA", "rsa-pkcs1", "layer1_der_hex", "anti-replay", rsa, nullptr, nullptr},
      {"two-layer convert for one layer", "rsa-pkcs1", "layer1_raw_hex", "none", rsa, nullptr,
       nullptr},
      {"one-layer convert for two layers", "sm2_with_sm2", "layer1_raw_hex", "anti-replay", sm2,
       sm2, nullptr},
      {"x9.8-pan without PAN", "sm2_with_sm2", "layer1_raw_hex", "x9.8-pan", sm2, sm2, nullptr},
      {"PAN without x9.8-pan", "sm2_with_sm2", "layer1_raw_hex", "x9.8", sm2, sm2, &pan},
      {"PAN not digits", "sm2_with_sm2", "layer1_raw_hex", "x9.8-pan", sm2, sm2, &badPan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecryptRequest r;
    r.algorithm = findAlgorithm(c.algorithm);
    r.cipherFormat = findCipherFormat(c.format);
    r.convertType = findConvertType(c.convert);
    r.layer1Key = c.key1;
    r.layer2Key = c.key2;
    r.pan = c.pan;
    // An empty string would mean a consistent request. This is the check that pins down the cause,
    // because "AAAA" is far too short to be a cipher text and would fail further on anyway.
    EXPECT_NE(checkRequest(r), "");
    DecryptResult result;
    std::string error;
    // The text is valid as hex and as base64, so the coding gives no reason for the refusal.
    EXPECT_FALSE(decryptCipherText(r, "AAAA", 4, &result, &error));
    EXPECT_NE(error, "");
  }
}

// Keys go through PEM text in both directions: sound RSA and SM2 keys must load, and other kinds
// must give no key and a message.
TEST(ServerDecryptRefusals, KeysMustBeUnencryptedRsaOrSm2Pem) {
  std::string error;
  const std::string rsaPem = servertest::privatePem(keys().rsa1024a.get());
  EXPECT_TRUE(loadPrivateKeyPem(rsaPem.data(), rsaPem.size(), &error));
  const std::string sm2Pem = servertest::privatePem(keys().sm2a.get());
  qn::UniquePtr<EVP_PKEY> sm2 = loadPrivateKeyPem(sm2Pem.data(), sm2Pem.size(), &error);
  ASSERT_TRUE(sm2);
  // The loaded key must have the SM2 type, not merely be an elliptic-curve key: the P-256 key
  // below is one as well and has to be refused.
  EXPECT_EQ(EVP_PKEY_is_a(sm2.get(), "SM2"), 1);

  qn::UniquePtr<EVP_PKEY> p256(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  const std::string p256Pem = servertest::privatePem(p256.get());
  // Half of the text cuts the base64 body and loses the END line.
  const std::string truncated = rsaPem.substr(0, rsaPem.size() / 2);
  std::string encryptedPem;
  {
    qn::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
    char pass[] = "pass";
    // Writes the RSA key as PKCS#8 encrypted with AES-128-CBC. The length 4 counts the password
    // without its terminating zero.
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(bio.get(), keys().rsa1024a.get(), EVP_aes_128_cbc(),
                                            pass, 4, nullptr, nullptr),
              1);
    char* p = nullptr;
    // p points into the memory of the BIO, which is freed at the end of this block, so the text is
    // copied out first.
    const long n = BIO_get_mem_data(bio.get(), &p);
    encryptedPem.assign(p, static_cast<size_t>(n));
  }
  const std::pair<const char*, const std::string*> bad[] = {
      {"a P-256 key", &p256Pem},
      {"a truncated key", &truncated},
      {"an encrypted key", &encryptedPem},
  };
  for (const auto& [name, b] : bad) {
    SCOPED_TRACE(name);
    // Cleared for each row; otherwise a message left by the row before would satisfy the check
    // below.
    error.clear();
    EXPECT_FALSE(loadPrivateKeyPem(b->data(), b->size(), &error));
    EXPECT_NE(error, "");
  }
  EXPECT_FALSE(loadPrivateKeyPem("", 0, &error));
}

// The SM2 DER reader is strict: only the SEQUENCE { INTEGER, INTEGER, OCTET
// STRING (32), OCTET STRING } that i2d writes, spanning the whole input.
TEST(ServerDecryptRefusals, Sm2DerIsReadStrictly) {
  EVP_PKEY* key = keys().sm2a.get();
  // The raw form is x1, y1 and C3 of 32 bytes each, then C2, which is as long as the plaintext: 96
  // + 14 bytes for "1712345:secret".
  const Bytes raw = servertest::sm2EncryptRaw(key, bytesOf("1712345:secret"));
  ASSERT_EQ(raw.size(), 96u + 14u);
  const Bytes x1(raw.begin(), raw.begin() + 32), y1(raw.begin() + 32, raw.begin() + 64);
  const Bytes c3(raw.begin() + 64, raw.begin() + 96), c2(raw.begin() + 96, raw.end());
  // Gives the contents of an INTEGER for an unsigned 32-byte value, whose sign bit must not make
  // it negative.
  auto integer = [](const Bytes& v) { return qntest::derUnsigned(v.data(), v.size()); };
  // Puts the given tags and contents one after another inside a SEQUENCE, in the order and number
  // given, so a row can misplace, add or replace elements at will.
  auto der = [](const std::vector<std::pair<unsigned char, Bytes>>& elements) {
    Bytes body, out;
    for (const auto& e : elements) qntest::derAppend(&body, e.first, e.second);
    qntest::derAppend(&out, 0x30, body);
    return out;
  };
  const Bytes good = der({{0x02, integer(x1)}, {0x02, integer(y1)}, {0x04, c3}, {0x04, c2}});
  // Opening the correct structure first shows that key, values and builder are right; the refusals
  // below then come from the change made in each row.
  EXPECT_EQ(textOf(sm2OpenDer(key, good.data(), good.size())), "1712345:secret");

  Bytes padded = integer(x1);
  padded.insert(padded.begin(), 0x00);  // a leading zero the value does not need
  // 32 bytes starting with 80 have the sign bit set, which makes the INTEGER negative. A reader
  // that ignored the sign would take it for a large coordinate.
  Bytes negative = {0x80};
  negative.insert(negative.end(), 31, 0x01);
  Bytes trailing = good;
  trailing.push_back(0x00);
  Bytes longForm = {0x30, 0x81};  // length < 128 written in the long form
  // Skips the tag and keeps the old one-byte length, so the header becomes 30 81 followed by the
  // length. The contents come to at most 35 + 35 + 34 + 16 = 120 bytes, so the short form was the
  // right one.
  longForm.insert(longForm.end(), good.begin() + 1, good.end());
  // Announces 4294967295 bytes with three following. A bounds check that adds this to an offset in
  // 32 bits would wrap around and accept it.
  const Bytes huge = {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x01};
  const Bytes c3Short(c3.begin(), c3.end() - 1);
  // In the row with C2 before C3 the 14-byte text stands where 32 bytes are required, so the wrong
  // order shows up as a wrong length.
  const std::pair<const char*, Bytes> cases[] = {
      {"bytes after the SEQUENCE", trailing},
      {"non-minimal length", longForm},
      {"length beyond the input", huge},
      {"cut inside", Bytes(good.begin(), good.end() - 1)},
      {"non-minimal INTEGER", der({{0x02, padded}, {0x02, integer(y1)}, {0x04, c3}, {0x04, c2}})},
      {"negative INTEGER", der({{0x02, negative}, {0x02, integer(y1)}, {0x04, c3}, {0x04, c2}})},
      {"C3 of 31 bytes",
       der({{0x02, integer(x1)}, {0x02, integer(y1)}, {0x04, c3Short}, {0x04, c2}})},
      {"empty C2", der({{0x02, integer(x1)}, {0x02, integer(y1)}, {0x04, c3}, {0x04, {}}})},
      {"C2 before C3", der({{0x02, integer(x1)}, {0x02, integer(y1)}, {0x04, c2}, {0x04, c3}})},
      {"five elements",
       der({{0x02, integer(x1)}, {0x02, integer(y1)}, {0x04, c3}, {0x04, c2}, {0x04, c2}})},
      {"OCTET STRING for x1",
       der({{0x04, integer(x1)}, {0x02, integer(y1)}, {0x04, c3}, {0x04, c2}})},
      {"empty", Bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_THROW((void)sm2OpenDer(key, c.second.data(), c.second.size()), DecryptError);
  }
}

// A cipher text of every form, and which of its characters carry an
// integrity check (every character but those of the RC4-encrypted text,
// whose changes RC4 cannot notice).
struct Sealed {
  // Kept with the text so that a failing check can name the algorithm and format, and so that
  // openSample knows how to read it.
  Form form;
  std::string cipher;
};

// Encrypts the sample of each form anew on every call. The function returns a value, so it can't
// use ASSERT macros, which return nothing; an empty cipher text is recorded as a failure and still
// added to the list.
std::vector<Sealed> sealedSamples() {
  std::vector<Sealed> out;
  for (const Form& f : kForms) {
    SCOPED_TRACE(std::string(f.algorithm) + " " + f.format);
    const AlgorithmInfo& a = *findAlgorithm(f.algorithm);
    const Sample s = sampleFor(a);
    // The degree letter 'M' matters to the test of changed characters, which flips a bit in the
    // first encrypted byte and counts on the result being no degree letter.
    out.push_back({f, servertest::encryptIndependently(
                          a, findCipherFormat(f.format)->format, keyFor(a.layer1, false),
                          keyFor(a.layer2, true), bytesOf(s.plaintext), 'M', "1712345")});
    EXPECT_FALSE(out.back().cipher.empty());
  }
  return out;
}

// True when the outermost encryption is RC4: either the second layer wraps the first one's text in
// it, or rsa-rc4 is the sole layer.
bool rc4Outside(const AlgorithmInfo& a) {
  return a.layer1 == Layer::kRsaRc4 || a.layer2 == Layer::kRsaRc4;
}

// A null key stands for the form's own key, so a caller can replace one key and leave the other
// right. It follows that a request without a needed key can't be made through this helper.
Opened openSample(const Form& f, const std::string& cipher, EVP_PKEY* key1 = nullptr,
                  EVP_PKEY* key2 = nullptr) {
  const AlgorithmInfo& a = *findAlgorithm(f.algorithm);
  return openText(f.algorithm, f.format, sampleFor(a).convert,
                  key1 ? key1 : keyFor(a.layer1, false), key2 ? key2 : keyFor(a.layer2, true),
                  cipher, FactorShape::kTimestamp);
}

// A changed RSA text whose PKCS#1 padding fails opens, by implicit
// rejection, to a synthetic message, which the layout nearly always refuses;
// when it does not, the fields are not the sealed ones.
bool refusedOrGarbled(const Opened& o, const Sealed& s) {
  const AlgorithmInfo& a = *findAlgorithm(s.form.algorithm);
  // The plaintext is compared and not the fields, so a synthetic message that happens to fit the
  // layout still counts as garbled.
  return !o.ok || textOf(o.result.plaintext) != sampleFor(a).plaintext;
}

TEST(ServerDecryptCorruption, TruncatedTextsAreRefused) {
  for (const Sealed& s : sealedSamples()) {
    SCOPED_TRACE(std::string(s.form.algorithm) + " " + s.form.format);
    // The untouched text must open, or the refusals below would prove nothing.
    ASSERT_TRUE(openSample(s.form, s.cipher).ok);
    // Long texts are cut at every seventh length to save time. Seven is odd, so the cuts still
    // fall at each position within a hex pair and within a base64 group of four. The loop starts
    // at 0 and so includes the empty text.
    const size_t step = s.cipher.size() > 200 ? 7 : 1;
    for (size_t keep = 0; keep < s.cipher.size(); keep += step) {
      const Opened o = openSample(s.form, s.cipher.substr(0, keep));
      EXPECT_FALSE(o.ok) << "kept " << keep;
      // The message must fit on one line, whatever layer refused the text.
      EXPECT_EQ(o.error.find('\n'), std::string::npos);
    }
    // And one character more.
    EXPECT_FALSE(openSample(s.form, s.cipher + "A").ok);
  }
}

// Changes one character to another of the same alphabet, so that the
// coding still decodes and the change reaches the bytes.
std::string flipped(const std::string& text, size_t i) {
  std::string t = text;
  // 'A' becomes 'B' and everything else becomes 'A', so the character does change: '7' turns into
  // 'A'. Both letters belong to the hex and base64 alphabets. Padding must be left out by the
  // caller.
  t[i] = t[i] == 'A' ? 'B' : 'A';
  return t;
}

TEST(ServerDecryptCorruption, ChangedCharactersAreRefused) {
  for (const Sealed& s : sealedSamples()) {
    SCOPED_TRACE(std::string(s.form.algorithm) + " " + s.form.format);
    const AlgorithmInfo& a = *findAlgorithm(s.form.algorithm);
    size_t end = s.cipher.size();
    if (rc4Outside(a)) {
      // Only the envelope's fixed fields, the RSA key block, its text length
      // and the first text byte (the degree letter or the layer-2 letter)
      // are covered: "M" ^ 1 is no degree letter.
      const size_t n = a.layer2 == Layer::kRsaRc4 ? 256 : 128;
      // Rounds down to whole groups so that no flipped character touches RC4 text. With n = 128
      // the 156 covered bytes are 52 groups, or 208 characters; with n = 256 the 284 bytes give 94
      // groups, or 376 characters, which cover the first 282 bytes.
      end = (28 + n) / 3 * 4;
      // The envelope is base64 in each of these forms, even where the format is hex, because the
      // format applies to the layer inside.
      const Bytes e = [&] {
        Bytes b;
        EXPECT_TRUE(qntest::base64Decode(s.cipher, &b));
        return b;
      }();
      Bytes changed = e;
      // RC4 is a stream cipher, so flipping a bit of the cipher text flips the same bit of the
      // plaintext: 'M' is 4D and becomes 4C, 'L'.
      changed[28 + n] ^= 0x01;
      EXPECT_FALSE(openSample(s.form, qntest::base64Encode(changed.data(), changed.size())).ok);
    }
    // A step of three reaches both digits of hex pairs and the four positions of base64 groups
    // over the length of the text.
    for (size_t i = 0; i < end; i += 3) {
      // Replacing padding would test the coding and not the change of a byte.
      if (s.cipher[i] == '=') continue;
      EXPECT_TRUE(refusedOrGarbled(openSample(s.form, flipped(s.cipher, i)), s))
          << "character " << i;
    }
  }
}

TEST(ServerDecryptCorruption, WrongKeysAndWrongAlgorithmsAreRefused) {
  for (const Sealed& s : sealedSamples()) {
    SCOPED_TRACE(std::string(s.form.algorithm) + " " + s.form.format);
    const AlgorithmInfo& a = *findAlgorithm(s.form.algorithm);
    // A key of the same kind and size passes the request check, so the mismatch has to come out in
    // the decryption itself.
    EVP_PKEY* otherKey1 = a.layer1 == Layer::kSm2 ? keys().sm2b.get() : keys().rsa1024b.get();
    Opened o = openSample(s.form, s.cipher, otherKey1);
    EXPECT_TRUE(refusedOrGarbled(o, s));
    if (!o.ok) {
      EXPECT_NE(o.error, "");
    }
    if (a.layer2 != Layer::kNone) {
      // Here the wrong key is the one that belongs to the first layer. For RSA it is also shorter
      // than the right one, 1024 bits against 2048.
      EVP_PKEY* otherKey2 = a.layer2 == Layer::kSm2 ? keys().sm2a.get() : keys().rsa1024a.get();
      EXPECT_TRUE(refusedOrGarbled(openSample(s.form, s.cipher, nullptr, otherKey2), s));
    }
  }
  // The same key, the wrong algorithm or format.
  const std::vector<Sealed> all = sealedSamples();
  // Returns an empty string when no form matches, which the assertion in the loop below turns into
  // a failure, so a misspelled name can't pass as a refusal.
  auto sample = [&all](const char* alg, const char* fmt) {
    for (const Sealed& s : all)
      if (std::strcmp(s.form.algorithm, alg) == 0 && std::strcmp(s.form.format, fmt) == 0)
        return s.cipher;
    return std::string();
  };
  EVP_PKEY* rsa = keys().rsa1024a.get();
  EVP_PKEY* sm2 = keys().sm2a.get();
  struct Case {
    const char* name;
    std::string cipher;
    const char* algorithm;
    const char* format;
    const char* convert;
    EVP_PKEY* key1;
    EVP_PKEY* key2;
  };
  // Each row hands a sound text to a reader for something else. The 256 hex digits of an RSA block
  // are valid base64 too, but decode to 192 bytes and not the 128 of the modulus. In the last two
  // rows the outer layer opens correctly and the refusal comes from inside: the first layer is
  // read with the wrong padding, or "06secret" lacks the header that length-header-1 wants.
  const Case cases[] = {
      {"pkcs1 read as keyou", sample("rsa-pkcs1", "layer1_raw_hex"), "rsa-keyou", "layer1_raw_hex",
       "anti-replay-colon", rsa, nullptr},
      {"keyou read as pkcs1", sample("rsa-keyou", "layer1_raw_hex"), "rsa-pkcs1", "layer1_raw_hex",
       "anti-replay-colon", rsa, nullptr},
      {"hex read as base64", sample("rsa-pkcs1", "layer1_raw_hex"), "rsa-pkcs1",
       "layer1_raw_base64", "anti-replay-colon", rsa, nullptr},
      {"raw SM2 read as DER", sample("sm2", "layer1_raw_hex"), "sm2", "layer1_der_hex",
       "anti-replay-colon", sm2, nullptr},
      {"DER SM2 read as raw", sample("sm2", "layer1_der_hex"), "sm2", "layer1_raw_hex",
       "anti-replay-colon", sm2, nullptr},
      {"one layer read as rsa-rc4", sample("rsa-pkcs1", "layer1_raw_base64"), "rsa-rc4",
       "layer1_raw_hex", "none", rsa, nullptr},
      {"rsa-rc4 read as a layout", sample("rsa-rc4", "layer1_raw_hex"), "rsa-pkcs1",
       "layer1_raw_base64", "anti-replay-colon", rsa, nullptr},
      {"wrong first layer", sample("rsa-pkcs1_with_rsa-rc4", "layer1_raw_hex"),
       "rsa-keyou_with_rsa-rc4", "layer1_raw_hex", "length-header-2", rsa, keys().rsa2048.get()},
      {"wrong layout", sample("rsa-pkcs1_with_rsa-rc4", "layer1_raw_hex"), "rsa-pkcs1_with_rsa-rc4",
       "layer1_raw_hex", "length-header-1", rsa, keys().rsa2048.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.cipher.empty());
    const Opened o = openText(c.algorithm, c.format, c.convert, c.key1, c.key2, c.cipher);
    // A PKCS#1 read of a block that is not PKCS#1 goes on with a synthetic
    // message; it may happen to fit the layout, never as the sealed text.
    if (o.ok) {
      // rfind with position 0 tests for a prefix: a wrong reading may open just for algorithms
      // whose first layer is PKCS#1, the ones with implicit rejection.
      EXPECT_EQ(std::string(c.algorithm).rfind("rsa-pkcs1", 0), 0u);
      EXPECT_NE(o.fields.count("password") ? o.fields.at("password") : "", "secret") << "opened";
    } else {
      EXPECT_NE(o.error, "");
    }
  }
}

}  // namespace
}  // namespace serverdecrypt

namespace serverdecrypt {
namespace {

// A PKCS#1 block that fails its checks gives, without an error, a message
// derived from the key and the cipher text: the same each time, another for
// another text or key, at most the longest message long; a sound block
// gives its message.
TEST(ServerDecryptImplicitRejection, FailedPaddingGivesADeterministicSyntheticMessage) {
  EVP_PKEY* key = keys().rsa1024a.get();
  const size_t s = qntest::rsaSize(key);
  // A PKCS#1 type 2 block starts with 00 02, so a block of 11 bytes throughout fails at once. Its
  // number is still below the modulus, whose top bit is set, as raw RSA without padding requires.
  const Bytes bad(s, 0x11);
  Bytes otherBad = bad;
  // Changes one byte to get a second cipher text; the start of the block stays wrong, so it fails
  // in the same way.
  otherBad[5] = 0x12;
  const Bytes c1 = servertest::rsaPublicEncrypt(key, bad, RSA_NO_PADDING);
  const Bytes c2 = servertest::rsaPublicEncrypt(key, otherBad, RSA_NO_PADDING);
  const Bytes c3 = servertest::rsaPublicEncrypt(keys().rsa1024b.get(), bad, RSA_NO_PADDING);
  std::string detail;
  // The call returns a message although the padding is bad; the reason comes back through detail,
  // so a caller who wants to know must pass it.
  const std::string m1 = textOf(rsaOpenPkcs1(key, c1.data(), c1.size(), nullptr, &detail));
  EXPECT_EQ(detail, "the RSA block is not PKCS#1 type 2 padding");
  EXPECT_EQ(textOf(rsaOpenPkcs1(key, c1.data(), c1.size())), m1);
  EXPECT_NE(textOf(rsaOpenPkcs1(key, c2.data(), c2.size())), m1);
  // For the 1024-bit key the limit is 128 - 11 = 117 bytes, the same as for a genuine message.
  EXPECT_LE(m1.size(), s - 11);
  // Precomputed data for one key, to be used with that key. The checks below require the same
  // synthetic message with and without it, so the cache may affect the work done but not the
  // result.
  KeyCache cache;
  ASSERT_TRUE(makeKeyCache(keys().rsa1024b.get(), &cache));
  const std::string m3 = textOf(rsaOpenPkcs1(keys().rsa1024b.get(), c3.data(), c3.size(), &cache));
  EXPECT_EQ(textOf(rsaOpenPkcs1(keys().rsa1024b.get(), c3.data(), c3.size())), m3);
  // Both cipher texts hold the same bad block, but they belong to different keys, so their
  // synthetic messages must differ.
  EXPECT_NE(m3, m1);
  const Bytes good = servertest::pkcs1Encrypt(key, bytesOf("1712345:secret"));
  // Emptied first, because it still holds the reason from the bad block and the last check expects
  // that a sound block reports none.
  detail.clear();
  EXPECT_EQ(textOf(rsaOpenPkcs1(key, good.data(), good.size(), nullptr, &detail)),
            "1712345:secret");
  EXPECT_EQ(detail, "");
}

}  // namespace
}  // namespace serverdecrypt
