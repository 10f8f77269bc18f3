// sec_utils_test.cpp: memory, random, hexadecimal and base64 helpers, the
// RSA operation and its paddings, the X9.8 PIN block and the DER reader.
#include "security/src/sec_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include "security/base/openssl_ptr.h"
#include "security/src/BigInt.h"
#include "tests/support/crypto_support.h"
#include "tests/support/vector_fixture.h"

namespace {

using BnPtr = qn::UniquePtr<BIGNUM>;
using CtxPtr = qn::UniquePtr<BN_CTX>;

using qntest::loadVectors;

// Shifts only a to f and leaves other characters alone, which is enough to compare a fixture's
// hexadecimal text in either case with the upper-case output of the helpers.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

using Block = qn::QnPtr<unsigned char>;

// Takes ownership of a QnMalloc'd text and returns it ("<null>" for null).
std::string take(char* text) {
  const qn::QnPtr<char> owned(text);
  return owned ? std::string(owned.get()) : "<null>";
}

// Hex2Bin as a test value; "<fail>" when it fails.
std::string hex2BinHex(const char* text) {
  Block bytes;
  size_t len = 0;
  if (Hex2Bin(text, qn::QnOut(&bytes), &len) != 1) return "<fail>";
  EXPECT_NE(bytes, nullptr);
  return qntest::hexEncode(bytes.get(), len);
}

// BN_RAND_TOP_ONE sets the highest bit, so the number has exactly the requested bit length, and
// the low bit makes it odd. It is not a product of two chosen primes; that is enough here, since
// the tests compare modular powers and never decrypt.
BnPtr randomBn(int bits) {
  BnPtr bn(BN_new());
  EXPECT_EQ(BN_rand(bn.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
  return bn;
}

std::string bnHex(const BIGNUM* bn, int bytes) {
  std::vector<unsigned char> buf(static_cast<size_t>(bytes));
  EXPECT_EQ(BN_bn2binpad(bn, buf.data(), bytes), bytes);
  return qntest::hexEncode(buf.data(), buf.size());
}

// ---- Memory and random bytes ----

TEST(SecUtils, QnMemcpy) {
  // Seven dashes and the terminator fill the array. Copying three bytes therefore leaves "----"
  // and the terminator in place, and a copy that ran too far would show in the string comparison.
  char dst[8] = "-------";
  const char src[] = "abcdef";
  EXPECT_EQ(qn_memcpy(dst, src, 3), dst);
  EXPECT_STREQ(dst, "abc----");
  EXPECT_EQ(qn_memcpy(dst, src, 0), nullptr);
  EXPECT_EQ(qn_memcpy(nullptr, src, 3), nullptr);
  EXPECT_EQ(qn_memcpy(dst, nullptr, 3), nullptr);
  // Copying a block onto itself returns the pointer, unlike the zero-length and null cases above,
  // which return null.
  EXPECT_EQ(qn_memcpy(dst, dst, 3), dst);
  EXPECT_STREQ(dst, "abc----");

  char buf[16] = "x";
  EXPECT_EQ(qn_strcpy(buf, "hello"), buf);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(qn_strcpy(nullptr, "a"), nullptr);
  EXPECT_EQ(qn_strcpy(buf, nullptr), nullptr);
  EXPECT_EQ(qn_strcpy(buf, ""), buf);
  EXPECT_STREQ(buf, "");
}

TEST(SecUtils, GenerateRandom) {
  unsigned char a[32] = {0}, b[32] = {0};
  ASSERT_EQ(generateRandom(a, sizeof(a)), 1);
  ASSERT_EQ(generateRandom(b, sizeof(b)), 1);
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);  // equal with probability 2^-256
  EXPECT_EQ(generateRandom(nullptr, 4), 0);
  // A size of zero is a success with nothing to fill, while a null buffer with a non-zero size is
  // a failure.
  EXPECT_EQ(generateRandom(a, 0), 1);
  // A large request exercises the rule that reading goes on until all bytes are there, since one
  // read may deliver fewer than were asked for.
  std::vector<unsigned char> big(100000);
  EXPECT_EQ(generateRandom(big.data(), big.size()), 1);
}

// The descriptors of this process open on path, each with whether it is
// close-on-exec.
std::vector<bool> descriptorsOn(const std::string& path) {
  std::vector<bool> found;
  // Looks only at descriptors 0 to 1023, so one numbered 1024 or higher would not be counted.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[256];
    // readlink writes no terminator, so one byte is held back for the one added below. A closed
    // descriptor has no link, gives -1 and is skipped.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (path == target) found.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return found;
}

TEST(SecUtils, GenerateRandomKeepsOneDescriptor) {
  unsigned char a[16];
  // This first draw makes sure the device is open before the descriptors are counted, so the test
  // also works when it runs alone.
  ASSERT_EQ(generateRandom(a, sizeof a), 1);
  const std::vector<bool> first = descriptorsOn("/dev/urandom");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0]) << "the random device must be close-on-exec";
  // If each call opened the device and left it open, these draws would raise the count checked
  // below from 1.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(generateRandom(a, sizeof a), 1);
  EXPECT_EQ(descriptorsOn("/dev/urandom").size(), 1u);
}

