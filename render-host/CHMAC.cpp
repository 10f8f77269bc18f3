/*
 * Computes a keyed SHA-1 MAC in two passes through one CSHA1 object. An overlong key is first
 * reduced to its digest; the padded key is then hashed with the data, and that digest is hashed
 * again under the second pad. The object must be reset between hashes, and the pad buffer carries
 * the key from one pass to the next.
 */
#include "render-host/CHMAC.h"

#include <algorithm>
#include <cstring>

#include "render-host/CSHA1.h"
#include "security/base/secure_buffer.h"

namespace {

constexpr int kBlock = static_cast<int>(CSHA1::kBlockLength);
constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5C;

}  // namespace

void CHMAC::HMAC_SHA1(const unsigned char* key, int keyLength, const unsigned char* data,
                      int dataLength, unsigned char* out, int outLength) {
  // Clamped first because the lengths are later cast to unsigned types, where -1 would become a
  // huge count.
  keyLength = std::max(keyLength, 0);
  dataLength = std::max(dataLength, 0);
  outLength = std::max(outLength, 0);

  unsigned char hashedKey[CSHA1::kDigestLength];
  unsigned char pad[kBlock];
  unsigned char inner[CSHA1::kDigestLength];
  unsigned char mac[CSHA1::kDigestLength];
  ScopeWipe wipeHashedKey(hashedKey, sizeof(hashedKey));
  ScopeWipe wipePad(pad, sizeof(pad));
  ScopeWipe wipeInner(inner, sizeof(inner));
  ScopeWipe wipeMac(mac, sizeof(mac));

  CSHA1 sha;
  if (keyLength > kBlock) {
    sha.Update(key, static_cast<unsigned int>(keyLength));
    sha.Final();
    (void)sha.GetHash(hashedKey);
    key = hashedKey;
    keyLength = kMacLength;
    sha.Reset();
  }

  // Inner hash: SHA1((K ^ ipad) || data).
  std::memset(pad, 0, sizeof(pad));
  // The test skips memcpy for a null key of length 0; the zeroed pad is then the whole key block.
  if (keyLength > 0) std::memcpy(pad, key, static_cast<size_t>(keyLength));
  for (unsigned char& b : pad) b ^= kInnerPad;
  sha.Update(pad, kBlock);
  sha.Update(data, static_cast<unsigned int>(dataLength));
  sha.Final();
  (void)sha.GetHash(inner);

  // Outer hash: SHA1((K ^ opad) || inner).
  for (unsigned char& b : pad) b ^= kInnerPad ^ kOuterPad;
  // The xor with 0x6A (0x36 ^ 0x5C) has turned the inner pad into the outer one in place.
  sha.Reset();
  sha.Update(pad, kBlock);
  sha.Update(inner, sizeof(inner));
  sha.Final();
  (void)sha.GetHash(mac);

  // For outLength 32, n is 20 and the last 12 bytes are zeroed.
  const int n = std::min(outLength, kMacLength);
  if (n > 0) std::memcpy(out, mac, static_cast<size_t>(n));
  if (outLength > n) std::memset(out + n, 0, static_cast<size_t>(outLength - n));
}
