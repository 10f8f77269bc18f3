// DecryptCli.cpp: options, input and reports of velard-decrypt.
#include "tools/velard-decrypt/DecryptCli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "tools/velard-decrypt/ServerDecrypt.h"

namespace serverdecrypt {
namespace {

using Json = nlohmann::ordered_json;

const char kProgram[] = "velard-decrypt";

struct Options {
  bool help = false;
  bool json = false;
  bool verbose = false;
  std::string keyFile, key2File, algorithm, cipherFormat, convert, antiReplayType, pan, inFile;
  bool haveKey2 = false, haveCipherFormat = false, haveConvert = false, haveAntiReplayType = false,
       havePan = false, haveIn = false, haveKey = false, haveAlgorithm = false;
  std::vector<std::string> positional;
};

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

qn::UniquePtr<EVP_PKEY> loadKey(const std::string& path, const char* option, std::string* error) {
  SecureBytes pem;
  std::string why;
  if (!readFile(path, &pem, &why)) {
    *error = std::string(option) + ": " + why;
    return qn::UniquePtr<EVP_PKEY>();
  }
  qn::UniquePtr<EVP_PKEY> key =
      loadPrivateKeyPem(reinterpret_cast<const char*>(pem.data()), pem.size(), &why);
  if (!key) *error = std::string(option) + " " + escaped(path) + ": " + why;
  return key;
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
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const ValueOption* match = nullptr;
    for (const ValueOption& v : valueOptions)
      if (name == v.name) match = &v;
    if (match == nullptr) return "unknown option " + escaped(name) + " (see --help)";
    if (*match->seen) return name + " is given twice";
    if (eq != std::string::npos) {
      *match->value = a.substr(eq + 1);
    } else {
      if (i + 1 >= args.size()) return name + " needs a value";
      *match->value = args[++i];
    }
    *match->seen = true;
  }
  if (o->positional.size() > 1) return "more than one cipher text argument";
  if (o->haveIn && !o->positional.empty())
    return "give the cipher text as an argument or with --in, not both";
  return "";
}

// cipherFormatRead names the form layer 1 was read in: the option's, but an
// "rsa-rc4" first layer is always a base64 envelope whatever the option says.
const char* cipherFormatRead(const DecryptRequest& req) {
  return req.algorithm->layer1 == Layer::kRsaRc4 ? "layer1_raw_base64" : req.cipherFormat->name;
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

std::string fieldText(const Field& f) { return std::string(f.value.data(), f.value.size()); }

void addText(SecureString* out, const char* key, const char* value, size_t len) {
  out->append(key);
  out->append(": ");
  appendEscaped(out, value, len);
  out->push_back('\n');
}

SecureString textReport(const DecryptRequest& req, const DecryptResult& r) {
  SecureString out;
  auto add = [&out](const char* key, const std::string& v) {
    addText(&out, key, v.data(), v.size());
  };
  add("algorithm", req.algorithm->name);
  add("cipher_format", cipherFormatRead(req));
  add("layout", r.layout);
  if (r.twoLayer) {
    addText(&out, "layer2.degree", &r.layer2.degree, 1);
    addText(&out, "layer2.factor", r.layer2.factor.data(), r.layer2.factor.size());
    add("layer2.layer1_text", r.layer2.layer1Text);
  }
  const std::string hex = toUpperHex(r.plaintext.data(), r.plaintext.size());
  addText(&out, "plaintext_hex", hex.data(), hex.size());
  for (const Field& f : r.fields) {
    const std::string key = "fields." + f.name;
    addText(&out, key.c_str(), f.value.data(), f.value.size());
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

Json jsonReport(const DecryptRequest& req, const DecryptResult& r) {
  Json j = Json::object();
  j["algorithm"] = req.algorithm->name;
  j["cipher_format"] = cipherFormatRead(req);
  j["layout"] = r.layout;
  if (r.twoLayer) {
    Json l2 = Json::object();
    l2["degree"] = std::string(1, r.layer2.degree);
    l2["factor"] = jsonString(r.layer2.factor.data(), r.layer2.factor.size());
    l2["layer1_text"] = jsonString(r.layer2.layer1Text.data(), r.layer2.layer1Text.size());
    j["layer2"] = std::move(l2);
  }
  j["plaintext_hex"] = toUpperHex(r.plaintext.data(), r.plaintext.size());
  Json fields = Json::object();
  for (const Field& f : r.fields) {
    if (f.isNumber)
      fields[f.name] = std::stoull(fieldText(f));
    else
      fields[f.name] = jsonString(f.value.data(), f.value.size());
  }
  j["fields"] = std::move(fields);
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

}  // namespace

std::string usageText() {
  return R"(usage: velard-decrypt --key FILE [--key2 FILE] --algorithm NAME
                      [--cipher-format NAME] [--convert NAME]
                      [--anti-replay-type NAME] [--pan DIGITS]
                      [--json] [--verbose] [--in FILE | CIPHERTEXT]

Opens a cipher text that the password engine wrote for a page with the
server's private keys and shows what the server finds in it. The cipher
text comes from the argument, from --in FILE, or from standard input; white
space in it is ignored.

Options (names compare without regard to letter case):
  --key FILE              PEM private key of layer 1 (RSA, or SM2 for the
                          sm2 algorithms); unencrypted PKCS#8 or traditional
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
  --json                  print one JSON object instead of lines
  --verbose               say which padding check failed (without it every
                          padding failure reads "cannot be opened with this
                          key", so a server passing the text on is no
                          padding oracle)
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
  plaintext_hex              the first layer's plaintext, upper-case hex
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
)";
}

int runDecryptCli(const std::vector<std::string>& args, std::istream& stdinStream,
                  std::ostream& out, std::ostream& err, bool stdinIsTerminal) {
  auto error = [&err](int status, const std::string& message) {
    err << kProgram << ": error: " << message << "\n";
    return status;
  };
  Options o;
  const std::string usageProblem = parseArgs(args, &o);
  if (o.help) {
    out << usageText();
    return kExitOk;
  }
  if (!usageProblem.empty()) return error(kExitUsage, usageProblem);
  if (!o.haveKey) return error(kExitUsage, "--key is required (see --help)");
  if (!o.haveAlgorithm) return error(kExitUsage, "--algorithm is required (see --help)");

  DecryptRequest req;
  req.algorithm = findAlgorithm(o.algorithm);
  if (req.algorithm == nullptr)
    return error(kExitUsage, "unknown algorithm \"" + escaped(o.algorithm) + "\"");
  req.cipherFormat = findCipherFormat(o.haveCipherFormat ? o.cipherFormat : "layer1_raw_hex");
  if (req.cipherFormat == nullptr)
    return error(kExitUsage, "unknown cipher format \"" + escaped(o.cipherFormat) + "\"");
  req.convertType = findConvertType(o.haveConvert ? o.convert : "none");
  if (req.convertType == nullptr)
    return error(kExitUsage, "unknown convert type \"" + escaped(o.convert) + "\"");
  if (o.haveAntiReplayType && !findFactorShape(o.antiReplayType, &req.factorShape))
    return error(kExitUsage, "unknown anti-replay type \"" + escaped(o.antiReplayType) + "\"");
  if (o.havePan) req.pan = &o.pan;
  req.verbose = o.verbose;

  std::string why;
  qn::UniquePtr<EVP_PKEY> key1 = loadKey(o.keyFile, "--key", &why);
  if (!key1) return error(kExitUsage, why);
  qn::UniquePtr<EVP_PKEY> key2;
  if (o.haveKey2) {
    key2 = loadKey(o.key2File, "--key2", &why);
    if (!key2) return error(kExitUsage, why);
  }
  req.layer1Key = key1.get();
  req.layer2Key = key2.get();
  const std::string problem = checkRequest(req);
  if (!problem.empty()) return error(kExitUsage, problem);

  std::string cipherText;
  if (!o.positional.empty() && o.positional[0] != "-") {
    cipherText = o.positional[0];
  } else if (o.haveIn) {
    SecureBytes bytes;
    if (!readFile(o.inFile, &bytes, &why)) return error(kExitUsage, "--in: " + why);
    cipherText.assign(bytes.begin(), bytes.end());
  } else {
    if (stdinIsTerminal)
      err << kProgram << ": reading the cipher text from standard input (end it with Ctrl-D)\n";
    if (!readStream(stdinStream, &cipherText, &why)) return error(kExitUsage, why);
  }

  DecryptResult result;
  if (!decryptCipherText(req, cipherText.data(), cipherText.size(), &result, &why))
    return error(kExitBadInput, printable(why));

  if (o.json) {
    Json j = jsonReport(req, result);
    // Streamed straight to out: no intermediate copy of the report.
    out << j << "\n";
    wipeJson(&j);
  } else {
    const SecureString text = textReport(req, result);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  out.flush();
  return out ? kExitOk : error(kExitBadInput, "cannot write the report");
}

}  // namespace serverdecrypt
