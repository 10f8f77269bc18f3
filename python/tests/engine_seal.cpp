// engine_seal: cipher texts made by the engine, for the tests of the server
// side. Each line of standard input is a JSON object
//   {"options": {...the page's initinput options...},
//    "key1": {"type": "...", "value": "..."}, "key2": {...} (two layers only),
//    "password": "..."}
// and gets one line on standard output: {"cipher_text": "..."} with what the
// input's getValue returned, or {"error": N} with the engine's number.
// The input object is configured as a page configures it (PasswordProtecter
// with the page's option texts, keys in the page's key forms) and the
// password is typed into it one character at a time.
#include <exception>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"

namespace {

using nlohmann::json;

std::string Text(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Seal one request; the answer object.
json Seal(const json& request) {
  const json options = request.value("options", json::object());
  PasswordProtecter p(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  p.setAlgorithm(Text(options, "algorithm"));
  if (options.contains("cipher-format-type"))
    p.setCipherFormatType(Text(options, "cipher-format-type"));
  if (options.contains("plaintext-convert-type"))
    p.setPlainTextConvertType(Text(options, "plaintext-convert-type"));
  if (options.contains("anti-replay-type")) p.setAntiReplayType(Text(options, "anti-replay-type"));
  if (options.contains("degree-rule")) p.setDegreeRule(Text(options, "degree-rule"));
  p.setAntiReplayFactor(Text(options, "anti-replay-factor"));
  p.setAccount(Text(options, "account"));
  p.setMaxLength(256);
  for (const char* layer : {"key1", "key2"}) {
    if (!request.contains(layer)) continue;
    const json& k = request[layer];
    auto* key = new PublicKey(Text(k, "type"), Text(k, "value"));
    if (key->getError() != 0) {
      const int code = key->getError();
      delete key;
      return {{"error", code}};
    }
    if (layer[3] == '1') {
      p.setLayer1Key(key);
    } else {
      p.setLayer2Key(key);
    }
  }
  for (const char c : Text(request, "password")) p.appendCharacter(c);
  const std::string value = p.getValue();
  if (p.getError() != 0) return {{"error", p.getError()}};
  return {{"cipher_text", value}};
}

}  // namespace

int main() {
  try {
    std::string line;
    while (std::getline(std::cin, line)) {
      const json request = json::parse(line, nullptr, false);
      const json answer =
          request.is_object() ? Seal(request) : json{{"error", "not a JSON object"}};
      std::cout << answer.dump() << std::endl;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "engine_seal: " << e.what() << std::endl;
    return 1;
  }
}
