// DecryptCli.cpp: options, input and reports of velard-decrypt.
#include "tools/velard-decrypt/DecryptCli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>
#include <utility>

#include <velard/server.h>

#include "security/base/hex.h"
#include "security/base/secure_buffer.h"

namespace serverdecrypt {
namespace {

using Json = nlohmann::ordered_json;

const char kProgram[] = "velard-decrypt";

struct Options {
  bool help = false;
  bool json = false;
  bool verbose = false;
  bool stream = false;
  std::vector<std::string> streamKeys;  // --stream: ID=FILE
  std::string keyFile, key2File, algorithm, cipherFormat, convert, antiReplayType, pan, inFile;
  bool haveKey2 = false, haveCipherFormat = false, haveConvert = false, haveAntiReplayType = false,
       havePan = false, haveIn = false, haveKey = false, haveAlgorithm = false;
  std::vector<std::string> positional;
};

// Appends c to *out as \xNN, NN its two upper-case hexadecimal digits.
template <class Text>
void appendByteEscape(Text* out, unsigned char c) {
  char digits[2];
  HexEncode(&c, 1, digits);
  out->append("\\x");
  out->append(digits, 2);
}

std::string toUpperHex(const char* data, size_t len) {
  std::string out(2 * len, '\0');
  HexEncode(reinterpret_cast<const unsigned char*>(data), len, out.data());
  return out;
}

// A one-line rendering of outside text: control and non-ASCII bytes become
// \xNN and a backslash becomes \\, so nothing in a value can move the cursor
// or start a terminal escape.
void appendEscaped(SecureString* out, const char* p, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '\\') {
      out->append("\\\\");
    } else if (c >= 0x20 && c < 0x7F) {
      out->push_back(static_cast<char>(c));
    } else {
      appendByteEscape(out, c);
    }
  }
}

std::string escaped(const std::string& s) {
  SecureString e;
  appendEscaped(&e, s.data(), s.size());
  return std::string(e.data(), e.size());
}

// Reads a whole file of at most kMaxInputBytes into wiping storage; "-" is
// not special. Returns false with *error set.
bool readFile(const std::string& path, SecureBytes* out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + escaped(path) + ": " + std::strerror(errno);
    return false;
  }
  out->clear();
  unsigned char chunk[4096];
  ScopeWipe wipeChunk(chunk, sizeof chunk);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + escaped(path) + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out->size() + static_cast<size_t>(n) > kMaxInputBytes) {
      *error = escaped(path) + " is larger than the 4 MiB the tool reads";
      ok = false;
      break;
    }
    out->insert(out->end(), chunk, chunk + n);
  }
  ::close(fd);
  if (!ok) out->clear();
  return ok;
}

bool readStream(std::istream& in, std::string* out, std::string* error) {
  out->clear();
  char chunk[4096];
  while (in) {
    in.read(chunk, sizeof chunk);
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    if (out->size() + static_cast<size_t>(n) > kMaxInputBytes) {
      *error = "standard input is larger than the 4 MiB the tool reads";
      return false;
    }
    out->append(chunk, static_cast<size_t>(n));
  }
  if (in.bad()) {
    *error = "cannot read standard input";
    return false;
  }
  return true;
}

