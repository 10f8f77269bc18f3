// base64_test.cpp: base64 coding.
#include "security/src/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "security/src/sec_utils.h"

namespace {

using Text = qn::QnPtr<char>;
using Block = qn::QnPtr<unsigned char>;

std::string encode(const std::string& in) {
  const Text text(b64encode(reinterpret_cast<const unsigned char*>(in.data()), in.size()));
  return text ? std::string(text.get()) : "<null>";
}

// Decodes |in|; returns the status and stores the bytes in *out.
int decode(const char* in, std::string* out) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(1);  // must be overwritten
  size_t len = 99;
  const int status = b64decode(in, &bytes, &len);
  if (status == 0) {
    const Block owned(bytes);
    EXPECT_NE(owned, nullptr);
    out->assign(reinterpret_cast<char*>(owned.get()), len);
  } else {
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
  }
  return status;
}

TEST(Base64, Rfc4648Section10Vectors) {
  // RFC 4648 section 10 test vectors.
  const struct {
    const char* plain;
    const char* encoded;
  } kVectors[] = {{"", ""},
                  {"f", "Zg=="},
                  {"fo", "Zm8="},
                  {"foo", "Zm9v"},
                  {"foob", "Zm9vYg=="},
                  {"fooba", "Zm9vYmE="},
                  {"foobar", "Zm9vYmFy"}};
  // The lengths 0 to 6 cover each remainder modulo 3, and so no, one and two padding characters.
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.encoded);
    EXPECT_EQ(encode(v.plain), v.encoded);
    std::string out;
    EXPECT_EQ(decode(v.encoded, &out), 0);
    EXPECT_EQ(out, v.plain);
  }
}

TEST(Base64, LineBreakAfterEvery72Characters) {
  const std::string hundred(100, 'x');
  const std::string text = encode(hundred);
  // 100 bytes make 34 groups, or 136 characters, plus one break after group 18.
  ASSERT_EQ(text.size(), 137u);
  EXPECT_EQ(text.find('\n'), 72u);
  // The first and last break are at the same index, so there is just one.
  EXPECT_EQ(text.rfind('\n'), 72u);
  // 54 bytes fill exactly one line; 108 bytes two.
  EXPECT_EQ(encode(std::string(54, 'y')).size(), 73u);
  EXPECT_EQ(encode(std::string(54, 'y')).back(), '\n');
  // The second line starts at index 73 and holds 72 characters, which puts its break at 145.
  EXPECT_EQ(encode(std::string(108, 'y')).find('\n', 73), 145u);
  EXPECT_EQ(encode(std::string(51, 'y')).find('\n'), std::string::npos);  // 68 characters
  // 53 bytes still round up to 18 groups, so the line is full and gets its break after the
  // padding.
  EXPECT_EQ(encode(std::string(53, 'y')).back(), '\n');  // 72, the last group partial
}

TEST(Base64, EncodingMatchesOpenSslForEveryLength) {
  for (size_t len = 0; len <= 200; ++len) {
    std::vector<unsigned char> data(len);
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<unsigned char>(255 - i * 7);
    std::vector<unsigned char> want(4 * ((len + 2) / 3) + 1);
    EVP_EncodeBlock(want.data(), data.data(), static_cast<int>(len));
    const Text text(QnBase64Encode(data.data(), len));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), reinterpret_cast<char*>(want.data())) << len;
    // And back, through the multi-line form.
    std::string out;
    const Text lined(b64encode(data.data(), len));
    ASSERT_NE(lined, nullptr);
    EXPECT_EQ(decode(lined.get(), &out), 0);
    EXPECT_EQ(out, std::string(data.begin(), data.end()));
  }
}

TEST(Base64, DecodeStatuses) {
  const struct {
    const char* name;
    const char* text;
    int status;
    const char* plain;
  } kCases[] = {
      {"plain group", "QUJD", 0, "ABC"},
      {"all six white-space characters skipped", " Q\tU\nJ\rD\f\v", 0, "ABC"},
      {"tab inside a group", "QU\tJD", 0, "ABC"},
      {"two groups", "QUJDQUJD", 0, "ABCABC"},
      {"one pad", "QUI=", 0, "AB"},
      {"two pads", "QQ==", 0, "A"},
      {"count not a multiple of 4", "QUJ", 2, nullptr},
      {"count not a multiple of 4 with pad", "QQ=", 2, nullptr},
      {"pad not in the last group", "QU=DQUJD", 1, nullptr},
      {"pad group followed by another", "QQ==QUJD", 1, nullptr},
      {"pad in the first place", "=UJD", 1, nullptr},
      {"pad in the second place", "Q=JD", 1, nullptr},
      {"third-place pad without a fourth", "QU=D", 1, nullptr},
      {"character outside the alphabet", "QU*D", 3, nullptr},
      {"URL-safe alphabet is not base64", "QU-_", 3, nullptr},
      {"bad character wins over count", "QU*", 3, nullptr},
      {"non-ASCII byte", "QU\xC3\x89", 3, nullptr},
      {"null text", nullptr, 1, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(decode(c.text, &out), c.status);
    // A null plain marks a refused text, for which decode leaves out untouched.
    if (c.plain != nullptr) {
      EXPECT_EQ(out, c.plain);
    }
  }
}

TEST(Base64, LengthBoundedDecodingRefusesEmbeddedNul) {
  Block out;
  size_t len = 0;
  ASSERT_EQ(b64decode_n("QUJDQUJD", 4, qn::QnOut(&out), &len), 0);  // only the first group
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), len), "ABC");
  const char withNul[] = {'Q', 'U', '\0', 'D'};
  EXPECT_EQ(b64decode_n(withNul, sizeof(withNul), qn::QnOut(&out), &len), 3);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