TEST(SecUtils, GenerateRandomFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 200;
  // Both vectors get their full size before a thread starts. Each thread then writes only to its
  // own row and its own failure counter, so no lock is needed and nothing is reallocated under a
  // running thread.
  std::vector<std::vector<unsigned char>> drawn(kThreads, std::vector<unsigned char>(16 * kDraws));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &drawn, &failures] {
      for (int i = 0; i < kDraws; ++i) {
        // Draw i fills bytes 16 * i to 16 * i + 15 of the row, so draw 2 lands on bytes 32 to 47.
        // The checks below cut the rows at the same offsets.
        if (generateRandom(drawn[t].data() + 16 * i, 16) != 1) ++failures[t];
      }
    });
  }
  // The rows and counters may be read only after the joins, which order the threads' writes before
  // the checks.
  for (std::thread& th : threads) th.join();
  // A set keeps one copy of equal draws, so two threads receiving the same bytes would leave fewer
  // than 8 * 200 = 1600 entries.
  std::set<std::vector<unsigned char>> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    for (int i = 0; i < kDraws; ++i) {
      distinct.emplace(drawn[t].begin() + 16 * i, drawn[t].begin() + 16 * (i + 1));
    }
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kDraws));  // 16-byte draws never repeat
  EXPECT_EQ(descriptorsOn("/dev/urandom").size(), 1u);
}

// ---- Hexadecimal ----

TEST(SecUtils, HexConversions) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  EXPECT_EQ(take(Bin2Hex(bytes, 2)), "0AFF");
  EXPECT_EQ(take(Bin2Hex(bytes, 0)), "<null>");
  EXPECT_EQ(take(Bin2Hex(nullptr, 2)), "<null>");

  const struct {
    const char* text;
    const char* bytes;
  } kCases[] = {
      {"abc", "0ABC"},   // odd count: a leading 0 is implied
      {"zz", "00"},      // a non-digit counts as the nibble 0
      {"", ""},          // zero bytes, and success
      {"0aFf", "0AFF"},  // either letter case
      {"G1", "01"},     {"00000001", "00000001"},
  };
  for (const auto& c : kCases) EXPECT_EQ(hex2BinHex(c.text), c.bytes) << c.text;
  EXPECT_EQ(hex2BinHex(nullptr), "<fail>");
  Block out;
  EXPECT_EQ(Hex2Bin("00", qn::QnOut(&out), nullptr), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Hex2Bin("00", nullptr, nullptr), 0);
}

