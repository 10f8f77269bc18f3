// PlaintextLayouts.cpp: the writers of the plaintext layouts and their table.
#include "VelardWrap/PlaintextLayouts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/VelardError.h"
#include "security/base/openssl_ptr.h"
#include "security/src/degree_v2.h"
#include "security/src/md5.h"
#include "security/src/sec_utils.h"
#include "security/src/sha1.h"

void PlaintextBuilder::add(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  bytes_.insert(bytes_.end(), p, p + len);
}

void PlaintextBuilder::add(const char* text) { add(text, std::strlen(text)); }

void PlaintextBuilder::addTwoDigits(unsigned long n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(n));
  add(digits, 2);
}

void PlaintextBuilder::addTwoHexDigits(unsigned long n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(n));
  add(digits, 2);
}

void PlaintextBuilder::addUpperHex(const unsigned char* data, size_t len) {
  const size_t start = bytes_.size();
  bytes_.resize(start + 2 * len);
  HexEncode(data, len, reinterpret_cast<char*>(bytes_.data() + start));
}

void PlaintextBuilder::zeroFillTo(size_t total) {
  if (bytes_.size() < total) bytes_.resize(total, 0);
}

bool PlaintextBuilder::handOut(signed char** out, unsigned long* outLength) const {
  void* buffer = QnMalloc(bytes_.empty() ? 1 : bytes_.size());
  if (buffer == nullptr) return false;
  if (!bytes_.empty()) std::memcpy(buffer, bytes_.data(), bytes_.size());
  *out = static_cast<signed char*>(buffer);
  *outLength = bytes_.size();
  return true;
}

namespace {

constexpr size_t kNoLimit = SIZE_MAX;

bool allDigits(const char* text, size_t len) {
  if (len == 0) return false;
  for (size_t i = 0; i < len; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The SM3 digest of len bytes; false when OpenSSL cannot run it.
bool sm3Digest(const unsigned char* data, size_t len, unsigned char digest[32]) {
  qn::UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  unsigned int digestLength = 0;
  return ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data, len) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) == 1 && digestLength == 32;
}

// Two-digit decimal factor length, factor, two-digit decimal password length,
// password.
bool writeAntiReplay(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->addTwoDigits(in.factorLength);
  out->add(in.factor, in.factorLength);
  out->addTwoDigits(in.passwordLength);
  out->add(in.password, in.passwordLength);
  return true;
}

// Factor, colon, password.
bool writeAntiReplayColon(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->add(in.factor, in.factorLength);
  out->add(":", 1);
  out->add(in.password, in.passwordLength);
  return true;
}

// Degree letter, factor, colon, password. The layout copies every password
// byte; the letter rates the password as a text, up to its first zero byte.
bool writeDegreeColon(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  const SecureString asText(in.password, in.passwordLength);
  const char letter =
      static_cast<char>(getDegreeV2(static_cast<unsigned>(in.rule), asText.c_str()));
  out->add(&letter, 1);
  out->add(in.factor, in.factorLength);
  out->add(":", 1);
  out->add(in.password, in.passwordLength);
  return true;
}

// Factor, colon, the upper-hex digest of the password.
void writeFactorColonDigest(const PlaintextInput& in, const unsigned char* digest, size_t len,
                            PlaintextBuilder* out) {
  out->add(in.factor, in.factorLength);
  out->add(":", 1);
  out->addUpperHex(digest, len);
}

bool writeColonMd5(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  unsigned char digest[MD5_DIGEST_SIZE];
  ScopeWipe wipeDigest(digest, sizeof digest);
  md5_context ctx;
  md5_init(&ctx);
  md5_append(&ctx, reinterpret_cast<const unsigned char*>(in.password), in.passwordLength);
  md5_finish(&ctx, digest);
  writeFactorColonDigest(in, digest, sizeof digest, out);
  return true;
}

bool writeColonSha1(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  unsigned char digest[SHA1_DIGEST_SIZE];
  ScopeWipe wipeDigest(digest, sizeof digest);
  sha1_context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, reinterpret_cast<const unsigned char*>(in.password), in.passwordLength);
  sha1_final(&ctx, digest);
  writeFactorColonDigest(in, digest, sizeof digest, out);
  return true;
}

// Without a digest context there is no plaintext and no code of this step;
// getValue reports the missing plaintext as an encryption failure.
bool writeColonSm3(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  unsigned char digest[32];
  ScopeWipe wipeDigest(digest, sizeof digest);
  if (!sm3Digest(reinterpret_cast<const unsigned char*>(in.password), in.passwordLength, digest))
    return false;
  writeFactorColonDigest(in, digest, sizeof digest, out);
  return true;
}

// The password as it is.
bool writePassword(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->add(in.password, in.passwordLength);
  return true;
}

