// PasswordProtecter.cpp: masked character storage, locking, content check,
// rating, digest, the steps of getValue, and its cipher steps: the
// encryption context (setupContext), the anti-replay factor
// (getTransformedAntiReplayFactor) and the plaintext layouts (preprocess).
#include "VelardWrap/PasswordProtecter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <openssl/evp.h>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardWrap.h"
#include "security/src/degree_v2.h"
#include "security/src/md5.h"
#include "security/src/sec_utils.h"
#include "security/src/security.h"
#include "security/src/sha1.h"
#include "security/src/validate.h"

// ---------------------------------------------------------------------------
// ReaderWriterLock

size_t ReaderWriterLock::findReader(std::thread::id self) const {
  size_t i = 0;
  while (i < readers_.size() && readers_[i].first != self) ++i;
  return i;
}

bool ReaderWriterLock::lockShared() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  try {
    std::unique_lock<std::mutex> guard(mutex_);
    if (writerActive_ && writer_ == self) return false;
    size_t i = findReader(self);
    if (i < readers_.size()) {
      // Nested read: never waits, so it cannot queue behind a writer that is
      // itself waiting for this thread's outer read.
      ++readers_[i].second;
      return true;
    }
    readersMayEnter_.wait(guard, [this] { return !writerActive_ && waitingWriters_ == 0; });
    readers_.emplace_back(self, 1u);
    return true;
  } catch (...) {
    return false;
  }
}

void ReaderWriterLock::unlockShared() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  size_t i = findReader(self);
  if (i == readers_.size()) return;
  if (--readers_[i].second == 0) {
    readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(i));
    if (readers_.empty()) writerMayEnter_.notify_one();
  }
}

bool ReaderWriterLock::lock() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  try {
    std::unique_lock<std::mutex> guard(mutex_);
    if ((writerActive_ && writer_ == self) || findReader(self) < readers_.size()) return false;
    ++waitingWriters_;
    writerMayEnter_.wait(guard, [this] { return !writerActive_ && readers_.empty(); });
    --waitingWriters_;
    writerActive_ = true;
    writer_ = self;
    return true;
  } catch (...) {
    return false;
  }
}

void ReaderWriterLock::unlock() noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!writerActive_ || writer_ != std::this_thread::get_id()) return;
  writerActive_ = false;
  writer_ = std::thread::id();
  if (waitingWriters_ > 0) {
    writerMayEnter_.notify_one();
  } else {
    readersMayEnter_.notify_all();
  }
}

unsigned ReaderWriterLock::waitingWriters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waitingWriters_;
}

namespace {

class ReadGuard {
 public:
  explicit ReadGuard(ReaderWriterLock& lock) : lock_(lock), owns_(lock.lockShared()) {}
  ~ReadGuard() {
    if (owns_) lock_.unlockShared();
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  [[nodiscard]] bool owns() const { return owns_; }

 private:
  ReaderWriterLock& lock_;
  bool owns_;
};

class WriteGuard {
 public:
  explicit WriteGuard(ReaderWriterLock& lock) : lock_(lock), owns_(lock.lock()) {}
  ~WriteGuard() {
    if (owns_) lock_.unlock();
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  [[nodiscard]] bool owns() const { return owns_; }

 private:
  ReaderWriterLock& lock_;
  bool owns_;
};

// Releases a validator on every path out of verify.
class ValidatorGuard {
 public:
  explicit ValidatorGuard(Validator* v) : v_(v) {}
  ~ValidatorGuard() { uninitializeValidator(v_); }
  ValidatorGuard(const ValidatorGuard&) = delete;
  ValidatorGuard& operator=(const ValidatorGuard&) = delete;

