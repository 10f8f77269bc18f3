// CSHA1: the client's SHA-1 (FIPS 180-1, RFC 3174) object, used by CHMAC for
// the client HMAC, over the engine's SHA-1 (security/src/sha1.h). It allocates
// nothing; all state lives in the object.
#ifndef RENDER_HOST_CSHA1_H
#define RENDER_HOST_CSHA1_H

#include <cstdint>

#include "security/src/sha1.h"

class CSHA1 {
 public:
  // Length of a SHA-1 digest in bytes.
  static constexpr unsigned int kDigestLength = SHA1_DIGEST_SIZE;
  // Length of one SHA-1 message block in bytes.
  static constexpr unsigned int kBlockLength = SHA1_BLOCK_SIZE;

  // Starts a new message (Reset).
  CSHA1();
  // Wipes everything the object holds, digest included.
  ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  // Reset starts a new message: the standard initial state and a bit count of 0.
  void Reset();

  // Update absorbs length bytes at data. Messages may be fed in pieces of any
  // size; data may be null when length is 0.
  void Update(const unsigned char* data, unsigned int length);

  // Transform runs one block step of SHA-1 over the 64 bytes at block
  // (big-endian words) and adds the result into the five words at state.
  void Transform(uint32_t state[5], const unsigned char block[64]);

  // Final pads the message and computes the digest. Afterwards the running
  // state is wiped, so only the digest survives; a new message needs Reset.
  void Final();

  // GetHash copies the 20-byte digest of the last Final to out. It returns
  // false and copies nothing when out is null.
  [[nodiscard]] bool GetHash(unsigned char* out) const;

 private:
  sha1_context m_context;
  unsigned char m_digest[kDigestLength];
};

#endif  // RENDER_HOST_CSHA1_H
