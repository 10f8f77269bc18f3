#include "render-host/CSHA1.h"

#include <cstring>

#include "security/base/secure_buffer.h"

CSHA1::CSHA1() {
  std::memset(m_digest, 0, sizeof(m_digest));
  Reset();
}

CSHA1::~CSHA1() {
  // The running state and the digest may hold key-derived bytes (CHMAC hashes
  // its padded key here).
  qn_cleanse(&m_context, sizeof(m_context));
  qn_cleanse(m_digest, sizeof(m_digest));
}

void CSHA1::Reset() { sha1_init(&m_context); }

void CSHA1::Transform(uint32_t state[5], const unsigned char block[64]) {
  sha1_transform(state, block);
}

void CSHA1::Update(const unsigned char* data, unsigned int length) {
  sha1_update(&m_context, data, length);
}

void CSHA1::Final() { sha1_final(&m_context, m_digest); }

bool CSHA1::GetHash(unsigned char* out) const {
  if (out == nullptr) return false;
  std::memcpy(out, m_digest, kDigestLength);
  return true;
}