TEST(SecUtils, HexRoundTripsOfTheFixture) {
  // Every hexadecimal field of the known-answer file decodes and encodes back
  // (upper case) unchanged.
  const auto vectors = loadVectors();
  // Counts the comparisons made. Without the check at the end, a fixture with empty case lists
  // would let the test pass without testing anything.
  int checked = 0;
  for (const char* section : {"md5", "sha1", "hmac_sha1"}) {
    for (const auto& c : vectors[section]["cases"]) {
      for (const char* field : {"message_hex", "digest_hex", "key_hex", "data_hex"}) {
        // The sections do not all carry the same fields. The contains test must come first,
        // because reading a missing key of a const json object with operator[] is undefined.
        if (!c.contains(field) || c[field].get<std::string>().empty()) continue;
        const std::string hex = c[field];
        EXPECT_EQ(hex2BinHex(hex.c_str()), upper(hex));
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 20);
}

TEST(SecUtils, Hex2binIntoCallerBuffer) {
  unsigned char buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  size_t cap = sizeof(buf);
  EXPECT_EQ(hex2bin("0102A", buf, &cap), 0);
  EXPECT_EQ(cap, 3u);
  EXPECT_EQ(qntest::hexEncode(buf, 4), "00102AEE");

  cap = sizeof(buf);
  EXPECT_EQ(hex2bin("01020304", buf, &cap), 0);
  EXPECT_EQ(cap, 4u);

  cap = sizeof(buf);
  EXPECT_EQ(hex2bin("0102030405", buf, &cap), 16);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(qntest::hexEncode(buf, 4), "01020304");  // left as it was

  cap = sizeof(buf);
  EXPECT_EQ(hex2bin(nullptr, buf, &cap), 1);
  EXPECT_EQ(cap, 0u);
}

TEST(SecUtils, IsHexString) {
  // The refused texts cover a letter past F, an inner space, a "0x" prefix, a trailing newline and
  // bytes above 0x7F, which are negative where char is signed.
  const struct {
    const char* text;
    bool hex;
  } kCases[] = {{"0123456789abcdefABCDEF", true},
                {"0", true},
                {"", false},
                {nullptr, false},
                {"12G4", false},
                {"12 4", false},
                {"0x12", false},
                {"ab\n", false},
                {"\xC3\xA9", false}};
  for (const auto& c : kCases) EXPECT_EQ(isHexString(c.text), c.hex) << (c.text ? c.text : "null");
}

// ---- Base64, one-line forms ----

TEST(SecUtils, QnBase64) {
  std::vector<unsigned char> hundred(100);
  for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<unsigned char>(i);
  const std::string text = take(QnBase64Encode(hundred.data(), hundred.size()));
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.find('\n'), std::string::npos);

  size_t len = 99;
  Block out(QnBase64Decode(text.c_str(), text.size(), &len));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(out.get(), out.get() + len), hundred);

  out.reset(QnBase64Decode("QUJD", 4, &len));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), len), "ABC");

  for (const char* bad : {"QUJ", "QU=DQUJD", "QU*D"}) {
    len = 99;
    EXPECT_EQ(Block(QnBase64Decode(bad, std::strlen(bad), &len)), nullptr) << bad;
    EXPECT_EQ(len, 0u);
  }
  EXPECT_EQ(Block(QnBase64Decode(nullptr, 4, &len)), nullptr);

  out.reset(QnBase64Decode("", 0, &len));
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(take(QnBase64Encode(nullptr, 0)), "");
  EXPECT_EQ(take(QnBase64Encode(nullptr, 3)), "<null>");
}

// ---- RSA ----

TEST(SecUtils, RsaSize) {
  // The text has 258 digits, or 129 bytes, and the leading zero byte is not counted, which leaves
  // 128.
  const std::string k1024 = "00C5" + std::string(254, '1');
  const struct {
    const char* text;
    size_t size;
  } kCases[] = {
      {k1024.c_str(), 128}, {"0000", 0}, {"", 0},       {"1", 1},    {"abc", 2},
      {"0abc", 2},          {"00ff", 1}, {"000100", 2}, {"zz12", 1},
  };
  // Digits are first paired as Hex2Bin pairs them, then leading zero bytes are dropped: "abc" is
  // 0A BC and counts 2, "zz12" is 00 12 and counts 1, and "000100" is 01 00 and counts 2 because
  // its last zero byte is not leading.
  for (const auto& c : kCases) EXPECT_EQ(RSASize(c.text), c.size) << c.text;
  EXPECT_EQ(RSASize(nullptr), 0u);
}

