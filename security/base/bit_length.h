// bit_length.h: the number of significant bits of one machine word, the
// count beneath every modulus size the engine reads: HexBitLength (hex.h)
// for hexadecimal text and BigIntBitLength (security/src/BigInt.h) for the
// RSA routine's numbers are both built on it.
#ifndef SECURITY_BASE_BIT_LENGTH_H
#define SECURITY_BASE_BIT_LENGTH_H

#include <cstddef>
#include <cstdint>

// WordBitLength is the number of significant bits of |word|: 0 for 0, 32 for
// a word whose top bit is set.
[[nodiscard]] constexpr size_t WordBitLength(uint32_t word) {
  return word == 0 ? 0 : 32 - static_cast<size_t>(__builtin_clz(word));
}

#endif  // SECURITY_BASE_BIT_LENGTH_H
