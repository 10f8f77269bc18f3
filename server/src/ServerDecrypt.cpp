// ServerDecrypt.cpp: opening the engine's cipher texts with the private keys
// and taking the plaintext layouts apart.
#include "server/src/ServerDecrypt.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

#include "security/base/base64_codec.h"
#include "security/base/text.h"

namespace serverdecrypt {
namespace {

// A failure after the private operation, or of a field the envelope around
// it carries: one answer for all of them (see DecryptError::cannotOpen).
[[noreturn]] void fail(const std::string& why) { throw DecryptError(why); }

// A cipher text that is not of the configured form, found before any private
// operation ran on it.
[[noreturn]] void failMalformed(const std::string& why) { throw DecryptError(why, false); }

// A padding that does not check out (named for the operator; the caller
// gives the one text).
[[noreturn]] void failPadding(const std::string& detail) { throw DecryptError(detail); }

// A printf-style message of at most 255 bytes; the compiler checks each
// format against its arguments.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// A short, printable rendering of outside text for an error message: bytes
// outside printable ASCII become \xNN, and the text is cut after 40 bytes.
std::string shown(const unsigned char* p, size_t len) {
  std::string out = "\"";
  // At most 40 bytes are rendered, and the mark of a cut stands outside the closing quote: 41
  // bytes of input give 40 rendered bytes followed by "... so a reader can tell cut text from text
  // that really ends in dots.
  const size_t shownLen = len > 40 ? 40 : len;
  for (size_t i = 0; i < shownLen; ++i) {
    const unsigned char c = p[i];
    // The quote and the backslash are escaped although they are printable, so neither stands raw
    // between the two quotes that frame the text.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      appendByteEscape(&out, c);
    }
  }
  out += len > shownLen ? "\"..." : "\"";
  return out;
}

std::string shown(const std::string& s) {
  return shown(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Each row gives a name, its first layer and its second. The second layer is the outer one: for
// "sm2_with_rsa-rc4" the RC4 envelope is opened with the layer-2 key first, and the text found
// inside it is then an SM2 cipher text for the layer-1 key. Callers keep pointers into this table,
// so it must stay static.
const AlgorithmInfo kAlgorithms[] = {
    {"rsa-pkcs1", Layer::kRsaPkcs1, Layer::kNone},
    {"rsa-keyou", Layer::kRsaKeyou, Layer::kNone},
    {"sm2", Layer::kSm2, Layer::kNone},
    {"rsa-rc4", Layer::kRsaRc4, Layer::kNone},
    {"rsa-pkcs1_with_rsa-rc4", Layer::kRsaPkcs1, Layer::kRsaRc4},
    {"rsa-keyou_with_rsa-rc4", Layer::kRsaKeyou, Layer::kRsaRc4},
    {"sm2_with_rsa-rc4", Layer::kSm2, Layer::kRsaRc4},
    {"sm2_with_sm2", Layer::kSm2, Layer::kSm2},
};

// The format applies to the first layer alone. A second layer is read as base64 whatever is set
// here, and so is a first layer of kind kRsaRc4; openLayer1 splits the value into its hex/base64
// and DER/raw halves.
const CipherFormatInfo kCipherFormats[] = {
    {"layer1_raw_hex", CipherFormat::kRawHex},
    {"layer1_der_hex", CipherFormat::kDerHex},
    {"layer1_raw_base64", CipherFormat::kRawBase64},
    {"layer1_der_base64", CipherFormat::kDerBase64},
};

// Convert types whose plaintext carries the factor: one-layer algorithms.
const char* const kOneLayerConvertTypes[] = {
    "anti-replay",           "anti-replay-colon",      "anti-replay-degree-colon",
    "anti-replay-colon-md5", "anti-replay-colon-sha1", "anti-replay-colon-sm3",
};

// Convert types of the two-layer algorithms, where the factor travels in
// the second layer's text.
const char* const kTwoLayerConvertTypes[] = {
    "none",
    "x9.8",
    "x9.8-pan",
    "8x-right-0x00",
    "length-header-1",
    "length-header-2",
    "length-header-2-hex",
    "length-header-2-fill-type1",
    "length-header-3",
    "length-header-4",
    "length-header-5",
};

// The same text serves as the key type name handed to OpenSSL and as the word in error messages.
// Any layer other than SM2 answers "RSA", kNone included, so checkRequest rules out kNone before
// it asks about a second layer.
const char* layerKeyKind(Layer l) { return l == Layer::kSm2 ? "SM2" : "RSA"; }

bool keyFitsLayer(EVP_PKEY* key, Layer l) { return EVP_PKEY_is_a(key, layerKeyKind(l)) == 1; }

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// strchr also matches the string's own terminator, so without the test against 0 a zero byte would
// pass as a degree letter.
bool isDegreeLetter(unsigned char c) { return std::strchr("EWMHSF", c) != nullptr && c != 0; }

// Lower-case a to f are refused before the general digit lookup, which leaves 0-9 and A-F. Callers
// read a negative result as "not an upper-case digit".
int upperHexNibble(unsigned char c) {
  return (c >= 'a' && c <= 'f') ? -1 : HexDigitValue(static_cast<char>(c));
}

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The key's size in bytes (the RSA modulus length).
size_t keySize(EVP_PKEY* key) {
  // A size that OpenSSL cannot give becomes 0, and rsaRawDecrypt then refuses every non-empty
  // cipher text because its length differs from the key's.
  const int size = EVP_PKEY_get_size(key);
  return size > 0 ? static_cast<size_t>(size) : 0;
}

// A decryption context for key: a copy of the cache's, or a new one (RSA
// without padding when rsa).
qn::UniquePtr<EVP_PKEY_CTX> decryptContext(EVP_PKEY* key, const KeyCache* cache, bool rsa) {
  // Each call works on its own duplicate, so threads sharing one cache do not share a context in
  // use. Neither key nor rsa is looked at on this path: the cached context already carries the key
  // and the padding mode makeKeyCache gave it, so a cache must be passed only with the key it was
  // made from. A failed duplicate comes back as null, which callers test.
  if (cache != nullptr && cache->decrypt)
    return qn::UniquePtr<EVP_PKEY_CTX>(EVP_PKEY_CTX_dup(cache->decrypt.get()));
  qn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // Failure is returned as a null pointer and the OpenSSL error queue is left as it is; the
  // callers in this file clear the queue and decide how to report it.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1))
    return qn::UniquePtr<EVP_PKEY_CTX>();
  return ctx;
}

// rsaRawDecrypt applies the private key to exactly keySize bytes and returns
// the whole block, most significant byte first, padding still in place.
SecureBytes rsaRawDecrypt(EVP_PKEY* key, const unsigned char* cipher, size_t len,
                          const KeyCache* cache) {
  const size_t s = keySize(key);
  // The length can be judged without the key, so this is the malformed kind of failure. A 2048-bit
  // key takes exactly 256 bytes; a text with a leading zero byte dropped is refused too, not
  // padded.
  if (len != s)
    failMalformed(format("RSA cipher text has %zu bytes, the key takes exactly %zu", len, s));
  qn::UniquePtr<EVP_PKEY_CTX> ctx = decryptContext(key, cache, true);
  SecureBytes block(s, 0);
  size_t outLen = s;
  // Without padding, RSA takes the cipher text as a number that must be below the modulus, and
  // this is where a larger one fails. Clearing the queue keeps this error from showing up in a
  // later, unrelated OpenSSL call on the same thread.
  if (!ctx || EVP_PKEY_decrypt(ctx.get(), block.data(), &outLen, cipher, len) != 1) {
    ERR_clear_error();
    fail("RSA decryption failed (cipher text not below the key's modulus: wrong key?)");
  }
  if (outLen > s) fail("RSA decryption returned more bytes than the key's size");
  if (outLen < s) {
    // Right-align a short result so the block always has s bytes.
    SecureBytes aligned(s, 0);
    std::memcpy(aligned.data() + (s - outLen), block.data(), outLen);
    return aligned;
  }
  return block;
}

// Implicit rejection -----------------------------------------------------------
//
// A block whose PKCS#1 padding fails continues as if it held a synthetic
// message: the key derivation key is HMAC-SHA256 under the key's rejection
// secret of the cipher text (left-padded to the key's size); a PRF of it
// (HMAC-SHA256 of a two-byte counter, a label and the output's bit length,
// the blocks chained) gives 128 candidate lengths and the message bytes. The
// synthetic length is the last candidate, masked to the bits of the longest
// message, that is below it. The message then fails the layout as a wrong
// guess would, with the same answer and much the same time.

// All ones when x is zero, else zero; all ones when a < b; mask ? a : b.
size_t ctMsb(size_t x) { return 0 - (x >> (sizeof(size_t) * 8 - 1)); }
// The top bit of ~x & (x - 1) is set for x = 0 alone: 0 gives all ones, while for any other x
// either ~x or x - 1 has a clear top bit. ctMsb spreads that bit over the whole word, so the
// result can serve as a mask.
size_t ctIsZero(size_t x) { return ctMsb(~x & (x - 1)); }
// The top bit of the expression is the borrow of a - b, which holds for the full range of size_t
// and not just for small values. For a = 3, b = 5 it comes out as ...11111100, top bit set, so the
// mask is all ones; for a = 5, b = 3 it is 2, so the mask is zero.
size_t ctLess(size_t a, size_t b) { return ctMsb(a ^ ((a ^ b) | ((a - b) ^ b))); }
// mask must be all ones or zero; any other value would mix the bits of a and b.
size_t ctSelect(size_t mask, size_t a, size_t b) { return (mask & a) | (~mask & b); }

// A digest failure leaves as bad_alloc and not as DecryptError, so decryptCipherText does not
// catch it and a fault of the machine is not reported as a cipher text that cannot be opened.
[[noreturn]] void digestFailed() {
  ERR_clear_error();
  throw std::bad_alloc();
}

// HMAC-SHA256 under one key of at most 64 bytes: the states after the
// padded key are computed once and copied for each message. (OpenSSL
// wipes a digest context's state when it frees it.)
class HmacSha256 {
 public:
  HmacSha256(const EVP_MD* sha256, const unsigned char* key, size_t keyLen)
      : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()), work_(EVP_MD_CTX_new()) {
    unsigned char pad[64];
    ScopeWipe wipePad(pad, sizeof pad);
    // HMAC hashes a key longer than the 64-byte block first; that step is not implemented, so such
    // a key is refused. Both uses in rsaSyntheticMessage pass 32 bytes.
    if (!inner_ || !outer_ || !work_ || keyLen > sizeof pad) digestFailed();
    std::memset(pad, 0x36, sizeof pad);
    for (size_t i = 0; i < keyLen; ++i) pad[i] ^= key[i];
    if (EVP_DigestInit_ex2(inner_.get(), sha256, nullptr) != 1 ||
        EVP_DigestUpdate(inner_.get(), pad, sizeof pad) != 1)
      digestFailed();
    // Turns the inner pad into the outer one in place, without touching the key again: (k ^ 0x36)
    // ^ 0x36 ^ 0x5C is k ^ 0x5C.
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] ^= 0x36 ^ 0x5C;
    if (EVP_DigestInit_ex2(outer_.get(), sha256, nullptr) != 1 ||
        EVP_DigestUpdate(outer_.get(), pad, sizeof pad) != 1)
      digestFailed();
  }

  // The parts are hashed one after another with nothing between them, as if they were one message.
  // inner_ and outer_ are only copied from, so mac may be called any number of times, but work_ is
  // overwritten by each call and one object cannot serve two threads at once.
  void mac(std::initializer_list<std::pair<const unsigned char*, size_t>> parts,
           unsigned char out[32]) {
    unsigned char inner[32];
    ScopeWipe wipeInner(inner, sizeof inner);
    bool ok = EVP_MD_CTX_copy_ex(work_.get(), inner_.get()) == 1;
    for (const auto& part : parts)
      ok = ok && EVP_DigestUpdate(work_.get(), part.first, part.second) == 1;
    ok = ok && EVP_DigestFinal_ex(work_.get(), inner, nullptr) == 1 &&
         EVP_MD_CTX_copy_ex(work_.get(), outer_.get()) == 1 &&
         EVP_DigestUpdate(work_.get(), inner, sizeof inner) == 1 &&
         EVP_DigestFinal_ex(work_.get(), out, nullptr) == 1;
    if (!ok) digestFailed();
  }

 private:
  qn::UniquePtr<EVP_MD_CTX> inner_, outer_, work_;
};

// The PRF: bits / 8 bytes of HMAC-SHA256(kdk, counter || label || bits).
SecureBytes rejectionPrf(HmacSha256* kdk, const char* label, size_t bits) {
  const size_t bytes = bits / 8;
  // mac writes whole 32-byte blocks, so the buffer is rounded up first and cut to size at the end:
  // 129 bytes take 5 blocks, 160 bytes, of which the last 31 are dropped.
  SecureBytes out((bytes + 31) / 32 * 32, 0);
  // The length goes in as two big-endian bytes, 2048 bits as 08 00. With the label it keeps the
  // outputs apart, since both calls run under the same derived key.
  const unsigned char bitLength[2] = {static_cast<unsigned char>(bits >> 8),
                                      static_cast<unsigned char>(bits)};
  for (size_t i = 0; i * 32 < bytes; ++i) {
    const unsigned char counter[2] = {static_cast<unsigned char>(i >> 8),
                                      static_cast<unsigned char>(i)};
    kdk->mac({{counter, 2},
              {reinterpret_cast<const unsigned char*>(label), std::strlen(label)},
              {bitLength, 2}},
             out.data() + 32 * i);
  }
  out.resize(bytes);
  return out;
}

// The synthetic message of a k-byte key for the cipher text.
SecureBytes rsaSyntheticMessage(const unsigned char* secret, const EVP_MD* sha256,
                                const unsigned char* cipher, size_t len, size_t k) {
  // The cache hands in a digest fetched once per key; without one it is fetched here and held by
  // fetched until the function returns, because sha256 is only a borrowed pointer.
  qn::UniquePtr<EVP_MD> fetched;
  if (sha256 == nullptr) {
    fetched.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!fetched) digestFailed();
    sha256 = fetched.get();
  }
  // len must not exceed k, or k - len would wrap. rsaOpenPkcs1 calls rsaRawDecrypt first, which
  // accepts a length of exactly k, so no zeros are added on that path.
  SecureBytes padded(k - len, 0);
  padded.insert(padded.end(), cipher, cipher + len);
  unsigned char kdkBytes[32];
  ScopeWipe wipeKdk(kdkBytes, sizeof kdkBytes);
  // The first HMAC, keyed by the private key's secret, ties everything below to this one cipher
  // text. The same text therefore gives the same synthetic message each time, and repeating it
  // shows no difference from a text with real content.
  HmacSha256(sha256, secret, kRejectionSecretSize).mac({{padded.data(), padded.size()}}, kdkBytes);
  HmacSha256 kdk(sha256, kdkBytes, sizeof kdkBytes);
  // 128 candidates of 16 bits make 2048 bits, or 256 bytes, read below as big-endian pairs.
  const SecureBytes candidates = rejectionPrf(&kdk, "length", 128 * 16);
  SecureBytes message = rejectionPrf(&kdk, "message", k * 8);
  const size_t maxLength = k - 2 - 8;  // the longest message with 8 filler bytes
  size_t mask = maxLength;
  // Copies the highest set bit into every lower position. For a 256-byte key maxLength is 246
  // (0xF6) and the mask becomes 255 (0xFF), so a masked candidate is at most 255 and only those
  // from 246 to 255 are turned down.
  for (size_t shift = 1; shift < sizeof(size_t) * 8; shift <<= 1) mask |= mask >> shift;
  size_t length = 0;
  for (size_t i = 0; i < 128; ++i) {
    const size_t candidate = (size_t{candidates[2 * i]} << 8 | candidates[2 * i + 1]) & mask;
    // All 128 candidates are looked at and a later fit replaces an earlier one, so neither the
    // number of rounds nor a branch depends on the values. If none fits, length stays 0 and the
    // synthetic message is empty.
    length = ctSelect(ctLess(candidate, maxLength), candidate, length);
  }
  // Takes the tail of the generated bytes, since a real PKCS#1 message also ends where the block
  // ends.
  return SecureBytes(message.end() - static_cast<std::ptrdiff_t>(length), message.end());
}