// Compares RSAEncrypt with OpenSSL's BN_mod_exp on random odd moduli, from 512 bits up to the
// longest accepted length.
TEST(SecUtils, RsaEncryptMatchesModExp) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr e(BN_new()), want(BN_new());
  ASSERT_EQ(BN_set_word(e.get(), 65537), 1);
  for (int bits : {512, 1024, 1120, 2048, 3072, 4096}) {
    const int bytes = (bits + 7) / 8;
    for (int round = 0; round < 3; ++round) {
      BnPtr n = randomBn(bits);
      // A message of the modulus's length: below n, or (round 2) above it.
      BnPtr m(BN_new());
      ASSERT_EQ(BN_rand(m.get(), bits, round == 2 ? BN_RAND_TOP_TWO : BN_RAND_TOP_ANY,
                        BN_RAND_BOTTOM_ANY),
                1);
      // BN_mod_exp reduces the base modulo n, so the reference value holds whether or not the
      // message is below the modulus.
      ASSERT_EQ(BN_mod_exp(want.get(), m.get(), e.get(), n.get(), ctx.get()), 1);
      // The modulus in lower case, the message with a leading zero byte.
      std::string nHex = bnHex(n.get(), bytes);
      // The expected text stays in upper case, so the comparison also shows that the case of the
      // modulus does not carry over to the result.
      for (char& c : nHex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string mHex = "00" + bnHex(m.get(), bytes);
      const std::string got = take(RSAEncrypt(nHex.c_str(), mHex.c_str()));
      EXPECT_EQ(got, bnHex(want.get(), bytes)) << bits << " bits, round " << round;
    }
  }
}

TEST(SecUtils, RsaEncryptKeepsLeadingZeroBytes) {
  // Small known answers (Python pow(m, 65537, n)).
  EXPECT_EQ(take(RSAEncrypt("C5A1", "42")), "8F22");
  // The result is 0x3A, a single byte, and the two-byte modulus makes it four digits. Dropping the
  // padding would give "3A".
  EXPECT_EQ(take(RSAEncrypt("B3F7", "B2")), "003A");
  EXPECT_EQ(take(RSAEncrypt("b3f7", "0000b2")), "003A");
  EXPECT_EQ(take(RSAEncrypt("00B3F7", "B2")), "003A");  // leading zeros of n are no length
  EXPECT_EQ(take(RSAEncrypt("B3F7", "0")), "0000");

  // A 512-bit cipher text below 2^504 still comes out as 128 digits.
  CtxPtr ctx(BN_CTX_new());
  BnPtr e(BN_new()), c(BN_new()), m(BN_new());
  ASSERT_EQ(BN_set_word(e.get(), 65537), 1);
  BnPtr n = randomBn(512);
  bool found = false;
  // For results spread evenly below n, one in 128 to 256 lies below 2^504, so 20000 tries
  // practically always find one. The loop condition is checked before the next draw, so m and c
  // still hold the matching pair afterwards.
  for (int i = 0; i < 20000 && !found; ++i) {
    ASSERT_EQ(BN_rand_range(m.get(), n.get()), 1);
    ASSERT_EQ(BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx.get()), 1);
    // Fewer than 64 bytes means that the top byte of the 512-bit result is zero.
    found = BN_num_bytes(c.get()) < 64;
  }
  ASSERT_TRUE(found);
  const std::string got = take(RSAEncrypt(bnHex(n.get(), 64).c_str(), bnHex(m.get(), 64).c_str()));
  EXPECT_EQ(got.size(), 128u);
  EXPECT_EQ(got.substr(0, 2), "00");
  EXPECT_EQ(got, bnHex(c.get(), 64));
}

TEST(SecUtils, RsaEncryptRefusals) {
  const std::string n4096 = "00" + std::string(1024, 'F');
  // 1025 digits with a leading 1 make 4 * 1024 + 1 = 4097 bits, one more than allowed. The modulus
  // above has 1026 digits but only 4096 bits, because its leading zero byte does not count.
  const std::string n4097 = "1" + std::string(1024, '1');
  EXPECT_NE(take(RSAEncrypt(n4096.c_str(), "02")), "<null>");
  EXPECT_EQ(take(RSAEncrypt(n4097.c_str(), "02")), "<null>");
  EXPECT_EQ(take(RSAEncrypt(nullptr, "02")), "<null>");
  EXPECT_EQ(take(RSAEncrypt("C5A1", nullptr)), "<null>");
  EXPECT_EQ(take(RSAEncrypt("0000", "02")), "<null>");
  EXPECT_EQ(take(RSAEncrypt("", "02")), "<null>");
  // The message is 1 followed by 2112 zero digits, or 2^8448. It is refused for its size, not
  // reduced modulo n.
  const std::string hugeMessage = "1" + std::string(8 * 264, '0');  // beyond any BigInt
  EXPECT_EQ(take(RSAEncrypt("C5A1", hugeMessage.c_str())), "<null>");
}

