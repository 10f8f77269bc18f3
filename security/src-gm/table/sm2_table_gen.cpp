// sm2_table_gen.cpp: writes the generator's table of the SM2 curve as C++
// source, a build step of velard_sm2.
//
//   sm2_table_gen OUTPUT.cpp
//
// Entry [i][j] of the table is (j + 1) * 2^(kSm2WindowBits i) * G, affine,
// in the Montgomery form of OpenSSL's BN_MONT_CTX for p; the encryption reads
// one entry per window and adds them up (sm2_generator_table.h). The points
// are made with OpenSSL's point arithmetic. They are public, so this program
// may take its time.
#include <cinttypes>
#include <cstdio>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "security/src-gm/sm2_generator_table.h"

namespace {

// Writes the Montgomery form of v as kSm2Limbs limbs; false on failure.
bool printMont(FILE* out, const BIGNUM* v, BN_MONT_CTX* mont, BN_CTX* ctx) {
  BIGNUM* m = BN_new();
  unsigned char bytes[8 * kSm2Limbs];
  const bool ok = m != nullptr && BN_to_montgomery(m, v, mont, ctx) == 1 &&
                  BN_bn2lebinpad(m, bytes, sizeof bytes) == static_cast<int>(sizeof bytes);
  BN_free(m);
  if (!ok) return false;
  for (size_t l = 0; l < kSm2Limbs; ++l) {
    uint64_t limb = 0;
    for (int b = 7; b >= 0; --b) limb = (limb << 8) | bytes[8 * l + static_cast<size_t>(b)];
    std::fprintf(out, "0x%016" PRIX64 "u, ", limb);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sm2_table_gen OUTPUT.cpp\n");
    return 2;
  }
  BN_CTX* ctx = BN_CTX_new();
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  BIGNUM* p = BN_new();
  BIGNUM* x = BN_new();
  BIGNUM* y = BN_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  EC_POINT* base = group != nullptr ? EC_POINT_new(group) : nullptr;  // 2^(5i) G
  EC_POINT* multiple = group != nullptr ? EC_POINT_new(group) : nullptr;
  if (ctx == nullptr || group == nullptr || p == nullptr || x == nullptr || y == nullptr ||
      mont == nullptr || base == nullptr || multiple == nullptr ||
      EC_GROUP_get_curve(group, p, nullptr, nullptr, ctx) != 1 ||
      BN_MONT_CTX_set(mont, p, ctx) != 1 ||
      EC_POINT_copy(base, EC_GROUP_get0_generator(group)) != 1) {
    std::fprintf(stderr, "sm2_table_gen: OpenSSL has no SM2 curve\n");
    return 1;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(
      out,
      "// The generator's table of the SM2 curve, written by sm2_table_gen at build time.\n"
      "#include \"security/src-gm/sm2_generator_table.h\"\n\n"
      "// clang-format off\n"
      "alignas(64) const uint64_t kSm2GeneratorTable[kSm2Windows][kSm2WindowEntries]"
      "[2 * kSm2Limbs] = {\n");
  for (size_t i = 0; i < kSm2Windows; ++i) {
    std::fprintf(out, "{\n");
    if (EC_POINT_copy(multiple, base) != 1) return 1;
    for (size_t j = 0; j < kSm2WindowEntries; ++j) {
      if (j > 0 && EC_POINT_add(group, multiple, multiple, base, ctx) != 1) return 1;
      if (EC_POINT_get_affine_coordinates(group, multiple, x, y, ctx) != 1) return 1;
      std::fprintf(out, "  {");
      if (!printMont(out, x, mont, ctx) || !printMont(out, y, mont, ctx)) return 1;
      std::fprintf(out, "},\n");
    }
    std::fprintf(out, "},\n");
    // The next window's base: 2 * (16 * base) = 32 * base.
    if (EC_POINT_dbl(group, base, multiple, ctx) != 1) return 1;
  }
  std::fprintf(out, "};\n// clang-format on\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  EC_POINT_free(multiple);
  EC_POINT_free(base);
  BN_MONT_CTX_free(mont);
  BN_free(y);
  BN_free(x);
  BN_free(p);
  EC_GROUP_free(group);
  BN_CTX_free(ctx);
  return 0;
}
