// Tests of libvelard-server's C interface: every algorithm, cipher format
// and layout opened from cipher texts the engine made; the keys it takes;
// the error rows (wrong key, wrong key id, malformed text, each padding and
// layout defect with one text, options that do not fit the algorithm).
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <velard/server.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/tests/server_support.h"

namespace {

using qntest::Bytes;
using servertest::engineCipherText;
using servertest::fieldsOf;
using servertest::Keyring;
using servertest::optionsFor;
using servertest::PageConfig;
using servertest::Result;

// The single-layer names that everyConfiguration crosses with kOneLayerLayouts. "rsa-rc4" also has
// one layer but is missing here, because it goes with one format and the layout "none" and is
// added by hand.
const char* const kOneLayer[] = {"rsa-pkcs1", "rsa-keyou", "sm2"};
// In these names the part before "_with_" picks the layer 1 key and the part after it the layer 2
// key. engineCipherText and optionsFor both cut the name there, so "sm2_with_rsa-rc4" uses the
// keys "sm2" and "rsa-2048".
const char* const kTwoLayer[] = {"rsa-pkcs1_with_rsa-rc4", "rsa-keyou_with_rsa-rc4",
                                 "sm2_with_rsa-rc4", "sm2_with_sm2"};
const char* const kOneLayerLayouts[] = {
    "anti-replay",           "anti-replay-colon",      "anti-replay-degree-colon",
    "anti-replay-colon-md5", "anti-replay-colon-sha1", "anti-replay-colon-sm3"};
// Kept apart from the one-layer layouts because the two sets do not mix: ErrorRowsGiveTheirCodes
// expects VELARD_ERR_OPTIONS_MISMATCH when "length-header-2" meets "rsa-pkcs1", or "anti-replay"
// meets a two-layer algorithm.
const char* const kTwoLayerLayouts[] = {"none",
                                        "x9.8",
                                        "x9.8-pan",
                                        "8x-right-0x00",
                                        "length-header-1",
                                        "length-header-2",
                                        "length-header-2-hex",
                                        "length-header-2-fill-type1",
                                        "length-header-3",
                                        "length-header-4",
                                        "length-header-5"};

// The format describes layer 1, so the prefix decides: "sm2_with_rsa-rc4" gets the DER forms too,
// while a DER format with an RSA first layer is an options mismatch.
std::vector<std::string> formatsFor(const std::string& algorithm) {
  if (algorithm.rfind("sm2", 0) == 0)
    return {"layer1_raw_hex", "layer1_raw_base64", "layer1_der_hex", "layer1_der_base64"};
  return {"layer1_raw_hex", "layer1_raw_base64"};
}

// The configurations: every algorithm with every format and layout the page
// writes for it.
std::vector<PageConfig> everyConfiguration() {
  // The lists give 48 one-layer rows (2 RSA names x 2 formats x 6 layouts, and 1 SM2 name x 4 x
  // 6), one row for rsa-rc4, and 132 two-layer rows (2 x 2 x 11 and 2 x 4 x 11), 181 in total.
  std::vector<PageConfig> out;
  for (const char* a : kOneLayer)
    for (const std::string& f : formatsFor(a))
      for (const char* l : kOneLayerLayouts) out.push_back({a, f, l, ""});
  out.push_back({"rsa-rc4", "layer1_raw_hex", "none", ""});
  // Only "x9.8-pan" gets an account number. The other rows carry an empty one, which optionsFor
  // still passes on to the server.
  for (const char* a : kTwoLayer)
    for (const std::string& f : formatsFor(a))
      for (const char* l : kTwoLayerLayouts)
        out.push_back({a, f, l, std::strcmp(l, "x9.8-pan") == 0 ? "5432101234567891" : ""});
  return out;
}

// Under these two layouts the server returns the text in the field "pin" instead of "password",
// and the test types digits only.
bool isPinLayout(const std::string& l) { return l == "x9.8" || l == "x9.8-pan"; }

// What the server must find in the text of password under c.
std::map<std::string, std::string> expectedFields(const PageConfig& c, const std::string& pw) {
  // The factor is expected under each configuration; its value must match the default factor of
  // engineCipherText.
  std::map<std::string, std::string> e = {{"factor", "1712345"}};
  const std::string& l = c.convert;
  // A digest layout gives back the hash and not the password, so the expected value is hashed here
  // from the same password. The layout names are compared whole, so the order of the branches does
  // not matter.
  if (l == "anti-replay-colon-md5")
    e["digest"] = qntest::digestHex("MD5", pw.data(), pw.size());
  else if (l == "anti-replay-colon-sha1")
    e["digest"] = qntest::digestHex("SHA1", pw.data(), pw.size());
  else if (l == "anti-replay-colon-sm3")
    e["digest"] = qntest::digestHex("SM3", pw.data(), pw.size());
  else if (isPinLayout(l))
    e["pin"] = pw;
  else
    e["password"] = pw;
  return e;
}

// A round trip: the engine encrypts under the public keys, the server opens the text with the
// private ones, and the fields are compared with what was typed. One keyring serves the whole
// loop.
TEST(ServerApi, OpensEveryConfigurationTheEngineWrites) {
  const Keyring ring = servertest::testKeyring();
  // testKeyring returns an empty pointer if a key is refused, and nothing below could run without
  // the ring.
  ASSERT_TRUE(ring);
  for (const PageConfig& c : everyConfiguration()) {
    SCOPED_TRACE(c.algorithm + " " + c.format + " " + c.convert);
    // The colon and the space must come back unchanged, also under the layouts that have "colon"
    // in their names. PIN layouts get six digits instead.
    const std::string pw = isPinLayout(c.convert) ? "123456" : "pa:ss w0rd";
    const std::string cipher = engineCipherText(c, pw);
    // engineCipherText returns an empty string when the engine reports an error. Stopping here
    // keeps that apart from a failure of the server.
    ASSERT_FALSE(cipher.empty());
    velard_result* raw = nullptr;
    const std::string options = optionsFor(c);
    ASSERT_EQ(velard_open(ring.get(), options.c_str(), cipher.data(), cipher.size(), &raw),
              VELARD_OK);
    // The wrapper owns the result from here on, so it is freed even when an ASSERT below leaves
    // the test early.
    const Result r(raw);
    const auto fields = fieldsOf(r.get());
    // A missing field compares as "<missing>", which makes a readable failure where at() would
    // throw.
    for (const auto& [name, value] : expectedFields(c, pw)) {
      EXPECT_EQ(fields.count(name) ? fields.at(name) : "<missing>", value) << name;
    }
    // A degree is expected from two-layer algorithms, from rsa-rc4 and from the one single-layer
    // layout that carries it.
    if (c.algorithm.find("_with_") != std::string::npos || c.algorithm == "rsa-rc4" ||
        c.convert == "anti-replay-degree-colon") {
      // This has to be an ASSERT, since the next line calls at(), which throws when the field is
      // absent.
      ASSERT_EQ(fields.count("degree"), 1u);
      EXPECT_NE(std::string("EWMHSF").find(fields.at("degree")), std::string::npos);
    }
    EXPECT_EQ(fields.count("plaintext"), 0u) << "only velard_open_verbose adds the plaintext";
    // rsa-rc4 is configured with the layout "none", yet its result names the layout "degree"; the
    // other results repeat the configured name.
    EXPECT_STREQ(velard_result_layout(r.get()),
                 c.algorithm == "rsa-rc4" ? "degree" : c.convert.c_str());
    // Starts at 1 so that the 0 checked below can only have been written by the failed lookup.
    size_t len = 1;
    EXPECT_EQ(velard_result_get(r.get(), "no-such-field", &len), nullptr);
    EXPECT_EQ(len, 0u);
  }
}

// A password may hold any byte the keyboard types; fields carry lengths.
TEST(ServerApi, FieldsKeepEveryByteAndTheFactorAsTyped) {
  const Keyring ring = servertest::testKeyring();
  const PageConfig c{"sm2_with_sm2", "layer1_der_base64", "none", ""};
  // The quote, backslash and apostrophe check that nothing is escaped or cut on the way, and the
  // factor contains a colon of its own.
  const std::string cipher = engineCipherText(c, "a\"\\b'", "abc-random:1712345");
  ASSERT_FALSE(cipher.empty());
  nlohmann::json o = nlohmann::json::parse(optionsFor(c));
  // Only the server's options change; engineCipherText has set the engine to "random". The factor
  // must still come back whole, with both its parts and the colon.
  o["anti-replay-type"] = "random-colon-timestamp";
  velard_result* raw = nullptr;
  // The string made by o.dump() lives until the end of this full statement, so the pointer from
  // c_str() stays valid during the call.
  ASSERT_EQ(velard_open(ring.get(), o.dump().c_str(), cipher.data(), cipher.size(), &raw),
            VELARD_OK);
  const Result r(raw);
  EXPECT_EQ(fieldsOf(r.get()).at("password"), "a\"\\b'");
  EXPECT_EQ(fieldsOf(r.get()).at("factor"), "abc-random:1712345");
}

// Writes key as PEM, encrypted when pass is not null, and returns an empty string on failure. The
// cipher argument matters only for form 8; the other branch names its cipher itself.
std::string pemOf(EVP_PKEY* key, int form, const EVP_CIPHER* cipher, const char* pass) {
  qn::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  int ok = 0;
  if (form == 8) {
    // cipher and pass must both be set or both be null: with a cipher but no pass phrase, OpenSSL
    // would turn to its default callback and prompt for one.
    ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, pass,
                                       pass ? static_cast<int>(std::strlen(pass)) : 0, nullptr,
                                       nullptr);
  } else {
    // The traditional forms: PKCS#1 for RSA, SEC1 for an EC (SM2) key.
    qn::UniquePtr<OSSL_ENCODER_CTX> ctx(OSSL_ENCODER_CTX_new_for_pkey(
        key, OSSL_KEYMGMT_SELECT_ALL, "PEM", "type-specific", nullptr));
    // Cipher and pass phrase have to be set on the context before OSSL_ENCODER_to_bio runs; left
    // unset, the key is written in plain form.
    if (pass != nullptr) {
      OSSL_ENCODER_CTX_set_cipher(ctx.get(), "AES-128-CBC", nullptr);
      OSSL_ENCODER_CTX_set_passphrase(ctx.get(), reinterpret_cast<const unsigned char*>(pass),
                                      std::strlen(pass));
    }
    ok = ctx && OSSL_ENCODER_to_bio(ctx.get(), bio.get()) == 1;
  }
  if (!ok) return "";
  char* p = nullptr;
  // The bytes belong to the BIO and have no terminating zero, so they are copied by length before
  // the BIO is freed on return.
  const long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

// Every key form the keyring takes opens what the engine wrote for it; what
// it does not take is refused with its code.
TEST(ServerApi, KeyringTakesEveryPrivateKeyFormPlainOrEncrypted) {
  // These are the same shared keys engineCipherText encrypts with, which is why a key read back
  // from its PEM must open the engine's text. They are never freed, so the raw pointers in the
  // table stay valid.
  const servertest::TestKeys& k = servertest::testKeys();
  struct Case {
    const char* name;
    EVP_PKEY* key;
    int form;  // 8: PKCS#8; 1: PKCS#1 (RSA) or SEC1 (SM2)
    const char* pass;
  };
  const Case cases[] = {
      {"RSA PKCS#8", k.rsa.get(), 8, nullptr},
      {"RSA PKCS#1", k.rsa.get(), 1, nullptr},
      {"RSA PKCS#8 encrypted", k.rsa.get(), 8, "secret pass"},
      {"RSA PKCS#1 encrypted", k.rsa.get(), 1, "secret pass"},
      {"SM2 PKCS#8", k.sm2.get(), 8, nullptr},
      {"SM2 SEC1", k.sm2.get(), 1, nullptr},
      {"SM2 PKCS#8 encrypted", k.sm2.get(), 8, "secret pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pem = pemOf(c.key, c.form, c.pass ? EVP_aes_128_cbc() : nullptr, c.pass);
    ASSERT_FALSE(pem.empty());
    // A fresh ring for each case, because the cases reuse the ids "rsa" and "sm2" and a ring
    // refuses an id it already holds.
    const Keyring ring(velard_keyring_new());
    // The kind is told by pointer identity, which works because the table points into the same
    // TestKeys object.
    const bool sm2 = c.key == k.sm2.get();
    const char* id = sm2 ? "sm2" : "rsa";
    // An encrypted key without its pass phrase, or with a wrong one, is refused. These tries use
    // the same id as the good add that follows, so they also prove that a refused key does not
    // occupy its id.
    if (c.pass != nullptr) {
      EXPECT_EQ(velard_keyring_add_pem(ring.get(), id, pem.data(), pem.size(), nullptr),
                VELARD_ERR_BAD_PEM);
      EXPECT_EQ(velard_keyring_add_pem(ring.get(), id, pem.data(), pem.size(), "wrong"),
                VELARD_ERR_BAD_PEM);
    }
    ASSERT_EQ(velard_keyring_add_pem(ring.get(), id, pem.data(), pem.size(), c.pass), VELARD_OK);
    EXPECT_EQ(velard_keyring_add_pem(ring.get(), id, pem.data(), pem.size(), c.pass),
              VELARD_ERR_DUPLICATE_KEY_ID);
    // The algorithm is chosen so that optionsFor names the id just added: "sm2" for "sm2", "rsa"
    // for "rsa-pkcs1".
    const PageConfig config{sm2 ? "sm2" : "rsa-pkcs1", "layer1_raw_hex", "anti-replay-colon", ""};
    const std::string cipher = engineCipherText(config, "pw");
    velard_result* raw = nullptr;
    ASSERT_EQ(
        velard_open(ring.get(), optionsFor(config).c_str(), cipher.data(), cipher.size(), &raw),
        VELARD_OK);
    velard_result_free(raw);
  }
  const Keyring ring(velard_keyring_new());
  // A well-formed private EC key on a curve other than SM2, to show that the keyring looks at the
  // curve and not only at the key type.
  qn::UniquePtr<EVP_PKEY> p256(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  const std::string rsaPem = servertest::privatePem(k.rsa.get());
  // In order: a public key, a private key on the wrong curve, a PEM text cut in half so that its
  // end line is gone, and plain text.
  const std::string refused[] = {servertest::publicPem(k.rsa.get()),
                                 servertest::privatePem(p256.get()),
                                 rsaPem.substr(0, rsaPem.size() / 2), "not a key"};
  // The id "x" is used again for each text; had one been accepted, the next would give
  // VELARD_ERR_DUPLICATE_KEY_ID instead.
  for (const std::string& pem : refused)
    EXPECT_EQ(velard_keyring_add_pem(ring.get(), "x", pem.data(), pem.size(), nullptr),
              VELARD_ERR_BAD_PEM);
  // Empty text behind a valid pointer counts as bad PEM, whereas a null ring or a null id is an
  // invalid argument.
  EXPECT_EQ(velard_keyring_add_pem(ring.get(), "x", "", 0, nullptr), VELARD_ERR_BAD_PEM);
  EXPECT_EQ(velard_keyring_add_pem(nullptr, "x", "a", 1, nullptr), VELARD_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(velard_keyring_add_pem(ring.get(), nullptr, "a", 1, nullptr),
            VELARD_ERR_INVALID_ARGUMENT);
}

// One open with text and options; its code, and on failure the detail
// velard_open_verbose writes.
struct Opened {
  int code;
  std::string detail;
};

// Opens the same input with velard_open and velard_open_verbose and expects one code from both, so
// each row that uses it also checks that the two agree.
Opened openWith(const velard_keyring* ring, const std::string& options, const std::string& cipher) {
  velard_result* raw = nullptr;
  const int code = velard_open(ring, options.c_str(), cipher.data(), cipher.size(), &raw);
  // A failed open must leave the result pointer null.
  if (code != VELARD_OK) {
    EXPECT_EQ(raw, nullptr);
  }
  velard_result_free(raw);
  // Not initialised: it is read only after a failure, when velard_open_verbose must have written a
  // terminated text into it. After a success the returned detail is empty.
  char detail[256];
  velard_result* verbose = nullptr;
  EXPECT_EQ(velard_open_verbose(ring, options.c_str(), cipher.data(), cipher.size(), &verbose,
                                detail, sizeof detail),
            code);
  velard_result_free(verbose);
  return {code, code == VELARD_OK ? "" : detail};
}

// Returns a copy of options with one entry changed. A null v removes the entry instead of storing
// a JSON null, so passing nullptr for "key" tests a missing key.
std::string withOption(const std::string& options, const char* name, const nlohmann::json& v) {
  nlohmann::json o = nlohmann::json::parse(options);
  if (v.is_null())
    o.erase(name);
  else
    o[name] = v;
  return o.dump();
}

// Three valid pairs of options and cipher text are made once, and each row then spoils one thing
// in one of them, so the expected code can be traced to that single change.
TEST(ServerApi, ErrorRowsGiveTheirCodes) {
  const Keyring ring = servertest::testKeyring();
  const PageConfig rsa{"rsa-pkcs1", "layer1_raw_hex", "anti-replay", ""};
  const PageConfig sm2{"sm2", "layer1_der_base64", "anti-replay-colon", ""};
  const PageConfig two{"sm2_with_rsa-rc4", "layer1_raw_hex", "length-header-2", ""};
  const std::string rsaText = engineCipherText(rsa, "pw");
  const std::string sm2Text = engineCipherText(sm2, "pw");
  const std::string twoText = engineCipherText(two, "pw");
  const std::string rsaOptions = optionsFor(rsa), sm2Options = optionsFor(sm2),
                    twoOptions = optionsFor(two);
  struct Case {
    const char* name;
    std::string options;
    std::string cipher;
    int code;
  };
  // The keys show four outcomes: a wrong key of the right kind cannot open, a key of the other
  // kind gives KEY_KIND, an id not in the ring UNKNOWN_KEY_ID, and no id at all BAD_OPTIONS. "cut
  // short" drops two hex digits, so the text is still valid hex but holds 127 bytes where the
  // 1024-bit key needs 128.
  const Case cases[] = {
      {"the right key", rsaOptions, rsaText, VELARD_OK},
      {"wrong RSA key", withOption(rsaOptions, "key", "rsa-other"), rsaText,
       VELARD_ERR_CANNOT_OPEN},
      {"wrong SM2 key", withOption(sm2Options, "key", "sm2-other"), sm2Text,
       VELARD_ERR_CANNOT_OPEN},
      {"wrong layer-2 key", withOption(twoOptions, "key2", "rsa"), twoText, VELARD_ERR_CANNOT_OPEN},
      {"wrong layer-1 key under the right layer 2", withOption(twoOptions, "key", "sm2-other"),
       twoText, VELARD_ERR_CANNOT_OPEN},
      {"wrong key id", withOption(rsaOptions, "key", "rsa-2025"), rsaText,
       VELARD_ERR_UNKNOWN_KEY_ID},
      {"wrong key2 id", withOption(twoOptions, "key2", "old"), twoText, VELARD_ERR_UNKNOWN_KEY_ID},
      {"no key", withOption(rsaOptions, "key", nullptr), rsaText, VELARD_ERR_BAD_OPTIONS},
      {"no key2", withOption(twoOptions, "key2", nullptr), twoText, VELARD_ERR_BAD_OPTIONS},
      {"not hex", rsaOptions, "zz" + rsaText.substr(2), VELARD_ERR_MALFORMED},
      {"cut short", rsaOptions, rsaText.substr(0, rsaText.size() - 2), VELARD_ERR_MALFORMED},
      {"empty", rsaOptions, "", VELARD_ERR_MALFORMED},
      {"not base64", sm2Options, "!" + sm2Text.substr(1), VELARD_ERR_MALFORMED},
      {"layer 2 not base64", twoOptions, "*" + twoText.substr(1), VELARD_ERR_MALFORMED},
      {"SM2 key for an RSA layer", withOption(rsaOptions, "key", "sm2"), rsaText,
       VELARD_ERR_KEY_KIND},
      {"RSA key for the SM2 layer", withOption(sm2Options, "key", "rsa"), sm2Text,
       VELARD_ERR_KEY_KIND},
      {"SM2 key for the RC4 layer", withOption(twoOptions, "key2", "sm2-other"), twoText,
       VELARD_ERR_KEY_KIND},
      {"DER format for RSA", withOption(rsaOptions, "cipher-format-type", "layer1_der_hex"),
       rsaText, VELARD_ERR_OPTIONS_MISMATCH},
      {"two-layer layout for one layer",
       withOption(rsaOptions, "plaintext-convert-type", "length-header-2"), rsaText,
       VELARD_ERR_OPTIONS_MISMATCH},
      {"one-layer layout for two layers",
       withOption(twoOptions, "plaintext-convert-type", "anti-replay"), twoText,
       VELARD_ERR_OPTIONS_MISMATCH},
      {"key2 for one layer", withOption(rsaOptions, "key2", "rsa-2048"), rsaText,
       VELARD_ERR_OPTIONS_MISMATCH},
      {"x9.8-pan without account", withOption(twoOptions, "plaintext-convert-type", "x9.8-pan"),
       twoText, VELARD_ERR_OPTIONS_MISMATCH},
      {"unknown algorithm", withOption(rsaOptions, "algorithm", "rsa-oaep"), rsaText,
       VELARD_ERR_UNKNOWN_OPTION},
      {"unknown layout", withOption(rsaOptions, "plaintext-convert-type", "x"), rsaText,
       VELARD_ERR_UNKNOWN_OPTION},
      {"unknown anti-replay type", withOption(rsaOptions, "anti-replay-type", "clock"), rsaText,
       VELARD_ERR_UNKNOWN_OPTION},
      {"an option as a number", withOption(rsaOptions, "algorithm", 3), rsaText,
       VELARD_ERR_BAD_OPTIONS},
      {"options not JSON", "{\"algorithm\":", rsaText, VELARD_ERR_BAD_OPTIONS},
      {"options not an object", "[\"rsa-pkcs1\"]", rsaText, VELARD_ERR_BAD_OPTIONS},
      {"other page options are no concern", withOption(rsaOptions, "min-length", 10), rsaText,
       VELARD_OK},
      {"names in any letter case", withOption(rsaOptions, "algorithm", "RSA-PKCS1"), rsaText,
       VELARD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened o = openWith(ring.get(), c.options, c.cipher);
    EXPECT_EQ(o.code, c.code) << o.detail;
    if (c.code != VELARD_OK) {
      // A failure must explain itself, in a single line.
      EXPECT_NE(o.detail, "");
      EXPECT_EQ(o.detail.find('\n'), std::string::npos);
    }
  }
  // A non-null start value, never dereferenced, so that the null checked below proves velard_open
  // clears the pointer even when the ring is null.
  velard_result* raw = reinterpret_cast<velard_result*>(&raw);
  EXPECT_EQ(velard_open(nullptr, "{}", "", 0, &raw), VELARD_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(velard_open(ring.get(), nullptr, "", 0, &raw), VELARD_ERR_INVALID_ARGUMENT);
  // A null text with a length of 4 is an invalid argument, unlike the empty text in the table,
  // which is malformed.
  EXPECT_EQ(velard_open(ring.get(), "{}", nullptr, 4, &raw), VELARD_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(velard_open(ring.get(), "{}", "", 0, nullptr), VELARD_ERR_INVALID_ARGUMENT);
}

// Every failure after the private operation, of the padding, the envelope
// or the layout, reads the same; only velard_open_verbose names the check.
TEST(ServerApi, PaddingAndLayoutDefectsAllGiveTheOneText) {
  const Keyring ring = servertest::testKeyring();
  EVP_PKEY* key = servertest::testKeys().rsa.get();
  // The modulus length in bytes, 128 for this 1024-bit key. A block encrypted without padding must
  // be exactly this long.
  const size_t s = qntest::rsaSize(key);
  // Builds a raw block from its first bytes and a fill byte. The fill is never zero in the rows,
  // so a zero is found only where a row puts one.
  auto block = [s](std::initializer_list<unsigned char> head, unsigned char fill) {
    Bytes b(s, fill);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
  };
  // Correct PKCS#1 type 2 padding around m, so that only the layout inside can fail. For "secret"
  // the separator lands at 128 - 6 - 1 = 121 and the filler takes bytes 2 to 120. m must leave at
  // least eight filler bytes.
  auto pkcs1 = [s](const std::string& m) {
    Bytes b(s, 0x11);
    b[0] = 0x00;
    b[1] = 0x02;
    b[s - m.size() - 1] = 0x00;
    std::copy(m.begin(), m.end(), b.end() - static_cast<std::ptrdiff_t>(m.size()));
    return b;
  };
  // A well-formed Keyou block: two decimal digits for the length, the message, then non-zero
  // filler. "0002pw" has 6 characters and gets the digits 06. The message must be shorter than 100
  // characters.
  auto keyouBlock = [s](const std::string& m) {
    Bytes b(s, 0x11);
    b[0] = static_cast<unsigned char>('0' + m.size() / 10);
    b[1] = static_cast<unsigned char>('0' + m.size() % 10);
    std::copy(m.begin(), m.end(), b.begin() + 2);
    return b;
  };
  // The separator is the very last byte, so the filler is long enough but no message follows it.
  Bytes emptyMessage = block({0x00, 0x02}, 0x11);
  emptyMessage.back() = 0x00;
  // The length 04 and the message "abcd" are right; only the zero at the end of the filler is
  // wrong.
  Bytes keyouZero = block({'0', '4', 'a', 'b', 'c', 'd'}, 0x11);
  keyouZero.back() = 0x00;
  const std::string anyRsa = optionsFor({"rsa-pkcs1", "layer1_raw_hex", "anti-replay", ""});
  const std::string keyou = withOption(anyRsa, "algorithm", "rsa-keyou");
  struct Row {
    const char* name;
    std::string options;
    Bytes block;
  };
  // The order is fixed, as the checks after the loop pick details by index. Each first byte is
  // below 0x80, which keeps the block smaller than the 1024-bit modulus, as RSA without padding
  // requires. Two real digits say at most 99, which fits the 126 bytes after them, so the row for
  // a length past the block starts with 0x7F.
  const Row rows[] = {
      {"PKCS#1 not type 2", anyRsa, block({0x00, 0x01}, 0x11)},
      {"PKCS#1 first byte not 0", anyRsa, block({0x01, 0x02}, 0x11)},
      {"PKCS#1 no separator", anyRsa, block({0x00, 0x02}, 0x11)},
      {"PKCS#1 short filler", anyRsa, block({0x00, 0x02, 0x11, 0x11, 0x00}, 0x41)},
      {"PKCS#1 empty message", anyRsa, emptyMessage},
      {"Keyou no length", keyou, block({'x', '4'}, 0x11)},
      {"Keyou length 0", keyou, block({'0', '0'}, 0x11)},
      {"Keyou length past the block", keyou, block({0x7F, '9'}, 0x11)},
      {"Keyou zero in the filler", keyou, keyouZero},
      {"layout: no length digits", anyRsa, pkcs1("secret")},
      {"layout: lengths past the end", anyRsa, pkcs1("99ab05secret")},
      {"layout: factor length 0", keyou, keyouBlock("0002pw")},
  };
  std::vector<std::string> details;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // RSA_NO_PADDING encrypts the block as it stands, so the private operation gives the server
    // exactly these bytes.
    const Bytes cipher = servertest::rsaPublicEncrypt(key, row.block, RSA_NO_PADDING);
    const std::string text = qntest::hexEncode(cipher);
    const Opened o = openWith(ring.get(), row.options, text);
    EXPECT_EQ(o.code, VELARD_ERR_CANNOT_OPEN);
    // Preset to "x" so that the comparison below passes only if the call wrote the text. openWith
    // has collected the verbose detail; velard_open_detail must give just the general one.
    char detail[256] = "x";
    velard_result* raw = nullptr;
    EXPECT_EQ(velard_open_detail(ring.get(), row.options.c_str(), text.data(), text.size(), &raw,
                                 detail, sizeof detail),
              VELARD_ERR_CANNOT_OPEN);
    EXPECT_STREQ(detail, velard_strerror(VELARD_ERR_CANNOT_OPEN));
    details.push_back(o.detail);
  }
  // The RC4 envelope's fields read the same.
  const PageConfig rc4{"rsa-rc4", "layer1_raw_hex", "none", ""};
  const std::string rc4Options = optionsFor(rc4);
  Bytes envelope;
  // The text of rsa-rc4 is base64 although the configured format is "layer1_raw_hex".
  ASSERT_TRUE(qntest::base64Decode(engineCipherText(rc4, "pw"), &envelope));
  // With s = 128 the offsets are 0, 9, 20, 148 and the last byte.
  for (size_t at : {size_t{0}, size_t{9}, size_t{20}, size_t{20} + s, envelope.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes changed = envelope;
    // One bit is flipped in a fresh copy, so each round has a single defect.
    changed[at] ^= 0x01;
    // Encoding the changed bytes again keeps the text valid base64; the failure must then come
    // from the envelope and not from VELARD_ERR_MALFORMED.
    const std::string text = qntest::base64Encode(changed.data(), changed.size());
    char detail[256] = "";
    velard_result* raw = nullptr;
    const int code = velard_open_detail(ring.get(), rc4Options.c_str(), text.data(), text.size(),
                                        &raw, detail, sizeof detail);
    velard_result_free(raw);
    // RC4 XORs the data with a key stream, so a flipped cipher bit flips the same plaintext bit
    // and may still leave a readable layout. Success is accepted for the last byte only.
    if (at == envelope.size() - 1 && code == VELARD_OK) continue;  // RC4 has no check
    EXPECT_EQ(code, VELARD_ERR_CANNOT_OPEN);
    EXPECT_STREQ(detail, velard_strerror(VELARD_ERR_CANNOT_OPEN));
  }
  // The verbose details tell the padding checks apart (the first two rows
  // fail the same check).
  const std::set<std::string> distinct = {details[0], details[2], details[3], details[4],
                                          details[5], details[6], details[7], details[8]};
  // The set keeps eight entries only if the eight details differ. Row 1 is left out because it
  // must equal row 0, and the three layout rows are not compared.
  EXPECT_EQ(distinct.size(), 8u);
  EXPECT_EQ(details[0], details[1]);
}

TEST(ServerApi, EveryCodeHasOneLine) {
  // Walks the codes as integers, so they must run without gaps from VELARD_OK, with
  // VELARD_ERR_CANNOT_OPEN as the highest; a code added above it needs a new bound here.
  for (int code = VELARD_OK; code <= VELARD_ERR_CANNOT_OPEN; ++code) {
    const std::string text = velard_strerror(code);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
  // A number outside the range of codes must still give a text, so callers can print the result
  // without a null check.
  EXPECT_NE(velard_strerror(-1), nullptr);
  EXPECT_STREQ(velard_server_version(), "1.0.0");
}

}  // namespace