// Parses args; returns an empty text or a usage error.
std::string parseArgs(const std::vector<std::string>& args, Options* o) {
  struct ValueOption {
    const char* name;
    std::string* value;
    bool* seen;
  };
  const ValueOption valueOptions[] = {
      {"--key", &o->keyFile, &o->haveKey},
      {"--key2", &o->key2File, &o->haveKey2},
      {"--algorithm", &o->algorithm, &o->haveAlgorithm},
      {"--cipher-format", &o->cipherFormat, &o->haveCipherFormat},
      {"--convert", &o->convert, &o->haveConvert},
      {"--anti-replay-type", &o->antiReplayType, &o->haveAntiReplayType},
      {"--pan", &o->pan, &o->havePan},
      {"--in", &o->inFile, &o->haveIn},
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      o->positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      o->help = true;
      continue;
    }
    if (a == "--json") {
      o->json = true;
      continue;
    }
    if (a == "--verbose") {
      o->verbose = true;
      continue;
    }
    if (a == "--stream") {
      o->stream = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const ValueOption* match = nullptr;
    for (const ValueOption& v : valueOptions)
      if (name == v.name) match = &v;
    if (match == nullptr) return "unknown option " + escaped(name) + " (see --help)";
    // --key is repeated in --stream mode, once per key id.
    if (*match->seen && name != "--key") return name + " is given twice";
    if (eq != std::string::npos) {
      *match->value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) return name + " needs a value";
      *match->value = args[++i];
    }
    *match->seen = true;
    if (name == "--key") o->streamKeys.push_back(*match->value);
  }
  if (o->stream) {
    if (o->haveKey2 || o->haveAlgorithm || o->haveCipherFormat || o->haveConvert ||
        o->haveAntiReplayType || o->havePan || o->haveIn || !o->positional.empty())
      return "--stream takes only --key ID=FILE, --verbose and --json: the options come with "
             "each request";
    return "";
  }
  if (o->streamKeys.size() > 1) return "--key is given twice";
  if (o->positional.size() > 1) return "more than one cipher text argument";
  if (o->haveIn && !o->positional.empty())
    return "give the cipher text as an argument or with --in, not both";
  return "";
}

// printable renders an error message for the terminal: control and non-ASCII
// bytes become \xNN. Backslashes stay as they are: the messages already write
// outside bytes as \xNN, and doubling them would show \\xNN.
std::string printable(const std::string& message) {
  std::string out;
  for (unsigned char c : message) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      appendByteEscape(&out, c);
    }
  }
  return out;
}

