// der_modulus.cpp: fuzzes getModulusFromPublicKey, the reader of DER
// RSAPublicKey structures given as hexadecimal text.
//
// Input: byte 0 chooses how the rest is used.
//   0  the rest is the hexadecimal text itself (any bytes; the text ends at
//      the first NUL)
//   1  the rest are DER bytes, written as hexadecimal for the reader, so
//      that mutations work on the structure instead of on digits
//   2  the rest is a modulus: a well-formed RSAPublicKey with exponent 65537
//      is built around it (the shortest length forms, a 00 byte before a
//      high first byte) and must give the modulus back
// Every modulus returned must be non-empty upper-case hexadecimal without a
// leading zero byte, and its bytes must lie inside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "security/src/sec_utils.h"

namespace {

std::string toHex(const std::vector<uint8_t>& bytes) {
  std::string hex(2 * bytes.size(), '\0');
  HexEncode(bytes.data(), bytes.size(), &hex[0]);
  return hex;
}

// derLength appends the shortest DER length form of length.
void derLength(std::vector<uint8_t>* out, size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<uint8_t>(length));
    return;
  }
  std::vector<uint8_t> digits;
  for (size_t n = length; n != 0; n >>= 8) digits.push_back(static_cast<uint8_t>(n));
  out->push_back(static_cast<uint8_t>(0x80 | digits.size()));
  out->insert(out->end(), digits.rbegin(), digits.rend());
}

std::vector<uint8_t> rsaPublicKey(const std::vector<uint8_t>& modulus) {
  std::vector<uint8_t> integer;
  const bool pad = !modulus.empty() && (modulus[0] & 0x80) != 0;
  integer.push_back(0x02);
  derLength(&integer, modulus.size() + (pad ? 1 : 0));
  if (pad) integer.push_back(0x00);
  integer.insert(integer.end(), modulus.begin(), modulus.end());
  const uint8_t exponent[] = {0x02, 0x03, 0x01, 0x00, 0x01};
  integer.insert(integer.end(), exponent, exponent + sizeof(exponent));
  std::vector<uint8_t> sequence{0x30};
  derLength(&sequence, integer.size());
  sequence.insert(sequence.end(), integer.begin(), integer.end());
  return sequence;
}

// checkModulus checks the shape of a returned modulus and that its bytes are
// a run of the input's bytes; returns its bytes.
std::vector<uint8_t> checkModulus(const char* modulus, const std::string& derHex) {
  const size_t digits = std::strlen(modulus);
  FUZZ_CHECK(digits > 0 && digits % 2 == 0);
  for (size_t i = 0; i < digits; ++i) {
    const char c = modulus[i];
    FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  }
  FUZZ_CHECK(std::strncmp(modulus, "00", 2) != 0);
  qn::QnPtr<unsigned char> heldInput;
  size_t inputLength = 0;
  qn::QnPtr<unsigned char> heldBytes;
  size_t length = 0;
  FUZZ_CHECK(Hex2Bin(derHex.c_str(), qn::QnOut(&heldInput), &inputLength) == 1);
  FUZZ_CHECK(Hex2Bin(modulus, qn::QnOut(&heldBytes), &length) == 1);
  const unsigned char* input = heldInput.get();
  const unsigned char* bytes = heldBytes.get();
  FUZZ_CHECK(inputLength > 0 && input[0] == 0x30);
  FUZZ_CHECK(std::search(input, input + inputLength, bytes, bytes + length) != input + inputLength);
  return std::vector<uint8_t>(bytes, bytes + length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const uint8_t mode = data[0] % 3;
  const std::vector<uint8_t> rest(data + 1, data + size);

  std::string derHex;
  if (mode == 0) {
    derHex.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
    derHex.resize(std::strlen(derHex.c_str()));
  } else if (mode == 1) {
    derHex = toHex(rest);
  } else {
    derHex = toHex(rsaPublicKey(rest));
  }

  const qn::QnPtr<char> held(getModulusFromPublicKey(derHex.c_str()));
  const char* modulus = held.get();
  if (mode == 2) {
    const auto first = std::find_if(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; });
    if (first == rest.end()) {
      FUZZ_CHECK(modulus == nullptr);  // a zero or empty modulus is refused
    } else {
      FUZZ_CHECK(modulus != nullptr);
      FUZZ_CHECK(checkModulus(modulus, derHex) == std::vector<uint8_t>(first, rest.end()));
    }
  } else if (modulus != nullptr) {
    (void)checkModulus(modulus, derHex);
  }
  return 0;
}