// The size of a modulus is counted one way wherever it is read: from its
// hexadecimal text (HexBitLength, and RSASize from it), from the BigInt the
// RSA operation gets (BigIntBitLength); RSAPublicOp and RSAEncrypt take
// exactly the moduli of 1 to RSA_MAX_MODULUS_BITS bits.
TEST(SecUtils, ModulusSizesAgreeWhereverTheyAreCounted) {
  const struct {
    const char* name;
    std::string hex;
    size_t bits;
  } kCases[] = {
      {"empty", "", 0},
      {"zero", "0", 0},
      {"zero digits", "0000", 0},
      {"leading zero digits", "000C5", 8},
      {"odd digit count", "1C5", 9},
      {"lower case", "ff", 8},
      {"one short of 512 bits", "7" + std::string(127, 'F'), 511},
      {"512 bits", "8" + std::string(127, '0'), 512},
      {"512 bits behind a zero byte", "008" + std::string(127, '0'), 512},
      {"4096 bits", std::string(1024, 'F'), 4096},
      {"4096 bits behind zero bytes", "00008" + std::string(1023, '0'), 4096},
      {"4097 bits", "1" + std::string(1024, '0'), 4097},
  };
  BigInt m{};
  ASSERT_EQ(StringToBigInt(&m, "02", 16), 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const char* text = c.hex.c_str();
    EXPECT_EQ(HexBitLength(text), c.bits);
    EXPECT_EQ(RSASize(text), (c.bits + 7) / 8);
    BigInt n{};
    ASSERT_EQ(StringToBigInt(&n, text, 16), 1);
    EXPECT_EQ(BigIntBitLength(n), c.bits);

    const bool accepted = c.bits > 0 && c.bits <= RSA_MAX_MODULUS_BITS;
    BigInt out{};
    out.length = 1;
    out.words[0] = 7;
    EXPECT_EQ(RSAPublicOp(&out, m, n), accepted ? 1 : 0);
    if (!accepted) {
      EXPECT_EQ(BigIntBitLength(out), 0u);  // set to zero
    }
    EXPECT_EQ(take(RSAEncrypt(text, "02")) != "<null>", accepted);
  }
}

// ---- Paddings ----

TEST(SecUtils, Pkcs1PaddingLayout) {
  std::vector<unsigned char> data(117, 0xAB);
  for (int round = 0; round < 50; ++round) {  // 400 random bytes: zeros are bound to be drawn
    const Block held(addPKCS1Padding(128, data.data(), data.size()));
    ASSERT_NE(held, nullptr);
    const unsigned char* block = held.get();
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    for (int i = 2; i < 10; ++i) ASSERT_NE(block[i], 0x00) << i;
    EXPECT_EQ(block[10], 0x00);
    EXPECT_EQ(std::vector<unsigned char>(block + 11, block + 128), data);
  }
  const unsigned char msg[] = "pw";
  const Block a(addPKCS1Padding(256, msg, 2));
  const Block b(addPKCS1Padding(256, msg, 2));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a.get()[253], 0x00);
  EXPECT_EQ(std::memcmp(a.get() + 254, msg, 2), 0);
  EXPECT_NE(std::memcmp(a.get() + 2, b.get() + 2, 251), 0);  // fresh random bytes each time

  std::vector<unsigned char> tooLong(118, 0xAB);
  EXPECT_EQ(Block(addPKCS1Padding(128, tooLong.data(), tooLong.size())), nullptr);
  EXPECT_EQ(Block(addPKCS1Padding(128, data.data(), 0)), nullptr);
  EXPECT_EQ(Block(addPKCS1Padding(128, nullptr, 10)), nullptr);
  EXPECT_EQ(Block(addPKCS1Padding(5, data.data(), 10)), nullptr);
}

