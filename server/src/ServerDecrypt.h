// ServerDecrypt.h: the server side of the password engine's cipher formats.
//
// Given the private keys of the layers, the algorithm, the cipher format and
// the plaintext convert type a page configured, decryptCipherText opens a
// cipher text the engine wrote and takes the plaintext apart: for two-layer
// algorithms the degree letter, the anti-replay factor and the first layer's
// text; then the fields of the first layer's plaintext (factor, password or
// PIN, length header, digest, degree letter, whatever the layout holds).
//
// Every layout is parsed here from its definition; nothing of the engine's
// encryption code is used. The private-key operations are OpenSSL's: raw RSA
// (no padding, the paddings are removed here) and SM2 decryption of the DER
// cipher text. Every length read from the input is checked against what is
// left before it is used, so a truncated or corrupted text is an error, never
// a read out of bounds.
//
// Decrypted bytes live only in wiping containers (SecureBytes, SecureString).
#ifndef VELARD_SERVER_SRC_SERVERDECRYPT_H
#define VELARD_SERVER_SRC_SERVERDECRYPT_H

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "security/base/hex.h"
#include "security/base/openssl_ptr.h"
#include "security/base/secure_buffer.h"

namespace serverdecrypt {

// DecryptError carries a one-line description of why an input could not be
// opened. Only the routines below that say so throw it. cannotOpen() is true
// for every failure after a private operation (padding, envelope fields,
// layout) and false for a text found malformed before any: the first kind
// must all read the same to anyone outside (see decryptCipherText).
class DecryptError : public std::runtime_error {
 public:
  explicit DecryptError(const std::string& what, bool cannotOpen = true)
      : std::runtime_error(what), cannotOpen_(cannotOpen) {}
  [[nodiscard]] bool cannotOpen() const { return cannotOpen_; }

