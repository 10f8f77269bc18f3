// CHMAC: HMAC (RFC 2104) over the client's own SHA-1 (CSHA1), for the client
// HMAC of QnApp. It has no state and allocates nothing.
#ifndef RENDER_HOST_CHMAC_H
#define RENDER_HOST_CHMAC_H

class CHMAC {
 public:
  // Length of an HMAC-SHA1 value in bytes.
  static constexpr int kMacLength = 20;

  CHMAC() = default;
  ~CHMAC() = default;

  // HMAC_SHA1 computes the HMAC-SHA1 of dataLength bytes at data under the
  // keyLength bytes at key (a key longer than 64 bytes is first replaced by its
  // SHA-1 digest; length 0 is the empty key). It writes the first
  // min(outLength, 20) MAC bytes to out and sets the rest of out's outLength
  // bytes to zero. key and data may be null when their length is 0; out must
  // hold outLength bytes. A negative length counts as 0. Every pad, hashed key
  // and intermediate digest is wiped before it returns.
  static void HMAC_SHA1(const unsigned char* key, int keyLength, const unsigned char* data,
                        int dataLength, unsigned char* out, int outLength);
};

#endif  // RENDER_HOST_CHMAC_H
