// sm2_generator_table.h: the generator's table of the SM2 curve, constant
// data made at build time (table/sm2_table_gen.cpp writes its source with
// OpenSSL's point arithmetic).
#ifndef SECURITY_GM_SM2_GENERATOR_TABLE_H
#define SECURITY_GM_SM2_GENERATOR_TABLE_H

#include <cstddef>
#include <cstdint>

// A scalar is read in signed windows of kSm2WindowBits bits (Booth's
// recoding): kSm2Windows digits, each of magnitude at most
// kSm2WindowEntries.
constexpr unsigned kSm2WindowBits = 5;
constexpr size_t kSm2Windows = (256 + kSm2WindowBits) / kSm2WindowBits;  // 52: bits up to 259
constexpr size_t kSm2WindowEntries = size_t{1} << (kSm2WindowBits - 1);  // 16

// The limbs of one coordinate: 64-bit words, least significant first.
constexpr size_t kSm2Limbs = 4;

// Entry [i][j] is (j + 1) * 2^(kSm2WindowBits i) * G in affine coordinates,
// x then y, each in the Montgomery form of OpenSSL's BN_MONT_CTX for the
// field prime p (the value times 2^256 mod p). Public data; the encryption
// still reads every entry of a window, so that which one it wanted does not
// show in the cache.
extern const uint64_t kSm2GeneratorTable[kSm2Windows][kSm2WindowEntries][2 * kSm2Limbs];

#endif  // SECURITY_GM_SM2_GENERATOR_TABLE_H
