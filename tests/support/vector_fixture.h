// vector_fixture.h: the known-answer vectors of tests/fixtures/test-vectors.json
// (each copied from the source it names) and the lower-case hexadecimal that
// file uses, for the tests of the digest and cipher routines. Tests only.
// The file's hexadecimal is read with qntest::fromHex (crypto_support.h).
#ifndef TESTS_SUPPORT_VECTOR_FIXTURE_H
#define TESTS_SUPPORT_VECTOR_FIXTURE_H

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/crypto_support.h"  // fromHex, hexEncodeLower

namespace qntest {

// loadVectors parses the fixture file; it throws when the file is missing or
// malformed, which fails the test that asked for it.
inline nlohmann::json loadVectors() {
  std::ifstream in(VELARD_FIXTURES "/test-vectors.json");
  return nlohmann::json::parse(in);
}

// toHex writes n bytes in the fixture's form: lower case, no separators.
inline std::string toHex(const unsigned char* p, size_t n) { return hexEncodeLower(p, n); }

}  // namespace qntest

#endif  // TESTS_SUPPORT_VECTOR_FIXTURE_H