// A JSON string of the len bytes at p, built in place (no temporary copy).
// Bytes that do not form UTF-8 become U+FFFD, since JSON text is Unicode.
Json jsonString(const char* p, size_t len) {
  Json j = Json::string_t();
  std::string& s = j.get_ref<std::string&>();
  s.reserve(3 * len + 1);
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  size_t i = 0;
  while (i < len) {
    const unsigned char c = u[i];
    size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      n = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = n != 0 && i + n <= len;
    for (size_t k = 1; ok && k < n; ++k) {
      if ((u[i + k] & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (u[i + k] & 0x3F);
    }
    if (ok && n > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      s.append(p + i, n);
      i += n;
    } else {
      s.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return j;
}

// Wipes every string held in j, before j releases its storage.
void wipeJson(Json* j) {
  if (j->is_string()) {
    std::string& s = j->get_ref<std::string&>();
    qn_cleanse(&s[0], s.capacity());
  } else if (j->is_structured()) {
    for (auto& item : *j) wipeJson(&item);
  }
}

// The keyring, freed on every path out.
struct KeyringFree {
  void operator()(velard_keyring* ring) const noexcept { velard_keyring_free(ring); }
};
using Keyring = std::unique_ptr<velard_keyring, KeyringFree>;

struct ResultFree {
  void operator()(velard_result* result) const noexcept { velard_result_free(result); }
};
using Result = std::unique_ptr<velard_result, ResultFree>;

// Reads the PEM file at path into ring under id; false with *error set.
bool addKey(velard_keyring* ring, const std::string& id, const std::string& path,
            const char* option, std::string* error) {
  SecureBytes pem;
  std::string why;
  if (!readFile(path, &pem, &why)) {
    *error = std::string(option) + ": " + why;
    return false;
  }
  const int code = velard_keyring_add_pem(
      ring, id.c_str(), reinterpret_cast<const char*>(pem.data()), pem.size(), nullptr);
  if (code == VELARD_OK) return true;
  *error = std::string(option) + " " + escaped(path) + ": ";
  // A view, not a copy: the bytes may hold a private key.
  const std::string_view text(reinterpret_cast<const char*>(pem.data()), pem.size());
  if (code == VELARD_ERR_BAD_PEM && text.find("PUBLIC KEY-----") != std::string_view::npos) {
    *error += "this is a public key; opening cipher texts needs the private key";
  } else if (code == VELARD_ERR_BAD_PEM && text.find("ENCRYPTED") != std::string_view::npos) {
    *error +=
        "the private key is encrypted (velard-decrypt reads plain keys; the library "
        "takes a passphrase)";
  } else {
    *error += velard_strerror(code);
  }
  return false;
}

// Whether an opened field is a number (written as a JSON number).
bool isNumberField(const std::string& name) {
  return name == "factor_length" || name == "password_length" || name == "length" || name == "fill";
}

// The name of a field as velard-decrypt reports it, or null for a field the
// report shows elsewhere (the plaintext, under plaintext_hex).
struct FieldView {
  std::string name;
  const char* value;
  size_t len;
};

std::vector<FieldView> fieldsOf(const velard_result* r) {
  std::vector<FieldView> out;
  const size_t n = velard_result_count(r);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const char* name = velard_result_name(r, i);
    size_t len = 0;
    const char* value = velard_result_get(r, name, &len);
    out.push_back({name, value, len});
  }
  return out;
}

// Lower-case ASCII: the names of algorithms and formats as the engine spells them.
std::string canonical(std::string name) {
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return name;
}

// What the one-shot report names.
struct Names {
  std::string algorithm;
  std::string cipherFormat;  // as read: an "rsa-rc4" first layer is always a base64 envelope
  bool twoLayer;
};

Names namesOf(const Options& o) {
  Names n;
  n.algorithm = canonical(o.algorithm);
  n.cipherFormat = n.algorithm.rfind("rsa-rc4", 0) == 0
                       ? "layer1_raw_base64"
                       : canonical(o.haveCipherFormat ? o.cipherFormat : "layer1_raw_hex");
  n.twoLayer = n.algorithm.find("_with_") != std::string::npos;
  return n;
}

bool isLayer2Field(const std::string& name) {
  return name == "degree" || name == "factor" || name == "layer1_text";
}

void addText(SecureString* out, const char* key, const char* value, size_t len) {
  out->append(key);
  out->append(": ");
  appendEscaped(out, value, len);
  out->push_back('\n');
}

SecureString textReport(const Names& names, const velard_result* r, bool verbose) {
  SecureString out;
  auto add = [&out](const char* key, const std::string& v) {
    addText(&out, key, v.data(), v.size());
  };
  add("algorithm", names.algorithm);
  add("cipher_format", names.cipherFormat);
  add("layout", velard_result_layout(r));
  const std::vector<FieldView> fields = fieldsOf(r);
  if (names.twoLayer) {
    for (const char* f : {"degree", "factor", "layer1_text"}) {
      for (const FieldView& v : fields)
        if (v.name == f) addText(&out, ("layer2." + v.name).c_str(), v.value, v.len);
    }
  }
  for (const FieldView& v : fields) {
    if (v.name != "plaintext" || !verbose) continue;
    const std::string hex = toUpperHex(v.value, v.len);
    addText(&out, "plaintext_hex", hex.data(), hex.size());
  }
  for (const FieldView& v : fields) {
    if (v.name == "plaintext" || (names.twoLayer && isLayer2Field(v.name))) continue;
    addText(&out, ("fields." + v.name).c_str(), v.value, v.len);
  }
  return out;
}

// The fields of r as a JSON object (numbers as numbers); the layer-2 fields
// of a two-layer text left out when skipLayer2; the plaintext always (it is
// plaintext_hex, and only with --verbose).
Json jsonFields(const velard_result* r, bool skipLayer2) {
  Json fields = Json::object();
  for (const FieldView& v : fieldsOf(r)) {
    if (v.name == "plaintext" || (skipLayer2 && isLayer2Field(v.name))) continue;
    if (isNumberField(v.name))
      fields[v.name] = std::stoull(std::string(v.value, v.len));
    else
      fields[v.name] = jsonString(v.value, v.len);
  }
  return fields;
}

void addPlaintextHex(Json* j, const velard_result* r) {
  size_t len = 0;
  const char* p = velard_result_get(r, "plaintext", &len);
  if (p != nullptr) (*j)["plaintext_hex"] = toUpperHex(p, len);
}

Json jsonReport(const Names& names, const velard_result* r, bool verbose) {
  Json j = Json::object();
  j["ok"] = true;
  j["algorithm"] = names.algorithm;
  j["cipher_format"] = names.cipherFormat;
  j["layout"] = velard_result_layout(r);
  if (names.twoLayer) {
    Json l2 = Json::object();
    for (const char* f : {"degree", "factor", "layer1_text"}) {
      size_t len = 0;
      const char* v = velard_result_get(r, f, &len);
      if (v != nullptr) l2[f] = jsonString(v, len);
    }
    j["layer2"] = std::move(l2);
  }
  if (verbose) addPlaintextHex(&j, r);
  j["fields"] = jsonFields(r, names.twoLayer);
  return j;
}

// Opens one cipher text; on failure, the code and the line to show (the one
// text of a cannot-open failure, unless verbose).
int openOne(const velard_keyring* ring, const std::string& options, const char* text, size_t len,
            bool verbose, Result* result, std::string* message) {
  char detail[512];
  velard_result* r = nullptr;
  const int code =
      verbose ? velard_open_verbose(ring, options.c_str(), text, len, &r, detail, sizeof detail)
              : velard_open_detail(ring, options.c_str(), text, len, &r, detail, sizeof detail);
  result->reset(r);
  if (code != VELARD_OK) *message = detail[0] != '\0' ? detail : velard_strerror(code);
  return code;
}

// Exit status of a failed open: the text's fault, or the command line's.
int exitStatusOf(int code) {
  return code == VELARD_ERR_MALFORMED || code == VELARD_ERR_CANNOT_OPEN ? kExitBadInput
                                                                        : kExitUsage;
}

// Reads one line of at most kMaxInputBytes into *line (without its line
// break); false at the end of input. A longer line is read to its end and
// *tooLong set.
bool readLine(std::istream& in, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  for (;;) {
    const int ch = buf->sbumpc();
    if (ch == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    if (ch == '\n') return true;
    if (line->size() < kMaxInputBytes) {
      line->push_back(static_cast<char>(ch));
    } else {
      *tooLong = true;
    }
  }
}

// One answer of the stream, on one line.
void answer(std::ostream& out, Json* j) {
  out << *j << '\n';
  out.flush();
  wipeJson(j);
}

Json errorAnswer(const Json& id, int code, const std::string& message) {
  Json j = Json::object();
  j["id"] = id;
  j["ok"] = false;
  j["error"] = jsonString(message.data(), message.size());
  j["code"] = code;
  return j;
}

// --stream: keys once, then one JSON request per line, one answer per line.
int runStream(const Options& o, std::istream& in, std::ostream& out,
              const std::function<int(int, const std::string&)>& error) {
  Keyring ring(velard_keyring_new());
  if (!ring) return error(kExitUsage, "out of memory");
  if (o.streamKeys.empty()) return error(kExitUsage, "--stream needs at least one --key ID=FILE");
  for (const std::string& k : o.streamKeys) {
    const size_t eq = k.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == k.size())
      return error(kExitUsage, "--key in --stream mode is ID=FILE, not \"" + escaped(k) + "\"");
    const std::string id = k.substr(0, eq);
    std::string why;
    if (!addKey(ring.get(), id, k.substr(eq + 1), "--key", &why)) {
      if (velard_keyring_add_pem(ring.get(), id.c_str(), "", 0, nullptr) ==
          VELARD_ERR_DUPLICATE_KEY_ID)
        why = "--key: the id \"" + escaped(id) + "\" is given twice";
      return error(kExitUsage, why);
    }
  }
  std::string line;
  bool tooLong = false;
  while (readLine(in, &line, &tooLong)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos && !tooLong) continue;
    Json id = nullptr;
    if (tooLong) {
      Json j = errorAnswer(id, VELARD_ERR_MALFORMED, "the request line is longer than 4 MiB");
      answer(out, &j);
      continue;
    }
    const Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      Json j = errorAnswer(id, VELARD_ERR_BAD_OPTIONS, "the request is not a JSON object");
      answer(out, &j);
      continue;
    }
    if (request.contains("id")) id = request["id"];
    const auto text = request.find("cipher_text");
    const auto options = request.find("options");
    if (text == request.end() || !text->is_string()) {
      Json j = errorAnswer(id, VELARD_ERR_BAD_OPTIONS, "the request has no \"cipher_text\" text");
      answer(out, &j);
      continue;
    }
    if (options == request.end() || !options->is_object()) {
      Json j = errorAnswer(id, VELARD_ERR_BAD_OPTIONS, "the request has no \"options\" object");
      answer(out, &j);
      continue;
    }
    const std::string& cipher = text->get_ref<const std::string&>();
    Result result;
    std::string message;
    const int code = openOne(ring.get(), options->dump(), cipher.data(), cipher.size(), o.verbose,
                             &result, &message);
    if (code != VELARD_OK) {
      Json j = errorAnswer(id, code, message);
      answer(out, &j);
      continue;
    }
    Json j = Json::object();
    j["id"] = id;
    j["ok"] = true;
    j["layout"] = velard_result_layout(result.get());
    if (o.verbose) addPlaintextHex(&j, result.get());
    j["fields"] = jsonFields(result.get(), false);
    answer(out, &j);
  }
  if (in.bad()) return error(kExitUsage, "cannot read standard input");
  return out ? kExitOk : error(kExitBadInput, "cannot write the answers");
}

// The --help text.
const char kUsageText[] = R"(usage: velard-decrypt --key FILE [--key2 FILE] --algorithm NAME
                      [--cipher-format NAME] [--convert NAME]
                      [--anti-replay-type NAME] [--pan DIGITS]
                      [--json] [--verbose] [--in FILE | CIPHERTEXT]
       velard-decrypt --stream --key ID=FILE [--key ID=FILE ...] [--verbose]

Opens a cipher text that the password engine wrote for a page with the
server's private keys and shows what the server finds in it. The cipher
text comes from the argument, from --in FILE, or from standard input; white
space in it is ignored.

Options (names compare without regard to letter case):
  --key FILE              PEM private key of layer 1 (RSA, or SM2 for the
                          sm2 algorithms); unencrypted PKCS#8 or traditional
                          (with --stream: --key ID=FILE, once per key)
  --key2 FILE             PEM private key of layer 2 (two-layer algorithms)
  --algorithm NAME        rsa-pkcs1, rsa-keyou, sm2, rsa-rc4,
                          rsa-pkcs1_with_rsa-rc4, rsa-keyou_with_rsa-rc4,
                          sm2_with_rsa-rc4, sm2_with_sm2
  --cipher-format NAME    how layer 1 was written: layer1_raw_hex (default),
                          layer1_raw_base64, layer1_der_hex, layer1_der_base64
                          (the der forms exist for sm2 layers only; rsa-rc4
                          is always a base64 envelope)
  --convert NAME          the plaintext convert type (default none):
                          one-layer: anti-replay, anti-replay-colon,
                            anti-replay-degree-colon, anti-replay-colon-md5,
                            anti-replay-colon-sha1, anti-replay-colon-sm3
                          two-layer: none, x9.8, x9.8-pan, 8x-right-0x00,
                            length-header-1, length-header-2,
                            length-header-2-hex, length-header-2-fill-type1,
                            length-header-3, length-header-4, length-header-5
                          rsa-rc4 ignores it (its plaintext is the degree
                          layout: letter, factor, colon, password)
  --anti-replay-type NAME where a factor ends when a colon follows it:
                          not given or random: at the first colon;
                          timestamp: at the first colon, and the factor must
                          be a decimal number; random-colon-timestamp: at the
                          second colon (random:timestamp)
  --pan DIGITS            the primary account number, for x9.8-pan
  --in FILE               read the cipher text from FILE
  --json                  print one JSON object instead of lines; an error
                          is also a JSON object {"ok": false, "error": ...}
                          on standard output
  --verbose               for the operator: say which check failed after the
                          private operation (without it every such failure,
                          of the padding, the envelope or the layout, reads
                          "the cipher text cannot be opened with this key",
                          so a server passing the text on is no padding
                          oracle), and report plaintext_hex
  --stream                keys once, then requests: each line of standard
                          input one JSON object {"id": ..., "cipher_text":
                          "...", "options": {...}} (options: the page's
                          initinput options, "algorithm",
                          "cipher-format-type", "plaintext-convert-type",
                          "anti-replay-type", "account", with "key" and
                          "key2" naming --key ids; the page's defaults where
                          one is missing), each answered by one line, in
                          order: {"id": ..., "ok": true, "layout": ...,
                          "fields": {...}} or {"id": ..., "ok": false,
                          "error": "...", "code": N}; a bad line gets its
                          error answer and the stream goes on
  -h, --help              this text

The cipher text and each key file may have at most 4 MiB. Without an
argument or --in, the cipher text is read from standard input up to its end
(on a terminal: type it, then Ctrl-D).

Report. Lines "key: value"; bytes outside printable ASCII in a value are
written \xNN and a backslash as \\. With --json, one object with the same
keys (nested where the line key has a dot); numbers are JSON numbers, and
bytes of a text that are not UTF-8 become U+FFFD (plaintext_hex is exact):
  algorithm, cipher_format   the names, as the engine spells them
  layout                     the convert type the plaintext was read by, or
                             "degree" for rsa-rc4
  layer2.degree              two-layer only: the degree letter (E W M H S F)
  layer2.factor              two-layer only: the anti-replay factor
  layer2.layer1_text         two-layer only: the first layer's text
  plaintext_hex              --verbose only: the first layer's plaintext,
                             upper-case hex
  fields.*                   the plaintext taken apart, by layout:
    degree, factor, password             degree layout, anti-replay-degree-colon
    factor_length, factor,
      password_length, password          anti-replay
    factor, password                     anti-replay-colon
    factor, digest_algorithm, digest     anti-replay-colon-md5/-sha1/-sm3
    password                             none
    pin_block, pin                       x9.8
    pin_block, pan, pin                  x9.8-pan
    password, fill                       8x-right-0x00 (fill: zero bytes)
    header, length, password             length-header-1, length-header-4
    length, password                     length-header-2, -2-hex, -5
    length, password, fill               length-header-2-fill-type1, -3

Exit status: 0 when opened and taken apart; 1 when the cipher text cannot be
opened or does not hold the layout (wrong key, truncated or changed text,
wrong algorithm, bad hex or base64, bad padding); 2 for bad options,
unreadable files or unusable keys. Errors are one line on standard error.
--stream exits 0 at the end of its input (each failed request has had its
answer), 2 when a key cannot be read.
)";

}  // namespace