TEST(SecUtils, KeyouPaddingLayout) {
  const struct {
    size_t len;
    int ascii;
    unsigned char b0, b1;
  } kCases[] = {{6, 1, 0x30, 0x36},   {42, 1, 0x34, 0x32}, {100, 1, 0x3A, 0x30},
                {126, 1, 0x3C, 0x36}, {6, 0, 0x00, 0x06},  {126, 0, 0x00, 0x7E}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.len);
    std::vector<unsigned char> data(c.len);
    for (size_t i = 0; i < c.len; ++i) data[i] = static_cast<unsigned char>(i + 1);
    const Block held(addKeyouPadding(128, data.data(), c.len, c.ascii));
    ASSERT_NE(held, nullptr);
    const unsigned char* block = held.get();
    EXPECT_EQ(block[0], c.b0);
    EXPECT_EQ(block[1], c.b1);
    EXPECT_EQ(std::vector<unsigned char>(block + 2, block + 2 + c.len), data);
    for (size_t i = 2 + c.len; i < 128; ++i) ASSERT_NE(block[i], 0x00) << i;
  }
  std::vector<unsigned char> data(300, 0x41);
  EXPECT_EQ(Block(addKeyouPadding(128, data.data(), 127, 1)), nullptr);
  EXPECT_EQ(Block(addKeyouPadding(128, data.data(), 0, 1)), nullptr);
  EXPECT_EQ(Block(addKeyouPadding(128, nullptr, 6, 1)), nullptr);
  // Without the ASCII header the length is one byte, so 256 cannot be told.
  EXPECT_EQ(Block(addKeyouPadding(512, data.data(), 256, 0)), nullptr);
  const Block big(addKeyouPadding(512, data.data(), 256, 1));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big.get()[0], 0x30 + 25);
  EXPECT_EQ(big.get()[1], 0x36);
}

// The filler of both paddings is uniform over 1..255: no value, 0x01
// included, is drawn more often than the others. 1500 blocks give about
// 158,000 filler bytes, about 620 of each value (standard deviation about
// 25); a filler that turned 0x00 into 0x01 would give 0x01 twice as often.
// The bounds (0.7 and 1.3 times the mean) lie more than 7 deviations out, so
// a correct filler fails this test less than once in 10^9 runs.
TEST(SecUtils, PaddingFillerIsUniformOverNonZeroBytes) {
  const unsigned char data[20] = {0x41};
  for (const char* padding : {"pkcs1", "keyou"}) {
    SCOPED_TRACE(padding);
    std::vector<size_t> counts(256, 0);
    size_t total = 0;
    for (int block = 0; block < 1500; ++block) {
      const bool pkcs1 = std::string(padding) == "pkcs1";
      const Block held(pkcs1 ? addPKCS1Padding(128, data, sizeof data)
                             : addKeyouPadding(128, data, sizeof data, 1));
      ASSERT_NE(held, nullptr);
      const unsigned char* b = held.get();
      // PKCS#1: 00 02 filler 00 data; Keyou: two header bytes, data, filler.
      const size_t from = pkcs1 ? 2 : 2 + sizeof data;
      const size_t to = pkcs1 ? 128 - sizeof data - 1 : 128;
      for (size_t i = from; i < to; ++i) ++counts[b[i]];
      total += to - from;
    }
    EXPECT_EQ(counts[0], 0u);
    const double mean = static_cast<double>(total) / 255.0;
    for (int v = 1; v < 256; ++v) {
      EXPECT_GT(counts[v], 0.7 * mean) << v;
      EXPECT_LT(counts[v], 1.3 * mean) << v;
    }
  }
}

// ---- X9.8 PIN block ----

std::string pinBlock(const char* pin, const char* pan) {
  const Block block(ansi_x98_pin_converter(pin, pan));
  if (!block) return "<null>";
  return qntest::hexEncode(block.get(), ANSI_X98_PIN_BLOCK_SIZE);
}

TEST(SecUtils, PinBlocksOfTheFixture) {
  const auto vectors = loadVectors();
  // An empty case list would make the loop below pass without checking a single block.
  ASSERT_FALSE(vectors["pin_block_iso9564_format0"]["cases"].empty());
  for (const auto& c : vectors["pin_block_iso9564_format0"]["cases"]) {
    const std::string pin = c["pin"], pan = c["pan"];
    // Checking the PIN field alone and then the full block tells a wrong PIN field apart from a
    // wrong PAN field or XOR.
    EXPECT_EQ(pinBlock(pin.c_str(), nullptr), upper(c["pin_field_hex"])) << pin;
    EXPECT_EQ(pinBlock(pin.c_str(), pan.c_str()), upper(c["pin_block_hex"])) << pin << " " << pan;
  }
}