 private:
  Validator* v_;
};

unsigned char maskAt(size_t position) { return G_VelardWrap_X[7 - position % 8]; }

int64_t clockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

const char* degreeWord(int letter) {
  switch (letter) {
    case 'E': return "empty";
    case 'W': return "weak";
    case 'M': return "medium";
    case 'H': return "high";
    case 'S': return "strong";
    case 'F': return "forbid";
    default: return "";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// PasswordProtecter

PasswordProtecter::PasswordProtecter(_PasswordProtecterObjectType type)
    : objectType(type),
      antiReplayType(VELARD_ANTI_REPLAY_TYPE_TIMESTAMP),
      acceptRegexp("[:print:]+"),
      degreeRule(VELARD_DEGREE_RULE_3),
      plainTextConvertType(VELARD_PLAINTEXT_CONVERT_TYPE_NONE),
      cipherFormatType(VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX),
      requiredContentType(VELARD_REQUIRED_CONTENT_TYPE_ANY),
      maxLength(15),
      minLength(0),
      antiReplayBaseTime(0) {
  setAntiReplayType(VELARD_ANTI_REPLAY_TYPE_TIMESTAMP);
  setAntiReplayFactor("");
}

PasswordProtecter::~PasswordProtecter() {
  layer2Key.reset();
  layer1Key.reset();
  qn_cleanse(content.data(), content.size());
}

void PasswordProtecter::setAntiReplayType(const std::string& value) {
  if (isTimeBasedAntiReplayType(value)) {
    antiReplayType = value;
    if (!antiReplayFactor.empty()) antiReplayBaseTime = clockSeconds();
  } else if (CGlobalUtil::stringCompareIgnoreCase(value, VELARD_ANTI_REPLAY_TYPE_RANDOM)) {
    antiReplayType = value;
    antiReplayBaseTime = 0;
  }
}

void PasswordProtecter::setAntiReplayFactor(const std::string& value) {
  antiReplayFactor = value;
  if (!antiReplayFactor.empty() && isTimeBasedAntiReplayType(antiReplayType)) {
    antiReplayBaseTime = clockSeconds();
  }
}

void PasswordProtecter::setAlgorithm(const std::string& value) {
  if (isKnownAlgorithm(value)) algorithm = value;
}

void PasswordProtecter::setAccount(const std::string& value) { account = value; }
void PasswordProtecter::setSalt(const std::string& value) { salt = value; }
void PasswordProtecter::setDictionaryFilter(const std::string& value) { dictionaryFilter = value; }
void PasswordProtecter::setAcceptRegexp(const std::string& value) { acceptRegexp = value; }
void PasswordProtecter::setDegreeRule(const std::string& value) { degreeRule = value; }
void PasswordProtecter::setPlainTextConvertType(const std::string& value) {
  plainTextConvertType = value;
}
void PasswordProtecter::setCipherFormatType(const std::string& value) {
  cipherFormatType = value;
}
void PasswordProtecter::setRequiredContentType(uint32_t value) { requiredContentType = value; }
void PasswordProtecter::setMinLength(uint32_t value) { minLength = value; }
void PasswordProtecter::setMaxLength(uint32_t value) { maxLength = value; }
void PasswordProtecter::setLayer1Key(PublicKey* key) { layer1Key.reset(key); }
void PasswordProtecter::setLayer2Key(PublicKey* key) { layer2Key.reset(key); }

void PasswordProtecter::appendCharacter(char c) {
  WriteGuard guard(lock);
  if (!guard.owns()) return;
  error.SetError(0, false);
  if (content.size() >= maxLength) return;
  const size_t position = content.size();
  content.push_back(static_cast<unsigned char>(static_cast<unsigned char>(c) ^ maskAt(position)));
}

void PasswordProtecter::deleteLastCharacter() {
  WriteGuard guard(lock);
  if (!guard.owns()) return;
  error.SetError(0, false);
  if (content.empty()) return;
  qn_cleanse(&content.back(), 1);
  content.pop_back();
}

void PasswordProtecter::clear() {
  WriteGuard guard(lock);
  if (!guard.owns()) return;
  error.SetError(0, false);
  qn_cleanse(content.data(), content.size());
  content.clear();
}

uint32_t PasswordProtecter::getLength() const {
  ReadGuard guard(lock);
  if (!guard.owns()) return 0;
  return static_cast<uint32_t>(content.size());
}

SecureBytes PasswordProtecter::unmaskedCopy() const {
  SecureBytes copy(content.size() + 1, 0);
  for (size_t i = 0; i < content.size(); ++i) {
    copy[i] = static_cast<unsigned char>(content[i] ^ maskAt(i));
  }
  return copy;
}

int16_t PasswordProtecter::verify() {
  ReadGuard guard(lock);
  if (!guard.owns()) {
    error.SetError(ERROR_CV_UNKNOWN, false);
    return -10;
  }
  return verifyLocked();
}

int16_t PasswordProtecter::verifyLocked() {
  error.SetError(0, false);
  Validator validator{};
  if (!initializeValidator(&validator, minLength, acceptRegexp.c_str(),
                           static_cast<int>(requiredContentType), dictionaryFilter.c_str())) {
    error.SetError(ERROR_CV_UNKNOWN, false);
    return -10;
  }
  ValidatorGuard releaseValidator(&validator);

  int result;
  {
    const SecureBytes password = unmaskedCopy();
    result = contentVerifyV2(reinterpret_cast<const char*>(password.data()), &validator);
  }

  switch (result) {
    case CONTENT_VERIFY_OK: break;
    case CONTENT_VERIFY_EMPTY: error.SetError(ERROR_CV_EMPTY, false); break;
    case CONTENT_VERIFY_TOO_SHORT: error.SetError(ERROR_CV_TOO_SHORT, false); break;
    case CONTENT_VERIFY_NOT_ACCEPTED: error.SetError(ERROR_CV_NOT_ACCEPT, false); break;
    case CONTENT_VERIFY_DICTIONARY: error.SetError(ERROR_CV_DICTIONARY_PASSWORD, false); break;
    case CONTENT_VERIFY_TYPE_MISMATCH: error.SetError(ERROR_CV_TYPE_NO_MATCH, false); break;
    default:
      // Not a result the check defines; never let it pass as success.
      error.SetError(ERROR_CV_UNKNOWN, false);
      break;
  }
  return static_cast<int16_t>(result);
}

std::string PasswordProtecter::getValue() {
  ReadGuard guard(lock);
  if (!guard.owns()) return std::string();
  error.SetError(0, false);

  // Every step below sets its own code when it fails; a step that fails
  // without one must still not look like an empty success to the caller.
  auto fail = [this](int fallbackCode) {
    if (error.GetErrorCode() == 0) error.SetError(fallbackCode, false);
    return std::string();
  };

  if (verifyLocked() != VELARD_VERIFY_OK) return fail(ERROR_CV_UNKNOWN);

  _ContextV2 context;
  std::memset(&context, 0, sizeof(context));
  if (!setupContext(&context)) return fail(ERROR_GV_ENCRYPT_FAIL);

  if (antiReplayFactor.empty()) return fail(ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY);

  std::string factor = getTransformedAntiReplayFactor();
  if (factor.empty()) return fail(ERROR_GV_ANTIREPLAY_FACTOR_INVALID);

  signed char* plaintext = nullptr;
  unsigned long plaintextLength = 0;
  {
    SecureBytes password = unmaskedCopy();
    preprocess(reinterpret_cast<signed char*>(password.data()), content.size(),
               reinterpret_cast<signed char*>(factor.data()), factor.size(), &plaintext,
               &plaintextLength, context.degreeRuleType);
  }
  if (error.GetErrorCode() != 0 || plaintext == nullptr) {
    if (plaintext != nullptr) {
      qn_cleanse(plaintext, plaintextLength);
      QnFree(plaintext);
    }
    return fail(ERROR_GV_ENCRYPT_FAIL);
  }

  char* cipherText = nullptr;
  const int status = qnEncryptV2(&context, &cipherText, reinterpret_cast<const char*>(plaintext),
                                 plaintextLength, factor.c_str());
  qn_cleanse(plaintext, plaintextLength);
  QnFree(plaintext);
  if (status != 0 || cipherText == nullptr) {
    if (cipherText != nullptr) QnFree(cipherText);
    error.SetError(ERROR_GV_ENCRYPT_FAIL, false);
    return std::string();
  }

  std::string result(cipherText);
  QnFree(cipherText);
  return result;
}

std::string PasswordProtecter::getDegree() {
  ReadGuard guard(lock);
  if (!guard.owns()) return std::string();
  error.SetError(0, false);
  if (content.empty()) return "empty";
  int letter;
  {
    const SecureBytes password = unmaskedCopy();
    letter = getDegreeV2(getRuleType(degreeRule), reinterpret_cast<const char*>(password.data()));
  }
  return degreeWord(letter);
}

std::string PasswordProtecter::getMeasureValue() {
  ReadGuard guard(lock);
  if (!guard.owns()) return std::string();
  error.SetError(0, false);

  md5_context state;
  unsigned char digest[MD5_DIGEST_SIZE];
  ScopeWipe wipeState(&state, sizeof(state));
  {
    const SecureBytes password = unmaskedCopy();
    const char* text = reinterpret_cast<const char*>(password.data());
    md5_init(&state);
    md5_append(&state, password.data(), std::strlen(text));
    md5_finish(&state, digest);
  }

  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * sizeof(digest));
  for (unsigned char b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0F]);
  }
  return hex;
}

// ---------------------------------------------------------------------------
// Cipher steps of getValue: the encryption context, the anti-replay factor
// and the plaintext layouts.

namespace {

// CGlobalUtil::stringCompareIgnoreCase without its copies: ASCII letters
// folded, compared up to the first NUL of either text.
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameText(const std::string& a, const std::string& b) {
  for (const char *x = a.c_str(), *y = b.c_str();; ++x, ++y) {
    const char cx = foldAscii(*x);
    if (cx != foldAscii(*y)) return false;
    if (cx == '\0') return true;
  }
}

// The number at the start of a text as strtoll reads it in base 10: leading
// white space, an optional sign, digits; 0 without digits.
int64_t leadingNumber(const std::string& text) {
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// isWholeDecimal tells whether text is one whole decimal integer: optional
// leading white space and sign, then digits, and nothing after them.
bool isWholeDecimal(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  (void)std::strtoll(start, &end, 10);
  return end != start && static_cast<size_t>(end - start) == text.size();
}

// The server's timestamp moved on by the whole seconds since it arrived, in
// milliseconds. Signed 64-bit arithmetic that wraps instead of overflowing.
std::string advancedTimestamp(int64_t baseTime, const std::string& serverValue) {
  const uint64_t elapsed = static_cast<uint64_t>(clockSeconds()) - static_cast<uint64_t>(baseTime);
  const int64_t value =
      static_cast<int64_t>(elapsed * 1000u + static_cast<uint64_t>(leadingNumber(serverValue)));
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return text;
}

// Builder of a plaintext: the pieces are gathered in wiping storage and
// handed out as one QnMalloc'ed buffer.
class PlaintextBuilder {
 public:
  void add(const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + len);
  }
  void add(const char* text) { add(text, std::strlen(text)); }
  // Two digits of n ("%02d" or "%02X"); the callers' limits keep n below
  // 100 or 256.
  void addTwoDigits(const char* format, unsigned long n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, format, static_cast<unsigned>(n));
    add(digits, 2);
  }
  void addUpperHex(const unsigned char* data, size_t len) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; ++i) {
      bytes_.push_back(static_cast<unsigned char>(kHex[data[i] >> 4]));
      bytes_.push_back(static_cast<unsigned char>(kHex[data[i] & 0x0F]));
    }
  }
  void zeroFillTo(size_t total) {
    if (bytes_.size() < total) bytes_.resize(total, 0);
  }
  size_t size() const { return bytes_.size(); }
  const unsigned char* data() const { return bytes_.data(); }

