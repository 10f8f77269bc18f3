#include "security/base/secure_buffer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "security/base/qn_memory.h"

namespace {

// A text whose characters sit inside the object's own bytes is out of reach
// of the wiping allocator: std::string leaves it there when it grows.
bool insideObject(const SecureString& s) {
  const char* begin = reinterpret_cast<const char*>(&s);
  return s.data() >= begin && s.data() < begin + sizeof(s);
}

TEST(SecureStringTest, KeepsEveryTextOnTheHeap) {
  struct Case {
    const char* name;
    std::function<SecureString()> make;
  };
  // The texts are short enough for a usual in-object buffer, so a constructor or assignment that
  // failed to move them to the heap would show up here. "from bytes" passes its length because the
  // text contains a NUL.
  const Case kCases[] = {
      {"empty", [] { return SecureString(); }},
      {"from a text", [] { return SecureString("pw"); }},
      {"from bytes", [] { return SecureString("p\0w", 3); }},
      {"repeated", [] { return SecureString(3, 'x'); }},
      {"from a range",
       [] {
         const std::string t = "abc";
         return SecureString(t.begin(), t.end());
       }},
      {"copied",
       [] {
         const SecureString a("abc");
         SecureString b(a);
         return b;
       }},
      {"copy-assigned",
       [] {
         const SecureString a("abc");
         SecureString b;
         b = a;
         return b;
       }},
      {"assigned a text",
       [] {
         SecureString b;
         b = "abc";
         return b;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SecureString s = c.make();
    EXPECT_FALSE(insideObject(s));
    // Copied with its explicit size so that an embedded NUL does not cut the expected text short.
    const std::string before(s.data(), s.size());
    for (int i = 0; i < 40; ++i) s.push_back('q');  // grows past any in-object buffer
    EXPECT_EQ(std::string(s.data(), before.size()), before);
  }
}

TEST(SecureStringTest, MovedFromStringsStayOnTheHeap) {
  SecureString a("secret");
  SecureString b(std::move(a));
  EXPECT_EQ(b, "secret");
  EXPECT_FALSE(insideObject(a));  // NOLINT(bugprone-use-after-move): checked on purpose
  EXPECT_FALSE(insideObject(b));

  SecureString c;
  c = std::move(b);
  EXPECT_EQ(c, "secret");
  EXPECT_FALSE(insideObject(b));  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(insideObject(c));
  // A moved-from string stays usable, and a single character is the case that would land inside
  // the object if its heap storage had been lost.
  b.push_back('x');
  EXPECT_FALSE(insideObject(b));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's locked memory in kB, from /proc/self/status; -1 when unknown.
long lockedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmLck:      12 kB", substr(6) starts after the colon; stol skips the blanks and stops
    // at " kB", giving 12.
    if (line.compare(0, 6, "VmLck:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(LockedBytesTest, StorageIsLockedWhileItLivesAndPagesAreNotShared) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer turns mlock into a no-op";
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
  if (limit.rlim_cur < 64 * 1024) GTEST_SKIP() << "locked-memory limit below 64 kB";
  const long before = lockedKilobytes();
  ASSERT_GE(before, 0);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  {
    // With 4096-byte pages, 10 bytes take one page and 4097 bytes take two, so the count must rise
    // by at least 12 kB.
    LockedBytes a(10, 0x41);
    LockedBytes b(page + 1, 0x42);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % page, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % page, 0u);
    // One page for a, two for b.
    EXPECT_GE(lockedKilobytes() - before, static_cast<long>(3 * page / 1024));
    // clear() keeps the capacity, so it is shrink_to_fit() that gives the page back.
    a.clear();
    a.shrink_to_fit();  // releasing a must leave b's pages locked
    EXPECT_GE(lockedKilobytes() - before, static_cast<long>(2 * page / 1024));
    for (int i = 0; i < 3; ++i) b.push_back(0x43);  // grows into new pages
    // Index page holds the last of the original page + 1 bytes, so this shows that the copy
    // reached past the first page.
    EXPECT_EQ(b[page], 0x42);
    EXPECT_EQ(b.back(), 0x43);
  }
  // Both vectors are gone here; a block freed without a matching unlock could leave the count
  // above the baseline.
  EXPECT_EQ(lockedKilobytes(), before);
}

TEST(QnAllocatorTest, ReallocKeepsTheBytesThatFit) {
  struct Case {
    const char* name;
    size_t from;
    size_t to;
  };
  const Case kCases[] = {{"grow", 5, 64}, {"shrink", 64, 5}, {"same", 16, 16}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qn::QnPtr<unsigned char> block(static_cast<unsigned char*>(QnMalloc(c.from)));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < c.from; ++i) block.get()[i] = static_cast<unsigned char>(i + 1);
    auto* moved = static_cast<unsigned char*>(QnRealloc(block.get(), c.to));
    ASSERT_NE(moved, nullptr);  // on failure block is untouched and still held
    (void)block.release();      // QnRealloc has released it
    block.reset(moved);
    for (size_t i = 0; i < c.from && i < c.to; ++i) EXPECT_EQ(block.get()[i], i + 1);
  }
  EXPECT_EQ(QnRealloc(QnMalloc(8), 0), nullptr);
  QnFree(nullptr);
}

TEST(QnAllocatorTest, BlocksAreAlignedForAnyType) {
  for (size_t size : {1u, 3u, 17u, 100u}) {
    SCOPED_TRACE(size);
    const qn::QnPtr<void> p(QnMalloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.get()) % alignof(std::max_align_t), 0u);
  }
}

// storeText is a routine of the engine's kind: it hands out a new QnMalloc'ed
// copy of text through *out, or null when text is null.
int storeText(const char* text, char** out) {
  *out = nullptr;
  if (text == nullptr) return 0;
  const size_t n = std::strlen(text) + 1;
  *out = static_cast<char*>(QnMalloc(n));
  if (*out == nullptr) return 0;
  std::memcpy(*out, text, n);
  return 1;
}

TEST(QnAllocatorTest, QnOutHandsTheStoredBlockToItsOwner) {
  // Each row calls storeText into the same owner, which holds the previous
  // row's text: the new text (or none) replaces it once the call is over.
  const struct {
    const char* name;
    const char* text;
    int status;
  } kCases[] = {{"a first text", "first", 1},
                {"another replaces it", "second", 1},
                {"none empties the owner", nullptr, 0},
                {"a text after none", "third", 1}};
  qn::QnPtr<char> owner;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storeText(c.text, qn::QnOut(&owner)), c.status);
    if (c.text == nullptr) {
      EXPECT_EQ(owner, nullptr);
    } else {
      ASSERT_NE(owner, nullptr);
      EXPECT_STREQ(owner.get(), c.text);
    }
  }
}

}  // namespace
