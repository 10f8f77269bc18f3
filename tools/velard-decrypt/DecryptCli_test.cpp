// Tests of the velard-decrypt command line: the real program on a round trip,
// a corrupted input and JSON from standard input; the usage errors, the
// input sources and the escaping of the report, in process.
#include "tools/velard-decrypt/DecryptCli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/src/ServerDecrypt.h"
#include "tests/support/run_program.h"
#include "tests/support/server_test_support.h"

namespace serverdecrypt {
namespace {

using qntest::Bytes;
using servertest::bytesOf;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

void writeAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

size_t lineCount(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Test keys in PEM files of a directory of their own, removed afterwards.
class DecryptCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rsa1_ = qntest::makeRsaKey(1024).release();
    rsa2_ = qntest::makeRsaKey(2048).release();
    sm2a_ = qntest::makeSm2Key().release();
    sm2b_ = qntest::makeSm2Key().release();
  }
  static void TearDownTestSuite() {
    for (EVP_PKEY* k : {rsa1_, rsa2_, sm2a_, sm2b_}) EVP_PKEY_free(k);
  }

  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "velard-decrypt-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    writeAll(path("rsa1.pem"), servertest::privatePem(rsa1_));
    writeAll(path("rsa2.pem"), servertest::privatePem(rsa2_));
    writeAll(path("sm2a.pem"), servertest::privatePem(sm2a_));
    writeAll(path("sm2b.pem"), servertest::privatePem(sm2b_));
  }
  void TearDown() override {
    for (const char* f :
         {"rsa1.pem", "rsa2.pem", "sm2a.pem", "sm2b.pem", "cipher.txt", "not-a-key.pem"})
      ::unlink(path(f).c_str());
    ::rmdir(dir_.c_str());
  }

  std::string path(const char* name) const { return dir_ + "/" + name; }

