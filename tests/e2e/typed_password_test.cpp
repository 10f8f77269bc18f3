// typed_password_test.cpp: a password typed through the keyboard pictures by
// browser-shell --user-types, encrypted by render-host, and decrypted again
// here with OpenSSL and a private key that only this test holds.
//
// BROWSER_SHELL, RENDER_HOST, OPENSSL_CLI and TYPING_PAGE are set by the
// build.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>
#include "tests/support/crypto_support.h"
#include "tests/support/run_program.h"

#include "security/base/openssl_ptr.h"

// Drives the browser shell as a child process on pages written with a fresh public key, then
// checks what it prints. Suite set-up creates RSA and SM2 key pairs in a temporary directory; each
// test loads a private key, derives the public text for the page from it, and runs the shell. The
// main test turns the printed cipher text back into bytes, decrypts them and compares the
// plaintext with the layout its configuration asks for. The others check the saved pictures and
// the refusal messages.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Letters of both cases, digits, the punctuation keys among the shuffled
// ones (":" "<") and fixed keys of the background ("!" "{" "}" "~").
const char kPassword[] = "Qx7:Lm<2!{a}Zp~9";
const char kFactor[] = "e2e-factor-0417";

using testsupport::Output;
using testsupport::RunProgram;

// A final newline yields no extra empty line, which the exact line count in the decryption test
// relies on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using qntest::fromHex;
using qntest::hexEncode;

