// secure_buffer.h: the one wipe routine of the engine, and containers whose
// storage is wiped before it goes back to the allocator.
#ifndef SECURITY_SECURE_BUFFER_H
#define SECURITY_SECURE_BUFFER_H

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>

// qn_cleanse overwrites len bytes at p with zeros in a way the compiler cannot
// remove. Every buffer that held a password, a plaintext, an RC4 key, a padded
// block or a big-number temporary goes through it before release. A null p or
// a zero len does nothing.
inline void qn_cleanse(void* p, size_t len) {
  if (p != nullptr && len != 0) OPENSSL_cleanse(p, len);
}

// WipingAllocator hands out ordinary heap memory and wipes every block before
// freeing it, so a container that grows, shrinks or dies leaves no copy of
// its bytes in freed memory.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    qn_cleanse(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const noexcept { return false; }
};

// SecureBytes: a byte vector whose storage is wiped on every reallocation and
// on destruction.
using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

// SecureString: a text whose heap storage is wiped by its allocator and whose
// in-object (short string) storage is wiped by its destructor.
class SecureString
    : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  SecureString() = default;
  SecureString(const SecureString&) = default;
  SecureString(SecureString&&) = default;
  SecureString& operator=(const SecureString&) = default;
  SecureString& operator=(SecureString&&) = default;
  ~SecureString() { qn_cleanse(&(*this)[0], capacity()); }
};

// ScopeWipe wipes a buffer when it goes out of scope, on every path out of
// the function that declared it.
class ScopeWipe {
 public:
  ScopeWipe(void* p, size_t len) : p_(p), len_(len) {}
  ~ScopeWipe() { qn_cleanse(p_, len_); }
  ScopeWipe(const ScopeWipe&) = delete;
  ScopeWipe& operator=(const ScopeWipe&) = delete;

 private:
  void* p_;
  size_t len_;
};

#endif  // SECURITY_SECURE_BUFFER_H
