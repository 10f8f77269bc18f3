// secure_buffer.h: the one wipe routine of the engine, and containers whose
// storage is wiped before it goes back to the allocator.
#ifndef SECURITY_BASE_SECURE_BUFFER_H
#define SECURITY_BASE_SECURE_BUFFER_H

#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// qn_cleanse overwrites len bytes at p with zeros in a way the compiler cannot
// remove. Every buffer that held a password, a plaintext, an RC4 key, a padded
// block or a big-number temporary goes through it before release. A null p or
// a zero len does nothing.
inline void qn_cleanse(void* p, size_t len) {
  if (p != nullptr && len != 0) explicit_bzero(p, len);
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
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const noexcept {
    return false;
  }
};

// SecureBytes: a byte vector whose storage is wiped on every reallocation and
// on destruction.
using SecureBytes = std::vector<unsigned char, WipingAllocator<unsigned char>>;

namespace qn {

// WipedArray owns an array made with new[] by a routine whose interface hands
// one out (CUtility::hexstringToBytes) and wipes its |size| bytes before
// delete[] on every path out of its scope:
//   qn::WipedArray key(CUtility::hexstringToBytes(hex), {(hex.size() + 1) / 2 + 1});
struct WipedArrayDeleter {
  size_t size;
  void operator()(unsigned char* p) const noexcept {
    if (p == nullptr) return;
    qn_cleanse(p, size);
    delete[] p;
  }
};
using WipedArray = std::unique_ptr<unsigned char[], WipedArrayDeleter>;

}  // namespace qn

// LockingAllocator is WipingAllocator for storage that must also stay out of
// swap: every block is whole pages of its own, locked in memory (mlock) while
// it lives, then wiped, unlocked and freed. Blocks never share a page, so
// releasing one never unlocks another. Locking is best effort: where the
// process's locked-memory limit refuses it (or AddressSanitizer, which makes
// mlock a no-op, is in the build), the block is still handed out and wiped,
// only not locked.
template <class T>
struct LockingAllocator {
  using value_type = T;
  LockingAllocator() noexcept = default;
  template <class U>
  LockingAllocator(const LockingAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > (SIZE_MAX - pageSize()) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = roundToPages(n * sizeof(T));
    void* p = std::aligned_alloc(pageSize(), bytes);
    if (p == nullptr) throw std::bad_alloc();
    mlock(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    qn_cleanse(p, n * sizeof(T));
    munlock(p, roundToPages(n * sizeof(T)));
    std::free(p);
  }
  template <class U>
  bool operator==(const LockingAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const LockingAllocator<U>&) const noexcept {
    return false;
  }

 private:
  static size_t pageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
  }
  static size_t roundToPages(size_t bytes) {
    const size_t page = pageSize();
    return bytes == 0 ? page : (bytes + page - 1) / page * page;
  }
};

// LockedBytes: SecureBytes whose storage is also kept out of swap; meant for
// the one buffer that holds a password while it is typed.
using LockedBytes = std::vector<unsigned char, LockingAllocator<unsigned char>>;

// SecureString: a text whose every byte lives in heap storage that its
// allocator wipes on every reallocation and on destruction. A std::string
// keeps short texts inside the object and leaves them there when it grows onto
// the heap, where no wipe reaches them; SecureString therefore reserves heap
// storage before it holds any character, and keeps it (shrink_to_fit is
// withheld). A moved-from SecureString takes fresh heap storage as well.
class SecureString : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

  SecureString() { leaveInObjectBuffer(); }
  SecureString(const char* s) {  // implicit, as std::string's
    leaveInObjectBuffer();
    Base::assign(s);
  }
  SecureString(const char* s, size_type n) {
    leaveInObjectBuffer();
    Base::assign(s, n);
  }
  SecureString(size_type n, char c) {
    leaveInObjectBuffer();
    Base::assign(n, c);
  }
  template <class InputIt, class = typename std::iterator_traits<InputIt>::iterator_category>
  SecureString(InputIt first, InputIt last) {
    leaveInObjectBuffer();
    Base::assign(first, last);
  }
  SecureString(const SecureString& other) : SecureString(other.data(), other.size()) {}
  // The moves allocate: the moved-from text takes fresh heap storage, so
  // they may throw. Using other after the move is that re-initialisation.
  // NOLINTNEXTLINE(performance-noexcept-move-constructor)
  SecureString(SecureString&& other) : Base(std::move(other)) {
    leaveInObjectBuffer();
    other.leaveInObjectBuffer();  // NOLINT(bugprone-use-after-move)
  }
  SecureString& operator=(const SecureString& other) {
    if (this != &other) Base::assign(other.data(), other.size());
    return *this;
  }
  // NOLINTNEXTLINE(performance-noexcept-move-constructor)
  SecureString& operator=(SecureString&& other) {
    if (this != &other) {
      Base::operator=(std::move(other));
      leaveInObjectBuffer();
      other.leaveInObjectBuffer();  // NOLINT(bugprone-use-after-move)
    }
    return *this;
  }
  SecureString& operator=(const char* s) {
    Base::assign(s);
    return *this;
  }
  ~SecureString() { qn_cleanse(&(*this)[0], capacity()); }

  void shrink_to_fit() = delete;

 private:
  // Moves a text held in the in-object buffer onto the heap and wipes the
  // in-object copy.
  void leaveInObjectBuffer() {
    static const size_type inObject = Base().capacity();
    if (capacity() > inObject) return;
    Base heap;
    heap.reserve(inObject + 1);
    heap.assign(data(), size());
    qn_cleanse(&(*this)[0], capacity());
    Base::operator=(std::move(heap));
  }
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

#endif  // SECURITY_BASE_SECURE_BUFFER_H