// DER encoding of the SM2 cipher text -------------------------------------

void derAppendLength(SecureBytes* out, size_t len) {
  // Lengths below 0x80 fit in one byte. Longer ones are a byte 0x80 + count followed by count
  // bytes, most significant first: 300 is 0x012C and is written 82 01 2C. The loop collects the
  // bytes from the low end, so they are written out in reverse.
  if (len < 0x80) {
    out->push_back(static_cast<unsigned char>(len));
    return;
  }
  unsigned char bytes[sizeof(size_t)];
  size_t count = 0;
  for (size_t v = len; v != 0; v >>= 8) bytes[count++] = static_cast<unsigned char>(v);
  out->push_back(static_cast<unsigned char>(0x80 | count));
  while (count > 0) out->push_back(bytes[--count]);
}

void derAppend(SecureBytes* out, unsigned char tag, const unsigned char* content, size_t len) {
  out->push_back(tag);
  derAppendLength(out, len);
  out->insert(out->end(), content, content + len);
}

// The INTEGER encoding of a non-negative big-endian number of len bytes.
void derAppendUnsigned(SecureBytes* out, const unsigned char* p, size_t len) {
  // Leading zeros are dropped because DER wants the shortest form, but the last byte is kept, so
  // the number 0 is written as 02 01 00. len must be at least 1, as p[i] is read in any case.
  size_t i = 0;
  while (i + 1 < len && p[i] == 0) ++i;
  SecureBytes content;
  // A set top bit would make the INTEGER negative, so a zero byte goes in front: a 32-byte
  // coordinate starting with 0x80 or more takes 33 content bytes.
  if (p[i] & 0x80) content.push_back(0x00);
  content.insert(content.end(), p + i, p + len);
  derAppend(out, 0x02, content.data(), content.size());
}