std::string usageText() { return kUsageText; }

namespace {

// pageOptions makes the page's options for the library from the command
// line. Without --anti-replay-type, the factor ends at the first colon
// unchecked ("random"). False with *why set when the options do not fit.
bool pageOptions(const Options& o, Json* options, std::string* why) {
  *options = Json::object();
  (*options)["algorithm"] = o.algorithm;
  (*options)["cipher-format-type"] = o.haveCipherFormat ? o.cipherFormat : "layer1_raw_hex";
  (*options)["plaintext-convert-type"] = o.haveConvert ? o.convert : "none";
  (*options)["anti-replay-type"] = o.haveAntiReplayType ? o.antiReplayType : "random";
  (*options)["key"] = "key";
  if (o.haveKey2) (*options)["key2"] = "key2";
  if (o.havePan) {
    if (canonical(o.haveConvert ? o.convert : "none") != "x9.8-pan") {
      *why = "a PAN is used only with convert type x9.8-pan";
      return false;
    }
    (*options)["account"] = o.pan;
  }
  return true;
}

// readCipherText takes the cipher text from the command line, the --in file
// or standard input, in that order. False with *why set when it cannot be
// read.
bool readCipherText(const Options& o, std::istream& stdinStream, std::ostream& err,
                    bool stdinIsTerminal, std::string* cipherText, std::string* why) {
  if (!o.positional.empty() && o.positional[0] != "-") {
    *cipherText = o.positional[0];
    return true;
  }
  if (o.haveIn) {
    SecureBytes bytes;
    if (!readFile(o.inFile, &bytes, why)) {
      *why = "--in: " + *why;
      return false;
    }
    cipherText->assign(bytes.begin(), bytes.end());
    return true;
  }
  if (stdinIsTerminal)
    err << kProgram << ": reading the cipher text from standard input (end it with Ctrl-D)\n";
  return readStream(stdinStream, cipherText, why);
}

}  // namespace

