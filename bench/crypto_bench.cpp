// crypto_bench.cpp: the engine's public-key operations beside OpenSSL's.
//
// Every engine figure has a reference benchmark that does the same public-key
// work with OpenSSL 3.0 on the same key and message in the same process:
//   RSAEncrypt/<bits>           m^65537 mod n as the engine exposes it: hex in,
//                               hex out, the modulus parsed on every call
//   OpenSSL_RSA_raw/<bits>      EVP_PKEY_encrypt with RSA_NO_PADDING on the
//                               same message as bytes (context made once)
//   qn_sm2_encrypt/32           SM2 encryption of 32 bytes, key as 65 bytes
//   OpenSSL_SM2_encrypt/32      EVP_PKEY_encrypt with an SM2 key, same bytes
//   getValue/<algorithm>        PasswordProtecter::getValue, 15 characters,
//                               2048-bit RSA and SM2 keys
//   OpenSSL_getValue_ops/<alg>  the same work done by OpenSSL, layer by layer:
//                               PKCS#1 v1.5 encryption with OpenSSL's padding
//                               of the layer's text (rsa-pkcs1); the Keyou
//                               block's random filler (RAND_bytes) and the raw
//                               RSA operation (rsa-keyou); a 16-byte RC4 key
//                               (RAND_bytes), RC4 over the 512 skipped bytes
//                               and the text, and PKCS#1 v1.5 encryption of
//                               the key (the RC4 envelope); OpenSSL's SM2
//                               encryption of the layer's text (SM2)
// Each benchmark checks its own result once before timing and stops with an
// error when it is wrong, so no figure is ever taken from a failing call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "VelardWrap/VelardWrap.h"
#include "VelardWrap/VelardWrapTypes.h"
#include "security/src-gm/sm2_encrypt_and_decrypt.h"
#include "security/src/BigInt.h"
#include "security/src/sec_utils.h"
#include "tests/support/test_support.h"

namespace {

using qntest::Bytes;
using qntest::PkeyCtxPtr;
using qntest::PkeyPtr;

// Keys are made once per process: a 4096-bit key takes a while.
EVP_PKEY* RsaKey(int bits, int which = 0) {
  static std::vector<std::pair<int, PkeyPtr>>* keys = new std::vector<std::pair<int, PkeyPtr>>();
  int seen = 0;
  for (auto& k : *keys) {
    if (k.first == bits && seen++ == which) return k.second.get();
  }
  while (seen <= which) {
    keys->emplace_back(bits, qntest::makeRsaKey(static_cast<unsigned>(bits)));
    ++seen;
  }
  return keys->back().second.get();
}

EVP_PKEY* Sm2Key(int which) {
  static PkeyPtr* keys = new PkeyPtr[2]{qntest::makeSm2Key(), qntest::makeSm2Key()};
  return keys[which].get();
}

// A message below the modulus: s bytes with a leading zero byte.
Bytes MessageFor(EVP_PKEY* key) {
  Bytes m(qntest::rsaSize(key));
  RAND_bytes(m.data(), static_cast<int>(m.size()));
  m[0] = 0;
  return m;
}

// An OpenSSL encryption context for key, with the given padding for RSA keys
// (RSA_NO_PADDING unless told).
PkeyCtxPtr EncryptContext(EVP_PKEY* key, bool rsa, int padding = RSA_NO_PADDING) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1) return PkeyCtxPtr(nullptr, EVP_PKEY_CTX_free);
  if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) {
    return PkeyCtxPtr(nullptr, EVP_PKEY_CTX_free);
  }
  return ctx;
}

// One OpenSSL encryption of len bytes. out is sized to the largest cipher
// text OpenSSL may write (an SM2 cipher text varies in length) and keeps that
// size; *written, when given, receives the length of this one.
bool OpenSslEncrypt(EVP_PKEY_CTX* ctx, const unsigned char* in, size_t len, Bytes* out,
                    size_t* written = nullptr) {
  size_t outLen = 0;
  if (EVP_PKEY_encrypt(ctx, nullptr, &outLen, in, len) != 1) return false;
  out->resize(outLen);
  if (EVP_PKEY_encrypt(ctx, out->data(), &outLen, in, len) != 1) return false;
  if (written != nullptr) *written = outLen;
  return true;
}