// The eight-byte PIN block, with or without the account as PAN. A password
// that makes no PIN block, or an account that makes no PAN field, fails with
// a code of its own: the plaintext is never sent unset.
bool writePinBlock(const PlaintextInput& in, bool withPan, PlaintextBuilder* out, int* code) {
  if (!allDigits(in.password, in.passwordLength)) {
    *code = ERROR_CV_NOT_ACCEPT;
    return false;
  }
  if (withPan && !allDigits(in.account.c_str(), in.account.size())) {
    *code = ERROR_GV_PAN_INVALID;
    return false;
  }
  const SecureString pin(in.password, in.passwordLength);
  const qn::QnPtr<unsigned char> block(
      ansi_x98_pin_converter(pin.c_str(), withPan ? in.account.c_str() : nullptr));
  if (!block) {
    *code = ERROR_GV_ENCRYPT_FAIL;
    return false;
  }
  out->add(block.get(), ANSI_X98_PIN_BLOCK_SIZE);
  return true;
}

bool writeX98(const PlaintextInput& in, PlaintextBuilder* out, int* code) {
  return writePinBlock(in, false, out, code);
}

bool writeX98Pan(const PlaintextInput& in, PlaintextBuilder* out, int* code) {
  return writePinBlock(in, true, out, code);
}

// The password, zero bytes up to a whole number of eight-byte blocks.
bool writeRightZero8(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->add(in.password, in.passwordLength);
  out->zeroFillTo((in.passwordLength + 7) / 8 * 8);
  return true;
}

// "0206", two-digit decimal password length, password.
bool writeLengthHeader1(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->add("0206");
  out->addTwoDigits(in.passwordLength);
  out->add(in.password, in.passwordLength);
  return true;
}

// Two-digit decimal password length, password.
bool writeLengthHeader2(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->addTwoDigits(in.passwordLength);
  out->add(in.password, in.passwordLength);
  return true;
}

// length-header-2, in upper-hex digits.
bool writeLengthHeader2Hex(const PlaintextInput& in, PlaintextBuilder* out, int* code) {
  PlaintextBuilder header2;
  writeLengthHeader2(in, &header2, code);
  out->addUpperHex(header2.data(), header2.size());
  return true;
}

// length-header-2, zero bytes up to 32.
bool writeLengthHeader2Fill(const PlaintextInput& in, PlaintextBuilder* out, int* code) {
  writeLengthHeader2(in, out, code);
  out->zeroFillTo(32);
  return true;
}

// Two-digit upper-hex password length, password, zero bytes up to whole
// 16-byte blocks: at least one, a whole block when length and password fill
// their blocks.
bool writeLengthHeader3(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->addTwoHexDigits(in.passwordLength);
  out->add(in.password, in.passwordLength);
  out->zeroFillTo((in.passwordLength + 18) & ~static_cast<size_t>(15));
  return true;
}

// "100001020304", two-digit decimal password length, password.
bool writeLengthHeader4(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->add("100001020304");
  out->addTwoDigits(in.passwordLength);
  out->add(in.password, in.passwordLength);
  return true;
}

// Two-digit upper-hex password length, password.
bool writeLengthHeader5(const PlaintextInput& in, PlaintextBuilder* out, int*) {
  out->addTwoHexDigits(in.passwordLength);
  out->add(in.password, in.passwordLength);
  return true;
}

// name, layers, factor below, password at least, password below, writer.
const PlaintextLayout kLayouts[] = {
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY, 1, 100, 0, 100, writeAntiReplay},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON, 1, 255, 0, kNoLimit, writeAntiReplayColon},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON, 1, kNoLimit, 0, kNoLimit,
     writeDegreeColon},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5, 1, 255, 0, kNoLimit, writeColonMd5},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1, 1, 255, 0, kNoLimit, writeColonSha1},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3, 1, 255, 0, kNoLimit, writeColonSm3},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_NONE, 2, kNoLimit, 0, kNoLimit, writePassword},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_X98, 2, kNoLimit, 4, 13, writeX98},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, 2, kNoLimit, 4, 13, writeX98Pan},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO, 2, kNoLimit, 0, kNoLimit, writeRightZero8},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1, 2, kNoLimit, 0, 100, writeLengthHeader1},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2, 2, kNoLimit, 0, 100, writeLengthHeader2},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX, 2, kNoLimit, 0, 100,
     writeLengthHeader2Hex},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1, 2, kNoLimit, 0, 31,
     writeLengthHeader2Fill},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, 2, kNoLimit, 4, 41, writeLengthHeader3},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4, 2, kNoLimit, 0, 100, writeLengthHeader4},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5, 2, kNoLimit, 0, 256, writeLengthHeader5},
};

}  // namespace

const PlaintextLayout* FindPlaintextLayout(const std::string& name) {
  for (const PlaintextLayout& layout : kLayouts)
    if (EqualsIgnoreCase(name, *layout.name)) return &layout;
  return nullptr;
}

int PlaintextLimitError(const PlaintextLayout& layout, size_t passwordLength, size_t factorLength) {
  if (factorLength >= layout.factorBelow) return ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG;
  if (passwordLength < layout.passwordAtLeast) return ERROR_GV_CONTENT_TOO_SHORT;
  if (passwordLength >= layout.passwordBelow) return ERROR_GV_CONTENT_TOO_LONG;
  return 0;
}