// The four parts of an SM2 cipher text.
struct Sm2Parts {
  // The coordinates are held by value because the DER form may give them in fewer than 32 bytes,
  // to be right-aligned first. c3 and c2 point into the caller's cipher text, which has to stay
  // alive until sm2Decrypt returns.
  unsigned char x1[32];
  unsigned char y1[32];
  const unsigned char* c3;  // 32 bytes
  const unsigned char* c2;
  size_t c2Len;
};

// Writes SEQUENCE { x1, y1, C3, C2 }, the form OpenSSL's SM2 decryption takes. sm2OpenRaw and
// sm2OpenDer both end here, so a DER input is taken apart, checked and encoded again and is not
// passed through as it came.
SecureBytes sm2PartsToDer(const Sm2Parts& parts) {
  SecureBytes body;
  derAppendUnsigned(&body, parts.x1, 32);
  derAppendUnsigned(&body, parts.y1, 32);
  derAppend(&body, 0x04, parts.c3, 32);
  derAppend(&body, 0x04, parts.c2, parts.c2Len);
  SecureBytes der;
  derAppend(&der, 0x30, body.data(), body.size());
  return der;
}

SecureBytes sm2Decrypt(EVP_PKEY* key, const Sm2Parts& parts, const KeyCache* cache) {
  const SecureBytes der = sm2PartsToDer(parts);
  qn::UniquePtr<EVP_PKEY_CTX> ctx = decryptContext(key, cache, false);
  // The message is never longer than its DER text: room enough for one call.
  SecureBytes message(der.size(), 0);
  // EVP_PKEY_decrypt reads outLen as the room available and sets it to the length written, so it
  // has to hold the buffer's size before the call.
  size_t outLen = message.size();
  if (!ctx || EVP_PKEY_decrypt(ctx.get(), message.data(), &outLen, der.data(), der.size()) != 1) {
    ERR_clear_error();
    fail(
        "SM2 decryption failed: C1 is not on the curve or C3 does not match "
        "(wrong key or corrupted text)");
  }
  // SM2 encrypts byte for byte, so the message must be exactly as long as C2.
  if (outLen != parts.c2Len) fail("SM2 decryption returned a message of the wrong length");
  message.resize(outLen);
  return message;
}

// Reads one DER element of the expected tag at *pos within [0, end) with a
// definite, minimally encoded length; returns its content and advances *pos.
std::pair<const unsigned char*, size_t> derRead(const unsigned char* p, size_t end, size_t* pos,
                                                unsigned char tag, const char* what) {
  // *pos must not be beyond end, since the subtraction is unsigned. Two bytes, tag and first
  // length byte, are the least an element can have. The returned pointer refers to p, nothing is
  // copied, and *pos moves only when the element has passed every check.
  if (end - *pos < 2) failMalformed(std::string("SM2 DER ends before its ") + what);
  if (p[*pos] != tag) failMalformed(std::string("SM2 DER: wrong tag for ") + what);
  size_t i = *pos + 1;
  size_t len = p[i++];
  if (len & 0x80) {
    const size_t count = len & 0x7F;
    // A count of 0 is the indefinite form, which DER forbids. More than 4 length bytes are refused
    // so that len stays within 32 bits.
    if (count == 0 || count > 4) failMalformed(std::string("SM2 DER: bad length of ") + what);
    if (end - i < count) failMalformed(std::string("SM2 DER ends inside the length of ") + what);
    if (p[i] == 0) failMalformed(std::string("SM2 DER: length of ") + what + " is not minimal");
    len = 0;
    for (size_t k = 0; k < count; ++k) len = len << 8 | p[i++];
    // A length that fits the short form must use it: 81 20 is refused, 81 80 is accepted. Together
    // with the check for a leading zero this leaves one encoding for each length.
    if (len < 0x80) failMalformed(std::string("SM2 DER: length of ") + what + " is not minimal");
  }
  // Compared with the bytes that remain, not as i + len > end, so a huge length cannot wrap around
  // and pass.
  if (len > end - i) failMalformed(std::string("SM2 DER: ") + what + " runs past the end");
  *pos = i + len;
  return {p + i, len};
}

// Reads a DER INTEGER that must hold a non-negative number of at most 32
// bytes into out, right-aligned.
void derReadCoordinate(const unsigned char* p, size_t end, size_t* pos, const char* what,
                       unsigned char out[32]) {
  auto content = derRead(p, end, pos, 0x02, what);
  const unsigned char* v = content.first;
  size_t len = content.second;
  if (len == 0) failMalformed(std::string("SM2 DER: ") + what + " is empty");
  if (v[0] & 0x80) failMalformed(std::string("SM2 DER: ") + what + " is negative");
  // A leading zero is allowed only where it keeps the number from being read as negative, that is
  // before a byte of 0x80 or more; 00 7F is refused, 00 80 is accepted.
  if (len > 1 && v[0] == 0 && !(v[1] & 0x80))
    failMalformed(std::string("SM2 DER: ") + what + " is not minimally encoded");
  // The sign byte goes before the length is checked, so a 33-byte content such as 00 80 ... still
  // fits in 32. A single zero byte is the number 0 and is kept.
  if (v[0] == 0 && len > 1) {
    ++v;
    --len;
  }
  if (len > 32) failMalformed(std::string("SM2 DER: ") + what + " is longer than 32 bytes");
  std::memset(out, 0, 32);
  // Right-aligned: a 31-byte value starts at out[1], with out[0] left 0 from the memset.
  std::memcpy(out + (32 - len), v, len);
}

// Layout helpers -------------------------------------------------------------

SecureString textOf(const unsigned char* p, size_t len) {
  return SecureString(reinterpret_cast<const char*>(p), len);
}

Field textField(const char* name, const unsigned char* p, size_t len) {
  Field f;
  f.name = name;
  f.value = textOf(p, len);
  return f;
}

Field stringField(const char* name, const std::string& value) {
  return textField(name, reinterpret_cast<const unsigned char*>(value.data()), value.size());
}

// The len bytes at p as upper-case hexadecimal, in wiping storage.
Field hexField(const char* name, const unsigned char* p, size_t len) {
  Field f;
  f.name = name;
  f.value.resize(2 * len);
  HexEncode(p, len, &f.value[0]);
  return f;
}

Field numberField(const char* name, size_t value) {
  Field f;
  f.name = name;
  const std::string text = std::to_string(value);
  f.value = SecureString(text.c_str());
  f.isNumber = true;
  return f;
}

// The caller must have made sure that two bytes can be read at p. Both must be digits, so a
// one-digit length needs its zero: "07" gives 7, and the range is 0 to 99.
size_t twoDecimalDigits(const unsigned char* p, const char* what) {
  if (!isDigit(p[0]) || !isDigit(p[1]))
    fail(std::string(what) + " is not two decimal digits: " + shown(p, 2));
  return static_cast<size_t>(p[0] - '0') * 10 + static_cast<size_t>(p[1] - '0');
}

// Two readable bytes are required here as well. "1A" gives 26, "1a" is refused, and the range is 0
// to 255.
size_t twoUpperHexDigits(const unsigned char* p, const char* what) {
  const int hi = upperHexNibble(p[0]);
  const int lo = upperHexNibble(p[1]);
  if (hi < 0 || lo < 0)
    fail(std::string(what) + " is not two upper-case hexadecimal digits: " + shown(p, 2));
  return static_cast<size_t>(hi << 4 | lo);
}

bool isDecimalNumber(const unsigned char* p, size_t len) {
  size_t i = 0;
  // One leading minus is accepted, but not alone: "-" and the empty text are no numbers. The size
  // of the number is not limited, as it is checked as text and not converted.
  if (i < len && p[i] == '-') ++i;
  if (i == len) return false;
  for (; i < len; ++i)
    if (!isDigit(p[i])) return false;
  return true;
}

// Checks that a factor has the shape the anti-replay type gives it.
void checkFactor(const unsigned char* p, size_t len, FactorShape shape) {
  // An empty factor is refused for every shape. For kAuto that is the whole check; the other two
  // shapes also look at the digits.
  if (len == 0) fail("the anti-replay factor is empty");
  if (shape == FactorShape::kTimestamp && !isDecimalNumber(p, len))
    fail("the anti-replay factor " + shown(p, len) + " is not a timestamp");
  if (shape == FactorShape::kRandomColonTimestamp) {
    const void* colon = std::memchr(p, ':', len);
    if (colon == nullptr) fail("the anti-replay factor " + shown(p, len) + " has no colon");
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(colon) - p);
    // The split is at the first colon and the rest must be a decimal number, so "4821:1700000000"
    // passes, while a second colon fails because it is no digit.
    if (!isDecimalNumber(p + at + 1, len - at - 1))
      fail("the anti-replay factor " + shown(p, len) + " does not end in a timestamp");
  }
}