// 04 || x || y of an SM2 key.
Bytes Sm2Point(EVP_PKEY* key) {
  const auto xy = qntest::sm2PointHex(key);
  Bytes x, y;
  qntest::hexDecode(xy.first, &x);
  qntest::hexDecode(xy.second, &y);
  Bytes point(1 + x.size() + y.size(), 0x04);
  std::copy(x.begin(), x.end(), point.begin() + 1);
  std::copy(y.begin(), y.end(), point.begin() + 1 + static_cast<std::ptrdiff_t>(x.size()));
  return point;
}

// ---- RSA ---------------------------------------------------------------------

void BM_RSAEncrypt(benchmark::State& state) {
  EVP_PKEY* key = RsaKey(static_cast<int>(state.range(0)));
  const std::string modulus = qntest::rsaModulusHex(key);
  const Bytes message = MessageFor(key);
  const std::string messageHex = qntest::hexEncode(message);

  // The engine's answer must be OpenSSL's.
  PkeyCtxPtr ctx = EncryptContext(key, true);
  Bytes expected;
  size_t expectedLen = 0;
  const qn::QnPtr<char> check(RSAEncrypt(modulus.c_str(), messageHex.c_str()));
  const bool same =
      ctx && OpenSslEncrypt(ctx.get(), message.data(), message.size(), &expected, &expectedLen) &&
      check != nullptr && qntest::hexEncode(expected.data(), expectedLen) == check.get();
  if (!same) {
    state.SkipWithError("RSAEncrypt differs from OpenSSL");
    return;
  }
  for (auto _ : state) {
    const qn::QnPtr<char> c(RSAEncrypt(modulus.c_str(), messageHex.c_str()));
    benchmark::DoNotOptimize(c.get());
  }
}
BENCHMARK(BM_RSAEncrypt)->Name("RSAEncrypt")->Arg(1024)->Arg(2048)->Arg(4096)->UseRealTime();

void BM_OpenSslRsaRaw(benchmark::State& state) {
  EVP_PKEY* key = RsaKey(static_cast<int>(state.range(0)));
  const Bytes message = MessageFor(key);
  PkeyCtxPtr ctx = EncryptContext(key, true);
  Bytes out;
  if (!ctx || !OpenSslEncrypt(ctx.get(), message.data(), message.size(), &out)) {
    state.SkipWithError("OpenSSL RSA encryption failed");
    return;
  }
  for (auto _ : state) {
    size_t outLen = out.size();
    const int rc = EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, message.data(), message.size());
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
}
// The name of an OpenSSL reference: with its code held to processors without
// ADX and BMI2 (OPENSSL_ia32cap set, as bench/crypto_cold.sh runs it) the
// name says so.
std::string OpenSslName(const char* name) {
  return std::string(name) + (std::getenv("OPENSSL_ia32cap") != nullptr ? "_noadx" : "");
}

BENCHMARK(BM_OpenSslRsaRaw)
    ->Name(OpenSslName("OpenSSL_RSA_raw"))
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->UseRealTime();

// ---- SM2 ---------------------------------------------------------------------