int runDecryptCli(const std::vector<std::string>& args, std::istream& stdinStream,
                  std::ostream& out, std::ostream& err, bool stdinIsTerminal) {
  Options o;
  const std::string usageProblem = parseArgs(args, &o);
  // With --json an error is a JSON object on standard output too.
  const std::function<int(int, const std::string&)> error = [&](int status,
                                                                const std::string& message) {
    err << kProgram << ": error: " << printable(message) << "\n";
    if (o.json && !o.stream) {
      Json j = Json::object();
      j["ok"] = false;
      j["error"] = printable(message);
      out << j << "\n";
      out.flush();
    }
    return status;
  };
  if (o.help) {
    out << usageText();
    return kExitOk;
  }
  if (!usageProblem.empty()) return error(kExitUsage, usageProblem);
  if (o.stream) return runStream(o, stdinStream, out, error);
  if (!o.haveKey) return error(kExitUsage, "--key is required (see --help)");
  if (!o.haveAlgorithm) return error(kExitUsage, "--algorithm is required (see --help)");

  Json options;
  std::string why;
  if (!pageOptions(o, &options, &why)) return error(kExitUsage, why);

  Keyring ring(velard_keyring_new());
  if (!ring) return error(kExitUsage, "out of memory");
  if (!addKey(ring.get(), "key", o.keyFile, "--key", &why)) return error(kExitUsage, why);
  if (o.haveKey2 && !addKey(ring.get(), "key2", o.key2File, "--key2", &why))
    return error(kExitUsage, why);
  const std::string optionText = options.dump();
  // The options and keys are checked before the cipher text is read.
  {
    Result none;
    const int code = openOne(ring.get(), optionText, "", 0, false, &none, &why);
    if (exitStatusOf(code) == kExitUsage && code != VELARD_OK) return error(kExitUsage, why);
  }

  std::string cipherText;
  if (!readCipherText(o, stdinStream, err, stdinIsTerminal, &cipherText, &why))
    return error(kExitUsage, why);

  Result result;
  const int code = openOne(ring.get(), optionText, cipherText.data(), cipherText.size(), o.verbose,
                           &result, &why);
  if (code != VELARD_OK) return error(exitStatusOf(code), why);

  const Names names = namesOf(o);
  if (o.json) {
    Json j = jsonReport(names, result.get(), o.verbose);
    // Streamed straight to out: no intermediate copy of the report.
    out << j << "\n";
    wipeJson(&j);
  } else {
    const SecureString text = textReport(names, result.get(), o.verbose);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  out.flush();
  return out ? kExitOk : error(kExitBadInput, "cannot write the report");
}

}  // namespace serverdecrypt