// The index of the colon that ends the factor in a text "factor:rest".
size_t factorEnd(const unsigned char* p, size_t len, FactorShape shape) {
  // A factor of the form random:timestamp has a colon of its own, which must be passed over. In
  // "12:1700:pw" the factor ends at index 7 for that shape and at index 2 for the others. The
  // search runs from the left, so colons after the one found belong to the rest.
  const size_t colonsToSkip = shape == FactorShape::kRandomColonTimestamp ? 1 : 0;
  size_t seen = 0;
  for (size_t i = 0; i < len; ++i) {
    if (p[i] != ':') continue;
    if (seen++ == colonsToSkip) return i;
  }
  fail(shape == FactorShape::kRandomColonTimestamp
           ? "no colon after the anti-replay factor (random:timestamp)"
           : "no colon after the anti-replay factor");
}

// "factor:password", the factor shaped as given.
void parseFactorColonPassword(const unsigned char* p, size_t len, FactorShape shape,
                              std::vector<Field>* fields) {
  // The shape has to match what the page was set to, since it alone decides which colon splits the
  // text. Colons in the password are kept. Both fields are added after all checks have passed.
  const size_t colon = factorEnd(p, len, shape);
  checkFactor(p, colon, shape);
  if (colon + 1 == len) fail("the password after the factor is empty");
  fields->push_back(textField("factor", p, colon));
  fields->push_back(textField("password", p + colon + 1, len - colon - 1));
}

void parseDegreeLayout(const unsigned char* p, size_t len, FactorShape shape,
                       std::vector<Field>* fields) {
  // The smallest text is a letter, one factor byte, a colon and one password byte. After the
  // letter the rest is an ordinary "factor:password" text, with its index starting at 1.
  if (len < 4) fail(format("a degree layout needs at least 4 bytes, this one has %zu", len));
  if (!isDegreeLetter(p[0])) fail("the first byte " + shown(p, 1) + " is not a degree letter");
  fields->push_back(textField("degree", p, 1));
  parseFactorColonPassword(p + 1, len - 1, shape, fields);
}

void parseAntiReplay(const unsigned char* p, size_t len, std::vector<Field>* fields) {
  if (len < 4) fail(format("an anti-replay layout needs at least 4 bytes, this one has %zu", len));
  // The form is two digits, the factor, two digits, the password. In "04123403abc" the factor is
  // "1234" and the password "abc", and the total must be 4 + 3 + 4 = 11 bytes. Lengths, not
  // separators, mark the parts, so either may hold a colon.
  const size_t f = twoDecimalDigits(p, "the factor length");
  if (f == 0) fail("the factor length is 0");
  // Ensures that the second pair of digits lies within the text before it is read at p + 2 + f.
  if (len - 2 < f + 2)
    fail(format("the factor length %zu runs past the plaintext (%zu bytes)", f, len));
  const size_t p2 = twoDecimalDigits(p + 2 + f, "the password length");
  if (len != f + p2 + 4)
    fail(format("the plaintext has %zu bytes, its lengths say %zu", len, f + p2 + 4));
  if (p2 == 0) fail("the password length is 0");
  fields->push_back(numberField("factor_length", f));
  fields->push_back(textField("factor", p + 2, f));
  fields->push_back(numberField("password_length", p2));
  fields->push_back(textField("password", p + 4 + f, p2));
}

void parseDigestLayout(const unsigned char* p, size_t len, const char* algorithm, size_t digits,
                       FactorShape shape, std::vector<Field>* fields) {
  if (len < digits + 2)
    fail(std::string("the plaintext is too short for a factor, a colon and the ") + algorithm +
         " digest");
  // The digest has a fixed number of digits, so its colon is found by counting from the end, and
  // colons within the factor do no harm. For md5 the shortest text has 1 + 1 + 32 = 34 bytes.
  const size_t colon = len - digits - 1;
  if (p[colon] != ':') fail(std::string("no colon before the ") + algorithm + " digest");
  for (size_t i = colon + 1; i < len; ++i)
    if (upperHexNibble(p[i]) < 0)
      fail(std::string("the ") + algorithm + " digest is not upper-case hexadecimal");
  checkFactor(p, colon, shape);
  fields->push_back(textField("factor", p, colon));
  // The layout carries a digest in place of the password. It is handed on as a field together with
  // the algorithm's name and is not compared with anything here.
  fields->push_back(stringField("digest_algorithm", algorithm));
  fields->push_back(textField("digest", p + colon + 1, digits));
}

// The PAN field of ISO 9564-1 format 0: four 0 nibbles, then the rightmost
// 12 digits of the PAN without its check digit, right-aligned.
void panField(const std::string& pan, unsigned char out[8]) {
  // pan must hold at least one character and digits only, or size() - 1 would wrap and the
  // arithmetic below give nonsense; checkRequest sees to both.
  const std::string body = pan.substr(0, pan.size() - 1);
  // For the PAN 1234567890123456 the check digit 6 goes, the last 12 digits left are 456789012345,
  // and the block is 00 00 45 67 89 01 23 45. A shorter number is filled with zeros on the left.
  const std::string last12 = body.size() > 12 ? body.substr(body.size() - 12) : body;
  const std::string digits = std::string(12 - last12.size(), '0') + last12;
  out[0] = 0;
  out[1] = 0;
  for (size_t i = 0; i < 6; ++i)
    out[2 + i] = static_cast<unsigned char>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
}

void parsePinBlock(const unsigned char* p, size_t len, const std::string* pan,
                   std::vector<Field>* fields) {
  if (len != 8) fail(format("a PIN block has 8 bytes, this plaintext has %zu", len));
  unsigned char field[8];
  ScopeWipe wipeField(field, sizeof field);
  std::memcpy(field, p, 8);
  if (pan != nullptr) {
    unsigned char panBytes[8];
    panField(*pan, panBytes);
    // The block was made by XOR with the PAN's block, so a second XOR restores the plain form. For
    // the PIN 1234 that is 04 12 34 FF FF FF FF FF: control nibble, length, digits, fill.
    for (size_t i = 0; i < 8; ++i) field[i] ^= panBytes[i];
  }
  const char* hint = pan != nullptr ? " (wrong --pan?)" : "";
  // Nibble 0 is the high half of the first byte, so even indexes take the high half and odd ones
  // the low half. i must stay below 16.
  auto nibble = [&field](size_t i) {
    return (i % 2 == 0) ? field[i / 2] >> 4 : field[i / 2] & 0x0F;
  };
  if (nibble(0) != 0)
    fail(std::string("the PIN block is not format 0 (control nibble not 0)") + hint);
  const size_t pinLength = static_cast<size_t>(nibble(1));
  if (pinLength < 4 || pinLength > 12)
    fail(format("the PIN block gives a PIN length of %zu, not 4 to 12", pinLength) + hint);
  SecureString pin;
  for (size_t i = 0; i < pinLength; ++i) {
    const int d = nibble(2 + i);
    if (d > 9) fail(std::string("the PIN block holds a PIN nibble that is not a digit") + hint);
    pin.push_back(static_cast<char>('0' + d));
  }
  // The PAN's block starts with two zero bytes, so a wrong PAN leaves the control nibble, the
  // length and the first two digits unchanged. If it shows at all, it shows as a later digit above
  // 9 or as a fill nibble that is not F.
  for (size_t i = 2 + pinLength; i < 16; ++i)
    if (nibble(i) != 0x0F) fail(std::string("the PIN block's fill nibbles are not all F") + hint);
  // The field holds the block as it arrived, taken from p, not the copy with the PAN removed.
  fields->push_back(hexField("pin_block", p, 8));
  if (pan != nullptr) fields->push_back(stringField("pan", *pan));
  Field pinField;
  pinField.name = "pin";
  pinField.value = std::move(pin);
  fields->push_back(std::move(pinField));
}

void checkZeroFill(const unsigned char* p, size_t from, size_t len) {
  for (size_t i = from; i < len; ++i)
    if (p[i] != 0) fail(format("fill byte %zu is not 0x00", i));
}

// "%02d%s" or "%02X%s" of the password's length and the password, with a
// fixed prefix before the length.
void parseLengthHeader(const unsigned char* p, size_t len, const char* prefix, bool hexLength,
                       std::vector<Field>* fields) {
  const size_t prefixLen = std::strlen(prefix);
  if (len < prefixLen + 2)
    fail(format("the plaintext has %zu bytes, too few for its length header", len));
  if (std::memcmp(p, prefix, prefixLen) != 0)
    fail(std::string("the plaintext does not start with ") + prefix);
  // The header must account for every byte, so nothing may follow the password. With the prefix
  // "0206", the text "020606secret" has 4 + 2 + 6 = 12 bytes. In the hexadecimal variant "1A"
  // stands for 26 bytes.
  const size_t n = hexLength ? twoUpperHexDigits(p + prefixLen, "the length header")
                             : twoDecimalDigits(p + prefixLen, "the length header");
  if (len != prefixLen + 2 + n)
    fail(format("the length header says %zu, the plaintext holds %zu password bytes", n,
                len - prefixLen - 2));
  if (prefixLen > 0) fields->push_back(textField("header", p, prefixLen));
  fields->push_back(numberField("length", n));
  fields->push_back(textField("password", p + prefixLen + 2, n));
}