  // Runs the real program with args and stdinText on its standard input.
  Outcome runBinary(const std::vector<std::string>& args, const std::string& stdinText = "") {
    std::vector<std::string> all = {VELARD_DECRYPT_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.input = stdinText;
    const testsupport::Output output = testsupport::RunProgram(all, options);
    Outcome r;
    if (output.wait_status == -1) {
      ADD_FAILURE() << output.err;
      return r;
    }
    const int status = output.wait_status;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = output.out;
    r.err = output.err;
    return r;
  }

  Outcome runInProcess(const std::vector<std::string>& args, const std::string& stdinText = "") {
    std::istringstream in(stdinText);
    std::ostringstream out, err;
    Outcome r;
    r.status = runDecryptCli(args, in, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  static std::string encrypt(const char* algorithm, const char* format, EVP_PKEY* k1, EVP_PKEY* k2,
                             const std::string& plaintext) {
    return servertest::encryptIndependently(*findAlgorithm(algorithm),
                                            findCipherFormat(format)->format, k1, k2,
                                            bytesOf(plaintext), 'M', "1712345");
  }

  static EVP_PKEY* rsa1_;
  static EVP_PKEY* rsa2_;
  static EVP_PKEY* sm2a_;
  static EVP_PKEY* sm2b_;
  std::string dir_;
};

EVP_PKEY* DecryptCliTest::rsa1_ = nullptr;
EVP_PKEY* DecryptCliTest::rsa2_ = nullptr;
EVP_PKEY* DecryptCliTest::sm2a_ = nullptr;
EVP_PKEY* DecryptCliTest::sm2b_ = nullptr;

TEST_F(DecryptCliTest, ProgramOpensARoundTripAndRefusesACorruptedText) {
  const std::string cipher =
      encrypt("rsa-pkcs1_with_rsa-rc4", "layer1_raw_base64", rsa1_, rsa2_, "06secret");
  const std::vector<std::string> options = {
      "--key",           path("rsa1.pem"),    "--key2",
      path("rsa2.pem"),  "--algorithm",       "rsa-pkcs1_with_rsa-rc4",
      "--cipher-format", "layer1_raw_base64", "--convert=length-header-2"};
  std::vector<std::string> args = options;
  args.push_back(cipher);
  Outcome r = runBinary(args);
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("algorithm: rsa-pkcs1_with_rsa-rc4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("layer2.degree: M\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("layer2.factor: 1712345\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fields.length: 6\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fields.password: secret\n"), std::string::npos) << r.out;
  // The password again, as hex, only when the operator asks for it.
  EXPECT_EQ(r.out.find("plaintext_hex"), std::string::npos) << r.out;
  args.insert(args.begin(), "--verbose");
  r = runBinary(args);
  EXPECT_NE(r.out.find("plaintext_hex: 3036736563726574\n"), std::string::npos) << r.out;

  args = options;
  args.push_back(cipher.substr(0, cipher.size() - 4));
  r = runBinary(args);
  EXPECT_EQ(r.status, kExitBadInput);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("velard-decrypt: error: ", 0), 0u) << r.err;
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
}

TEST_F(DecryptCliTest, ProgramWritesJsonForTextOnStandardInput) {
  const std::string cipher = encrypt("sm2_with_sm2", "layer1_der_hex", sm2a_, sm2b_,
                                     "0206"
                                     "06"
                                     "abc123");
  const Outcome r = runBinary(
      {"--json", "--verbose", "--key", path("sm2a.pem"), "--key2", path("sm2b.pem"), "--algorithm",
       "SM2_WITH_SM2", "--cipher-format", "layer1_der_hex", "--convert", "length-header-1"},
      cipher + "\n");
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(lineCount(r.out), 1u);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["algorithm"], "sm2_with_sm2");
  EXPECT_EQ(j["cipher_format"], "layer1_der_hex");
  EXPECT_EQ(j["layout"], "length-header-1");
  EXPECT_EQ(j["layer2"]["degree"], "M");
  EXPECT_EQ(j["layer2"]["factor"], "1712345");
  EXPECT_TRUE(j["layer2"]["layer1_text"].get<std::string>().rfind("30", 0) == 0);
  EXPECT_EQ(j["plaintext_hex"], "303230363036616263313233");
  EXPECT_EQ(j["fields"]["header"], "0206");
  EXPECT_EQ(j["fields"]["length"], 6);
  EXPECT_EQ(j["fields"]["password"], "abc123");
}

TEST_F(DecryptCliTest, HelpDocumentsTheReportKeys) {
  const Outcome r = runBinary({"--help"});
  EXPECT_EQ(r.status, kExitOk);
  for (const char* key :
       {"--key", "--key2", "--algorithm", "--cipher-format", "--convert", "--pan", "--in", "--json",
        "--anti-replay-type", "layer2.degree", "layer2.factor", "layer2.layer1_text",
        "plaintext_hex", "fields.", "pin_block", "digest_algorithm", "Exit status"})
    EXPECT_NE(r.out.find(key), std::string::npos) << key;
}

TEST_F(DecryptCliTest, UsageErrorsAreOneLineAndStatusTwo) {
  writeAll(path("not-a-key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  const std::string key = path("rsa1.pem");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"unknown option", {"--key", key, "--algorithm", "rsa-pkcs1", "--colour"}},
      {"missing value", {"--algorithm", "rsa-pkcs1", "--key"}},
      {"option twice", {"--key", key, "--key", key, "--algorithm", "rsa-pkcs1"}},
      {"no key", {"--algorithm", "rsa-pkcs1", "AAAA"}},
      {"no algorithm", {"--key", key, "AAAA"}},
      {"unknown algorithm", {"--key", key, "--algorithm", "rsa", "AAAA"}},
      {"unknown format", {"--key", key, "--algorithm", "rsa-pkcs1", "--cipher-format", "hex"}},
      {"unknown convert", {"--key", key, "--algorithm", "rsa-pkcs1", "--convert", "x9.9"}},
      {"unknown anti-replay type",
       {"--key", key, "--algorithm", "rsa-pkcs1", "--convert", "anti-replay", "--anti-replay-type",
        "clock"}},
      {"missing key file",
       {"--key", path("absent.pem"), "--algorithm", "rsa-pkcs1", "--convert", "anti-replay"}},
      {"not a key",
       {"--key", path("not-a-key.pem"), "--algorithm", "rsa-pkcs1", "--convert", "anti-replay"}},
      {"key of the wrong kind", {"--key", key, "--algorithm", "sm2", "--convert", "anti-replay"}},
      {"convert not used with the algorithm", {"--key", key, "--algorithm", "rsa-pkcs1"}},
      {"two cipher texts",
       {"--key", key, "--algorithm", "rsa-pkcs1", "--convert", "anti-replay", "AAAA", "BBBB"}},
      {"argument and --in",
       {"--key", key, "--algorithm", "rsa-pkcs1", "--convert", "anti-replay", "--in", key, "AAAA"}},
      {"missing --in file",
       {"--key", key, "--algorithm", "rsa-pkcs1", "--convert", "anti-replay", "--in",
        path("absent")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = runInProcess(c.args);
    EXPECT_EQ(r.status, kExitUsage) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("velard-decrypt: error: ", 0), 0u) << r.err;
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
  }
}

TEST_F(DecryptCliTest, CipherTextComesFromArgumentFileOrStandardInput) {
  const std::string cipher = encrypt("rsa-pkcs1", "layer1_raw_hex", rsa1_, nullptr, "1712345:pw");
  writeAll(path("cipher.txt"), cipher + "\n");
  const std::vector<std::string> base = {"--key",     path("rsa1.pem"), "--algorithm",
                                         "rsa-pkcs1", "--convert",      "anti-replay-colon"};
  auto with = [&base](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::pair<const char*, Outcome> sources[] = {
      {"argument", runInProcess(with({cipher}))},
      {"--in file", runInProcess(with({"--in", path("cipher.txt")}))},
      {"standard input", runInProcess(with({}), cipher)},
      {"- for standard input", runInProcess(with({"-"}), cipher)},
  };
  for (const auto& [source, r] : sources) {
    SCOPED_TRACE(source);
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.out.find("fields.password: pw\n"), std::string::npos) << r.out;
  }
  const Outcome empty = runInProcess(with({}), "");
  EXPECT_EQ(empty.status, kExitBadInput);
  EXPECT_EQ(lineCount(empty.err), 1u);
}

TEST_F(DecryptCliTest, ReportValuesCannotReachTheTerminalRaw) {
  // A password holding an escape, a byte that is not UTF-8 and a backslash.
  const std::string password = "a\x1b\xff\\b";
  const std::string cipher = encrypt("sm2_with_sm2", "layer1_raw_hex", sm2a_, sm2b_, password);
  const std::vector<std::string> args = {"--key",          path("sm2a.pem"), "--key2",
                                         path("sm2b.pem"), "--algorithm",    "sm2_with_sm2",
                                         "--convert",      "none",           cipher};
  Outcome r = runInProcess(args);
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_NE(r.out.find("fields.password: a\\x1B\\xFF\\\\b\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  std::vector<std::string> jsonArgs = args;
  jsonArgs.push_back("--json");
  jsonArgs.push_back("--verbose");
  r = runInProcess(jsonArgs);
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["fields"]["password"], "a\x1b\xEF\xBF\xBD\\b");
  EXPECT_EQ(j["plaintext_hex"], "611BFF5C62");
}

// Every failure after the private operation, of the padding or of the
// layout, gives one and the same message, so a server that passes the
// message on is no padding oracle; --verbose names the check. A PKCS#1
// block that fails goes on with its synthetic message, which the layout
// (anti-replay: two exact length fields) then refuses.
TEST_F(DecryptCliTest, PaddingAndLayoutFailuresAllReadTheSameUnlessVerbose) {
  const size_t s = qntest::rsaSize(rsa1_);
  auto block = [s](std::initializer_list<unsigned char> head, unsigned char fill) {
    Bytes b(s, fill);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
  };
  // A valid PKCS#1 type 2 block of the message m.
  auto pkcs1 = [s](const std::string& m) {
    Bytes b(s, 0x11);
    b[0] = 0x00;
    b[1] = 0x02;
    b[s - m.size() - 1] = 0x00;
    std::copy(m.begin(), m.end(), b.end() - static_cast<std::ptrdiff_t>(m.size()));
    return b;
  };
  Bytes shortFiller = block({0x00, 0x02, 0x11, 0x11, 0x11, 0x00}, 0x41);
  Bytes emptyMessage = block({0x00, 0x02}, 0x11);
  emptyMessage.back() = 0x00;
  Bytes keyouZeroFiller = block({'0', '4', 'a', 'b', 'c', 'd'}, 0x11);
  keyouZeroFiller.back() = 0x00;
  auto keyou = [s](const std::string& m) {
    Bytes b(s, 0x11);
    b[0] = static_cast<unsigned char>('0' + m.size() / 10);
    b[1] = static_cast<unsigned char>('0' + m.size() % 10);
    std::copy(m.begin(), m.end(), b.begin() + 2);
    return b;
  };
  const struct {
    const char* name;
    const char* algorithm;
    Bytes block;
  } rows[] = {
      // padding defects
      {"not type 2", "rsa-pkcs1", block({0x00, 0x01}, 0x11)},
      {"no separator", "rsa-pkcs1", block({0x00, 0x02}, 0x11)},
      {"short filler", "rsa-pkcs1", shortFiller},
      {"empty message", "rsa-pkcs1", emptyMessage},
      {"no Keyou length", "rsa-keyou", block({'x', '4'}, 0x11)},
      {"Keyou length 0", "rsa-keyou", block({'0', '0'}, 0x11)},
      {"Keyou length too long", "rsa-keyou", block({0x7F, '9'}, 0x11)},
      {"zero in the Keyou filler", "rsa-keyou", keyouZeroFiller},
      // sound padding, a message that is not the layout
      {"PKCS#1, no length digits", "rsa-pkcs1", pkcs1("secret")},
      {"PKCS#1, lengths past the end", "rsa-pkcs1", pkcs1("99ab05secret")},
      {"PKCS#1, lengths short of the end", "rsa-pkcs1", pkcs1("02ab02pw!")},
      {"Keyou, factor length 0", "rsa-keyou", keyou("0002pw")},
  };
  std::vector<std::string> details;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes cipher = servertest::rsaPublicEncrypt(rsa1_, row.block, RSA_NO_PADDING);
    ASSERT_EQ(cipher.size(), s);
    const std::vector<std::string> args = {
        "--key",       path("rsa1.pem"),         "--algorithm", row.algorithm, "--convert",
        "anti-replay", qntest::hexEncode(cipher)};
    Outcome r = runInProcess(args);
    EXPECT_EQ(r.status, kExitBadInput);
    EXPECT_EQ(r.err, "velard-decrypt: error: the cipher text cannot be opened with this key\n");
    std::vector<std::string> verbose = args;
    verbose.insert(verbose.begin(), "--verbose");
    r = runInProcess(verbose);
    EXPECT_EQ(r.status, kExitBadInput);
    EXPECT_EQ(
        r.err.rfind("velard-decrypt: error: the cipher text cannot be opened with this key (", 0),
        0u)
        << r.err;
    details.push_back(r.err);
  }
  // The padding checks are named apart.
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < i; ++j) EXPECT_NE(details[i], details[j]) << rows[i].name;
}

// The messages say what is wrong with the text, once escaped (the envelope's
// fields only with --verbose).
TEST_F(DecryptCliTest, MessagesNameTheActualProblem) {
  const size_t n = qntest::rsaSize(rsa1_);
  // An RC4 envelope for rsa1 with a text length field of non-digit bytes.
  std::string envelope = "00000140";
  envelope += std::string("\x01\x02\x00\x00\x01\x68\x00\x00\x00\xA4\x00\x00", 12);
  envelope += std::string(n, '\x11');
  envelope += "\xD3\xD3\xD3\xD3\xD3\xD3\xD3\xD3";
  envelope += "text";
  const std::string sm2Der = encrypt("sm2", "layer1_der_hex", sm2a_, nullptr, "ab:pw");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* expected;   // in the message
    const char* forbidden;  // not in the message
  } rows[] = {
      {"non-hex characters before parity",
       {"--key", path("rsa1.pem"), "--algorithm", "rsa-pkcs1", "--convert", "anti-replay-colon",
        "ABZ"},
       "is not hexadecimal (byte 2)",
       "odd number"},
      {"bytes escaped once",
       {"--verbose", "--key", path("rsa1.pem"), "--algorithm", "rsa-rc4",
        qntest::base64Encode(reinterpret_cast<const unsigned char*>(envelope.data()),
                             envelope.size())},
       "\\xD3\\xD3",
       "\\\\x"},
      {"not an envelope is not a wrong key",
       {"--verbose", "--key", path("rsa1.pem"), "--algorithm", "rsa-rc4", std::string(400, 'A')},
       "is not an RC4 envelope",
       "wrong key"},
      {"DER opened as raw",
       {"--key", path("sm2a.pem"), "--algorithm", "sm2", "--convert", "anti-replay-colon", sm2Der},
       "try --cipher-format layer1_der_hex",
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome r = runInProcess(row.args);
    EXPECT_EQ(r.status, kExitBadInput);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(row.expected), std::string::npos) << r.err;
    if (row.forbidden != nullptr) {
      EXPECT_EQ(r.err.find(row.forbidden), std::string::npos) << r.err;
    }
  }

  // A public key is called one.
  writeAll(path("not-a-key.pem"), servertest::publicPem(rsa1_));
  Outcome r = runInProcess({"--key", path("not-a-key.pem"), "--algorithm", "rsa-pkcs1", "00"});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("this is a public key"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("encrypted"), std::string::npos) << r.err;

  // The report names the form rsa-rc4's first layer was read in.
  const std::string rc4 = encrypt("rsa-rc4", "layer1_raw_hex", rsa1_, nullptr, "M1712345:pw");
  r = runInProcess({"--key", path("rsa1.pem"), "--algorithm", "rsa-rc4", rc4});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_NE(r.out.find("cipher_format: layer1_raw_base64\n"), std::string::npos) << r.out;

  // On a terminal the tool says that it waits for the cipher text.
  std::istringstream in(rc4);
  std::ostringstream out, err;
  EXPECT_EQ(
      runDecryptCli({"--key", path("rsa1.pem"), "--algorithm", "rsa-rc4"}, in, out, err, true),
      kExitOk);
  EXPECT_EQ(err.str(),
            "velard-decrypt: reading the cipher text from standard input (end it with Ctrl-D)\n");

  EXPECT_NE(usageText().find("4 MiB"), std::string::npos);
}

}  // namespace
}  // namespace serverdecrypt
