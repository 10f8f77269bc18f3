// BigInt.h: fixed-size unsigned big numbers for the engine's RSA operation.
//
// A BigInt is a plain value: the operations take their operands by value and
// write the result into a caller-provided BigInt. Nothing here allocates
// except BigIntToString. Every operation wipes its operand copies and its
// temporaries before it returns, so a number derived from a password leaves
// no copy on the stack beyond the ones its caller holds (and must wipe with
// qn_cleanse); RsaTrans leaves the copies of its public exponent and
// modulus unwiped.
#ifndef SECURITY_BIGINT_H
#define SECURITY_BIGINT_H

#include <cstddef>
#include <cstdint>

// BIGINT_WORDS is the capacity of a BigInt in 32-bit words: 264 words (8448
// bits). A product needs as many words as both factors together, so the
// modular exponentiation serves moduli of up to 4096 bits (128 words, squares
// of 256 words) with room to spare for the division.
constexpr uint32_t BIGINT_WORDS = 264;

// BIGINT_MAX_MODULUS_WORDS is the longest modulus RsaTrans accepts: its
// square must fit in a BigInt.
constexpr uint32_t BIGINT_MAX_MODULUS_WORDS = BIGINT_WORDS / 2;

// BigInt holds a value in base 2^32, least significant word first. `length`
// is the number of words in use, at least 1 (zero is length 1 with words[0]
// equal to 0); words at and above `length` are 0. The operations tolerate a
// `length` of 0 (read as zero) and ignore words at and above `length`.
struct BigInt {
  uint32_t length;
  uint32_t words[BIGINT_WORDS];
};

// StringToBigInt reads |text| as digits in radix |base| (2 to 16) into
// |*result|: starting from 0, for each character it multiplies by the radix
// and adds the digit, where "0"-"9" are 0-9, "A"-"F" and "a"-"f" are 10-15
// and any other character is the digit 0. Returns 1 on success. Returns 0,
// with |*result| set to zero when |result| is not null, when an argument is
// null, |base| is outside 2..16 or the value does not fit in a BigInt.
[[nodiscard]] int StringToBigInt(BigInt* result, const char* text, int base);

// BigIntToString returns the digits of |number| in radix |base| (2 to 16),
// most significant first, upper case, without leading zeros ("0" for zero),
// as a NUL-terminated text allocated with QnMalloc; the caller releases it
// with QnFree. Returns null when |base| is outside 2..16 or allocation fails.
[[nodiscard]] char* BigIntToString(int base, BigInt number);

// BigIntBitLength is the number of significant bits of |a| (words at and
// above its length not counted): 0 for zero. For a number read from
// hexadecimal text it equals HexBitLength of that text.
[[nodiscard]] size_t BigIntBitLength(const BigInt& a);

// BigIntSub, BigIntMul and BigIntMod are part of the documented BigInt
// interface; the RSA routine multiplies and reduces with its Montgomery
// kernels instead, so in this tree only their tests call them.
//
// BigIntSub sets |*result| to a - b, or to 0 when b is greater than a.
void BigIntSub(BigInt* result, BigInt a, BigInt b);

// BigIntMul sets |*result| to a * b. Returns 1 on success; returns 0, with
// |*result| set to zero, when the product could exceed the capacity (the
// significant words of a and b together exceed BIGINT_WORDS). |result| must
// not be null.
[[nodiscard]] int BigIntMul(BigInt* result, BigInt a, BigInt b);

// BigIntMod sets |*result| to a mod b (word-level long division). Returns 1
// on success; returns 0, with |*result| set to zero, when b is zero.
// |result| must not be null.
[[nodiscard]] int BigIntMod(BigInt* result, BigInt a, BigInt b);

// RsaTrans sets |*result| to x^e mod n by left-to-right binary
// exponentiation. When e has fewer than two significant bits the result is x
// unchanged. Returns 1 on success; returns 0, with |*result| set to zero,
// when n is zero or longer than BIGINT_MAX_MODULUS_WORDS words. |result| must
// not be null. An odd modulus runs in Montgomery form; the result is the
// same either way.
[[nodiscard]] int RsaTrans(BigInt* result, BigInt x, BigInt e, BigInt n);

// BigIntKernels are the arithmetic RsaTrans may use, each level allowing
// the ones before it: portable arithmetic only; the processor's
// MULX/ADCX/ADOX instructions where it has them; and its AVX-512 IFMA
// multiply-add where it has that (the default), except for moduli of up to
// 1024 bits, which keep the faster MULX/ADCX/ADOX kernels where both are
// there.
enum class BigIntKernels { kPortable = 0, kMulx = 1, kBest = 2 };

// BigIntUseKernels selects the arithmetic RsaTrans may use. The results are
// the same with every choice; this is for tests and measurements.
void BigIntUseKernels(BigIntKernels kernels);

// BigIntCanRun tells whether this processor has the instructions of the
// given level (kPortable always).
bool BigIntCanRun(BigIntKernels kernels);

// BigIntKernelName names the arithmetic RsaTrans uses under the current
// selection on this processor for a 2048-bit modulus: "portable", "mulx"
// or "ifma".
const char* BigIntKernelName();

#endif  // SECURITY_BIGINT_H