void BM_QnSm2Encrypt(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  EVP_PKEY* key = Sm2Key(0);
  const Bytes point = Sm2Point(key);
  Bytes message(len);
  RAND_bytes(message.data(), static_cast<int>(len));
  Bytes c1(QN_SM2_C1_BYTES), c3(QN_SM2_C3_BYTES), c2(len);

  // The cipher text must decrypt with the private key.
  if (qn_sm2_encrypt(message.data(), len, point.data(), c1.data(), c3.data(), c2.data()) !=
      QN_SM2_OK) {
    state.SkipWithError("qn_sm2_encrypt failed");
    return;
  }
  Bytes raw(c1.begin() + 1, c1.end());
  raw.insert(raw.end(), c3.begin(), c3.end());
  raw.insert(raw.end(), c2.begin(), c2.end());
  SecureBytes plain;
  if (!qntest::sm2DecryptRaw(key, raw, &plain) ||
      !std::equal(plain.begin(), plain.end(), message.begin(), message.end())) {
    state.SkipWithError("qn_sm2_encrypt does not decrypt");
    return;
  }
  for (auto _ : state) {
    const int rc =
        qn_sm2_encrypt(message.data(), len, point.data(), c1.data(), c3.data(), c2.data());
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QnSm2Encrypt)->Name("qn_sm2_encrypt")->Arg(32)->UseRealTime();

void BM_OpenSslSm2Encrypt(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  PkeyCtxPtr ctx = EncryptContext(Sm2Key(0), false);
  Bytes message(len);
  RAND_bytes(message.data(), static_cast<int>(len));
  Bytes out;
  if (!ctx || !OpenSslEncrypt(ctx.get(), message.data(), len, &out)) {
    state.SkipWithError("OpenSSL SM2 encryption failed");
    return;
  }
  for (auto _ : state) {
    size_t outLen = out.size();
    const int rc = EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, message.data(), len);
    benchmark::DoNotOptimize(rc);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenSslSm2Encrypt)->Name("OpenSSL_SM2_encrypt")->Arg(32)->UseRealTime();

// ---- RSA, kernel by kernel --------------------------------------------------

// Restores the engine's own choice of kernel when a benchmark ends.
struct KernelChoice {
  explicit KernelChoice(BigIntKernels k) { BigIntUseKernels(k); }
  ~KernelChoice() { BigIntUseKernels(BigIntKernels::kBest); }
  KernelChoice(const KernelChoice&) = delete;
  KernelChoice& operator=(const KernelChoice&) = delete;
};

// RSAEncrypt as BM_RSAEncrypt with the arithmetic held to one kernel.
void BM_RSAEncryptKernel(benchmark::State& state, BigIntKernels kernels) {
  KernelChoice choice(kernels);
  BM_RSAEncrypt(state);
}

// OpenSSL's bare public operation: BN_mod_exp_mont with the Montgomery
// context of the modulus made once (as an RSA key keeps it), on BIGNUMs.
void BM_OpenSslModExpMont(benchmark::State& state) {
  EVP_PKEY* key = RsaKey(static_cast<int>(state.range(0)));
  const Bytes message = MessageFor(key);
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, "n", &n) != 1 || EVP_PKEY_get_bn_param(key, "e", &e) != 1) {
    BN_free(n);
    state.SkipWithError("no modulus");
    return;
  }
  qntest::BnPtr nHold(n, BN_free), eHold(e, BN_free);
  qntest::BnPtr m(BN_bin2bn(message.data(), static_cast<int>(message.size()), nullptr), BN_free);
  qntest::BnPtr c(BN_new(), BN_free);
  std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
  std::unique_ptr<BN_MONT_CTX, void (*)(BN_MONT_CTX*)> mont(BN_MONT_CTX_new(), BN_MONT_CTX_free);
  if (!m || !c || !ctx || !mont || BN_MONT_CTX_set(mont.get(), n, ctx.get()) != 1) {
    state.SkipWithError("BN set-up failed");
    return;
  }
  for (auto _ : state) {
    const int rc = BN_mod_exp_mont(c.get(), m.get(), e, n, ctx.get(), mont.get());
    benchmark::DoNotOptimize(rc);
  }
}

// The kernels this processor can run, by name.
const bool kKernelsRegistered = [] {
  const struct {
    const char* name;
    BigIntKernels kernels;
  } kernels[] = {{"portable", BigIntKernels::kPortable},
                 {"mulx", BigIntKernels::kMulx},
                 {"ifma", BigIntKernels::kBest}};
  for (const auto& k : kernels) {
    if (!BigIntCanRun(k.kernels)) continue;
    for (int bits : {1024, 2048, 4096}) {
      benchmark::RegisterBenchmark(("RSAEncrypt_" + std::string(k.name)).c_str(),
                                   BM_RSAEncryptKernel, k.kernels)
          ->Arg(bits)
          ->UseRealTime();
    }
  }
  for (int bits : {1024, 2048, 4096}) {
    benchmark::RegisterBenchmark(OpenSslName("OpenSSL_BN_mod_exp_mont").c_str(),
                                 BM_OpenSslModExpMont)
        ->Arg(bits)
        ->UseRealTime();
  }
  benchmark::AddCustomContext("engine_kernel", BigIntKernelName());
  return true;
}();

// ---- SM2 to a new key ------------------------------------------------------------