  // Hands the bytes out as a new buffer (release with QnFree after wiping);
  // false when memory is not available.
  bool handOut(signed char** out, unsigned long* outLength) const {
    void* buffer = QnMalloc(bytes_.empty() ? 1 : bytes_.size());
    if (buffer == nullptr) return false;
    if (!bytes_.empty()) std::memcpy(buffer, bytes_.data(), bytes_.size());
    *out = static_cast<signed char*>(buffer);
    *outLength = bytes_.size();
    return true;
  }

 private:
  SecureBytes bytes_;
};

// The SM3 digest of len bytes; false when OpenSSL cannot run it.
bool sm3Digest(const unsigned char* data, size_t len, unsigned char digest[32]) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned int digestLength = 0;
  return ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data, len) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) == 1 && digestLength == 32;
}

bool allDigits(const char* text, size_t len) {
  if (len == 0) return false;
  for (size_t i = 0; i < len; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

const std::string* const kAntiReplayLayouts[] = {
    &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY,
    &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON,
    &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON,
    &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5,
    &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1,
    &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3,
};

const std::string* const kTwoLayerLayouts[] = {
    &VELARD_PLAINTEXT_CONVERT_TYPE_NONE,
    &VELARD_PLAINTEXT_CONVERT_TYPE_X98,
    &VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN,
    &VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO,
    &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1,
    &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2,
    &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX,
    &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1,
    &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3,
    &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4,
    &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5,
};

template <size_t N>
bool isOneOf(const std::string& text, const std::string* const (&list)[N]) {
  for (const std::string* candidate : list)
    if (sameText(text, *candidate)) return true;
  return false;
}

// Copies the key material of a non-SM2 layer: the modulus, or failing that
// both SM2 coordinates (an RSA layer then takes x as its modulus).
void takeKeyMaterial(const PublicKey& key, const char** a, const char** b) {
  if (key.getRSAKeyModulus() != nullptr) {
    *a = key.getRSAKeyModulus();
  } else if (key.getSM2KeyX() != nullptr && key.getSM2KeyY() != nullptr) {
    *a = key.getSM2KeyX();
    *b = key.getSM2KeyY();
  }
}

}  // namespace

bool PasswordProtecter::setupContext(_ContextV2* context) {
  if (context == nullptr) {
    error.SetError(ERROR_GV_ENCRYPT_FAIL, false);
    return false;
  }
  context->reserved = 0;
  context->degreeRuleType = getRuleType(degreeRule);

  context->layer1Algorithm = getLayer1AlgorithmType(algorithm);
  if (context->layer1Algorithm == ALGORITHM_TYPE_NONE) {
    error.SetError(ERROR_GV_UNKNOWN_ALG, false);
    return false;
  }
  if (!layer1Key) {
    error.SetError(ERROR_GV_PUBLICKEY_NOTREADY, false);
    return false;
  }
  // Missing material is no error here: qnEncryptV2 refuses it.
  if (isSM2FamilyAlgorithm(algorithm)) {
    if (layer1Key->getSM2KeyX() != nullptr && layer1Key->getSM2KeyY() != nullptr) {
      context->layer1KeyA = layer1Key->getSM2KeyX();
      context->layer1KeyB = layer1Key->getSM2KeyY();
    }
  } else {
    takeKeyMaterial(*layer1Key, &context->layer1KeyA, &context->layer1KeyB);
  }

  context->cipherFormat = ::getCipherFormatType(cipherFormatType);
  if (context->cipherFormat == CIPHER_FORMAT_TYPE_NONE) {
    error.SetError(ERROR_GV_UNKNOWN_CIPHER_FORMAT, false);
    return false;
  }

  context->layer2Algorithm = getLayer2AlgorithmType(algorithm);
  if (context->layer2Algorithm == ALGORITHM_TYPE_NONE) return true;
  if (!layer2Key) {
    error.SetError(ERROR_GV_PUBLICKEY_NOTREADY, false);
    return false;
  }
  takeKeyMaterial(*layer2Key, &context->layer2KeyA, &context->layer2KeyB);
  return true;
}

std::string PasswordProtecter::getTransformedAntiReplayFactor() {
  // A time-based factor's number must be a whole decimal integer: a server
  // nonce that is not one would otherwise be lost as 0.
  if (sameText(antiReplayType, VELARD_ANTI_REPLAY_TYPE_TIMESTAMP)) {
    if (!isWholeDecimal(antiReplayFactor)) {
      error.SetError(ERROR_GV_ANTIREPLAY_FACTOR_INVALID, true);
      return std::string();
    }
    return advancedTimestamp(antiReplayBaseTime, antiReplayFactor);
  }
  if (sameText(antiReplayType, VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP)) {
    const std::vector<std::string> pieces = CGlobalUtil::stringSplit(antiReplayFactor, ':');
    if (pieces.size() != 2 || !isWholeDecimal(pieces[1])) {
      error.SetError(ERROR_GV_ANTIREPLAY_FACTOR_INVALID, true);
      return std::string();
    }
    return pieces[0] + ":" + advancedTimestamp(antiReplayBaseTime, pieces[1]);
  }
  if (sameText(antiReplayType, VELARD_ANTI_REPLAY_TYPE_RANDOM)) return antiReplayFactor;
  // The setter admits only the three types; anything else is not usable.
  error.SetError(ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY, true);
  return std::string();
}

void PasswordProtecter::preprocess(signed char* password, unsigned long passwordLength,
                                   signed char* factor, unsigned long factorLength,
                                   signed char** plaintext, unsigned long* plaintextLength,
                                   DEGREE_RULE_TYPE rule) {
  if (plaintext == nullptr || plaintextLength == nullptr) return;
  *plaintext = nullptr;
  *plaintextLength = 0;
  if (password == nullptr || factor == nullptr) {
    error.SetError(ERROR_GV_ENCRYPT_FAIL, false);
    return;
  }
  const char* P = reinterpret_cast<const char*>(password);
  const char* F = reinterpret_cast<const char*>(factor);
  const unsigned long p = passwordLength;
  const unsigned long f = factorLength;
  const std::string& type = plainTextConvertType;
  PlaintextBuilder out;

  // The layouts copy all p password bytes; the degree letter rates the
  // password as a text, up to its first zero byte.
  auto degreeLayout = [&] {
    const SecureString asText(P, p);
    const char letter = static_cast<char>(
        getDegreeV2(static_cast<unsigned>(rule), asText.c_str()));
    out.add(&letter, 1);
    out.add(F, f);
    out.add(":", 1);
    out.add(P, p);
  };
  auto fail = [this](int code) { error.SetError(code, false); };

  if (sameText(algorithm, VELARD_ALGORITHM_RSA_RC4)) {
    degreeLayout();
  } else {
    const ALGORITHM_TYPE layer1 = getLayer1AlgorithmType(algorithm);
    const bool twoLayers = getLayer2AlgorithmType(algorithm) != ALGORITHM_TYPE_NONE;
    const bool oneLayer = !twoLayers && layer1 != ALGORITHM_TYPE_NONE;
    if (!(oneLayer && isOneOf(type, kAntiReplayLayouts)) &&
        !(twoLayers && isOneOf(type, kTwoLayerLayouts))) {
      return fail(ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID);
    }

    if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY)) {
      if (f >= 100) return fail(ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG);
      if (p >= 100) return fail(ERROR_GV_CONTENT_TOO_LONG);
      out.addTwoDigits("%02d", f);
      out.add(F, f);
      out.addTwoDigits("%02d", p);
      out.add(P, p);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON)) {
      if (f >= 255) return fail(ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG);
      out.add(F, f);
      out.add(":", 1);
      out.add(P, p);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON)) {
      degreeLayout();
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5) ||
               sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1) ||
               sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3)) {
      if (f >= 255) return fail(ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG);
      const auto* data = reinterpret_cast<const unsigned char*>(P);
      unsigned char digest[32];
      ScopeWipe wipeDigest(digest, sizeof digest);
      size_t digestLength = 0;
      if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5)) {
        md5_context ctx;
        md5_init(&ctx);
        md5_append(&ctx, data, p);
        md5_finish(&ctx, digest);
        digestLength = MD5_DIGEST_SIZE;
      } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1)) {
        sha1_context ctx;
        sha1_init(&ctx);
        sha1_update(&ctx, data, p);
        sha1_final(&ctx, digest);
        digestLength = SHA1_DIGEST_SIZE;
      } else {
        // Without a digest context there is no plaintext and no code of
        // this step; getValue reports the missing plaintext as an encryption
        // failure.
        if (!sm3Digest(data, p, digest)) return;
        digestLength = 32;
      }
      out.add(F, f);
      out.add(":", 1);
      out.addUpperHex(digest, digestLength);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_NONE)) {
      out.add(P, p);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_X98) ||
               sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN)) {
      // A password that makes no PIN block, or an account that makes no PAN
      // field, fails here with a code of its own: the eight-byte plaintext is
      // never sent unset.
      if (p < 4) return fail(ERROR_GV_CONTENT_TOO_SHORT);
      if (p > 12) return fail(ERROR_GV_CONTENT_TOO_LONG);
      if (!allDigits(P, p)) return fail(ERROR_CV_NOT_ACCEPT);
      const bool withPan = sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN);
      if (withPan && !allDigits(account.c_str(), account.size()))
        return fail(ERROR_GV_PAN_INVALID);
      const SecureString pin(P, p);
      unsigned char* block = ansi_x98_pin_converter(pin.c_str(), withPan ? account.c_str() : nullptr);
      if (block == nullptr) return fail(ERROR_GV_ENCRYPT_FAIL);
      out.add(block, ANSI_X98_PIN_BLOCK_SIZE);
      qn_cleanse(block, ANSI_X98_PIN_BLOCK_SIZE);
      QnFree(block);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO)) {
      out.add(P, p);
      out.zeroFillTo((p + 7) / 8 * 8);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1)) {
      if (p >= 100) return fail(ERROR_GV_CONTENT_TOO_LONG);
      out.add("0206");
      out.addTwoDigits("%02d", p);
      out.add(P, p);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2)) {
      if (p >= 100) return fail(ERROR_GV_CONTENT_TOO_LONG);
      out.addTwoDigits("%02d", p);
      out.add(P, p);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX)) {
      if (p >= 100) return fail(ERROR_GV_CONTENT_TOO_LONG);
      PlaintextBuilder header2;
      header2.addTwoDigits("%02d", p);
      header2.add(P, p);
      out.addUpperHex(header2.data(), header2.size());
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1)) {
      if (p >= 31) return fail(ERROR_GV_CONTENT_TOO_LONG);
      out.addTwoDigits("%02d", p);
      out.add(P, p);
      out.zeroFillTo(32);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3)) {
      if (p <= 3) return fail(ERROR_GV_CONTENT_TOO_SHORT);
      if (p >= 41) return fail(ERROR_GV_CONTENT_TOO_LONG);
      out.addTwoDigits("%02X", p);
      out.add(P, p);
      // At least one zero byte: a whole block when p + 2 fills its blocks.
      out.zeroFillTo((p + 18) & ~static_cast<unsigned long>(15));
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4)) {
      if (p >= 100) return fail(ERROR_GV_CONTENT_TOO_LONG);
      out.add("100001020304");
      out.addTwoDigits("%02d", p);
      out.add(P, p);
    } else if (sameText(type, VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5)) {
      if (p >= 256) return fail(ERROR_GV_CONTENT_TOO_LONG);
      out.addTwoDigits("%02X", p);
      out.add(P, p);
    }
  }

  if (!out.handOut(plaintext, plaintextLength)) fail(ERROR_GV_ENCRYPT_FAIL);
}
