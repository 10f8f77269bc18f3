#include "CSHA1.h"

#include <cstring>

#include "secure_buffer.h"

namespace {

inline uint32_t Rol(uint32_t v, unsigned int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

CSHA1::CSHA1() {
  std::memset(m_block, 0, sizeof(m_block));
  std::memset(m_buffer, 0, sizeof(m_buffer));
  std::memset(m_digest, 0, sizeof(m_digest));
  Reset();
}

CSHA1::~CSHA1() {
  Reset();
  // The block buffer, working area and digest may hold key-derived bytes
  // (CHMAC hashes its padded key here).
  qn_cleanse(m_buffer, sizeof(m_buffer));
  qn_cleanse(m_block, sizeof(m_block));
  qn_cleanse(m_digest, sizeof(m_digest));
}

void CSHA1::Reset() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xEFCDAB89u;
  m_state[2] = 0x98BADCFEu;
  m_state[3] = 0x10325476u;
  m_state[4] = 0xC3D2E1F0u;
  m_count[0] = 0;
  m_count[1] = 0;
}

void CSHA1::Transform(uint32_t state[5], const unsigned char block[64]) {
  // m_block holds the sixteen most recent schedule words W[t mod 16].
  for (int i = 0; i < 16; ++i) {
    m_block[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
                 (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t w;
    if (t < 16) {
      w = m_block[t];
    } else {
      w = Rol(m_block[(t + 13) & 15] ^ m_block[(t + 8) & 15] ^ m_block[(t + 2) & 15] ^
                  m_block[t & 15],
              1);
      m_block[t & 15] = w;
    }
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t temp = Rol(a, 5) + f + e + k + w;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void CSHA1::Update(const unsigned char* data, unsigned int length) {
  if (length == 0) return;
  // Bytes already waiting in m_buffer.
  unsigned int used = (m_count[0] >> 3) & 63u;

  const uint32_t addLow = length << 3;
  m_count[0] += addLow;
  if (m_count[0] < addLow) ++m_count[1];
  m_count[1] += length >> 29;

  unsigned int i = 0;
  if (used + length >= kBlockLength) {
    i = kBlockLength - used;
    std::memcpy(m_buffer + used, data, i);
    Transform(m_state, m_buffer);
    for (; length - i >= kBlockLength; i += kBlockLength) Transform(m_state, data + i);
    used = 0;
  }
  if (i < length) std::memcpy(m_buffer + used, data + i, length - i);
}

void CSHA1::Final() {
  unsigned char lengthBytes[8];
  for (int i = 0; i < 8; ++i) {
    // Big-endian 64-bit bit count: high word first.
    const uint32_t word = m_count[i < 4 ? 1 : 0];
    lengthBytes[i] = static_cast<unsigned char>(word >> ((3 - (i & 3)) * 8));
  }

  static const unsigned char kPad[kBlockLength] = {0x80};
  const unsigned int used = (m_count[0] >> 3) & 63u;
  const unsigned int padLength = used < 56 ? 56 - used : 120 - used;
  Update(kPad, padLength);
  Update(lengthBytes, 8);

  for (unsigned int i = 0; i < kDigestLength; ++i) {
    m_digest[i] = static_cast<unsigned char>(m_state[i >> 2] >> ((3 - (i & 3)) * 8));
  }

  // Leave nothing of the message behind but the digest; the extra block step
  // overwrites the working area with values derived from zeros.
  qn_cleanse(m_buffer, sizeof(m_buffer));
  qn_cleanse(m_state, sizeof(m_state));
  qn_cleanse(m_count, sizeof(m_count));
  qn_cleanse(lengthBytes, sizeof(lengthBytes));
  Transform(m_state, m_buffer);
}

bool CSHA1::GetHash(unsigned char* out) const {
  if (out == nullptr) return false;
  std::memcpy(out, m_digest, kDigestLength);
  return true;
}
