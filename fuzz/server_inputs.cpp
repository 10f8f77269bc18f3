// server_inputs.cpp: feeds libvelard-server cipher texts, options and PEM
// keys from the input. Never a crash or a leak; an open that succeeds gives
// the fields of its layout, consistent with each other.
//
// Input: byte 0 chooses the mode.
//   even: byte 1 picks a configuration; the engine's cipher text of it
//         (password "pass1234", factor "1712345") is changed by the rest,
//         taken in triples: a position (two bytes) and a byte to XOR there,
//         a 0xFF position byte cutting the text at the next byte instead.
//   odd:  the rest is options JSON, cipher text and a PEM key, separated by
//         0x00 bytes; without a key the text is opened on the test keys
//         ("rsa", "rsa-other", "rsa-2048", "sm2", "sm2-other"), with one on a
//         keyring of that key alone, under "fuzz" (with the passphrase
//         "pass" when byte 0 & 2).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/server_fuzz.h"

namespace {

// The engine's cipher text of each configuration, made once.
const std::string& engineText(size_t i) {
  static std::map<size_t, std::string> texts;
  auto it = texts.find(i);
  if (it == texts.end()) {
    const servertest::PageConfig& c = serverfuzz::configurations()[i];
    const bool pin = c.convert == "x9.8" || c.convert == "x9.8-pan";
    it = texts.emplace(i, servertest::engineCipherText(c, pin ? "123456" : "pass1234")).first;
  }
  return it->second;
}

void openAndCheck(const velard_keyring* ring, const std::string& options,
                  const std::string& cipher) {
  velard_result* r = nullptr;
  const int code = velard_open(ring, options.c_str(), cipher.data(), cipher.size(), &r);
  FUZZ_CHECK((code == VELARD_OK) == (r != nullptr));
  FUZZ_CHECK(velard_strerror(code) != nullptr);
  if (code != VELARD_OK) return;
  const nlohmann::json o = nlohmann::json::parse(options, nullptr, false);
  std::string algorithm = "rsa-rc4";  // the page's default
  if (o.is_object() && o.contains("algorithm") && o["algorithm"].is_string())
    algorithm = o["algorithm"].get<std::string>();
  for (char& ch : algorithm)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  const bool twoLayer = algorithm.find("_with_") != std::string::npos;
  serverfuzz::checkFitsLayout(r, twoLayer);
  velard_result_free(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  if ((data[0] & 1) == 0) {
    const size_t i = data[1] % serverfuzz::configurations().size();
    std::string cipher = engineText(i);
    for (size_t k = 2; k + 2 < size; k += 3) {
      if (data[k] == 0xFF) {
        cipher.resize(data[k + 1] * size_t{8} % (cipher.size() + 1));
        continue;
      }
      if (cipher.empty()) break;
      const size_t at = (size_t{data[k]} << 8 | data[k + 1]) % cipher.size();
      cipher[at] = static_cast<char>(cipher[at] ^ data[k + 2]);
    }
    openAndCheck(serverfuzz::keyring(), servertest::optionsFor(serverfuzz::configurations()[i]),
                 cipher);
    return 0;
  }
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t a = rest.find('\0');
  const size_t b = a == std::string::npos ? std::string::npos : rest.find('\0', a + 1);
  const std::string options = rest.substr(0, a);
  const std::string cipher =
      a == std::string::npos ? "" : rest.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  const std::string pem = b == std::string::npos ? "" : rest.substr(b + 1);
  if (pem.empty()) {
    openAndCheck(serverfuzz::keyring(), options, cipher);
    return 0;
  }
  // A keyring of the input's key alone.
  servertest::Keyring ring(velard_keyring_new());
  const int code = velard_keyring_add_pem(ring.get(), "fuzz", pem.data(), pem.size(),
                                          (data[0] & 2) != 0 ? "pass" : nullptr);
  FUZZ_CHECK(code == VELARD_OK || code == VELARD_ERR_BAD_PEM);
  openAndCheck(ring.get(), options, cipher);
  return 0;
}