TEST(SecUtils, PinBlockLayouts) {
  // For the 16-digit PAN the field is 00 00 45 67 89 01 23 45 and the PIN field is 04 12 34 FF FF
  // FF FF FF. Their XOR is 04 12 71 98 76 FE DC BA. A shorter PAN is filled with zeros on the
  // left: "56789" loses its check digit and ends the field with 56 78, which turns the last two FF
  // bytes into A9 87. A one-digit PAN has nothing left before the check digit.
  const struct {
    const char* name;
    const char* pin;
    const char* pan;
    const char* block;
  } kCases[] = {
      {"four digits", "1234", nullptr, "041234FFFFFFFFFF"},
      {"five digits: F after the odd digit", "12345", nullptr, "0512345FFFFFFFFF"},
      {"twelve digits", "123456789012", nullptr, "0C123456789012FF"},
      {"eleven digits", "12345678901", nullptr, "0B12345678901FFF"},
      // 16-digit PAN: the first three digits and the check digit drop out.
      {"16-digit PAN", "1234", "9994567890123458", "0412719876FEDCBA"},
      {"single-digit PAN gives a zero PAN field", "1234", "7", "041234FFFFFFFFFF"},
      {"5-digit PAN: its first four digits", "1234", "56789", "041234FFFFFFA987"},
      {"13-digit PAN: all 12 before the check digit", "1234", "1234567890123", "041226CBA9876FED"},
  };
  for (const auto& c : kCases) EXPECT_EQ(pinBlock(c.pin, c.pan), c.block) << c.name;

  // The lengths just outside 4 to 12 are refused, and so are spaces at either end, which are not
  // trimmed.
  for (const char* pin : {"123", "1234567890123", "12a4", "", " 1234", "1234 "})
    EXPECT_EQ(pinBlock(pin, nullptr), "<null>") << "pin '" << pin << "'";
  EXPECT_EQ(pinBlock(nullptr, nullptr), "<null>");
  // The empty PAN is an error and does not mean "no PAN"; only a null pointer selects the PIN
  // field alone.
  for (const char* pan : {"", "12345x7890123", "-1"})
    EXPECT_EQ(pinBlock("1234", pan), "<null>") << "pan '" << pan << "'";
}

// ---- DER modulus reader ----

using PkeyPtr = qn::UniquePtr<EVP_PKEY>;

// DER of the PKCS#1 RSAPublicKey {n, e}, as OpenSSL's encoder writes it.
std::string opensslRsaPublicKeyDer(const BIGNUM* n, unsigned long e) {
  BnPtr eBn(BN_new());
  EXPECT_EQ(BN_set_word(eBn.get(), e), 1);
  qn::UniquePtr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  EXPECT_EQ(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n), 1);
  EXPECT_EQ(OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, eBn.get()), 1);
  qn::UniquePtr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  qn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EVP_PKEY* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
  PkeyPtr pkey(raw);
  qn::UniquePtr<OSSL_ENCODER_CTX> enc(OSSL_ENCODER_CTX_new_for_pkey(
      pkey.get(), EVP_PKEY_PUBLIC_KEY, "DER", "type-specific", nullptr));
  unsigned char* der = nullptr;
  size_t derLen = 0;
  EXPECT_EQ(OSSL_ENCODER_to_data(enc.get(), &der, &derLen), 1);
  std::string hex = qntest::hexEncode(der, derLen);
  OPENSSL_free(der);
  return hex;
}

