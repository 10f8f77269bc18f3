// CUtility: helpers of the client-application layer; the client HMAC that
// QnApp.HMAC hands to pages.
#ifndef RENDER_HOST_CUTILITY_H
#define RENDER_HOST_CUTILITY_H

#include <string>

class CUtility {
 public:
  // GetHMAC returns the HMAC-SHA1 of all bytes of text (embedded zero bytes
  // included) under the client key, as 40 upper-case hexadecimal digits. The
  // client key is the build setting VELARD_CLIENT_HMAC_KEY (16 bytes, written
  // as 32 hexadecimal digits, no zero byte); it is decoded per call and the
  // decoded copy is wiped before return. Returns the empty text only for a
  // text longer than INT_MAX bytes, which the MAC interface cannot take.
  [[nodiscard]] static std::string GetHMAC(const std::string& text);

  // hexstringToBytes decodes hex into a new array of (hex.size() + 1) / 2 + 1
  // bytes (hex.size() / 2 + 1 for an even length), zero-filled, that the
  // caller releases with delete[] (wiping it first with qn_cleanse when it
  // holds a key). Byte i / 2 is the value of at
  // most two hexadecimal digits (either case) starting at each even position
  // i; a character that is not a hexadecimal digit ends that byte early, so a
  // pair with none leaves the byte 0. The last byte is always 0, so the result
  // is also a zero-terminated byte string. The by-value copy of hex is wiped
  // before return, since it normally holds the client key.
  [[nodiscard]] static unsigned char* hexstringToBytes(std::string hex);
};

#endif  // RENDER_HOST_CUTILITY_H
