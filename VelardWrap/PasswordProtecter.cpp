// PasswordProtecter.cpp: masked character storage, content check, rating,
// digest, the steps of getValue, and its cipher steps: the encryption context
// (setupContext), the anti-replay factor (getTransformedAntiReplayFactor) and
// the choice of plaintext layout (preprocess; the layouts themselves are in
// PlaintextLayouts.cpp).
#include "VelardWrap/PasswordProtecter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/PlaintextLayouts.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardWrap.h"
#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src/degree_v2.h"
#include "security/src/md5.h"
#include "security/src/sec_utils.h"
#include "security/src/security.h"
#include "security/src/validate.h"

namespace {

// Releases a validator on every path out of verify.
class ValidatorGuard {
 public:
  // Expects a validator that initializeValidator has already filled. The guard only borrows the
  // pointer, so the validator must be declared before the guard and outlive it.
  explicit ValidatorGuard(Validator* v) : v_(v) {}
  ~ValidatorGuard() { uninitializeValidator(v_); }
  ValidatorGuard(const ValidatorGuard&) = delete;
  ValidatorGuard& operator=(const ValidatorGuard&) = delete;

 private:
  Validator* v_;
};

// The mask is read backwards and repeats every eight positions: position 0 uses byte 7, position 7
// uses byte 0, position 8 uses byte 7 again. Because the mask is applied with XOR, the same call
// serves masking and unmasking.
unsigned char maskAt(size_t position) { return G_VelardWrap_X[7 - position % 8]; }

int64_t clockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A letter outside the list gives an empty string, the same text getDegree returns when it cannot
// take the lock.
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
  // The factor is still empty here, so neither call reads the clock, and the base time stays 0
  // until a non-empty factor arrives under a time-based type.
  setAntiReplayType(VELARD_ANTI_REPLAY_TYPE_TIMESTAMP);
  setAntiReplayFactor("");
}

PasswordProtecter::~PasswordProtecter() {
  // Members are destroyed in reverse order of declaration, so without these explicit resets the
  // characters and the lock would go before the keys.
  layer2Key.reset();
  layer1Key.reset();
}

void PasswordProtecter::setAntiReplayType(const std::string& value) {
  if (isTimeBasedAntiReplayType(value)) {
    antiReplayType = value;
    // Restarting the clock here lets the type and the factor be set in either order. Setting a
    // time-based type again also restarts it, so elapsed time then counts from this call.
    if (!antiReplayFactor.empty()) antiReplayBaseTime = clockSeconds();
  } else if (CGlobalUtil::stringCompareIgnoreCase(value, VELARD_ANTI_REPLAY_TYPE_RANDOM)) {
    antiReplayType = value;
    antiReplayBaseTime = 0;
  }
}

