// residue_test.cpp: no block that render-host gives back to the heap holds a
// secret. A password is typed through the keyboard pictures, read in every
// plaintext layout under every algorithm the layout goes with, and removed;
// meanwhile the residue shim (residue_shim.c, preloaded into render-host
// only) searches every released block for the password, the PIN, their
// plaintext forms and every 8- and 16-byte draw from the random device (the
// password mask and the RC4 session keys).
//
// BROWSER_SHELL, RENDER_HOST, RESIDUE_SHIM, RESIDUE_LEAKY, RESIDUE_PAGE and
// OPENSSL_CLI are set by the build.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>
#include "tests/support/crypto_support.h"
#include "tests/support/run_program.h"

#include "server/src/ServerDecrypt.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Letters of both cases, digits, punctuation among the shuffled keys and
// fixed keys of the background. At most 30 characters, so that every
// layout takes it.
const char kPassword[] = "Rz5<Kq:8}mW{3t,v!";
// The PIN of the two PIN-block layouts (4 to 12 digits) and the account
// number of "x9.8-pan".
const char kPin[] = "730518492";
const char kPan[] = "4000123456789010";
const char kFactor[] = "residue-factor-0417";

using testsupport::Output;
using testsupport::RunProgram;

using qntest::hexEncode;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Digest(const EVP_MD* md, const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), out, &n, md, nullptr) != 1) return "";
  return std::string(reinterpret_cast<char*>(out), n);
}

// The ISO 9564-1 format 0 PIN field of pin, and the PAN field of pan.
std::string PinField(const std::string& pin) {
  std::string nibbles = "0" + std::string(1, "0123456789ABC"[pin.size()]) + pin;
  nibbles.resize(16, 'F');
  std::string bytes;
  for (size_t i = 0; i < 16; i += 2)
    bytes += static_cast<char>(std::stoi(nibbles.substr(i, 2), nullptr, 16));
  return bytes;
}
std::string PanField(const std::string& pan) {
  std::string body = pan.substr(0, pan.size() - 1);
  if (body.size() > 12) body = body.substr(body.size() - 12);
  const std::string nibbles = "0000" + std::string(12 - body.size(), '0') + body;
  std::string bytes;
  for (size_t i = 0; i < 16; i += 2)
    bytes += static_cast<char>(std::stoi(nibbles.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The shim's report, taken apart.
struct Report {
  bool started = false;
  bool summarised = false;
  std::map<std::string, unsigned long> summary;  // blocks, bytes, secrets, random, hits
  std::vector<std::string> hits;                 // the HIT lines
};

Report ParseReport(const std::string& text) {
  Report report;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line == "velard-residue: START") report.started = true;
    if (line.rfind("velard-residue: HIT ", 0) == 0) report.hits.push_back(line);
    if (line.rfind("velard-residue: SUMMARY ", 0) == 0) {
      report.summarised = true;
      std::istringstream fields(line.substr(24));
      for (std::string field; fields >> field;) {
        const size_t eq = field.find('=');
        if (eq != std::string::npos)
          report.summary[field.substr(0, eq)] = std::stoul(field.substr(eq + 1));
      }
    }
  }
  return report;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// "name=HEX;..." for the shim.
std::string SecretsVariable(const std::vector<std::pair<std::string, std::string>>& secrets) {
  std::string text = "VELARD_RESIDUE_SECRETS=";
  for (const auto& s : secrets) text += s.first + "=" + hexEncode(s.second) + ";";
  return text;
}

class ResidueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/velard-residue-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string dir_;
};

// Every release path of the shim catches an unwiped secret and names it
// without printing it; a program that wipes first is not reported.
TEST_F(ResidueTest, ShimCatchesEachUnwipedRelease) {
  struct Case {
    const char* mode;
    const char* secret;  // the name the hit must carry ("" for none)
    const char* form;
    const char* via;
  };
  const Case cases[] = {
      {"free", "password", "bytes", "free"},
      {"realloc", "password", "bytes", "realloc"},
      {"delete[]", "password", "bytes", "operator delete[]"},
      {"delete-sized", "password", "bytes", "operator delete(sized)"},
      {"delete-aligned", "password", "bytes", "operator delete(aligned)"},
      {"string", "password", "bytes", "operator delete"},
      {"reversed", "password", "reversed", "free"},
      {"random-key", "random16#", "bytes", "free"},
      {"random-key-hex", "random16#", "HEX", "free"},
      {"clean", "", "", ""},
  };
  const std::string secrets = SecretsVariable({{"password", kPassword}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string report_path = dir_ + "/" + std::string(c.mode).substr(0, 6) + ".report";
    fs::remove(report_path);
    const Output run = RunProgram({RESIDUE_LEAKY, c.mode, kPassword},
                                  {std::string("LD_PRELOAD=") + RESIDUE_SHIM, secrets,
                                   "VELARD_RESIDUE_REPORT=" + report_path});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = ReadText(report_path);
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the report shows the secret";
    const Report report = ParseReport(text);
    ASSERT_TRUE(report.started && report.summarised) << text;
    EXPECT_EQ(report.summary.at("hits"), report.hits.size()) << text;
    if (*c.secret == '\0') {
      EXPECT_TRUE(report.hits.empty()) << text;
      EXPECT_EQ(report.summary.at("random"), 1u) << text;
      continue;
    }
    bool found = false;
    for (const std::string& hit : report.hits) {
      const std::string via = std::string(" via=") + c.via;
      found |= hit.find(std::string(" secret=") + c.secret) != std::string::npos &&
               hit.find(std::string(" form=") + c.form + " ") != std::string::npos &&
               hit.size() > via.size() &&
               hit.compare(hit.size() - via.size(), via.size(), via) == 0;
    }
    EXPECT_TRUE(found) << text;
  }
}

// The public half of key as a page hands it to setPublicKey.
json PublicKeyDescription(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA")) {
    unsigned char* der = nullptr;
    const int n = i2d_PublicKey(key, &der);
    if (n <= 0) return nullptr;
    const std::string hex = hexEncode(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return {{"type", "rsa-der-hex"}, {"value", hex}};
  }
  unsigned char point[65];
  size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) !=
          1 ||
      size != 65) {
    return nullptr;
  }
  return {{"type", "sm2-hex"},
          {"value", hexEncode(point + 1, 32) + "," + hexEncode(point + 33, 32)}};
}