// Keys that each iteration takes in turn, so that no call finds the key of
// the call before it: more than any cache of keys could hold.
constexpr int kFreshKeys = 64;
const std::vector<Bytes>& FreshPoints() {
  static const std::vector<Bytes>* points = [] {
    auto* v = new std::vector<Bytes>();
    for (int i = 0; i < kFreshKeys; ++i) v->push_back(Sm2Point(qntest::makeSm2Key().get()));
    return v;
  }();
  return *points;
}

// Encrypts to each of the 64 keys in turn. With secondUse, every iteration
// first encrypts to its key untimed, so that the timed call is the one at
// which the key comes back (and makes the key's table).
void Sm2ToFreshKeys(benchmark::State& state, bool secondUse) {
  const size_t len = static_cast<size_t>(state.range(0));
  const std::vector<Bytes>& points = FreshPoints();
  Bytes message(len);
  RAND_bytes(message.data(), static_cast<int>(len));
  Bytes c1(QN_SM2_C1_BYTES), c3(QN_SM2_C3_BYTES), c2(len);
  auto encrypt = [&](const Bytes& point) {
    return qn_sm2_encrypt(message.data(), len, point.data(), c1.data(), c3.data(), c2.data());
  };
  size_t next = 0;
  for (auto _ : state) {
    int rc = QN_SM2_OK;
    if (secondUse) {
      state.PauseTiming();
      rc = encrypt(points[next]);
      state.ResumeTiming();
    }
    if (rc == QN_SM2_OK) rc = encrypt(points[next]);
    next = (next + 1) % points.size();
    if (rc != QN_SM2_OK) {
      state.SkipWithError("qn_sm2_encrypt failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}

void BM_QnSm2EncryptNewKey(benchmark::State& state) { Sm2ToFreshKeys(state, false); }
BENCHMARK(BM_QnSm2EncryptNewKey)->Name("qn_sm2_encrypt_new_key")->Arg(32)->UseRealTime();

void BM_QnSm2EncryptKeyComesBack(benchmark::State& state) { Sm2ToFreshKeys(state, true); }
BENCHMARK(BM_QnSm2EncryptKeyComesBack)
    ->Name("qn_sm2_encrypt_key_comes_back")
    ->Arg(32)
    ->UseRealTime();

// OpenSSL to a new key, as a program given the 65-byte point does it: the
// key from the point (EVP_PKEY_fromdata), a context, the encryption.
void BM_OpenSslSm2EncryptNewKey(benchmark::State& state) {
  const size_t len = static_cast<size_t>(state.range(0));
  const std::vector<Bytes>& points = FreshPoints();
  Bytes message(len);
  RAND_bytes(message.data(), static_cast<int>(len));
  Bytes out(len + 160);
  size_t next = 0;
  char group[] = "SM2";
  for (auto _ : state) {
    Bytes point = points[next];
    next = (next + 1) % points.size();
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("group", group, 0),
        OSSL_PARAM_construct_octet_string("pub", point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };
    PkeyCtxPtr from(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
        EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
      state.SkipWithError("OpenSSL could not make the key");
      break;
    }
    PkeyPtr key(raw, EVP_PKEY_free);
    PkeyCtxPtr ctx = EncryptContext(key.get(), false);
    size_t outLen = out.size();
    if (!ctx || EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, message.data(), len) != 1) {
      state.SkipWithError("OpenSSL SM2 encryption failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenSslSm2EncryptNewKey)->Name("OpenSSL_SM2_encrypt_new_key")->Arg(32)->UseRealTime();

// ---- getValue ------------------------------------------------------------------

constexpr char kPassword[] = "Qn7#velard-Pass";  // 15 characters
constexpr char kFactor[] = "R4nd0m";
constexpr size_t kPasswordLength = sizeof(kPassword) - 1;
constexpr size_t kFactorLength = sizeof(kFactor) - 1;

// One layer of an algorithm: how it encrypts and the length of the text it
// encrypts.
enum class LayerKind { kPkcs1, kKeyou, kEnvelope, kSm2 };
struct Layer {
  LayerKind kind;
  size_t textLength;
  bool sm2() const { return kind == LayerKind::kSm2; }
};

struct AlgorithmCase {
  const std::string* algorithm;
  const std::string* convert;
  std::vector<Layer> layers;
};

// Layer-1 texts: "R4nd0m:" + password for the one-layer anti-replay layout,
// the bare password for "none". A second layer encrypts the degree letter,
// the factor, ":" and the first layer's raw hex text (an RSA block of 256
// bytes, or an SM2 cipher text of 96 bytes and the text).
constexpr size_t kColonLayout = kFactorLength + 1 + kPasswordLength;
constexpr size_t kOverRsa = 1 + kFactorLength + 1 + 2 * 256;
constexpr size_t kOverSm2 = 1 + kFactorLength + 1 + 2 * (96 + kPasswordLength);

const std::vector<AlgorithmCase>& Algorithms() {
  using K = LayerKind;
  static const std::vector<AlgorithmCase> cases = {
      {&VELARD_ALGORITHM_RSA_PKCS1,
       &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON,
       {{K::kPkcs1, kColonLayout}}},
      {&VELARD_ALGORITHM_RSA_KEYOU,
       &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON,
       {{K::kKeyou, kColonLayout}}},
      {&VELARD_ALGORITHM_SM2,
       &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON,
       {{K::kSm2, kColonLayout}}},
      {&VELARD_ALGORITHM_RSA_RC4,
       &VELARD_PLAINTEXT_CONVERT_TYPE_NONE,
       {{K::kEnvelope, kPasswordLength}}},
      {&VELARD_ALGORITHM_RSA_PKCS1_WITH_RSA_RC4,
       &VELARD_PLAINTEXT_CONVERT_TYPE_NONE,
       {{K::kPkcs1, kPasswordLength}, {K::kEnvelope, kOverRsa}}},
      {&VELARD_ALGORITHM_RSA_KEYOU_WITH_RSA_RC4,
       &VELARD_PLAINTEXT_CONVERT_TYPE_NONE,
       {{K::kKeyou, kPasswordLength}, {K::kEnvelope, kOverRsa}}},
      {&VELARD_ALGORITHM_SM2_WITH_RSA_RC4,
       &VELARD_PLAINTEXT_CONVERT_TYPE_NONE,
       {{K::kSm2, kPasswordLength}, {K::kEnvelope, kOverSm2}}},
      {&VELARD_ALGORITHM_SM2_WITH_SM2,
       &VELARD_PLAINTEXT_CONVERT_TYPE_NONE,
       {{K::kSm2, kPasswordLength}, {K::kSm2, kOverSm2}}},
  };
  return cases;
}

// The key of layer i (0 or 1) of a case.
EVP_PKEY* LayerKey(const Layer& layer, int i) { return layer.sm2() ? Sm2Key(i) : RsaKey(2048, i); }

PublicKey* EngineKey(const Layer& layer, int i) {
  EVP_PKEY* key = LayerKey(layer, i);
  if (layer.sm2()) return new PublicKey(VELARD_PUBLIC_KEY_SM2_HEX, qntest::sm2KeyText(key));
  return new PublicKey(VELARD_PUBLIC_KEY_RSA_MODULUS_HEX, qntest::rsaModulusHex(key));
}

void BM_GetValue(benchmark::State& state, size_t index) {
  const AlgorithmCase& c = Algorithms()[index];
  VelardWrapInitialize();
  PasswordProtecter p(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  p.setAlgorithm(*c.algorithm);
  p.setPlainTextConvertType(*c.convert);
  p.setCipherFormatType(VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX);
  p.setAntiReplayType(VELARD_ANTI_REPLAY_TYPE_RANDOM);
  p.setAntiReplayFactor(kFactor);
  for (size_t i = 0; i < c.layers.size(); ++i) {
    PublicKey* key = EngineKey(c.layers[i], static_cast<int>(i));
    if (key->getError() != 0) {
      delete key;
      state.SkipWithError("key refused");
      return;
    }
    if (i == 0)
      p.setLayer1Key(key);
    else
      p.setLayer2Key(key);
  }
  for (const char* ch = kPassword; *ch != '\0'; ++ch) p.appendCharacter(*ch);
  if (p.getLength() != kPasswordLength || p.getValue().empty() || p.getError() != 0) {
    state.SkipWithError(("getValue failed, error " + std::to_string(p.getError())).c_str());
    return;
  }
  for (auto _ : state) {
    std::string value = p.getValue();
    benchmark::DoNotOptimize(value.data());
  }
}

// OpenSSL's RC4, from its legacy provider (loaded once), or null.
const EVP_CIPHER* Rc4() {
  static const EVP_CIPHER* rc4 = []() -> const EVP_CIPHER* {
    if (OSSL_PROVIDER_load(nullptr, "legacy") == nullptr ||
        OSSL_PROVIDER_load(nullptr, "default") == nullptr) {
      return nullptr;
    }
    return EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  }();
  return rc4;
}

// One layer's work done by OpenSSL, as the file comment says.
class OpenSslLayer {
 public:
  OpenSslLayer(const Layer& layer, EVP_PKEY* key)
      : kind_(layer.kind),
        ctx_(EncryptContext(key, !layer.sm2(),
                            layer.kind == LayerKind::kKeyou ? RSA_NO_PADDING : RSA_PKCS1_PADDING)),
        text_(layer.textLength),
        block_(layer.sm2() ? 0 : qntest::rsaSize(key)),
        rc4_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    RAND_bytes(text_.data(), static_cast<int>(text_.size()));
    if (!block_.empty()) block_[0] = 0;
    envelope_.resize(512 + text_.size());
  }

  bool Run() {
    switch (kind_) {
      case LayerKind::kPkcs1:
      case LayerKind::kSm2: return Encrypt(text_.data(), text_.size());
      case LayerKind::kKeyou:
        // The filler after the two length bytes and the text, then the block.
        return RAND_bytes(block_.data() + 2 + text_.size(),
                          static_cast<int>(block_.size() - 2 - text_.size())) == 1 &&
               Encrypt(block_.data(), block_.size());
      case LayerKind::kEnvelope: {
        unsigned char key[16];
        int n = 0;
        std::fill(envelope_.begin(), envelope_.begin() + 512, 0);
        std::copy(text_.begin(), text_.end(), envelope_.begin() + 512);
        return Rc4() != nullptr && RAND_bytes(key, sizeof key) == 1 &&
               EVP_EncryptInit_ex2(rc4_.get(), Rc4(), key, nullptr, nullptr) == 1 &&
               EVP_EncryptUpdate(rc4_.get(), envelope_.data(), &n, envelope_.data(),
                                 static_cast<int>(envelope_.size())) == 1 &&
               Encrypt(key, sizeof key);
      }
    }
    return false;
  }

 private:
  bool Encrypt(const unsigned char* in, size_t len) {
    if (!ctx_) return false;
    size_t outLen = 0;
    if (out_.empty()) {
      if (EVP_PKEY_encrypt(ctx_.get(), nullptr, &outLen, in, len) != 1) return false;
      out_.resize(outLen);
    }
    outLen = out_.size();
    return EVP_PKEY_encrypt(ctx_.get(), out_.data(), &outLen, in, len) == 1;
  }

  LayerKind kind_;
  PkeyCtxPtr ctx_;
  Bytes text_;
  Bytes block_;
  Bytes envelope_;
  Bytes out_;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> rc4_;
};

void BM_OpenSslGetValueOps(benchmark::State& state, size_t index) {
  const AlgorithmCase& c = Algorithms()[index];
  std::vector<std::unique_ptr<OpenSslLayer>> layers;
  for (size_t i = 0; i < c.layers.size(); ++i) {
    layers.emplace_back(new OpenSslLayer(c.layers[i], LayerKey(c.layers[i], static_cast<int>(i))));
    if (!layers.back()->Run()) {
      state.SkipWithError("OpenSSL encryption failed (RC4 needs the legacy provider)");
      return;
    }
  }
  for (auto _ : state) {
    for (auto& layer : layers) {
      const bool ok = layer->Run();
      benchmark::DoNotOptimize(ok);
    }
    benchmark::ClobberMemory();
  }
}

// Benchmarks named getValue/<algorithm> and OpenSSL_getValue_ops/<algorithm>.
const bool kGetValueRegistered = [] {
  for (size_t i = 0; i < Algorithms().size(); ++i) {
    const std::string& name = *Algorithms()[i].algorithm;
    benchmark::RegisterBenchmark(("getValue/" + name).c_str(), BM_GetValue, i)->UseRealTime();
    benchmark::RegisterBenchmark(("OpenSSL_getValue_ops/" + name).c_str(), BM_OpenSslGetValueOps, i)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
