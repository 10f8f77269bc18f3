// vector_fixture.h: the known-answer vectors of tests/fixtures/test-vectors.json
// (each copied from the source it names) and the lower-case hexadecimal that
// file uses, for the tests of the digest and cipher routines. Tests only.
#ifndef TESTS_SUPPORT_VECTOR_FIXTURE_H
#define TESTS_SUPPORT_VECTOR_FIXTURE_H

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qntest {

// loadVectors parses the fixture file; it throws when the file is missing or
// malformed, which fails the test that asked for it.
inline nlohmann::json loadVectors() {
  std::ifstream in(VELARD_FIXTURES "/test-vectors.json");
  return nlohmann::json::parse(in);
}

// fromHex decodes the fixture's hexadecimal (two digits a byte).
inline std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// toHex writes n bytes in the fixture's form: lower case, no separators.
inline std::string toHex(const unsigned char* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof(buf), "%02x", p[i]);
    s += buf;
  }
  return s;
}

}  // namespace qntest

#endif  // TESTS_SUPPORT_VECTOR_FIXTURE_H
