// public_key.cpp: fuzzes PublicKey, the intake of every key form a page can
// hand over.
//
// Input: byte 0 chooses the key type name, the rest is the key text.
//   byte 0 % 9 < 8   one of the eight known names; bit 0x80 writes it in
//                    capitals (names compare without regard to letter case)
//   byte 0 % 9 == 8  the type name is the text up to the first '|', the key
//                    text what follows it
// Besides the sanitizers, every outcome is checked against the key's
// contract: refused keys hold nothing, accepted keys hold exactly the
// material their form promises.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardError.h"
#include "VelardWrap/VelardWrapTypes.h"
#include "fuzz/fuzz_check.h"

namespace {

const std::string* const kTypeNames[] = {
    &VELARD_PUBLIC_KEY_SM2_HEX,         &VELARD_PUBLIC_KEY_SM2_BASE64,
    &VELARD_PUBLIC_KEY_RSA_BLOB_HEX,    &VELARD_PUBLIC_KEY_RSA_BLOB_BASE64,
    &VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, &VELARD_PUBLIC_KEY_RSA_MODULUS_BASE64,
    &VELARD_PUBLIC_KEY_RSA_DER_HEX,     &VELARD_PUBLIC_KEY_RSA_DER_BASE64,
};
constexpr size_t kTypeNameCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

bool isHexDigits(const char* text, bool upperOnly) {
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isdigit(c) || (c >= 'A' && c <= 'F')) continue;
    if (!upperOnly && c >= 'a' && c <= 'f') continue;
    return false;
  }
  return true;
}

bool is(const std::string& type, const std::string& name) {
  return CGlobalUtil::stringCompareIgnoreCase(type, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const uint8_t selector = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string type;
  std::string text;
  if (selector % (kTypeNameCount + 1) < kTypeNameCount) {
    type = *kTypeNames[selector % (kTypeNameCount + 1)];
    if (selector & 0x80) {
      for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    text = rest;
  } else {
    const size_t bar = rest.find('|');
    type = rest.substr(0, bar);
    text = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  }

  const PublicKey key(type, text);
  const int error = key.getError();
  const char* modulus = key.getRSAKeyModulus();
  const char* x = key.getSM2KeyX();
  const char* y = key.getSM2KeyY();

  // At most one form; both coordinates or neither; nothing after a refusal.
  FUZZ_CHECK((x == nullptr) == (y == nullptr));
  FUZZ_CHECK(modulus == nullptr || x == nullptr);
  if (error != 0) {
    FUZZ_CHECK(modulus == nullptr && x == nullptr);
    return 0;
  }

  if (is(type, VELARD_PUBLIC_KEY_SM2_HEX)) {
    FUZZ_CHECK(x != nullptr && modulus == nullptr);
    FUZZ_CHECK(std::strlen(x) == 64 && std::strlen(y) == 64);
    FUZZ_CHECK(isHexDigits(x, false) && isHexDigits(y, false));
    // Both coordinates are taken from the text as written.
    FUZZ_CHECK(text.compare(0, 65, std::string(x) + ",") == 0);
    FUZZ_CHECK(text.compare(65, 64, y) == 0);
  } else if (is(type, VELARD_PUBLIC_KEY_RSA_BLOB_BASE64)) {
    FUZZ_CHECK(modulus != nullptr && x == nullptr);
    const size_t digits = std::strlen(modulus);
    FUZZ_CHECK(digits == 256 || digits == 512);
    FUZZ_CHECK(isHexDigits(modulus, true));
  } else if (is(type, VELARD_PUBLIC_KEY_RSA_MODULUS_HEX)) {
    FUZZ_CHECK(modulus != nullptr && x == nullptr);
    FUZZ_CHECK(text == modulus);
    FUZZ_CHECK(isHexDigits(modulus, false));
  } else if (is(type, VELARD_PUBLIC_KEY_RSA_DER_HEX)) {
    FUZZ_CHECK(modulus != nullptr && x == nullptr);
    const size_t digits = std::strlen(modulus);
    FUZZ_CHECK(digits > 0 && digits % 2 == 0);
    FUZZ_CHECK(isHexDigits(modulus, true));
    FUZZ_CHECK(std::strncmp(modulus, "00", 2) != 0);
  } else {
    // The four unimplemented names and every unknown name are refused, so an
    // accepted key always has one of the four forms above.
    FUZZ_CHECK(false);
  }
  // An accepted RSA modulus is one the engine can encrypt with.
  if (modulus != nullptr) {
    while (*modulus == '0') ++modulus;
    const size_t digits = std::strlen(modulus);
    FUZZ_CHECK(digits >= 128 && digits <= 1024);
  }
  return 0;
}