void parseLayout(const char* layout, const unsigned char* p, size_t len, FactorShape shape,
                 const std::string* pan, std::vector<Field>* fields) {
  // Names are compared exactly, in the spelling of the tables; findConvertType turns a name of any
  // case into that spelling first. "degree" is in neither table: decryptCipherText sets it itself
  // for a first layer of kind kRsaRc4.
  const std::string l = layout;
  if (len == 0) fail("the plaintext is empty");
  if (l == "degree" || l == "anti-replay-degree-colon")
    return parseDegreeLayout(p, len, shape, fields);
  if (l == "anti-replay") return parseAntiReplay(p, len, fields);
  if (l == "anti-replay-colon") return parseFactorColonPassword(p, len, shape, fields);
  if (l == "anti-replay-colon-md5") return parseDigestLayout(p, len, "md5", 32, shape, fields);
  if (l == "anti-replay-colon-sha1") return parseDigestLayout(p, len, "sha1", 40, shape, fields);
  if (l == "anti-replay-colon-sm3") return parseDigestLayout(p, len, "sm3", 64, shape, fields);
  if (l == "none") {
    fields->push_back(textField("password", p, len));
    return;
  }
  if (l == "x9.8") return parsePinBlock(p, len, nullptr, fields);
  if (l == "x9.8-pan") {
    if (pan == nullptr) fail("x9.8-pan needs the PAN");
    return parsePinBlock(p, len, pan, fields);
  }
  if (l == "8x-right-0x00") {
    // The empty text was refused above, so a multiple of 8 has at least 8 bytes and the loop below
    // cannot read before p.
    if (len % 8 != 0) fail(format("the plaintext has %zu bytes, not a multiple of 8", len));
    size_t zeros = 0;
    while (zeros < 8 && p[len - 1 - zeros] == 0) ++zeros;
    // A fill brings the text up to the next multiple of 8 and so has 0 to 7 bytes: "abcdef"
    // carries two zeros, an 8-byte password none. Zeros at the end of a password could not be told
    // from the fill.
    if (zeros == 8) fail("the plaintext ends in eight 0x00 bytes, more than its fill");
    fields->push_back(textField("password", p, len - zeros));
    fields->push_back(numberField("fill", zeros));
    return;
  }
  if (l == "length-header-1") return parseLengthHeader(p, len, "0206", false, fields);
  if (l == "length-header-2") return parseLengthHeader(p, len, "", false, fields);
  if (l == "length-header-4") return parseLengthHeader(p, len, "100001020304", false, fields);
  if (l == "length-header-5") return parseLengthHeader(p, len, "", true, fields);
  if (l == "length-header-2-hex") {
    // The hexadecimal digits hold a text with a two-digit header: 3036736563726574 becomes
    // "06secret". decodeHex throws the malformed kind, but a two-layer algorithm is required for
    // this type, so privateOpRan is already set and the caller still gets the one text.
    const SecureBytes inner = decodeHex(p, len, "the length-header-2-hex plaintext");
    for (size_t i = 0; i < len; ++i)
      if (upperHexNibble(p[i]) < 0) fail("the length-header-2-hex plaintext is not upper case");
    if (inner.empty()) fail("the plaintext is empty");
    return parseLengthHeader(inner.data(), inner.size(), "", false, fields);
  }
  if (l == "length-header-2-fill-type1") {
    if (len != 32) fail(format("the plaintext has %zu bytes, this layout has 32", len));
    const size_t n = twoDecimalDigits(p, "the length header");
    // 32 bytes less the two header digits leave room for 30. The check must come before
    // checkZeroFill and the fields, which count on n + 2 not going past the end.
    if (n > 30) fail(format("the length header says %zu, at most 30 fit", n));
    checkZeroFill(p, 2 + n, len);
    fields->push_back(numberField("length", n));
    fields->push_back(textField("password", p + 2, n));
    fields->push_back(numberField("fill", 30 - n));
    return;
  }
  if (l == "length-header-3") {
    if (len < 2) fail("the plaintext is too short for its length header");
    const size_t n = twoUpperHexDigits(p, "the length header");
    if (n < 4 || n > 40) fail(format("the length header says %zu, not 4 to 40", n));
    // Header and password are filled to the next multiple of 16 with at least one zero byte. n =
    // 13 gives 31 & ~15 = 16, one fill byte; n = 14 gives 32, a whole block of 16 fill bytes.
    const size_t expected = (n + 18) & ~static_cast<size_t>(15);
    if (len != expected)
      fail(format("the plaintext has %zu bytes, a %zu-byte password gives ", len, n) +
           std::to_string(expected));
    checkZeroFill(p, 2 + n, len);
    fields->push_back(numberField("length", n));
    fields->push_back(textField("password", p + 2, n));
    fields->push_back(numberField("fill", len - 2 - n));
    return;
  }
  fail("unknown plaintext layout " + shown(l));
}

}  // namespace

// ---- vocabulary -------------------------------------------------------------

const AlgorithmInfo* findAlgorithm(const std::string& name) {
  // The result points into a static table, so it stays valid for the life of the program and need
  // not be freed.
  for (const AlgorithmInfo& a : kAlgorithms)
    if (EqualsIgnoreCase(name, a.name)) return &a;
  return nullptr;
}

const CipherFormatInfo* findCipherFormat(const std::string& name) {
  for (const CipherFormatInfo& f : kCipherFormats)
    if (EqualsIgnoreCase(name, f.name)) return &f;
  return nullptr;
}

const char* findConvertType(const std::string& name) {
  // Returns the table's own spelling and not the caller's. The exact comparisons in
  // convertTypeAllowed, checkRequest and parseLayout depend on that.
  for (const char* t : kOneLayerConvertTypes)
    if (EqualsIgnoreCase(name, t)) return t;
  for (const char* t : kTwoLayerConvertTypes)
    if (EqualsIgnoreCase(name, t)) return t;
  return nullptr;
}

bool findFactorShape(const std::string& name, FactorShape* shape) {
  if (EqualsIgnoreCase(name, "timestamp")) {
    *shape = FactorShape::kTimestamp;
  } else if (EqualsIgnoreCase(name, "random")) {
    *shape = FactorShape::kAuto;
  } else if (EqualsIgnoreCase(name, "random-colon-timestamp")) {
    *shape = FactorShape::kRandomColonTimestamp;
  } else {
    // An unknown name leaves *shape as it was, so the caller must look at the result before using
    // it.
    return false;
  }
  return true;
}

bool convertTypeAllowed(const AlgorithmInfo& algorithm, const char* convertType) {
  if (convertType == nullptr) return false;
  // A first layer of kind kRsaRc4 has a fixed plaintext layout, so the convert type is not used
  // and any value is accepted.
  if (algorithm.layer1 == Layer::kRsaRc4) return true;
  const std::string t = convertType;
  if (algorithm.layer2 == Layer::kNone) {
    for (const char* c : kOneLayerConvertTypes)
      if (t == c) return true;
    return false;
  }
  for (const char* c : kTwoLayerConvertTypes)
    if (t == c) return true;
  return false;
}

// ---- keys ---------------------------------------------------------------------

qn::UniquePtr<EVP_PKEY> loadPrivateKeyPem(const char* pem, size_t len, std::string* error) {
  qn::UniquePtr<EVP_PKEY> none;
  // BIO_new_mem_buf takes an int, so a larger size could not be passed on, and a negative one
  // would make it measure the text by its terminator.
  if (len == 0 || len > static_cast<size_t>(INT_MAX)) {
    *error = "the key file is empty or too large";
    return none;
  }
  qn::UniquePtr<BIO> bio(BIO_new_mem_buf(pem, static_cast<int>(len)));
  if (!bio) {
    *error = "out of memory reading the key";
    return none;
  }
  // A pass phrase callback that never answers: an encrypted key is refused
  // instead of prompting on the terminal.
  auto noPassphrase = [](char*, int, int, void*) -> int { return -1; };
  qn::UniquePtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  // Clears the queue on success as well, since the PEM reader may leave entries behind even when
  // it finds a key.
  ERR_clear_error();
  if (!key) {
    // A view, not a copy: the bytes may hold a private key.
    const std::string_view text(pem, len);
    // The key has already been refused; this only picks the most helpful message from the text.
    // "ENCRYPTED" stands in the title of an encrypted PKCS#8 key as well as in the header lines of
    // the older PEM encryption.
    if (text.find("PUBLIC KEY-----") != std::string_view::npos) {
      *error = "this is a public key; opening cipher texts needs the private key";
    } else if (text.find("ENCRYPTED") != std::string_view::npos) {
      *error = "the private key is encrypted (encrypted keys are not supported)";
    } else {
      *error = "no private key in PEM form";
    }
    return none;
  }
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1 && EVP_PKEY_is_a(key.get(), "SM2") != 1) {
    *error = "the key is neither an RSA nor an SM2 private key";
    return none;
  }
  return key;
}

