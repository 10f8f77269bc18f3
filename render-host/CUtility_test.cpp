#include "CUtility.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>
#include <vector>

#ifndef VELARD_CLIENT_HMAC_KEY
#error "this test recomputes the client HMAC and needs VELARD_CLIENT_HMAC_KEY from the build"
#endif

namespace {

using MacPtr = std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// The client HMAC recomputed the way a server holding the key would: OpenSSL's
// HMAC with SHA-1 under the 16 key bytes, upper-case hexadecimal.
std::string ServerSideHmac(const std::string& text) {
  const std::string keyHex = VELARD_CLIENT_HMAC_KEY;
  std::vector<unsigned char> key;
  for (size_t i = 0; i + 1 < keyHex.size(); i += 2) {
    key.push_back(static_cast<unsigned char>(std::stoul(keyHex.substr(i, 2), nullptr, 16)));
  }
  MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  if (!mac) return "fetch failed";
  MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
  if (!ctx) return "context failed";
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t outLen = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &outLen, sizeof(out)) != 1) {
    return "mac failed";
  }
  std::string hex;
  char two[3];
  for (size_t i = 0; i < outLen; ++i) {
    std::snprintf(two, sizeof(two), "%02X", out[i]);
    hex += two;
  }
  return hex;
}

TEST(CUtilityTest, GetHMACMatchesOpenSSLUnderTheClientKey) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"ascii", "serial=QN-0001&ts=1700000000"},
      {"utf8", "\xE5\xAF\x86\xE7\xA0\x81 \xC3\xA9t\xC3\xA9"},
      {"embedded zero byte", std::string("before\0after", 12)},
      {"one block", std::string(64, 'x')},
      {"long", std::string(10000, '\xA7')},
  };
  for (const auto& [name, text] : cases) {
    const std::string mac = CUtility::GetHMAC(text);
    EXPECT_EQ(mac, ServerSideHmac(text)) << name;
    ASSERT_EQ(mac.size(), 40u) << name;
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
  }
}

TEST(CUtilityTest, GetHMACUsesEveryByteOfTheText) {
  EXPECT_NE(CUtility::GetHMAC(std::string("a\0b", 3)), CUtility::GetHMAC("a"));
}

TEST(CUtilityTest, HexstringToBytes) {
  struct Case {
    const char* name;
    std::string hex;
    std::vector<unsigned char> bytes;  // including the terminating zero byte
  };
  const std::vector<Case> cases = {
      {"empty", "", {0x00}},
      {"mixed case", "0aFf7B", {0x0A, 0xFF, 0x7B, 0x00}},
      // An odd final digit is a byte of its own and the zero byte still follows.
      {"odd length: last digit alone", "abc", {0xAB, 0x0C, 0x00}},
      {"single digit", "7", {0x07, 0x00}},
      {"non-hexadecimal digit ends the byte", "4g", {0x04, 0x00}},
      {"zero byte kept", "01000203", {0x01, 0x00, 0x02, 0x03, 0x00}},
      {"development key", "6465762D6B65792D6E6F742D72656C21",
       {'d', 'e', 'v', '-', 'k', 'e', 'y', '-', 'n', 'o', 't', '-', 'r', 'e', 'l', '!', 0}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<unsigned char[]> bytes(CUtility::hexstringToBytes(c.hex));
    ASSERT_NE(bytes, nullptr) << c.name;
    // The array is (hex.size() + 1) / 2 + 1 bytes long; read exactly that many.
    ASSERT_EQ(c.bytes.size(), (c.hex.size() + 1) / 2 + 1) << c.name;
    EXPECT_EQ(std::vector<unsigned char>(bytes.get(), bytes.get() + c.bytes.size()), c.bytes)
        << c.name;
  }
}

}  // namespace