// DER of one element: tag, definite length, content.
std::vector<unsigned char> Der(unsigned char tag, const std::vector<unsigned char>& content) {
  std::vector<unsigned char> der{tag};
  const size_t n = content.size();
  // Short form: below 128 the length is a single byte, so 32 bytes of content start with tag, 20.
  if (n < 0x80) {
    der.push_back(static_cast<unsigned char>(n));
  } else if (n < 0x100) {
    // Long form with one length byte: 200 bytes of content give 81 C8.
    der.insert(der.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    // Two length bytes, high one first: 300 gives 82 01 2C. This form reaches 65535, the longest
    // content the helper can describe.
    der.insert(der.end(),
               {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  der.insert(der.end(), content.begin(), content.end());
  return der;
}

// A non-negative INTEGER from 32 big-endian bytes, minimally encoded.
std::vector<unsigned char> DerInteger(const unsigned char* p, size_t n) {
  while (n > 1 && p[0] == 0 && p[1] < 0x80) ++p, --n;
  std::vector<unsigned char> content(p, p + n);
  // DER takes a set top bit as a minus sign, so a zero byte goes in front: 32 bytes starting with
  // 9A become 33. The trimming above keeps at least one byte, so content[0] exists for a non-empty
  // input.
  if (content[0] >= 0x80) content.insert(content.begin(), 0);
  return Der(0x02, content);
}

// SM2 cipher text x1 || y1 || C3 || C2 rewritten as the DER structure that
// OpenSSL decrypts (SEQUENCE of x1, y1, C3, C2).
std::vector<unsigned char> RawSm2ToDer(const std::vector<unsigned char>& raw) {
  // x1, y1 and C3 take 32 bytes each, 96 together, so 97 is the shortest text with any C2 in it.
  if (raw.size() < 97) return {};
  std::vector<unsigned char> seq = DerInteger(raw.data(), 32);
  const std::vector<unsigned char> y = DerInteger(raw.data() + 32, 32);
  // C3 is a fixed 32-byte hash, and C2 is whatever follows it. The braces build a vector from an
  // iterator range, not from two byte values.
  const std::vector<unsigned char> c3 = Der(0x04, {raw.begin() + 64, raw.begin() + 96});
  const std::vector<unsigned char> c2 = Der(0x04, {raw.begin() + 96, raw.end()});
  // seq already holds x1; the order of the other parts is the order OpenSSL expects.
  for (const auto* part : {&y, &c3, &c2}) seq.insert(seq.end(), part->begin(), part->end());
  return Der(0x30, seq);
}

using PkeyPtr = qn::UniquePtr<EVP_PKEY>;
using PkeyCtxPtr = qn::UniquePtr<EVP_PKEY_CTX>;

// Returns null both when the file cannot be opened and when it holds no readable key, so callers
// assert on the result.
PkeyPtr ReadPrivateKey(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

// Decrypt returns the plaintext of cipher under key (PKCS#1 v1.5 padding
// for RSA), or "<decryption failed>".
std::string Decrypt(EVP_PKEY* key, const std::vector<unsigned char>& cipher) {
  std::string failed = "<decryption failed>";
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0) return failed;
  // The padding can be set only after the decrypt init, and only RSA keys have one.
  if (EVP_PKEY_is_a(key, "RSA") &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return failed;
  }
  size_t size = 0;
  // With a null output this call only reports the buffer size needed, which may exceed the
  // plaintext: for a 2048-bit RSA key it is 256 bytes.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, cipher.data(), cipher.size()) <= 0) return failed;
  std::string plain(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]), &size, cipher.data(),
                       cipher.size()) <= 0) {
    return failed;
  }
  // The second call stored the real length in size, for example 32 for the factor, a colon and the
  // password. Without the cut, trailing zero bytes would spoil the comparison.
  plain.resize(size);
  return plain;
}

// The public half of key in the form named by type, as a page hands it to
// setPublicKey.
std::string PublicKeyText(EVP_PKEY* key, const std::string& type) {
  if (type == "rsa-der-hex") {  // PKCS#1 RSAPublicKey
    // A null pointer makes i2d_PublicKey allocate the buffer, which is then freed here with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_PublicKey(key, &der);
    if (n <= 0) return "";
    std::string hex = hexEncode(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return hex;
  }
  if (type == "rsa-modulus-hex") {
    // OpenSSL allocates the number because n starts null; the number and its hex string both
    // belong to this function and are released separately.
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return "";
    char* hex = BN_bn2hex(n);
    std::string text = hex;
    OPENSSL_free(hex);
    BN_free(n);
    return text;
  }
  if (type == "sm2-hex") {  // x,y from the uncompressed point 04 || x || y
    unsigned char point[65];
    size_t size = 0;
    // An uncompressed point is 1 + 32 + 32 = 65 bytes. A compressed one would be shorter and is
    // refused, since y could not be copied out of it.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) !=
            1 ||
        size != 65 || point[0] != 0x04) {
      return "";
    }
    return hexEncode(point + 1, 32) + "," + hexEncode(point + 33, 32);
  }
  return "";
}

// A temporary directory with the key pairs of the test, made once.
class TypedPasswordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/velard-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    const Output rsa = RunProgram({OPENSSL_CLI, "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                   "rsa_keygen_bits:2048", "-out", dir_ + "/rsa.pem"});
    ASSERT_EQ(rsa.status, 0) << rsa.err;
    const Output sm2 =
        RunProgram({OPENSSL_CLI, "genpkey", "-algorithm", "SM2", "-out", dir_ + "/sm2.pem"});
    ASSERT_EQ(sm2.status, 0) << sm2.err;
  }
  static void TearDownTestSuite() {
    // The error_code overload does not throw for file system errors, so a failed clean-up does not
    // fail the suite.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // WritePage writes the test page with its configuration line and returns
  // its path.
  static std::string WritePage(const std::string& name, const json& options,
                               const std::string& key_type, const std::string& key_value) {
    std::ifstream body(TYPING_PAGE);
    std::stringstream text;
    // The configuration comes before the page body, so CONFIG is already set when the body runs.
    // The JSON dump also serves as a JavaScript literal.
    text << "var CONFIG = "
         << json{{"options", options}, {"keyType", key_type}, {"keyValue", key_value}}.dump()
         << ";\n"
         << body.rdbuf();
    std::string path = dir_ + "/" + name + ".js";
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is handed to the shell.
    std::ofstream(path) << text.str();
    return path;
  }

  static Output Shell(std::vector<std::string> args) {
    args.insert(args.begin(), {BROWSER_SHELL, "--render-host", RENDER_HOST});
    return RunProgram(args);
  }

  // Static because the suite set-up fills it before any fixture object exists.
  static std::string dir_;
};

std::string TypedPasswordTest::dir_;

TEST_F(TypedPasswordTest, TypedPasswordDecryptsToItsLayout) {
  const std::string password = kPassword;
  const std::string factor = kFactor;
  struct Case {
    const char* name;
    const char* key;  // rsa.pem or sm2.pem
    const char* algorithm;
    const char* key_type;
    const char* convert;
    const char* format;
    std::string expected;  // the plaintext the server finds
    bool raw_sm2;          // the cipher text is x1 || y1 || C3 || C2 in hex
  };
  // The expected texts are built here by hand. The colon layout is factor:password; the other puts
  // the decimal length before each part, here 15 and the factor, then 16 and the password.
  const Case cases[] = {
      {"rsa_colon_hex", "rsa.pem", "rsa-pkcs1", "rsa-der-hex", "anti-replay-colon",
       "layer1_raw_hex", factor + ":" + password, false},
      {"rsa_lengths_base64", "rsa.pem", "rsa-pkcs1", "rsa-modulus-hex", "anti-replay",
       "layer1_raw_base64",
       std::to_string(factor.size()) + factor + std::to_string(password.size()) + password, false},
      {"sm2_colon_der", "sm2.pem", "sm2", "sm2-hex", "anti-replay-colon", "layer1_der_base64",
       factor + ":" + password, false},
      {"sm2_colon_raw", "sm2.pem", "sm2", "sm2-hex", "anti-replay-colon", "layer1_raw_hex",
       factor + ":" + password, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PkeyPtr key = ReadPrivateKey(dir_ + "/" + c.key);
    ASSERT_TRUE(key);
    const json options = {{"algorithm", c.algorithm},
                          {"anti-replay-type", "random"},
                          {"plaintext-convert-type", c.convert},
                          {"cipher-format-type", c.format},
                          {"min-length", "6"},
                          {"max-length", "20"}};
    const std::string page =
        WritePage(c.name, options, c.key_type, PublicKeyText(key.get(), c.key_type));
    // Dumping the factor as JSON supplies the quotes and escapes that make it a string literal in
    // the evaluated script.
    const Output run = Shell({"--user-types", "password=" + password, "--eval",
                              "submit(" + json(factor).dump() + ")", page});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find(password), std::string::npos) << "the password was printed";

    // One degree event per key press, in order, then the result of submit.
    std::vector<std::string> lines = Lines(run.out);
    // Sixteen key presses and one submit result make 17 lines.
    ASSERT_EQ(lines.size(), password.size() + 1) << run.out;
    for (size_t i = 0; i < password.size(); ++i) {
      // rfind with position 0 tests for a prefix. The space after the number keeps "degree 1 "
      // from matching "degree 10 ".
      EXPECT_EQ(lines[i].rfind("degree " + std::to_string(i + 1) + " ", 0), 0u) << lines[i];
    }
    // With exceptions off, text that is not JSON gives a discarded value, which the next check
    // rejects.
    const json result = json::parse(lines.back(), nullptr, false);
    ASSERT_TRUE(result.is_object()) << lines.back();
    // The default "?" makes a missing errorcode fail instead of passing for an empty one.
    EXPECT_EQ(result.value("errorcode", "?"), "") << result.dump();
    EXPECT_EQ(result.value("length", 0), static_cast<int>(password.size()));
    const std::string cipher = result.value("retval", "");
    ASSERT_FALSE(cipher.empty()) << result.dump();

    std::vector<unsigned char> bytes;
    if (std::string(c.format).find("_hex") != std::string::npos) {
      bytes = fromHex(cipher);
    } else {
      ASSERT_TRUE(qntest::base64Decode(cipher, &bytes)) << cipher;
    }
    // Only the raw SM2 case needs this; layer1_der_base64 already decodes to DER.
    if (c.raw_sm2) bytes = RawSm2ToDer(bytes);
    // The failure text of Decrypt equals none of the expected layouts, so this comparison catches
    // a failed decryption too.
    EXPECT_EQ(Decrypt(key.get(), bytes), c.expected);
  }
}

TEST_F(TypedPasswordTest, SavesThePicturesItTypedOn) {
  PkeyPtr key = ReadPrivateKey(dir_ + "/rsa.pem");
  ASSERT_TRUE(key);
  const std::string page = WritePage("pictures", {{"algorithm", "rsa-pkcs1"}}, "rsa-der-hex",
                                     PublicKeyText(key.get(), "rsa-der-hex"));
  const std::string pictures = dir_ + "/pictures";
  fs::create_directory(pictures);
  const Output run = Shell({"--user-types", "password=abc123", "--save-pictures", pictures, page});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"upper.png", "lower.png"}) {
    const std::string path = pictures + "/" + name;
    EXPECT_NE(run.out.find(path), std::string::npos) << run.out;
    // A PNG file whose header says 1130 x 310 pixels.
    std::ifstream in(path, std::ios::binary);
    // Enough for the 8-byte signature, the length and type of the first chunk (4 + 4), and the
    // width and height (4 + 4).
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    ASSERT_TRUE(in) << path;
    EXPECT_EQ(std::memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
    // Width and height start at offset 16, high byte first: 0x46A is 1130 and 0x136 is 310.
    EXPECT_EQ(hexEncode(head + 16, 8), "0000046A00000136");
  }
}

TEST_F(TypedPasswordTest, RefusesWhatCannotBeTyped) {
  PkeyPtr key = ReadPrivateKey(dir_ + "/rsa.pem");
  ASSERT_TRUE(key);
  const std::string page = WritePage("refuse", {{"algorithm", "rsa-pkcs1"}}, "rsa-der-hex",
                                     PublicKeyText(key.get(), "rsa-der-hex"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;  // expected in the standard error
  };
  // Status 2 goes with unusable arguments, status 1 with a text or input id that the page cannot
  // take. Positions in the messages count from 1, so the space in "a b" is character 2.
  const Case cases[] = {
      {"a character without key",
       {"--user-types", "password=ab\xC3\xA9", page},
       1,
       "character 3 of the text is on no key of the keyboard"},
      {"a space",
       {"--user-types", "password=a b", page},
       1,
       "character 2 of the text is on no key"},
      {"an input the page does not have", {"--user-types", "pin=1234", page}, 1, "no input pin"},
      {"no id", {"--user-types", "=1234", page}, 2, "--user-types needs ID=TEXT"},
      {"pictures of two inputs",
       {"--user-types", "a=1", "--user-types", "b=2", "--save-pictures", dir_, page},
       2,
       "--save-pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Output run = Shell(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refusal may name the position of a character but must not echo it. Only the first case
    // types these two bytes.
    EXPECT_EQ(run.err.find("\xC3\xA9"), std::string::npos) << "the text was printed";
  }
}

}  // namespace