// ---- codings ------------------------------------------------------------------

SecureBytes decodeHex(const unsigned char* text, size_t len, const char* what) {
  SecureBytes out(len / 2, 0);
  size_t badAt = 0;
  if (!HexDecode(reinterpret_cast<const char*>(text), len, out.data(), &badAt)) {
    // Every digit was fine but one is left without a partner: HexDecode marks this case by a
    // position equal to the length, while a smaller position names the offending byte.
    if (badAt == len)
      failMalformed(std::string(what) +
                    format(" has an odd number (%zu) of hexadecimal digits", len));
    failMalformed(std::string(what) + format(" is not hexadecimal (byte %zu)", badAt));
  }
  return out;
}

SecureBytes decodeBase64(const unsigned char* text, size_t len, const char* what) {
  if (len == 0) failMalformed(std::string(what) + " is empty");
  // The capacity is an upper bound known before decoding; n is the real count, and the buffer is
  // cut to it at the end.
  SecureBytes out(Base64DecodedCapacity(len), 0);
  size_t n = 0;
  // The strict mode refuses a last group whose unused bits are not zero, so that "QQ==" is read as
  // one byte but "QR==" is not. The cases that report an error need no break because failMalformed
  // does not return.
  switch (
      Base64Decode(reinterpret_cast<const char*>(text), len, out.data(), &n, kBase64StrictBits)) {
    case kBase64Ok: break;
    case kBase64Length:
      failMalformed(std::string(what) +
                    format(" is not base64: %zu characters, not a multiple of 4", len));
    case kBase64Alphabet:
      failMalformed(std::string(what) + " is not base64: a character is outside the alphabet");
    case kBase64StrayBits:
      failMalformed(std::string(what) + " is not base64: the last group has stray bits");
    default: failMalformed(std::string(what) + " is not base64: a misplaced \"=\"");
  }
  out.resize(n);
  return out;
}

std::string toUpperHex(const unsigned char* data, size_t len) {
  // The result is an ordinary string that is not wiped; hexField is the counterpart for bytes of
  // the plaintext.
  std::string out(2 * len, '\0');
  HexEncode(data, len, out.data());
  return out;
}

// ---- layer routines -------------------------------------------------------------

void rc4Apply(const unsigned char* key, size_t keyLen, size_t skip, unsigned char* data,
              size_t len) {
  if (key == nullptr || keyLen == 0) fail("RC4 needs a key");
  // The permutation and both indexes derive from the key: wiped on the way out.
  unsigned char s[256];
  // Both indexes sit in one array so that a single ScopeWipe clears them; i and j below are just
  // names for its elements.
  size_t ij[2] = {0, 0};
  ScopeWipe wipeState(s, sizeof s);
  ScopeWipe wipeIndexes(ij, sizeof ij);
  size_t& i = ij[0];
  size_t& j = ij[1];
  for (size_t k = 0; k < 256; ++k) s[k] = static_cast<unsigned char>(k);
  for (size_t k = 0; k < 256; ++k) {
    j = (j + s[k] + key[k % keyLen]) & 0xFF;
    std::swap(s[k], s[j]);
  }
  // The key schedule leaves j at some key-dependent value, and the generator must start from 0. i
  // was not used by the schedule and is still 0.
  j = 0;
  auto next = [&]() -> unsigned char {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    return s[(s[i] + s[j]) & 0xFF];
  };
  // The first skip bytes of the key stream are thrown away before any data is touched, and both
  // sides must drop the same number. The data is changed in place, and as this is an XOR, the same
  // call would encrypt it again.
  for (size_t k = 0; k < skip; ++k) (void)next();
  for (size_t k = 0; k < len; ++k) data[k] ^= next();
}

bool rsaRejectionSecret(EVP_PKEY* key, unsigned char out[kRejectionSecretSize]) {
  BIGNUM* raw = nullptr;
  // With raw null on entry OpenSSL allocates the number, and d below takes over its ownership.
  if (EVP_PKEY_get_bn_param(key, "d", &raw) != 1 || raw == nullptr) {
    ERR_clear_error();
    return false;
  }
  const qn::UniquePtr<BIGNUM> d(raw);
  const size_t s = keySize(key);
  SecureBytes bytes(s, 0);
  unsigned int outLen = 0;
  // The secret is the SHA-256 of the private exponent, written with leading zeros to the modulus
  // size. It depends on the key alone, so every process holding this key derives the same
  // synthetic messages.
  const bool ok =
      BN_bn2binpad(d.get(), bytes.data(), static_cast<int>(s)) == static_cast<int>(s) &&
      EVP_Digest(bytes.data(), bytes.size(), out, &outLen, EVP_sha256(), nullptr) == 1 &&
      outLen == kRejectionSecretSize;
  ERR_clear_error();
  return ok;
}

bool makeKeyCache(EVP_PKEY* key, KeyCache* cache) {
  const bool rsa = EVP_PKEY_is_a(key, "RSA") == 1;
  if (rsa) {
    // On failure the cache may be filled in part, so a caller must drop it when this function
    // returns false. Keys other than RSA get no secret, as rsaOpenPkcs1 alone needs it.
    if (!rsaRejectionSecret(key, cache->secret)) return false;
    cache->hasSecret = true;
    cache->sha256.reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!cache->sha256) return false;
  }
  cache->decrypt = decryptContext(key, nullptr, rsa);
  ERR_clear_error();
  return static_cast<bool>(cache->decrypt);
}

