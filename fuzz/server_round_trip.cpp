// server_round_trip.cpp: the engine encrypts a configuration, password and
// factor drawn from the input, as a page would; libvelard-server must open
// the cipher text to exactly that password (or PIN) and factor.
//
// Input: byte 0 picks the configuration; byte 1 bit 0 the anti-replay type
// (0 "random": factor of letters and digits, 1 "timestamp": digits), its
// other bits the factor's length (1 to 40); the factor's characters follow,
// then the password (printable ASCII; digits for the PIN layouts), of at
// most the input's maximum length (the rest of a longer input is not used:
// the input would not take it). Where the engine refuses the password for
// the layout (too long, too short), nothing is checked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/server_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 512) return 0;
  const auto& configs = serverfuzz::configurations();
  const servertest::PageConfig& c = configs[data[0] % configs.size()];
  const bool timestamp = (data[1] & 1) != 0;
  const size_t factorLen = 1 + (data[1] >> 1) % 40;
  if (size < 2 + factorLen + 1) return 0;
  static const char kFactor[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string factor;
  for (size_t i = 0; i < factorLen; ++i) {
    const uint8_t b = data[2 + i];
    factor.push_back(timestamp ? static_cast<char>('0' + b % 10) : kFactor[b % 62]);
  }
  const bool pin = c.convert == "x9.8" || c.convert == "x9.8-pan";
  std::string password;
  for (size_t i = 2 + factorLen; i < size && password.size() < servertest::kEngineMaxLength; ++i) {
    const uint8_t b = data[i];
    password.push_back(pin ? static_cast<char>('0' + b % 10) : static_cast<char>(0x21 + b % 94));
  }
  servertest::PageConfig page = c;
  const std::string cipher = servertest::engineCipherText(page, password, factor);
  if (cipher.empty()) return 0;  // the engine refused this password for the layout

  nlohmann::json options = nlohmann::json::parse(servertest::optionsFor(c));
  // The random factor is colon-free and ends at the first colon either way.
  options["anti-replay-type"] = "random";
  velard_result* r = nullptr;
  const int code =
      velard_open(serverfuzz::keyring(), options.dump().c_str(), cipher.data(), cipher.size(), &r);
  FUZZ_CHECK(code == VELARD_OK);
  const bool twoLayer = c.algorithm.find("_with_") != std::string::npos;
  serverfuzz::checkFitsLayout(r, twoLayer);
  const auto fields = servertest::fieldsOf(r);
  FUZZ_CHECK(fields.at("factor") == factor);
  const std::string& layout = c.convert;
  if (pin) {
    FUZZ_CHECK(fields.at("pin") == password);
  } else if (layout.rfind("anti-replay-colon-", 0) == 0) {
    const char* digest = layout == "anti-replay-colon-md5"    ? "MD5"
                         : layout == "anti-replay-colon-sha1" ? "SHA1"
                                                              : "SM3";
    FUZZ_CHECK(fields.at("digest") == qntest::digestHex(digest, password.data(), password.size()));
  } else {
    FUZZ_CHECK(fields.at("password") == password);
  }
  velard_result_free(r);
  return 0;
}
