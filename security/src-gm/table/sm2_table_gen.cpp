// sm2_table_gen.cpp: writes the generator's table of the SM2 curve as C++
// source, a build step of velard_sm2.
//
//   sm2_table_gen OUTPUT.cpp
//
// Entry [i][j] of the table is (j + 1) * 2^(kWindowBits i) * G in affine
// coordinates, Montgomery form, for the kWindows signed windows of a scalar
// (sm2_field.h); the encryption reads one entry per window and adds them up.
// The points are public, so this program may take its time and branch as it
// likes.
#include <cinttypes>
#include <cstdio>

#include "security/src-gm/sm2_field.h"

using sm2field::Affine;
using sm2field::Fe;
using sm2field::Jacobian;

namespace {

Affine toAffine(const Jacobian& p) {
  Fe zinv, zinv2, zinv3;
  sm2field::feInv(&zinv, p.z);
  sm2field::feSqr(&zinv2, zinv);
  sm2field::feMul(&zinv3, zinv2, zinv);
  Affine a;
  sm2field::feMul(&a.x, p.x, zinv2);
  sm2field::feMul(&a.y, p.y, zinv3);
  return a;
}

void printFe(FILE* out, const Fe& f) {
  std::fprintf(out, "{{0x%016" PRIX64 "u, 0x%016" PRIX64 "u, 0x%016" PRIX64 "u, 0x%016" PRIX64 "u}}",
               f.v[0], f.v[1], f.v[2], f.v[3]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sm2_table_gen OUTPUT.cpp\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  uint64_t gx[4], gy[4];
  sm2field::limbsFromBytes(gx, sm2field::kGx);
  sm2field::limbsFromBytes(gy, sm2field::kGy);
  Jacobian base;  // 2^(kWindowBits i) * G
  sm2field::feFromLimbs(&base.x, gx);
  sm2field::feFromLimbs(&base.y, gy);
  base.z = sm2field::kOne;

  std::fprintf(out,
               "// The generator's table of the SM2 curve, written by sm2_table_gen at build time.\n"
               "#include \"security/src-gm/sm2_generator_table.h\"\n\n"
               "// clang-format off\n"
               "alignas(64) const sm2field::Affine kSm2GeneratorTable[sm2field::kWindows]"
               "[sm2field::kWindowEntries] = {\n");
  for (size_t i = 0; i < sm2field::kWindows; ++i) {
    Jacobian multiple = base;
    std::fprintf(out, "{\n");
    for (size_t j = 0; j < sm2field::kWindowEntries; ++j) {
      if (j > 0) sm2field::pointAdd(&multiple, multiple, base);
      const Affine a = toAffine(multiple);
      std::fprintf(out, "  {");
      printFe(out, a.x);
      std::fprintf(out, ", ");
      printFe(out, a.y);
      std::fprintf(out, "},\n");
    }
    std::fprintf(out, "},\n");
    // The next window's base: 2 * (16 * base) = 32 * base.
    sm2field::pointDouble(&base, multiple);
  }
  std::fprintf(out, "};\n// clang-format on\n");
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
