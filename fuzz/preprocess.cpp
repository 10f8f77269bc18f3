// preprocess.cpp: fuzzes the plaintext layouts (PasswordProtecter::preprocess)
// for every algorithm and convert type with arbitrary password, factor and
// account bytes, and, on request, the whole getValue path behind them with
// fixed test keys.
//
// Input, read with FuzzedDataProvider: a mode byte, the algorithm, convert
// type, anti-replay type and strength rule (each one of the vocabulary or a
// fuzzed text), then the account, the factor and the password.
//   mode bit 0 clear: preprocess directly. A failure stores no buffer and
//     gives a layout error; the algorithm and convert type pairing rule is
//     kept; a success has the length its layout gives, and the degree layout
//     of "rsa-rc4" holds the degree letter, factor, colon and password.
//   mode bit 0 set: the characters go in through appendCharacter and
//     getValue runs (the other mode bits choose the cipher format); an empty
//     value always comes with an error code, a value never does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardError.h"
#include "VelardWrap/VelardWrap.h"
#include "VelardWrap/VelardWrapTypes.h"
#include "fuzz/fuzz_check.h"
#include "security/base/secure_buffer.h"
#include "security/src/sec_utils.h"

namespace {

// Test keys: a 1024-bit RSA modulus made for this fuzzer, and the SM2
// generator point (a point on the curve).
const char kRSAModulus[] =
    "B734A534FC79802D8F1139C6E522929DC319E22EF251581B5603F616062A5A80"
    "B72347669E107B24A511D8130C8042DF9D7910E60DEF9186AD9FA5359902A314"
    "D43E4D6560B41962EF9090751DAEFFD1902C7F1FBD6AC91F98E11FE9FB9589F9"
    "E1F4ECFDEFD6493526B1FF8D2625BB9E906229E41ED2A4C6AF9ADDF35A6FA79F";
const char kSM2Point[] =
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7,"
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";

const std::string* const kAlgorithms[] = {
    &VELARD_ALGORITHM_RSA_PKCS1,
    &VELARD_ALGORITHM_RSA_KEYOU,
    &VELARD_ALGORITHM_SM2,
    &VELARD_ALGORITHM_RSA_RC4,
    &VELARD_ALGORITHM_RSA_PKCS1_WITH_RSA_RC4,
    &VELARD_ALGORITHM_RSA_KEYOU_WITH_RSA_RC4,
    &VELARD_ALGORITHM_SM2_WITH_RSA_RC4,
    &VELARD_ALGORITHM_SM2_WITH_SM2,
};
const std::string* const kOneLayer[] = {&VELARD_ALGORITHM_RSA_PKCS1, &VELARD_ALGORITHM_RSA_KEYOU,
                                        &VELARD_ALGORITHM_SM2};

// A layout: its convert type, whether it belongs to the one-layer
// algorithms, and its limits and length (the length with p password bytes
// and f factor bytes; -1 for a layout whose length is not fixed here).
struct Layout {
  const std::string* convertType;
  bool oneLayer;
  long maxFactor;    // f >= maxFactor: ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG (0: no limit)
  long minPassword;  // p <= minPassword: ERROR_GV_CONTENT_TOO_SHORT (0: no limit)
  long maxPassword;  // p >= maxPassword: ERROR_GV_CONTENT_TOO_LONG (0: no limit)
  long (*length)(long p, long f);
};

const Layout kLayouts[] = {
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY, true, 100, 0, 100,
     [](long p, long f) { return f + p + 4; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON, true, 255, 0, 0,
     [](long p, long f) { return f + p + 1; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON, true, 0, 0, 0,
     [](long p, long f) { return f + p + 2; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5, true, 255, 0, 0,
     [](long, long f) { return f + 33; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1, true, 255, 0, 0,
     [](long, long f) { return f + 41; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3, true, 255, 0, 0,
     [](long, long f) { return f + 65; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_NONE, false, 0, 0, 0, [](long p, long) { return p; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_X98, false, 0, 0, 0, [](long, long) { return 8L; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, false, 0, 0, 0, [](long, long) { return 8L; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO, false, 0, 0, 0,
     [](long p, long) { return (p + 7) / 8 * 8; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1, false, 0, 0, 100,
     [](long p, long) { return p + 6; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2, false, 0, 0, 100,
     [](long p, long) { return p + 2; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX, false, 0, 0, 100,
     [](long p, long) { return 2 * p + 4; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1, false, 0, 0, 31,
     [](long, long) { return 32L; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3, false, 0, 3, 41,
     [](long p, long) { return (p + 18) & ~15L; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4, false, 0, 0, 100,
     [](long p, long) { return p + 14; }},
    {&VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5, false, 0, 0, 256,
     [](long p, long) { return p + 2; }},
};

const std::string* const kAntiReplayTypes[] = {&VELARD_ANTI_REPLAY_TYPE_RANDOM,
                                               &VELARD_ANTI_REPLAY_TYPE_TIMESTAMP,
                                               &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP};
const std::string* const kCipherFormats[] = {
    &VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX, &VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_HEX,
    &VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_BASE64, &VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_BASE64};

template <size_t N>
std::string pick(FuzzedDataProvider* input, const std::string* const (&names)[N]) {
  const size_t i = input->ConsumeIntegralInRange<size_t>(0, N);
  if (i < N) return *names[i];
  return input->ConsumeRandomLengthString(32);
}

bool is(const std::string& a, const std::string& b) {
  return CGlobalUtil::stringCompareIgnoreCase(a, b);
}

const Layout* findLayout(const std::string& convertType) {
  for (const Layout& layout : kLayouts) {
    if (is(convertType, *layout.convertType)) return &layout;
  }
  return nullptr;
}

bool isOneLayer(const std::string& algorithm) {
  for (const std::string* name : kOneLayer) {
    if (is(algorithm, *name)) return true;
  }
  return false;
}

bool isKnown(const std::string& algorithm) {
  for (const std::string* name : kAlgorithms) {
    if (is(algorithm, *name)) return true;
  }
  return false;
}

void checkPreprocess(PasswordProtecter* protecter, std::string factor, std::string password,
                     DEGREE_RULE_TYPE rule) {
  // As getValue hands them over: at least one byte each, NUL-terminated.
  if (factor.empty()) factor = "0";
  if (password.empty()) password = "a";
  // The engine's habit even for fuzzed passwords: the copy is wiped.
  std::vector<signed char> passwordBytes(password.begin(), password.end());
  passwordBytes.push_back(0);
  ScopeWipe wipePassword(passwordBytes.data(), passwordBytes.size());
  std::vector<signed char> factorBytes(factor.begin(), factor.end());
  factorBytes.push_back(0);
  const long p = static_cast<long>(password.size());
  const long f = static_cast<long>(factor.size());

  qn::QnPtr<signed char> plaintext;
  unsigned long plaintextLength = 0;
  protecter->preprocess(passwordBytes.data(), password.size(), factorBytes.data(), factor.size(),
                        qn::QnOut(&plaintext), &plaintextLength, rule);
  const int error = protecter->getError();
  const std::string& algorithm = protecter->getAlgorithm();
  const Layout* layout = findLayout(protecter->getPlainTextConvertType());
  // printf-style layouts stop at a NUL; the lengths below hold for texts.
  const bool texts =
      password.find('\0') == std::string::npos && factor.find('\0') == std::string::npos;

  if (error != 0) FUZZ_CHECK(plaintext == nullptr);

  if (is(algorithm, VELARD_ALGORITHM_RSA_RC4)) {
    // The degree layout, whatever the convert type: D F ':' P.
    FUZZ_CHECK(error == 0 && plaintext != nullptr);
    FUZZ_CHECK(static_cast<long>(plaintextLength) == f + p + 2);
    const char* bytes = reinterpret_cast<const char*>(plaintext.get());
    FUZZ_CHECK(std::strchr("EWMHSF", bytes[0]) != nullptr && bytes[0] != '\0');
    if (texts) {
      FUZZ_CHECK(std::memcmp(bytes + 1, factor.data(), factor.size()) == 0);
      FUZZ_CHECK(bytes[1 + f] == ':');
      FUZZ_CHECK(std::memcmp(bytes + 2 + f, password.data(), password.size()) == 0);
    }
  } else if (layout == nullptr || !isKnown(algorithm) ||
             layout->oneLayer != isOneLayer(algorithm)) {
    FUZZ_CHECK(error == ERROR_GV_PLAINTEXT_CONVERT_TYPE_INVALID);
  } else if (layout->maxFactor != 0 && f >= layout->maxFactor) {
    FUZZ_CHECK(error == ERROR_GV_ANTIREPLAY_FACTOR_TOO_LONG);
  } else if (layout->minPassword != 0 && p <= layout->minPassword) {
    FUZZ_CHECK(error == ERROR_GV_CONTENT_TOO_SHORT);
  } else if (layout->maxPassword != 0 && p >= layout->maxPassword) {
    FUZZ_CHECK(error == ERROR_GV_CONTENT_TOO_LONG);
  } else if (layout->convertType == &VELARD_PLAINTEXT_CONVERT_TYPE_X98 ||
             layout->convertType == &VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN) {
    // A PIN of 4 to 12 digits (and for "x9.8-pan" a PAN of digits) makes an
    // 8-byte block; anything else makes none and must say why.
    bool digits = true;
    for (char c : password) digits = digits && c >= '0' && c <= '9';
    bool panDigits = !protecter->getAccount().empty();
    for (char c : protecter->getAccount()) panDigits = panDigits && c >= '0' && c <= '9';
    const bool pinBlock = p >= 4 && p <= 12 && digits &&
                          (layout->convertType == &VELARD_PLAINTEXT_CONVERT_TYPE_X98 || panDigits);
    if (pinBlock) {
      FUZZ_CHECK(error == 0 && plaintext != nullptr && plaintextLength == 8);
    } else {
      FUZZ_CHECK(error != 0);
    }
  } else if (layout->convertType == &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3 &&
             plaintext == nullptr) {
    FUZZ_CHECK(error == 0);  // the digest context could not be had
  } else {
    FUZZ_CHECK(error == 0 && plaintext != nullptr);
    if (texts) {
      FUZZ_CHECK(static_cast<long>(plaintextLength) == layout->length(p, f));
    }
  }
}

// checkGetValue runs getValue; cipherFormat indexes kCipherFormats, and past
// its end leaves the default format.
void checkGetValue(PasswordProtecter* protecter, const std::string& factor,
                   const std::string& password, size_t cipherFormat) {
  const std::string& algorithm = protecter->getAlgorithm();
  const bool sm2First = isSM2FamilyAlgorithm(algorithm);
  protecter->setLayer1Key(sm2First ? new PublicKey(VELARD_PUBLIC_KEY_SM2_HEX, kSM2Point)
                                   : new PublicKey(VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, kRSAModulus));
  const bool sm2Second = is(algorithm, VELARD_ALGORITHM_SM2_WITH_SM2);
  protecter->setLayer2Key(sm2Second
                              ? new PublicKey(VELARD_PUBLIC_KEY_SM2_HEX, kSM2Point)
                              : new PublicKey(VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, kRSAModulus));
  if (cipherFormat < std::size(kCipherFormats)) {
    protecter->setCipherFormatType(*kCipherFormats[cipherFormat]);
  }
  protecter->setAcceptRegexp("(.|\\n)+");  // every byte
  protecter->setMaxLength(static_cast<uint32_t>(password.size()));
  for (char c : password) protecter->appendCharacter(c);
  protecter->setAntiReplayFactor(factor);

  const std::string value = protecter->getValue();
  const int error = protecter->getError();
  FUZZ_CHECK(value.empty() == (error != 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(VelardWrapInitialize() == 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  FuzzedDataProvider input(data, size);
  const uint8_t mode = input.ConsumeIntegral<uint8_t>();

  PasswordProtecter protecter(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  protecter.setAlgorithm(pick(&input, kAlgorithms));
  const size_t layout = input.ConsumeIntegralInRange<size_t>(0, std::size(kLayouts));
  protecter.setPlainTextConvertType(layout < std::size(kLayouts)
                                        ? *kLayouts[layout].convertType
                                        : input.ConsumeRandomLengthString(32));
  protecter.setAntiReplayType(pick(&input, kAntiReplayTypes));
  const auto rule = static_cast<DEGREE_RULE_TYPE>(input.ConsumeIntegralInRange<int>(0, 6));
  protecter.setAccount(input.ConsumeRandomLengthString(32));
  const std::string factor = input.ConsumeRandomLengthString(300);
  const std::string password = input.ConsumeRemainingBytesAsString();

  if ((mode & 1) == 0) {
    checkPreprocess(&protecter, factor, password, rule);
  } else {
    checkGetValue(&protecter, factor, password, (mode >> 1) % (std::size(kCipherFormats) + 1));
  }
  return 0;
}