TEST(SecUtils, ModulusFromOpenSslDer) {
  // The headers follow from the sizes. At 1024 bits the modulus takes 129 bytes with its sign
  // byte, plus three header bytes; the exponent takes five, so the SEQUENCE holds 137 = 0x89
  // bytes. At 1023 bits the top bit of the first byte is clear, no sign byte is needed and the
  // length is 0x88.
  const struct {
    int bits;
    const char* prefix;  // SEQUENCE and modulus headers OpenSSL writes
  } kCases[] = {
      {64, "3010020900"},            // short-form lengths; top bit set: 00 in front
      {1023, "308188028180"},        // one-byte long form, no leading zero byte
      {1024, "30818902818100"},      // one-byte long form, leading zero byte
      {2048, "3082010A0282010100"},  // two-byte long form
      {4096, "3082020A0282020100"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits");
    BnPtr n(BN_new());
    ASSERT_EQ(BN_rand(n.get(), c.bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD), 1);
    const std::string der = opensslRsaPublicKeyDer(n.get(), 65537);
    // Confirms that the encoder produced the length form this case stands for, before the reader
    // is tried on it.
    ASSERT_EQ(der.compare(0, std::strlen(c.prefix), c.prefix), 0) << der.substr(0, 24);
    const std::string want = bnHex(n.get(), BN_num_bytes(n.get()));
    EXPECT_EQ(take(getModulusFromPublicKey(der.c_str())), want);

    std::string lower = der;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(take(getModulusFromPublicKey(lower.c_str())), want) << "lower case";
    EXPECT_EQ(take(getModulusFromPublicKey((der + "00").c_str())), "<null>") << "trailing byte";
    // Dropping two digits removes one whole byte, so the SEQUENCE claims one byte more than there
    // is.
    EXPECT_EQ(take(getModulusFromPublicKey(der.substr(0, der.size() - 2).c_str())), "<null>")
        << "truncated";
    EXPECT_EQ(take(getModulusFromPublicKey(opensslRsaPublicKeyDer(n.get(), 3).c_str())), "<null>")
        << "exponent 3";
  }
}

TEST(SecUtils, ModulusFromHandMadeDer) {
  const struct {
    const char* name;
    const char* der;
    const char* modulus;
  } kCases[] = {
      {"minimal",
       "300A02030100C5"
       "0203010001",
       "0100C5"},
      {"several leading zero bytes dropped",
       "300B0204000000C5"
       "0203010001",
       "C5"},
      {"bytes after the exponent inside the SEQUENCE",
       "300D0204000000C5"
       "0203010001"
       "0500",
       "<null>"},
      {"a third INTEGER after the exponent",
       "300D02030100C5"
       "0203010001"
       "020100",
       "<null>"},
      {"negative modulus", "30080201C50203010001", "<null>"},
      {"negative modulus of several bytes",
       "300A02038100C5"
       "0203010001",
       "<null>"},
      {"high first byte behind its 00",
       "3009020200C5"
       "0203010001",
       "C5"},
      {"non-minimal long-form length",
       "30810B0204000000C5"
       "0203010001",
       "C5"},
      {"long-form integer length",
       "300B0281030100C5"
       "0203010001",
       "0100C5"},
      {"odd digit count shifts every byte",
       "300A02030100C5"
       "0203010001"
       "5",
       "<null>"},
      {"zero modulus", "30080201000203010001", "<null>"},
      {"empty modulus", "300702000203010001", "<null>"},
      {"exponent 65537 in four bytes",
       "300B02030100C5"
       "020400010001",
       "<null>"},
      {"exponent 65539",
       "300A02030100C5"
       "0203010003",
       "<null>"},
      {"no exponent", "300502030100C5", "<null>"},
      {"exponent not an INTEGER",
       "300A02030100C5"
       "0403010001",
       "<null>"},
      {"modulus not an INTEGER",
       "300A03030100C5"
       "0203010001",
       "<null>"},
      {"SET, not SEQUENCE",
       "310A02030100C5"
       "0203010001",
       "<null>"},
      {"SEQUENCE length too long",
       "300B02030100C5"
       "0203010001",
       "<null>"},
      {"SEQUENCE length too short",
       "300902030100C5"
       "0203010001",
       "<null>"},
      {"indefinite length",
       "308002030100C5"
       "02030100010000",
       "<null>"},
      {"length of nine bytes",
       "3089000000000000000A02030100C5"
       "0203010001",
       "<null>"},
      {"length bytes missing", "3082", "<null>"},
      {"integer runs past the end",
       "300A027F0100C5"
       "0203010001",
       "<null>"},
      {"huge long-form length",
       "3088FFFFFFFFFFFFFFFF02030100C5"
       "0203010001",
       "<null>"},
      {"empty text", "", "<null>"},
  };
  for (const auto& c : kCases) EXPECT_EQ(take(getModulusFromPublicKey(c.der)), c.modulus) << c.name;
  EXPECT_EQ(take(getModulusFromPublicKey(nullptr)), "<null>");
}

}  // namespace