qn::UniquePtr<EVP_PKEY> LoadKey(const std::string& path) {
  const std::string pem = ReadText(path);
  std::string error;
  return serverdecrypt::loadPrivateKeyPem(pem.data(), pem.size(), &error);
}

// The whole flow: type, read every layout under every algorithm, remove.
TEST_F(ResidueTest, TypedPasswordLeavesNoSecretInReleasedMemory) {
  for (const char* algorithm : {"RSA", "SM2"}) {
    std::vector<std::string> args = {OPENSSL_CLI, "genpkey", "-algorithm",
                                     algorithm,   "-out",    dir_ + "/" + algorithm + ".pem"};
    if (std::string(algorithm) == "RSA")
      args.insert(args.end(), {"-pkeyopt", "rsa_keygen_bits:2048"});
    const Output keygen = RunProgram(args);
    ASSERT_EQ(keygen.status, 0) << keygen.err;
  }
  qn::UniquePtr<EVP_PKEY> rsa = LoadKey(dir_ + "/RSA.pem");
  qn::UniquePtr<EVP_PKEY> sm2 = LoadKey(dir_ + "/SM2.pem");
  ASSERT_TRUE(rsa && sm2);

  const json config = {{"rsaKey", PublicKeyDescription(rsa.get())},
                       {"sm2Key", PublicKeyDescription(sm2.get())},
                       {"factor", kFactor},
                       {"pan", kPan}};
  const std::string page = dir_ + "/page.js";
  std::ofstream(page) << "var CONFIG = " << config.dump() << ";\n" << ReadText(RESIDUE_PAGE);

  // render-host, and only render-host, runs with the shim.
  const std::string wrapper = dir_ + "/render-host";
  std::ofstream(wrapper) << "#!/bin/sh\nLD_PRELOAD='" << RESIDUE_SHIM << "' exec '" << RENDER_HOST
                         << "' \"$@\"\n";
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);

  const std::string password = kPassword;
  const std::string pin = kPin;
  const std::string report_path = dir_ + "/render-host.report";
  const std::string secrets = SecretsVariable({
      {"password", password},
      {"password-utf16", Utf16Le(password)},
      {"pin", pin},
      {"pin-utf16", Utf16Le(pin)},
      {"pin-field", PinField(pin)},
      {"pin-pan-block",
       [&] {
         std::string block = PinField(pin), pan = PanField(kPan);
         for (size_t i = 0; i < 8; ++i) block[i] = static_cast<char>(block[i] ^ pan[i]);
         return block;
       }()},
      {"password-sha1", Digest(EVP_sha1(), password)},
      {"password-sm3", Digest(EVP_sm3(), password)},
  });

  std::vector<std::string> shell = {BROWSER_SHELL, "--render-host", wrapper, "--timeout", "240"};
  for (const char* id : {"ar", "arc", "ardc", "md5", "sha1", "sm3", "none", "pin", "pan", "fill8",
                         "lh1", "lh2", "lh2x", "lh2f", "lh3", "lh4", "lh5"}) {
    const bool is_pin = std::string(id) == "pin" || std::string(id) == "pan";
    shell.insert(shell.end(), {"--user-types", std::string(id) + "=" + (is_pin ? pin : password)});
  }
  shell.insert(shell.end(), {"--eval", "readAll()", page});
  const Output run = RunProgram(shell, {secrets, "VELARD_RESIDUE_REPORT=" + report_path});
  ASSERT_EQ(run.status, 0) << run.err;

  // Every read succeeded and holds the typed text: the secrets the shim
  // looked for are the ones that went through the engine.
  const std::string last_line = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  const json results = json::parse(last_line, nullptr, false);
  ASSERT_TRUE(results.is_array()) << run.out;
  size_t reads = 0, envelopes = 0, removed = 0;
  for (const json& r : results) {
    if (r.contains("removed")) {
      EXPECT_TRUE(r.value("removed", false)) << r.dump();
      ++removed;
      continue;
    }
    SCOPED_TRACE(r.value("id", "") + " " + r.value("algorithm", ""));
    ++reads;
    const std::string algorithm = r.value("algorithm", "");
    if (algorithm.find("rsa-rc4") != std::string::npos) ++envelopes;
    ASSERT_EQ(r.value("key", ""), "true") << r.dump();
    ASSERT_EQ(r.value("errorcode", "?"), "") << r.dump();
    const std::string cipher = r.value("retval", "");
    ASSERT_FALSE(cipher.empty());

    serverdecrypt::DecryptRequest request;
    request.algorithm = serverdecrypt::findAlgorithm(algorithm);
    request.cipherFormat = serverdecrypt::findCipherFormat(r.value("format", ""));
    request.convertType =
        serverdecrypt::findConvertType(algorithm == "rsa-rc4" ? "none" : r.value("convert", ""));
    ASSERT_TRUE(request.algorithm && request.cipherFormat && request.convertType);
    const bool sm2_family = algorithm.rfind("sm2", 0) == 0;
    request.layer1Key = sm2_family ? sm2.get() : rsa.get();
    if (request.algorithm->layer2 != serverdecrypt::Layer::kNone)
      request.layer2Key = algorithm == "sm2_with_sm2" ? sm2.get() : rsa.get();
    const std::string pan = kPan;
    if (r.value("convert", "") == "x9.8-pan") request.pan = &pan;
    serverdecrypt::DecryptResult opened;
    std::string error;
    ASSERT_TRUE(
        serverdecrypt::decryptCipherText(request, cipher.data(), cipher.size(), &opened, &error))
        << error;
    std::map<std::string, std::string> fields;
    for (const auto& f : opened.fields)
      fields[f.name] = std::string(f.value.data(), f.value.size());
    const std::string convert = r.value("convert", "");
    if (convert.find("-md5") != std::string::npos) {
      EXPECT_EQ(fields["digest"], hexEncode(Digest(EVP_md5(), password)));
    } else if (convert.find("-sha1") != std::string::npos) {
      EXPECT_EQ(fields["digest"], hexEncode(Digest(EVP_sha1(), password)));
    } else if (convert.find("-sm3") != std::string::npos) {
      EXPECT_EQ(fields["digest"], hexEncode(Digest(EVP_sm3(), password)));
    } else if (convert.rfind("x9.8", 0) == 0) {
      EXPECT_EQ(fields["pin"], pin);
    } else {
      EXPECT_EQ(fields["password"], password);
    }
  }
  EXPECT_EQ(reads, 6u * 3 + 1 + 11u * 4);
  EXPECT_EQ(removed, 17u);

  const std::string text = ReadText(report_path);
  EXPECT_EQ(text.find(password), std::string::npos) << "the report shows the password";
  const Report report = ParseReport(text);
  ASSERT_TRUE(report.started && report.summarised) << "the shim did not run in render-host:\n"
                                                   << text;
  for (const auto& item : report.summary) std::printf("%s=%lu ", item.first.c_str(), item.second);
  std::printf("\n");
  EXPECT_TRUE(report.hits.empty()) << Joined(report.hits);
  EXPECT_EQ(report.summary.at("hits"), 0u);
  // The mask and one session key per envelope were seen being drawn, so
  // their blocks were searched for too.
  EXPECT_GE(report.summary.at("random"), envelopes + 1) << text;
  EXPECT_GT(report.summary.at("blocks"), 1000u) << text;
}

}  // namespace
