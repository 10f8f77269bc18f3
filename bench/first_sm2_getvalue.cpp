// first_sm2_getvalue.cpp: the first SM2 encryption of a fresh process, the
// cold figure beside the warm getValue/sm2 and qn_sm2_encrypt rows.
//
//   first_sm2_getvalue key                     prints a new SM2 point: X Y
//   first_sm2_getvalue engine X Y OUT.json     the engine's first getValue
//   first_sm2_getvalue openssl X Y OUT.json    OpenSSL's first SM2 encryption
//
// engine: VelardWrapInitialize (as render-host's start does), one protector
// configured as a page does (algorithm "sm2", the point installed, which
// does OpenSSL's one-time set-up for SM2; 15 characters typed), then the
// first getValue, timed alone; the key's installation is printed on
// standard error. openssl: the key from the point
// (EVP_PKEY_fromdata), a context and one encryption of the same 22-byte
// text, timed together. The point is made by another process, so nothing of
// OpenSSL is warm before the timed call but what the engine's start-up
// itself does. Writes one record in Google Benchmark's JSON form (name
// FirstSm2GetValue or FirstOpenSslSm2Encrypt, as a median) for report.py.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardWrap.h"
#include "VelardWrap/VelardWrapTypes.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kPassword[] = "Qn7#velard-Pass";
constexpr char kFactor[] = "R4nd0m";

using Clock = std::chrono::steady_clock;

bool writeRecord(const char* path, const char* name, double ns) {
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return false;
  std::fprintf(out,
               "{\"benchmarks\": [{\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": "
               "\"aggregate\", \"aggregate_name\": \"median\", \"real_time\": %.1f, "
               "\"time_unit\": \"ns\"}]}\n",
               name, name, ns);
  return std::fclose(out) == 0;
}

int engine(const std::string& x, const std::string& y, const char* out) {
  if (VelardWrapInitialize() != 1) return 1;
  PasswordProtecter* p = VelardWrapGetOrNewPasswordProtector("pwd");
  if (p == nullptr) return 1;
  p->setAlgorithm(VELARD_ALGORITHM_SM2);
  p->setPlainTextConvertType(VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON);
  p->setCipherFormatType(VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX);
  p->setAntiReplayType(VELARD_ANTI_REPLAY_TYPE_RANDOM);
  p->setAntiReplayFactor(kFactor);
  const Clock::time_point install = Clock::now();
  p->setLayer1Key(new PublicKey(VELARD_PUBLIC_KEY_SM2_HEX, x + "," + y));
  std::fprintf(stderr, "first_sm2_getvalue: the SM2 key's installation took %.0f us\n",
               std::chrono::duration<double, std::micro>(Clock::now() - install).count());
  for (const char* c = kPassword; *c != '\0'; ++c) p->appendCharacter(*c);
  const Clock::time_point start = Clock::now();
  const std::string value = p->getValue();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (value.empty() || p->getError() != 0) {
    std::fprintf(stderr, "first_sm2_getvalue: getValue failed, error %d\n", p->getError());
    return 1;
  }
  return writeRecord(out, "FirstSm2GetValue", ns) ? 0 : 1;
}

int openssl(const std::string& x, const std::string& y, const char* out) {
  qntest::Bytes point = {0x04}, xb, yb;
  if (!qntest::hexDecode(x, &xb) || !qntest::hexDecode(y, &yb)) return 1;
  point.insert(point.end(), xb.begin(), xb.end());
  point.insert(point.end(), yb.begin(), yb.end());
  const std::string text = std::string(kFactor) + ":" + kPassword;
  std::vector<unsigned char> cipher(text.size() + 160);
  char group[] = "SM2";
  const Clock::time_point start = Clock::now();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end(),
  };
  qntest::PkeyCtxPtr from(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return 1;
  }
  qntest::PkeyPtr key(raw, EVP_PKEY_free);
  qntest::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr),
                         EVP_PKEY_CTX_free);
  size_t len = cipher.size();
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), cipher.data(), &len,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    return 1;
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return writeRecord(out, "FirstOpenSslSm2Encrypt", ns) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "key") == 0) {
    qntest::PkeyPtr key = qntest::makeSm2Key();
    if (!key) return 1;
    const auto xy = qntest::sm2PointHex(key.get());
    std::printf("%s %s\n", xy.first.c_str(), xy.second.c_str());
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "engine") == 0) return engine(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "openssl") == 0) return openssl(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: first_sm2_getvalue key | engine|openssl X Y OUT.json\n");
  return 2;
}