 private:
  bool cannotOpen_;
};

// ---- vocabulary -------------------------------------------------------------

// The layer algorithms of the engine.
enum class Layer { kNone, kRsaPkcs1, kRsaKeyou, kRsaRc4, kSm2 };

// How the first layer's output is written.
enum class CipherFormat { kRawHex, kDerHex, kRawBase64, kDerBase64 };

// What the anti-replay factor looks like, which tells where it ends in a
// layout that puts a colon after it. kAuto: the factor ends at the first
// colon and is not checked (right for "timestamp" and for "random" factors
// without a colon). kTimestamp: as kAuto, and the factor must be a decimal
// number. kRandomColonTimestamp: the factor is a colon-free text, a colon
// and a decimal number, so it ends at the second colon.
enum class FactorShape { kAuto, kTimestamp, kRandomColonTimestamp };

struct AlgorithmInfo {
  const char* name;  // the engine's algorithm text
  Layer layer1;
  Layer layer2;  // kNone for the one-layer algorithms
};

struct CipherFormatInfo {
  const char* name;  // the engine's cipher-format-type text
  CipherFormat format;
};

// findAlgorithm returns the algorithm whose text equals name without regard
// to ASCII letter case, or null.
[[nodiscard]] const AlgorithmInfo* findAlgorithm(const std::string& name);

// findCipherFormat returns the cipher format whose text equals name without
// regard to ASCII letter case, or null.
[[nodiscard]] const CipherFormatInfo* findCipherFormat(const std::string& name);

// findConvertType returns the engine's plaintext-convert-type text that equals
// name without regard to ASCII letter case (a static string), or null.
[[nodiscard]] const char* findConvertType(const std::string& name);

// findFactorShape reads an anti-replay type text ("timestamp", "random",
// "random-colon-timestamp", any letter case) into *shape; false for any
// other text. "random" gives kAuto.
[[nodiscard]] bool findFactorShape(const std::string& name, FactorShape* shape);

// convertTypeAllowed is true when the engine lays out a plaintext of this
// convert type for this algorithm: the anti-replay types for the one-layer
// algorithms but "rsa-rc4", the other types for the two-layer algorithms.
// "rsa-rc4" ignores the convert type and allows every one.
[[nodiscard]] bool convertTypeAllowed(const AlgorithmInfo& algorithm, const char* convertType);

// ---- keys ---------------------------------------------------------------------

// loadPrivateKeyPem reads an unencrypted RSA or SM2 private key in PEM (PKCS#8
// or the traditional forms) from the len bytes at pem. Returns the key, or a
// null pointer with *error set. Never prompts for a pass phrase.
[[nodiscard]] qn::UniquePtr<EVP_PKEY> loadPrivateKeyPem(const char* pem, size_t len,
                                                        std::string* error);

// ---- codings (each throws DecryptError on bad input) ------------------------

// decodeHex decodes an even number of hexadecimal digits of either case.
[[nodiscard]] SecureBytes decodeHex(const unsigned char* text, size_t len, const char* what);

// decodeBase64 decodes standard base64 with "=" padding and no white space;
// the text's length must be a multiple of 4 and unused bits of the last group
// must be zero, as every encoder writes them.
[[nodiscard]] SecureBytes decodeBase64(const unsigned char* text, size_t len, const char* what);

// toUpperHex writes len bytes as upper-case hexadecimal.
[[nodiscard]] std::string toUpperHex(const unsigned char* data, size_t len);

// appendByteEscape appends c to *out as \xNN, NN its two upper-case
// hexadecimal digits. Text is std::string or SecureString.
template <class Text>
void appendByteEscape(Text* out, unsigned char c) {
  char digits[2];
  HexEncode(&c, 1, digits);
  out->append("\\x");
  out->append(digits, 2);
}

// ---- layer routines (each throws DecryptError on bad input) ----------------

// rc4Apply XORs the RC4 key stream of the keyLen-byte key into the len bytes
// at data, after discarding the first skip key-stream bytes.
void rc4Apply(const unsigned char* key, size_t keyLen, size_t skip, unsigned char* data,
              size_t len);

// The secret of implicit rejection: SHA-256 of the RSA private exponent,
// written big-endian in the modulus's size.
constexpr size_t kRejectionSecretSize = 32;

// rsaRejectionSecret computes the secret of key into out; false when the key
// has no private exponent.
[[nodiscard]] bool rsaRejectionSecret(EVP_PKEY* key, unsigned char out[kRejectionSecretSize]);

// What a caller that keeps a key for many opens prepares once: the
// rejection secret of an RSA key, a decryption context copied for each
// operation (RSA without padding, or SM2), and the digest of implicit
// rejection. The routines below take it where they may (null: made per
// call); it is only read, so threads share it.
struct KeyCache {
  unsigned char secret[kRejectionSecretSize] = {};
  bool hasSecret = false;
  qn::UniquePtr<EVP_PKEY_CTX> decrypt;
  qn::UniquePtr<EVP_MD> sha256;
  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() { qn_cleanse(secret, sizeof secret); }
};

// makeKeyCache prepares cache for the RSA or SM2 key; false when it cannot
// (the key has no private part, or OpenSSL refuses).
[[nodiscard]] bool makeKeyCache(EVP_PKEY* key, KeyCache* cache);

// rsaOpenPkcs1 decrypts an RSA cipher text of exactly the key's size (most
// significant byte first) and removes the PKCS#1 v1.5 type 2 padding, with
// implicit rejection: a block whose padding does not check out gives a
// message derived from the secret and the cipher text (deterministic, of a
// pseudo-random length), and no error; the checks run without branching on
// the block. cache is the key's (see KeyCache; null: made here).
// With paddingDetail not null, a failed padding check is also named there,
// for the operator. Throws DecryptError only for a cipher text of the wrong
// size or one the private operation refuses.
[[nodiscard]] SecureBytes rsaOpenPkcs1(EVP_PKEY* key, const unsigned char* cipher, size_t len,
                                       const KeyCache* cache = nullptr,
                                       std::string* paddingDetail = nullptr);

// rsaOpenKeyou decrypts an RSA cipher text of exactly the key's size and
// removes the Keyou layout (the length as two ASCII digits, the message,
// non-zero filler).
[[nodiscard]] SecureBytes rsaOpenKeyou(EVP_PKEY* key, const unsigned char* cipher, size_t len,
                                       const KeyCache* cache = nullptr);

// rc4EnvelopeOpen opens the RC4 envelope (already base64-decoded): checks
// every fixed field for the key's size, recovers the 16-byte RC4 key with the
// private key (PKCS#1, implicit rejection; cache and paddingDetail as there)
// and returns the decrypted text.
[[nodiscard]] SecureBytes rc4EnvelopeOpen(EVP_PKEY* key, const unsigned char* envelope, size_t len,
                                          const KeyCache* cache = nullptr,
                                          std::string* paddingDetail = nullptr);

// sm2OpenRaw decrypts a raw SM2 cipher text x1 || y1 || C3 || C2 (no 04 byte
// in front of x1). Fails when C3 does not match, which is how a wrong key or
// a changed byte shows.
[[nodiscard]] SecureBytes sm2OpenRaw(EVP_PKEY* key, const unsigned char* raw, size_t len,
                                     const KeyCache* cache = nullptr);

// sm2OpenDer decrypts an SM2 cipher text in DER (SEQUENCE of INTEGER x1,
// INTEGER y1, OCTET STRING C3, OCTET STRING C2). The DER is read strictly and
// must span exactly len bytes.
[[nodiscard]] SecureBytes sm2OpenDer(EVP_PKEY* key, const unsigned char* der, size_t len,
                                     const KeyCache* cache = nullptr);

// ---- layouts ----------------------------------------------------------------------

// One field of a taken-apart plaintext. Numbers are written in decimal.
struct Field {
  std::string name;
  SecureString value;
  bool isNumber = false;
};

// The second layer's text "%c%s:%s" taken apart.
struct Layer2Text {
  char degree = 0;
  SecureString factor;
  std::string layer1Text;
};

// parseLayer2Text takes apart the second layer's text: the degree letter, the
// factor and, after the last colon, the first layer's hex or base64 text.
// Throws DecryptError.
[[nodiscard]] Layer2Text parseLayer2Text(const unsigned char* text, size_t len, FactorShape shape);

// parsePlaintext takes apart a first-layer plaintext laid out by convertType
// (an engine convert-type text, or "degree" for the layout of "rsa-rc4").
// pan is the primary account number for "x9.8-pan" (null otherwise). Throws
// DecryptError when the bytes do not hold that layout.
[[nodiscard]] std::vector<Field> parsePlaintext(const char* convertType,
                                                const unsigned char* plaintext, size_t len,
                                                FactorShape shape, const std::string* pan);

// ---- the whole thing ------------------------------------------------------------

// What the server knows about a cipher text: its keys and the page's
// configuration. Everything is borrowed and must outlive the call.
struct DecryptRequest {
  EVP_PKEY* layer1Key = nullptr;  // borrowed
  EVP_PKEY* layer2Key = nullptr;  // borrowed; two-layer algorithms only
  const AlgorithmInfo* algorithm = nullptr;
  const CipherFormatInfo* cipherFormat = nullptr;
  const char* convertType = nullptr;  // from findConvertType
  FactorShape factorShape = FactorShape::kAuto;
  const std::string* pan = nullptr;  // "x9.8-pan" only
  // The keys' caches (makeKeyCache), when the caller keeps them; borrowed.
  const KeyCache* layer1Cache = nullptr;
  const KeyCache* layer2Cache = nullptr;
  // With verbose, a failure after the private operation also names the
  // failed check; otherwise every such failure reads the same (no padding
  // or layout oracle).
  bool verbose = false;
};

// How a request failed.
enum class Failure {
  kNone,
  kRequest,    // checkRequest refused it
  kMalformed,  // the text is not of the configured form (before any private operation)
  kCannotOpen  // everything after the private operation, and the envelope's fields
};

// The one text of every kCannotOpen failure.
constexpr const char* kCannotOpenText = "the cipher text cannot be opened with this key";

// What the server finds. The decrypted bytes are held in wiping storage.
struct DecryptResult {
  std::string layout;  // the convert type the plaintext was read by, or "degree"
  bool twoLayer = false;
  Layer2Text layer2;      // set when twoLayer
  SecureBytes plaintext;  // the first layer's plaintext
  std::vector<Field> fields;
};

// checkRequest returns an empty text when the request is complete and
// consistent (keys of the right kinds for the layers, a convert type the
// engine uses with the algorithm, a PAN exactly when "x9.8-pan" needs one),
// otherwise a one-line reason.
[[nodiscard]] std::string checkRequest(const DecryptRequest& request);

// decryptCipherText opens the len bytes at cipherText (white space anywhere
// is ignored). Returns true and fills *result, or false with a one-line
// reason in *error, *result left empty and, when failure is not null, the
// kind in *failure. Every kCannotOpen failure gives kCannotOpenText, with
// the failed check in parentheses only when the request is verbose. Never
// throws but for memory exhaustion.
[[nodiscard]] bool decryptCipherText(const DecryptRequest& request, const char* cipherText,
                                     size_t len, DecryptResult* result, std::string* error,
                                     Failure* failure = nullptr);

}  // namespace serverdecrypt

#endif  // VELARD_SERVER_SRC_SERVERDECRYPT_H
