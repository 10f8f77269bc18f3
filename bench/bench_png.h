// bench_png.h: the check a keyboard benchmark makes on its pictures before it
// times them.
#ifndef BENCH_BENCH_PNG_H
#define BENCH_BENCH_PNG_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace qnbench {

// IsKeyboardPng is true when base64 is the standard base64 text of a PNG file
// whose header says 1130 x 310 pixels.
inline bool IsKeyboardPng(const std::string& base64) {
  if (base64.empty() || base64.size() % 4 != 0) return false;
  std::vector<unsigned char> png(base64.size() / 4 * 3);
  const int n = EVP_DecodeBlock(png.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n < 24 || std::memcmp(png.data(), kSignature, 8) != 0 ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    return false;
  }
  auto be32 = [&png](size_t at) {
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
           uint32_t{png[at + 3]};
  };
  return be32(16) == 1130 && be32(20) == 310;
}

}  // namespace qnbench

#endif  // BENCH_BENCH_PNG_H
