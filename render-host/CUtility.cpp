#include "render-host/CUtility.h"

#include <climits>
#include <cstring>

#include "render-host/CHMAC.h"
#include "security/base/hex.h"
#include "security/base/secure_buffer.h"
#include "security/src/sec_utils.h"

#ifndef VELARD_CLIENT_HMAC_KEY
#error \
    "VELARD_CLIENT_HMAC_KEY (the client HMAC key, 32 hexadecimal digits) must be defined by the build"
#endif

namespace {

// The client key must be 16 bytes without a zero byte: a zero byte would cut
// the key short (GetHMAC takes the key up to its first zero byte).
constexpr bool IsValidClientKey(const char* hex, size_t length) {
  if (length != 32) return false;
  for (size_t i = 0; i < length; i += 2) {
    if (HexDigitValue(hex[i]) < 0 || HexDigitValue(hex[i + 1]) < 0) return false;
    if (HexDigitValue(hex[i]) == 0 && HexDigitValue(hex[i + 1]) == 0) return false;
  }
  return true;
}

static_assert(IsValidClientKey(VELARD_CLIENT_HMAC_KEY, sizeof(VELARD_CLIENT_HMAC_KEY) - 1),
              "VELARD_CLIENT_HMAC_KEY must be 32 hexadecimal digits with no 00 byte");

}  // namespace

unsigned char* CUtility::hexstringToBytes(std::string hex) {
  const size_t length = hex.size();
  // (length + 1) / 2 rather than length / 2: an odd final digit gets its own
  // byte and the terminating zero byte still follows it.
  unsigned char* bytes = new unsigned char[(length + 1) / 2 + 1]();
  for (size_t i = 0; i < length; i += 2) {
    unsigned int value = 0;
    for (size_t j = i; j < i + 2 && j < length; ++j) {
      const int digit = HexDigitValue(hex[j]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned int>(digit);
    }
    bytes[i / 2] = static_cast<unsigned char>(value);
  }
  qn_cleanse(&hex[0], hex.size());
  return bytes;
}

std::string CUtility::GetHMAC(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::string();

  // 16 key bytes and the zero byte after them (the key has 32 digits, checked above).
  const size_t keyBuffer = (sizeof(VELARD_CLIENT_HMAC_KEY) - 1) / 2 + 1;
  const qn::WipedArray key(hexstringToBytes(VELARD_CLIENT_HMAC_KEY), {keyBuffer});
  const int keyLength =
      static_cast<int>(strnlen(reinterpret_cast<const char*>(key.get()), keyBuffer));

  unsigned char mac[CHMAC::kMacLength];
  CHMAC::HMAC_SHA1(key.get(), keyLength, reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<int>(text.size()), mac, CHMAC::kMacLength);

  std::string result(2 * CHMAC::kMacLength, '\0');
  HexEncode(mac, sizeof(mac), &result[0]);
  return result;
}
