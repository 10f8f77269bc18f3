// server_bench: libvelard-server's figures, each beside its reference measured
// in the same run, with its goal and whether it was met.
//
//   in-process opens/s on one core   vs OpenSSL's private operation on the
//                                       same key (RSA 2048 PKCS#1, the RC4
//                                       envelope's key block, SM2)  >= 0.95
//   velard-decrypt --stream opens/s  vs the in-process figure       >= 0.8
//   threads on one keyring, every core vs one core times the cores  >= 0.85
//
// usage: server_bench VELARD_DECRYPT [SECONDS_PER_FIGURE]
// Each figure is the median of five rounds, ours and the reference's taken in
// turn, so that a change of the machine's load falls on both alike.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velard/server.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using servertest::bytesOf;

double g_seconds = 0.4;  // per round of one figure

// Calls op repeatedly for g_seconds; calls per second.
double rate(const std::function<bool()>& op) {
  size_t n = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(g_seconds);
  auto now = start;
  while (now < end) {
    for (int i = 0; i < 4; ++i) {
      if (!op()) {
        std::fprintf(stderr, "server_bench: an operation failed\n");
        std::exit(1);
      }
    }
    n += 4;
    now = Clock::now();
  }
  return static_cast<double>(n) / std::chrono::duration<double>(now - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Five rounds of two measures taken in turn: their medians.
std::pair<double, double> paired(const std::function<double()>& ours,
                                 const std::function<double()>& reference) {
  std::vector<double> a, b;
  for (int round = 0; round < 5; ++round) {
    a.push_back(ours());
    b.push_back(reference());
  }
  return {median(a), median(b)};
}

void row(const char* figure, double value, const char* reference, double refValue, double goal) {
  const double ratio = value / refValue;
  std::printf("%-44s %10.0f/s  %-52s %10.0f/s  ratio %.3f  goal >= %.2f  %s\n", figure, value,
              reference, refValue, ratio, goal, ratio >= goal ? "met" : "NOT met");
}

struct Sample {
  const char* name;
  std::string options;
  std::string cipher;
  std::function<bool()> reference;  // OpenSSL's private operation
};

bool openOnce(const velard_keyring* ring, const Sample& s) {
  velard_result* r = nullptr;
  const int code = velard_open(ring, s.options.c_str(), s.cipher.data(), s.cipher.size(), &r);
  velard_result_free(r);
  return code == VELARD_OK;
}

// OpenSSL's decryption of cipher with a context made once.
std::function<bool()> opensslDecrypt(EVP_PKEY* key, const qntest::Bytes& cipher, int padding) {
  auto ctx = std::make_shared<qn::UniquePtr<EVP_PKEY_CTX>>(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  EVP_PKEY_decrypt_init(ctx->get());
  if (padding != 0) EVP_PKEY_CTX_set_rsa_padding(ctx->get(), padding);
  return [ctx, cipher]() {
    unsigned char out[512];
    size_t outLen = sizeof out;
    return EVP_PKEY_decrypt(ctx->get(), out, &outLen, cipher.data(), cipher.size()) == 1;
  };
}

// velard-decrypt --stream: n requests written from one thread while the
// answers are read; answers per second.
double streamRate(const std::string& program, const std::string& keyFile, const Sample& s,
                  size_t n) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
    const std::string key = "k=" + keyFile;
    execl(program.c_str(), program.c_str(), "--stream", "--key", key.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  const std::string line =
      "{\"id\": 1, \"cipher_text\": \"" + s.cipher + "\", \"options\": " + s.options + "}\n";
  const auto start = Clock::now();
  std::thread writer([&] {
    for (size_t i = 0; i < n; ++i) {
      size_t off = 0;
      while (off < line.size()) {
        const ssize_t w = write(toChild[1], line.data() + off, line.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
    }
    close(toChild[1]);
  });
  size_t answers = 0, okAnswers = 0;
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t r = read(fromChild[0], buf, sizeof buf);
    if (r <= 0) break;
    pending.append(buf, static_cast<size_t>(r));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      ++answers;
      if (pending.compare(0, 17, "{\"id\":1,\"ok\":true") == 0) ++okAnswers;
      pending.erase(0, nl + 1);
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  close(fromChild[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (okAnswers != n) {
    std::fprintf(stderr, "server_bench: --stream gave %zu good answers of %zu\n", okAnswers, n);
    return 0;
  }
  return static_cast<double>(answers) / elapsed;
}

// The samples of the figures: RSA PKCS#1 (first), the RC4 envelope, SM2.
struct Samples {
  qntest::Bytes pkcs1;  // the first one's cipher text, as bytes
  std::vector<Sample> list;
};

Samples makeSamples(EVP_PKEY* rsa, EVP_PKEY* sm2) {
  Samples samples;
  const qntest::Bytes& pkcs1 = samples.pkcs1 =
      servertest::pkcs1Encrypt(rsa, bytesOf("1712345:secret"));
  const std::string envelope = servertest::rc4Envelope(rsa, bytesOf("M1712345:secret"));
  qntest::Bytes envelopeBytes;
  qntest::base64Decode(envelope, &envelopeBytes);
  qntest::Bytes keyBlock(envelopeBytes.begin() + 20, envelopeBytes.begin() + 20 + 256);
  std::reverse(keyBlock.begin(), keyBlock.end());
  const qntest::Bytes sm2Der = servertest::sm2EncryptDer(sm2, bytesOf("1712345:secret"));
  const qntest::Bytes sm2Raw = servertest::sm2DerToRaw(sm2Der);
  samples.list = {
      {"RSA 2048 PKCS#1 (rsa-pkcs1, anti-replay-colon)",
       R"({"algorithm":"rsa-pkcs1","plaintext-convert-type":"anti-replay-colon","anti-replay-type":"random","key":"k"})",
       qntest::hexEncode(pkcs1), opensslDecrypt(rsa, pkcs1, RSA_PKCS1_PADDING)},
      {"RC4 envelope, RSA 2048 (rsa-rc4)", R"({"algorithm":"rsa-rc4","key":"k"})", envelope,
       opensslDecrypt(rsa, keyBlock, RSA_PKCS1_PADDING)},
      {"SM2 (sm2, raw hex, anti-replay-colon)",
       R"({"algorithm":"sm2","plaintext-convert-type":"anti-replay-colon","anti-replay-type":"random","key":"s"})",
       qntest::hexEncode(sm2Raw), opensslDecrypt(sm2, sm2Der, 0)},
  };
  return samples;
}

// The reference of each sample's in-process figure.
const char* const kReferences[] = {
    "OpenSSL: EVP_PKEY_decrypt PKCS#1, context made once",
    "OpenSSL: PKCS#1 decrypt of the envelope's key block",
    "OpenSSL: EVP_PKEY_decrypt SM2 (DER), context once",
};

// inProcessFigures prints the in-process figure of each sample against
// OpenSSL's private operation; returns the first one's.
double inProcessFigures(const velard_keyring* ring, const std::vector<Sample>& samples) {
  double first = 0;
  for (size_t i = 0; i < 3; ++i) {
    const Sample& s = samples[i];
    const auto [ours, ref] = paired([&] { return rate([&] { return openOnce(ring, s); }); },
                                    [&] { return rate(s.reference); });
    row((std::string("velard_open, one core: ") + s.name).c_str(), ours, kReferences[i], ref, 0.95);
    if (i == 0) first = ours;
  }
  return first;
}

// streamFigure prints the figure of program --stream (with keyPem, the key
// of s) against the in-process figure of the same text, with enough
// requests for a round at inProcessRate. False when the key file cannot be
// written.
bool streamFigure(const std::string& program, const std::string& keyPem, const velard_keyring* ring,
                  const Sample& s, double inProcessRate) {
  char keyPath[] = "/tmp/server-bench-key-XXXXXX";
  const int fd = mkstemp(keyPath);
  if (fd < 0 || write(fd, keyPem.data(), keyPem.size()) != static_cast<ssize_t>(keyPem.size()))
    return false;
  close(fd);
  const size_t n = static_cast<size_t>(std::max(200.0, inProcessRate * g_seconds));
  const auto [stream, inProcess] = paired([&] { return streamRate(program, keyPath, s, n); },
                                          [&] { return rate([&] { return openOnce(ring, s); }); });
  unlink(keyPath);
  row("velard-decrypt --stream, RSA 2048 PKCS#1", stream, "velard_open in process, one core",
      inProcess, 0.8);
  return true;
}

// cores threads each calling its own op make(t) for one round; calls per
// second.
double threadedRate(unsigned cores, const std::function<std::function<bool()>(unsigned)>& make) {
  std::atomic<size_t> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  threads.reserve(cores);
  const auto start = Clock::now();
  for (unsigned t = 0; t < cores; ++t) {
    threads.emplace_back([&, t] {
      const std::function<bool()> op = make(t);
      size_t n2 = 0;
      const auto end = start + std::chrono::duration<double>(g_seconds);
      while (Clock::now() < end) {
        if (!op()) failed = true;
        ++n2;
      }
      total += n2;
    });
  }
  for (std::thread& th : threads) th.join();
  if (failed) std::exit(1);
  return static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - start).count();
}

// threadFigures prints the figure of threads on one keyring, one per core,
// opening s against one core times the cores, and beside it how OpenSSL's
// own operation (on rsa, of pkcs1) scales.
void threadFigures(const velard_keyring* ring, const Sample& s, EVP_PKEY* rsa,
                   const qntest::Bytes& pkcs1) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  auto threaded = [&] {
    return threadedRate(
        cores, [&](unsigned) { return std::function<bool()>([&] { return openOnce(ring, s); }); });
  };
  const auto [all, one] = paired(threaded, [&] { return rate([&] { return openOnce(ring, s); }); });
  char name[96];
  std::snprintf(name, sizeof name, "velard_open, %u threads on one keyring", cores);
  char ref[96];
  std::snprintf(ref, sizeof ref, "one core x %u", cores);
  row(name, all, ref, one * cores, 0.85);
  // For comparison, without a goal: how OpenSSL's own operation scales on
  // this machine in the same run (each thread its own context, one key).
  const auto [opensslAll, opensslOne] = paired(
      [&] {
        return threadedRate(
            cores, [&](unsigned) { return opensslDecrypt(rsa, pkcs1, RSA_PKCS1_PADDING); });
      },
      [&] { return rate(s.reference); });
  std::printf("%-44s %10.0f/s  %-52s %10.0f/s  ratio %.3f  (the machine's own scaling)\n",
              "OpenSSL's private operation, same threads", opensslAll, ref, opensslOne * cores,
              opensslAll / (opensslOne * cores));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: server_bench VELARD_DECRYPT [SECONDS_PER_ROUND]\n");
    return 2;
  }
  if (argc > 2) g_seconds = std::atof(argv[2]);
  signal(SIGPIPE, SIG_IGN);
  qn::UniquePtr<EVP_PKEY> rsa = qntest::makeRsaKey(2048);
  qn::UniquePtr<EVP_PKEY> sm2 = qntest::makeSm2Key();
  velard_keyring* ring = velard_keyring_new();
  const std::string rsaPem = servertest::privatePem(rsa.get());
  const std::string sm2Pem = servertest::privatePem(sm2.get());
  if (velard_keyring_add_pem(ring, "k", rsaPem.data(), rsaPem.size(), nullptr) != VELARD_OK ||
      velard_keyring_add_pem(ring, "s", sm2Pem.data(), sm2Pem.size(), nullptr) != VELARD_OK)
    return 1;
  const Samples samples = makeSamples(rsa.get(), sm2.get());
  std::printf("libvelard-server %s, each figure beside its reference (median of 5 rounds)\n",
              velard_server_version());
  const double rsaInProcess = inProcessFigures(ring, samples.list);
  // --stream against the in-process figure of the same text.
  if (!streamFigure(argv[1], rsaPem, ring, samples.list[0], rsaInProcess)) return 1;
  // Threads on one keyring, one per core, against one core times the cores.
  threadFigures(ring, samples.list[0], rsa.get(), samples.pkcs1);
  velard_keyring_free(ring);
  return 0;
}
