#include "render-host/CUtility.h"
#include "render-host/ClientHmacReference.h"
#include "security/base/secure_buffer.h"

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

TEST(CUtilityTest, GetHMACMatchesOpenSSLUnderTheClientKey) {
  // The explicit length 12 (6 + 1 + 5) keeps the zero byte and what follows; without it the string
  // would end at "before".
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
    EXPECT_EQ(mac, clienttest::ReferenceHmac(text)) << name;
    ASSERT_EQ(mac.size(), 40u) << name;
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
  }
}

TEST(CUtilityTest, GetHMACUsesEveryByteOfTheText) {
  // If the text were cut at its zero byte, both calls would hash "a" and the results would be
  // equal.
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
      {"development key",
       "6465762D6B65792D6E6F742D72656C21",
       {'d', 'e', 'v', '-', 'k', 'e', 'y', '-', 'n', 'o', 't', '-', 'r', 'e', 'l', '!', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The array is (hex.size() + 1) / 2 + 1 bytes long; read exactly that many.
    ASSERT_EQ(c.bytes.size(), (c.hex.size() + 1) / 2 + 1);
    const qn::WipedArray bytes(CUtility::hexstringToBytes(c.hex), {c.bytes.size()});
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(bytes.get(), bytes.get() + c.bytes.size()), c.bytes);
  }
}

}  // namespace