SecureBytes rsaOpenPkcs1(EVP_PKEY* key, const unsigned char* cipher, size_t len,
                         const KeyCache* cache, std::string* paddingDetail) {
  unsigned char ownSecret[kRejectionSecretSize];
  ScopeWipe wipeSecret(ownSecret, sizeof ownSecret);
  const unsigned char* secret = ownSecret;
  // The cached secret saves reading and hashing the exponent for each cipher text. Without it the
  // secret is computed into ownSecret, which is wiped on return.
  if (cache != nullptr && cache->hasSecret) {
    secret = cache->secret;
  } else if (!rsaRejectionSecret(key, ownSecret)) {
    fail("the RSA key has no private exponent");
  }
  SecureBytes block = rsaRawDecrypt(key, cipher, len, cache);
  const size_t k = block.size();
  // Type, separator and at least 8 filler bytes come to 11. The test also keeps k - 2 - 8 in
  // rsaSyntheticMessage from wrapping.
  if (k < 11) failPadding("the RSA key is too short for PKCS#1 padding");
  // Computed for every block, good or bad: doing it only after a failed check would make the
  // failure visible in the time taken.
  SecureBytes synthetic =
      rsaSyntheticMessage(secret, cache != nullptr ? cache->sha256.get() : nullptr, cipher, len, k);
  const size_t syntheticLen = synthetic.size();
  // Zeros in front bring the synthetic message to k bytes, right-aligned, so that index i means
  // the same place here and in block.
  synthetic.insert(synthetic.begin(), k - syntheticLen, 0);

  // The checks, without a branch on the block's bytes: good stays all ones
  // while every check holds; sep is the first 0x00 after the filler.
  size_t good = ctIsZero(block[0]) & ctIsZero(block[1] ^ 0x02u);
  size_t sep = 0;
  size_t found = 0;
  for (size_t i = 2; i < k; ++i) {
    const size_t zero = ctIsZero(block[i]);
    // found turns to all ones at the first zero byte and stays so, hence sep is set once and later
    // zeros, which belong to the message, do not move it. The loop runs to the end of the block
    // wherever the separator is.
    sep = ctSelect(~found & zero, i, sep);
    found |= zero;
  }
  const size_t typeOk = good;
  good &= found;
  const size_t fillerOk = ctLess(9, sep);  // sep - 2 >= 8
  good &= fillerOk;
  // A separator in the last byte, sep = k - 1, would leave an empty message, which is treated as
  // bad padding.
  const size_t notEmpty = ctLess(sep + 1, k);
  good &= notEmpty;

  // Either the message after the separator or the synthetic message, picked
  // byte by byte.
  const size_t start = ctSelect(good, sep + 1, k - syntheticLen);
  for (size_t i = 0; i < k; ++i)
    block[i] = static_cast<unsigned char>(ctSelect(good, block[i], synthetic[i]));
  // Asked for only in verbose runs. Otherwise the null pointer ends the test before good is looked
  // at, and the outcome of the checks decides no branch. No exception is thrown in either case:
  // the caller gets the synthetic message and goes on.
  if (paddingDetail != nullptr && good == 0) {
    *paddingDetail = typeOk == 0     ? "the RSA block is not PKCS#1 type 2 padding"
                     : found == 0    ? "the PKCS#1 padding has no 0x00 separator"
                     : fillerOk == 0 ? "the PKCS#1 padding has fewer than 8 random bytes"
                                     : "the PKCS#1 block holds an empty message";
  }
  return SecureBytes(block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
}

SecureBytes rsaOpenKeyou(EVP_PKEY* key, const unsigned char* cipher, size_t len,
                         const KeyCache* cache) {
  const SecureBytes block = rsaRawDecrypt(key, cipher, len, cache);
  // The first character may lie above '9': it counts tens, so ":5" means 10 * 10 + 5 = 105, which
  // lets two characters express lengths beyond 99. The second must be a plain digit.
  if (block.size() < 3 || block[0] < '0' || !isDigit(block[1]))
    failPadding("the RSA block does not start with a Keyou length");
  const size_t n = static_cast<size_t>(block[0] - '0') * 10 + static_cast<size_t>(block[1] - '0');
  if (n == 0) failPadding("the Keyou length is 0");
  if (n > block.size() - 2)
    failPadding(format("the Keyou length %zu does not fit a %zu-byte block", n, block.size()));
  // The block is the length, the message and a filler up to the end, and the filler may hold no
  // zero byte. Such a byte tells of a wrong key or a damaged text.
  for (size_t i = n + 2; i < block.size(); ++i)
    if (block[i] == 0x00) failPadding("the Keyou filler holds a 0x00 byte");
  return SecureBytes(block.begin() + 2, block.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}

SecureBytes rc4EnvelopeOpen(EVP_PKEY* key, const unsigned char* e, size_t len,
                            const KeyCache* cache, std::string* paddingDetail) {
  static const unsigned char kHeader[12] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x68,
                                            0x00, 0x00, 0x00, 0xA4, 0x00, 0x00};
  const size_t n = keySize(key);
  // The envelope is 8 digits, a 12-byte header, n bytes of encrypted key, 8 digits and the text,
  // so 28 bytes besides the key. Everything read below, up to the second length at e + 20 + n,
  // depends on this check.
  if (len < n + 28)
    fail(format("the RC4 envelope has %zu bytes, a %zu-byte key needs at least ", len, n) +
         std::to_string(n + 28));
  char expected[32];
  // The first length counts the header and the encrypted key: for a 256-byte key it must read
  // "00000268".
  std::snprintf(expected, sizeof expected, "%08zu", n + 12);
  for (size_t i = 0; i < 8; ++i)
    if (!isDigit(e[i]))
      fail("the text is not an RC4 envelope: it does not start with an 8-digit key blob length");
  if (std::memcmp(e, expected, 8) != 0)
    fail("the RC4 envelope's key blob length is " + shown(e, 8) + ", the key needs " + expected +
         " (a key of another size?)");
  if (std::memcmp(e + 8, kHeader, sizeof kHeader) != 0)
    fail("the RC4 envelope's SIMPLEBLOB header is " + toUpperHex(e + 8, 12) +
         ", not 010200000168000000A40000");
  const unsigned char* lengthField = e + 20 + n;
  for (size_t i = 0; i < 8; ++i)
    if (!isDigit(lengthField[i]))
      fail("the RC4 envelope's text length " + shown(lengthField, 8) + " is not 8 digits");
  size_t t = 0;
  for (size_t i = 0; i < 8; ++i) t = t * 10 + static_cast<size_t>(lengthField[i] - '0');
  // Eight digits give at most 99999999, so t cannot overflow. It must match the bytes present
  // exactly, which makes the copy of t bytes below stay within the envelope.
  if (t != len - 28 - n)
    fail(format("the RC4 envelope's text length says %zu, it holds %zu bytes", t, len - 28 - n));
  if (t == 0) fail("the RC4 envelope holds an empty text");

  SecureBytes bigEndian(e + 20, e + 20 + n);
  // The blob stores the encrypted number with its least significant byte first, while rsaOpenPkcs1
  // expects the most significant byte first.
  std::reverse(bigEndian.begin(), bigEndian.end());
  const SecureBytes rc4Key =
      rsaOpenPkcs1(key, bigEndian.data(), bigEndian.size(), cache, paddingDetail);
  // After a bad padding rc4Key is the synthetic message, and this is usually where it stops, as
  // its length is seldom 16. When it is 16, the text decrypts to noise and the layout checks
  // refuse it with the same answer.
  if (rc4Key.size() != 16)
    failPadding(format("the RC4 key in the envelope has %zu bytes, not 16", rc4Key.size()));
  SecureBytes text(lengthField + 8, lengthField + 8 + t);
  rc4Apply(rc4Key.data(), rc4Key.size(), 512, text.data(), text.size());
  return text;
}

SecureBytes sm2OpenRaw(EVP_PKEY* key, const unsigned char* raw, size_t len, const KeyCache* cache) {
  // The raw form is x1, y1 and C3 of 32 bytes each, then C2, with no leading point-format byte.
  // Exactly 96 bytes would mean an empty message.
  if (len <= 96)
    failMalformed(format("a raw SM2 cipher text has more than 96 bytes, this one has %zu", len));
  Sm2Parts parts;
  std::memcpy(parts.x1, raw, 32);
  std::memcpy(parts.y1, raw + 32, 32);
  parts.c3 = raw + 64;
  parts.c2 = raw + 96;
  parts.c2Len = len - 96;
  return sm2Decrypt(key, parts, cache);
}

SecureBytes sm2OpenDer(EVP_PKEY* key, const unsigned char* der, size_t len, const KeyCache* cache) {
  size_t pos = 0;
  auto sequence = derRead(der, len, &pos, 0x30, "SEQUENCE");
  // derRead moved pos past the SEQUENCE, so anything but len means trailing bytes. The same test
  // on the inner position further down refuses a fifth element.
  if (pos != len) failMalformed("SM2 DER: bytes follow the SEQUENCE");
  const unsigned char* body = sequence.first;
  const size_t bodyLen = sequence.second;
  Sm2Parts parts;
  size_t at = 0;
  derReadCoordinate(body, bodyLen, &at, "x1", parts.x1);
  derReadCoordinate(body, bodyLen, &at, "y1", parts.y1);
  auto c3 = derRead(body, bodyLen, &at, 0x04, "C3");
  if (c3.second != 32) failMalformed(format("SM2 DER: C3 has %zu bytes, not 32", c3.second));
  auto c2 = derRead(body, bodyLen, &at, 0x04, "C2");
  if (c2.second == 0) failMalformed("SM2 DER: C2 is empty");
  if (at != bodyLen) failMalformed("SM2 DER: the SEQUENCE holds more than four elements");
  parts.c3 = c3.first;
  parts.c2 = c2.first;
  parts.c2Len = c2.second;
  return sm2Decrypt(key, parts, cache);
}

// ---- layouts ----------------------------------------------------------------------

Layer2Text parseLayer2Text(const unsigned char* text, size_t len, FactorShape shape) {
  if (len < 4)
    fail(format("the layer-2 text has %zu bytes, too few for a letter, factor, colon and text",
                len));
  if (!isDegreeLetter(text[0]))
    fail("the layer-2 text starts with " + shown(text, 1) + ", not a degree letter");
  // Searched from the right: the first layer's text is hexadecimal or base64 and has no colon,
  // while the factor may have one. In "E12:1700:AB" the loop stops at 9, the colon is at 8 and the
  // factor is "12:1700".
  size_t colon = len;
  while (colon > 0 && text[colon - 1] != ':') --colon;
  if (colon == 0) fail("the layer-2 text has no colon");
  --colon;
  // The letter is at index 0, so a colon at index 1 leaves no factor between them.
  if (colon < 2) fail("the layer-2 text has an empty factor");
  if (colon + 1 == len) fail("the layer-2 text has an empty first-layer text");
  checkFactor(text + 1, colon - 1, shape);
  Layer2Text out;
  out.degree = static_cast<char>(text[0]);
  out.factor = textOf(text + 1, colon - 1);
  out.layer1Text.assign(reinterpret_cast<const char*>(text + colon + 1), len - colon - 1);
  return out;
}

std::vector<Field> parsePlaintext(const char* convertType, const unsigned char* plaintext,
                                  size_t len, FactorShape shape, const std::string* pan) {
  std::vector<Field> fields;
  parseLayout(convertType, plaintext, len, shape, pan, &fields);
  return fields;
}

// ---- the whole thing ------------------------------------------------------------

namespace {

// looksLikeDerSequence tells whether the len bytes at p are one DER SEQUENCE
// that spans them exactly, as the DER form of an SM2 cipher text is.
bool looksLikeDerSequence(const unsigned char* p, size_t len) {
  // Looks at the outer header alone, just enough to choose a better message after a failed
  // decryption; the real checks are those of sm2OpenDer.
  if (len < 2 || p[0] != 0x30) return false;
  size_t header = 2, content = p[1];
  if (p[1] >= 0x80) {
    const size_t count = p[1] & 0x7Fu;
    if (count == 0 || count > 4 || len < 2 + count) return false;
    content = 0;
    for (size_t i = 0; i < count; ++i) content = content << 8 | p[2 + i];
    header += count;
  }
  return header + content == len;
}

// The first layer's plaintext from its output text, by algorithm and format.
SecureBytes openLayer1(Layer layer, CipherFormat format, EVP_PKEY* key, const KeyCache* cache,
                       const unsigned char* text, size_t len, std::string* paddingDetail) {
  const bool hex = format == CipherFormat::kRawHex || format == CipherFormat::kDerHex;
  const bool der = format == CipherFormat::kDerHex || format == CipherFormat::kDerBase64;
  // The envelope has one written form, base64, so the configured cipher format has no effect here.
  if (layer == Layer::kRsaRc4) {
    const SecureBytes envelope = decodeBase64(text, len, "the RC4 envelope");
    return rc4EnvelopeOpen(key, envelope.data(), envelope.size(), cache, paddingDetail);
  }
  const SecureBytes bytes = hex ? decodeHex(text, len, "the first layer's text")
                                : decodeBase64(text, len, "the first layer's text");
  switch (layer) {
    case Layer::kRsaPkcs1:
      return rsaOpenPkcs1(key, bytes.data(), bytes.size(), cache, paddingDetail);
    case Layer::kRsaKeyou: return rsaOpenKeyou(key, bytes.data(), bytes.size(), cache);
    case Layer::kSm2:
      if (der) return sm2OpenDer(key, bytes.data(), bytes.size(), cache);
      try {
        return sm2OpenRaw(key, bytes.data(), bytes.size(), cache);
      } catch (const DecryptError& e) {
        // A DER text read as raw is the configuration's mistake, seen from
        // the text alone (SM2's check covers the whole message, so saying
        // so tells nothing of the plaintext).
        if (!looksLikeDerSequence(bytes.data(), bytes.size())) throw;
        // Replaces the cannot-open failure by a malformed one, so a caller with one layer gets to
        // see the hint. With two layers privateOpRan is already set, and decryptCipherText gives
        // the one text all the same.
        failMalformed(std::string(e.what()) +
                      "; the text looks like the DER form: try --cipher-format " +
                      (hex ? "layer1_der_hex" : "layer1_der_base64"));
      }
    default: failMalformed("no first layer");
  }
}

bool isAllDigits(const std::string& s) {
  // An empty text is refused, which panField relies on when it cuts off the check digit.
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string checkRequest(const DecryptRequest& r) {
  // The pointers are tested first because everything below reads through them. The result is a
  // description of the first problem, or an empty text when the request can be run.
  if (r.algorithm == nullptr) return "no algorithm";
  if (r.cipherFormat == nullptr) return "no cipher format";
  if (r.convertType == nullptr) return "no plaintext convert type";
  const AlgorithmInfo& a = *r.algorithm;
  const std::string name = a.name;
  if (r.layer1Key == nullptr) return "algorithm " + name + " needs the layer-1 key";
  if (!keyFitsLayer(r.layer1Key, a.layer1))
    return std::string("algorithm ") + a.name + " needs an " + layerKeyKind(a.layer1) +
           " key for layer 1";
  if (a.layer2 == Layer::kNone) {
    // A key that would not be used is treated as a mistake in the request and not silently
    // ignored.
    if (r.layer2Key != nullptr)
      return "algorithm " + name + " has one layer: no layer-2 key is used";
  } else {
    if (r.layer2Key == nullptr) return "algorithm " + name + " needs the layer-2 key";
    if (!keyFitsLayer(r.layer2Key, a.layer2))
      return std::string("algorithm ") + a.name + " needs an " + layerKeyKind(a.layer2) +
             " key for layer 2";
  }
  const bool der = r.cipherFormat->format == CipherFormat::kDerHex ||
                   r.cipherFormat->format == CipherFormat::kDerBase64;
  // The DER formats describe an SM2 cipher text, so they are refused for the two RSA paddings. A
  // first layer of kind kRsaRc4 is let through, as it ignores the format.
  if (der && (a.layer1 == Layer::kRsaPkcs1 || a.layer1 == Layer::kRsaKeyou))
    return std::string("cipher format ") + r.cipherFormat->name + " is not written for " + a.name;
  if (!convertTypeAllowed(a, r.convertType))
    return std::string("convert type ") + r.convertType + " is not used with algorithm " + a.name;
  // With a first layer of kind kRsaRc4 the convert type is ignored, so "x9.8-pan" asks for no PAN
  // there, and one that is given is refused by the check below.
  const bool needsPan = a.layer1 != Layer::kRsaRc4 && std::strcmp(r.convertType, "x9.8-pan") == 0;
  if (needsPan && r.pan == nullptr) return "convert type x9.8-pan needs the PAN";
  if (!needsPan && r.pan != nullptr) return "a PAN is used only with convert type x9.8-pan";
  if (r.pan != nullptr && !isAllDigits(*r.pan)) return "the PAN must be one or more decimal digits";
  return "";
}

bool decryptCipherText(const DecryptRequest& request, const char* cipherText, size_t len,
                       DecryptResult* result, std::string* error, Failure* failure) {
  *result = DecryptResult();
  error->clear();
  Failure ignored;
  // Lets the rest of the function write *failure without testing for null each time.
  if (failure == nullptr) failure = &ignored;
  *failure = Failure::kNone;
  const std::string problem = checkRequest(request);
  if (!problem.empty()) {
    *error = problem;
    *failure = Failure::kRequest;
    return false;
  }
  const AlgorithmInfo& a = *request.algorithm;
  // Names the step in progress for the error text, so it must be set before the step runs.
  const char* stage = "cipher text";
  // Once a private operation has run, every failure reads the same.
  bool privateOpRan = false;
  std::string paddingDetail;
  std::string* detail = request.verbose ? &paddingDetail : nullptr;
  // DecryptError is the only exception caught. Others, such as exhausted memory, pass on to the
  // caller, with *result still empty because the work is done in the local out.
  try {
    SecureBytes input;
    // Reserving the full length keeps the buffer from moving while it grows. White space is
    // dropped wherever it stands, so a text broken into lines is accepted.
    input.reserve(len);
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = static_cast<unsigned char>(cipherText[i]);
      if (!isSpace(c)) input.push_back(c);
    }
    if (input.empty()) failMalformed("it is empty");

    DecryptResult out;
    if (a.layer2 == Layer::kNone) {
      stage = "layer 1";
      out.plaintext = openLayer1(a.layer1, request.cipherFormat->format, request.layer1Key,
                                 request.layer1Cache, input.data(), input.size(), detail);
    } else {
      stage = "layer 2";
      const SecureBytes outer = decodeBase64(input.data(), input.size(), "the cipher text");
      // The outer layer is opened first, with the layer-2 key. An outer SM2 text is read in the
      // raw form; the request's cipher format says nothing about it.
      const SecureBytes layer2 =
          a.layer2 == Layer::kRsaRc4
              ? rc4EnvelopeOpen(request.layer2Key, outer.data(), outer.size(), request.layer2Cache,
                                detail)
              : sm2OpenRaw(request.layer2Key, outer.data(), outer.size(), request.layer2Cache);
      // Set before the layer-2 text is parsed: from here on even a malformed inner text came out
      // of a decryption, and describing it would tell something about the plaintext.
      privateOpRan = true;
      stage = "layer-2 text";
      out.layer2 = parseLayer2Text(layer2.data(), layer2.size(), request.factorShape);
      out.twoLayer = true;
      stage = "layer 1";
      out.plaintext =
          openLayer1(a.layer1, request.cipherFormat->format, request.layer1Key, request.layer1Cache,
                     reinterpret_cast<const unsigned char*>(out.layer2.layer1Text.data()),
                     out.layer2.layer1Text.size(), detail);
    }
    stage = "plaintext";
    out.layout = a.layer1 == Layer::kRsaRc4 ? "degree" : request.convertType;
    out.fields = parsePlaintext(out.layout.c_str(), out.plaintext.data(), out.plaintext.size(),
                                request.factorShape, request.pan);
    *result = std::move(out);
    return true;
  } catch (const DecryptError& e) {
    // The precise reason is given only when the form of the text was at fault and nothing had been
    // decrypted yet. With one layer the flag stays false, and the kind of the exception decides
    // alone.
    if (!privateOpRan && !e.cannotOpen()) {
      *error = std::string(stage) + ": " + e.what();
      *failure = Failure::kMalformed;
      return false;
    }
    *error = kCannotOpenText;
    *failure = Failure::kCannotOpen;
    if (request.verbose) {
      // A failed padding check comes first: what failed after it only ran
      // on the synthetic message.
      *error += " (" +
                (paddingDetail.empty() ? std::string(stage) + ": " + e.what() : paddingDetail) +
                ")";
    }
    return false;
  }
}

}  // namespace serverdecrypt