void PasswordProtecter::setAntiReplayFactor(const std::string& value) {
  antiReplayFactor = value;
  // An empty factor leaves the old base time in place. That value is not used, because getValue
  // stops on an empty factor before it transforms one.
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
void PasswordProtecter::setCipherFormatType(const std::string& value) { cipherFormatType = value; }
void PasswordProtecter::setRequiredContentType(uint32_t value) { requiredContentType = value; }
void PasswordProtecter::setMinLength(uint32_t value) { minLength = value; }
void PasswordProtecter::setMaxLength(uint32_t value) { maxLength = value; }
namespace {
// An SM2 key brings OpenSSL's one-time set-up for SM2 (its providers, the
// curve, its random generator: milliseconds and megabytes in a fresh
// process) to the moment the key is installed, so the first getValue costs
// what every later one does, and a process that never sees an SM2 key
// never pays for it. Done once per process; a failure here is tried again
// by the next SM2 key and by the first encryption.
void prepareFor(const PublicKey* key) {
  static std::atomic<bool> prepared{false};
  if (key == nullptr || key->getSM2KeyX() == nullptr || prepared.load()) return;
  if (qn_sm2_prepare() == 1) prepared.store(true);
}
}  // namespace

void PasswordProtecter::setLayer1Key(PublicKey* key) {
  setLayer1Key(std::unique_ptr<PublicKey>(key));
}
void PasswordProtecter::setLayer2Key(PublicKey* key) {
  setLayer2Key(std::unique_ptr<PublicKey>(key));
}
void PasswordProtecter::setLayer1Key(std::unique_ptr<PublicKey> key) {
  prepareFor(key.get());
  layer1Key = std::move(key);
}
void PasswordProtecter::setLayer2Key(std::unique_ptr<PublicKey> key) {
  prepareFor(key.get());
  layer2Key = std::move(key);
}

void PasswordProtecter::appendCharacter(char c) {
  WriteGuard guard(lock);
  if (!guard.owns()) return;
  error.SetError(0, false);
  // The test is "at least", not "equal", because maxLength may have been lowered below the current
  // size. With 10 characters held and a limit of 6, input is dropped until deletions bring the
  // count down to 5.
  if (content.size() >= maxLength) return;
  // Read before the push, so it is the index the new byte will get. unmaskedCopy unmasks byte i
  // with maskAt(i), and the two must agree.
  const size_t position = content.size();
  content.push_back(static_cast<unsigned char>(static_cast<unsigned char>(c) ^ maskAt(position)));
}

void PasswordProtecter::deleteLastCharacter() {
  WriteGuard guard(lock);
  if (!guard.owns()) return;
  error.SetError(0, false);
  if (content.empty()) return;
  // Wiped first because pop_back only shrinks the size and would leave the byte in the kept
  // storage. The bytes that remain need no new masking, as each mask depends only on its own
  // index.
  qn_cleanse(&content.back(), 1);
  content.pop_back();
}

void PasswordProtecter::clear() {
  WriteGuard guard(lock);
  if (!guard.owns()) return;
  error.SetError(0, false);
  // This has to come before content.clear(), which sets the size to 0 and would leave nothing for
  // the wipe to cover.
  qn_cleanse(content.data(), content.size());
  content.clear();
}

uint32_t PasswordProtecter::getLength() const {
  ReadGuard guard(lock);
  if (!guard.owns()) return 0;
  return static_cast<uint32_t>(content.size());
}

SecureBytes PasswordProtecter::unmaskedCopy() const {
  // The extra zero-filled byte ends the copy as a C string for the check, the rating and strlen.
  // It is not part of the password, so callers that need a length use content.size().
  SecureBytes copy(content.size() + 1, 0);
  for (size_t i = 0; i < content.size(); ++i) {
    copy[i] = static_cast<unsigned char>(content[i] ^ maskAt(i));
  }
  return copy;
}

int16_t PasswordProtecter::verify() {
  ReadGuard guard(lock);
  if (!guard.owns()) {
    // The error code is kept per thread, so it can be set without holding the lock.
    error.SetError(ERROR_CV_UNKNOWN, false);
    return -10;
  }
  return verifyLocked();
}

// Kept apart from verify so that getValue, which already holds the read lock, can run the check
// without taking the lock a second time.
int16_t PasswordProtecter::verifyLocked() {
  error.SetError(0, false);
  Validator validator{};
  // The guard is created only after this succeeds, so a failed initialization returns without
  // calling uninitializeValidator.
  if (!initializeValidator(&validator, minLength, acceptRegexp.c_str(),
                           static_cast<int>(requiredContentType), dictionaryFilter.c_str())) {
    error.SetError(ERROR_CV_UNKNOWN, false);
    return -10;
  }
  ValidatorGuard releaseValidator(&validator);

  int result;
  {
    // The inner block ends the life of the unmasked copy as soon as the check has its result.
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
  // The check's own number is returned even for a result the switch does not know. getValue
  // therefore compares with VELARD_VERIFY_OK and treats every other value as a failure.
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

  qn::QnPtr<signed char> plaintext;
  unsigned long plaintextLength = 0;
  {
    SecureBytes password = unmaskedCopy();
    preprocess(reinterpret_cast<signed char*>(password.data()), content.size(),
               reinterpret_cast<signed char*>(factor.data()), factor.size(), qn::QnOut(&plaintext),
               &plaintextLength, context.degreeRuleType);
  }
  if (error.GetErrorCode() != 0 || !plaintext) return fail(ERROR_GV_ENCRYPT_FAIL);

  qn::QnPtr<char> cipherText;
  const int status =
      qnEncryptV2(&context, qn::QnOut(&cipherText), reinterpret_cast<const char*>(plaintext.get()),
                  plaintextLength, factor.c_str());
  plaintext.reset();
  if (status != 0 || !cipherText) {
    error.SetError(ERROR_GV_ENCRYPT_FAIL, false);
    return std::string();
  }
  return std::string(cipherText.get());
}

std::string PasswordProtecter::getDegree() {
  ReadGuard guard(lock);
  if (!guard.owns()) return std::string();
  error.SetError(0, false);
  // Answered before the rating, so an empty password gives this word under every degree rule.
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
    // Hashing stops at the first zero byte, and strlen relies on the one that unmaskedCopy adds.
    // An empty password hashes zero bytes and still gives a full digest.
    md5_append(&state, password.data(), std::strlen(text));
    md5_finish(&state, digest);
  }

  // Sized in advance because HexEncode writes straight into the string's storage: 16 digest bytes
  // need 32 digits.
  std::string hex(2 * sizeof(digest), '\0');
  HexEncode(digest, sizeof(digest), hex.data());
  return hex;
}

// ---------------------------------------------------------------------------
// Cipher steps of getValue: the encryption context, the anti-replay factor
// and the plaintext layouts.

namespace {

// The number at the start of a text as strtoll reads it in base 10: leading
// white space, an optional sign, digits; 0 without digits.
int64_t leadingNumber(const std::string& text) {
  // A number beyond the 64-bit range becomes the nearest limit, as strtoll defines.
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// isWholeDecimal tells whether text is one whole decimal integer: optional
// leading white space and sign, then digits, and nothing after them.
bool isWholeDecimal(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  (void)std::strtoll(start, &end, 10);
  // The first test refuses a text without digits, where strtoll leaves end at start. The second
  // refuses leftovers: "12x" stops at 2 while the size is 3. It also catches a zero byte inside
  // the text, since size() counts past it.
  return end != start && static_cast<size_t>(end - start) == text.size();
}

// The server's timestamp moved on by the whole seconds since it arrived, in
// milliseconds. Signed 64-bit arithmetic that wraps instead of overflowing.
std::string advancedTimestamp(int64_t baseTime, const std::string& serverValue) {
  // With a base time of 1000, a clock of 1005 and a server value of "50000", elapsed is 5 and the
  // result is "55000". The unsigned types make the subtraction, product and sum wrap where signed
  // ones would be undefined.
  const uint64_t elapsed = static_cast<uint64_t>(clockSeconds()) - static_cast<uint64_t>(baseTime);
  const int64_t value =
      static_cast<int64_t>(elapsed * 1000u + static_cast<uint64_t>(leadingNumber(serverValue)));
  // The longest 64-bit value takes 20 characters with its sign, so 32 bytes leave room for the
  // terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return text;
}

// Takes the key material of one layer: both SM2 coordinates for an SM2
// layer, the modulus for an RSA layer. Missing material is no error here
// (qnEncryptV2 refuses it), but an SM2 key for an RSA layer is a key of the
// wrong kind: its x coordinate is no modulus. False for that.
bool takeKeyMaterial(const PublicKey& key, bool sm2Layer, const char** a, const char** b) {
  if (sm2Layer) {
    if (key.getSM2KeyX() != nullptr && key.getSM2KeyY() != nullptr) {
      *a = key.getSM2KeyX();
      *b = key.getSM2KeyY();
    }
    return true;
  }
  if (key.getRSAKeyModulus() != nullptr) {
    *a = key.getRSAKeyModulus();
    return true;
  }
  return key.getSM2KeyX() == nullptr && key.getSM2KeyY() == nullptr;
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
  if (!takeKeyMaterial(*layer1Key, isSM2FamilyAlgorithm(algorithm), &context->layer1KeyA,
                       &context->layer1KeyB)) {
    error.SetError(ERROR_GV_PUBLICKEY_NOTREADY, false);
    return false;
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
  if (!takeKeyMaterial(*layer2Key, context->layer2Algorithm == ALGORITHM_TYPE_SM2,
                       &context->layer2KeyA, &context->layer2KeyB)) {
    error.SetError(ERROR_GV_PUBLICKEY_NOTREADY, false);
    return false;
  }
  return true;
}

std::string PasswordProtecter::getTransformedAntiReplayFactor() {
  // A time-based factor's number must be a whole decimal integer: a server
  // nonce that is not one would otherwise be lost as 0.
  if (EqualsIgnoreCase(antiReplayType, VELARD_ANTI_REPLAY_TYPE_TIMESTAMP)) {
    if (!isWholeDecimal(antiReplayFactor)) {
      error.SetError(ERROR_GV_ANTIREPLAY_FACTOR_INVALID, true);
      return std::string();
    }
    return advancedTimestamp(antiReplayBaseTime, antiReplayFactor);
  }
  if (EqualsIgnoreCase(antiReplayType, VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP)) {
    const std::vector<std::string> pieces = CGlobalUtil::stringSplit(antiReplayFactor, ':');
    // "abc:" splits into one piece and "a:b:12" into three, so both are refused.
    if (pieces.size() != 2 || !isWholeDecimal(pieces[1])) {
      error.SetError(ERROR_GV_ANTIREPLAY_FACTOR_INVALID, true);
      return std::string();
    }
    // Only the number moves on; the text before the colon is kept. "abc:50000" used three seconds
    // after its arrival becomes "abc:53000".
    return pieces[0] + ":" + advancedTimestamp(antiReplayBaseTime, pieces[1]);
  }
  if (EqualsIgnoreCase(antiReplayType, VELARD_ANTI_REPLAY_TYPE_RANDOM)) return antiReplayFactor;
  // The setter admits only the three types; anything else is not usable.
  error.SetError(ERROR_GV_ANTIREPLAY_FACTOR_NOTREADY, true);
  return std::string();
}

void PasswordProtecter::preprocess(signed char* password, unsigned long passwordLength,
                                   signed char* factor, unsigned long factorLength,
                                   signed char** plaintext, unsigned long* plaintextLength,
                                   DEGREE_RULE_TYPE rule) {
  // Without both outputs there is nowhere to report a result, so the call returns and leaves the
  // error code alone.
  if (plaintext == nullptr || plaintextLength == nullptr) return;
  *plaintext = nullptr;
  *plaintextLength = 0;
  auto fail = [this](int code) { error.SetError(code, false); };
  if (password == nullptr || factor == nullptr) return fail(ERROR_GV_ENCRYPT_FAIL);

  // "rsa-rc4" always takes the degree layout, whatever the convert type.
  const bool rsaRc4 = EqualsIgnoreCase(algorithm, VELARD_ALGORITHM_RSA_RC4);
  const PlaintextLayout* layout = FindPlaintextLayout(
      rsaRc4 ? VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON : plainTextConvertType);
  // For "rsa-rc4" the layer pairing and the length limits are both skipped.
  if (!rsaRc4) {
    const bool twoLayers = getLayer2AlgorithmType(algorithm) != ALGORITHM_TYPE_NONE;
    // A two-layer algorithm also has a first-layer type, so it must be ruled out explicitly to
    // keep it from matching one-layer layouts.
    const bool oneLayer = !twoLayers && getLayer1AlgorithmType(algorithm) != ALGORITHM_TYPE_NONE;
    if (layout == nullptr ||
        !((layout->layers == 1 && oneLayer) || (layout->layers == 2 && twoLayers))) {
      return fail(ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID);
    }
    // A code of 0 means the lengths are within the layout's limits. The test runs before anything
    // is written.
    if (const int code = PlaintextLimitError(*layout, passwordLength, factorLength)) {
      return fail(code);
    }
  }

  const PlaintextInput in{reinterpret_cast<const char*>(password),
                          passwordLength,
                          reinterpret_cast<const char*>(factor),
                          factorLength,
                          account,
                          rule};
  PlaintextBuilder out;
  int code = 0;
  // A layout may fail without giving a code. The outputs are then still null and 0, which is how
  // getValue notices the failure.
  if (!layout->write(in, &out, &code)) {
    if (code != 0) fail(code);
    return;
  }
  // On success the buffer belongs to the caller, who must release it with QnFree.
  if (!out.handOut(plaintext, plaintextLength)) fail(ERROR_GV_ENCRYPT_FAIL);
}
