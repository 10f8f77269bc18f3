// qn_memory.h: the engine's allocator, whose blocks are wiped when released,
// one owning pointer for its blocks, and the adapter that fills one through a
// routine's out-parameter.
//
//   qn::QnPtr<char> text(static_cast<char*>(QnMalloc(n + 1)));
//   if (!text) return nullptr;
//   ...
//   return text.release();  // the caller frees it with QnFree
#ifndef SECURITY_BASE_QN_MEMORY_H
#define SECURITY_BASE_QN_MEMORY_H

#include <cstddef>
#include <memory>

// QnMalloc returns a new block of |size| bytes, aligned for any type, or null
// when memory is not available. Every buffer the engine hands out comes from
// QnMalloc and goes back through QnFree, never through free.
void* QnMalloc(size_t size);

// QnFree wipes the whole block |p| (its size is kept in front of it) and
// releases it, so a secret held in a QnMalloc'ed buffer never reaches freed
// memory. A null |p| does nothing.
void QnFree(void* p);

// QnRealloc returns a new block of |size| bytes holding the first bytes of
// |p|, and wipes and releases |p|; null (with |p| untouched) when memory is not
// available. A null |p| acts as QnMalloc; a zero |size| as QnFree (null).
// Part of the documented allocator interface; in this tree only its tests
// call it.
void* QnRealloc(void* p, size_t size);

namespace qn {

// QnDeleter releases a QnMalloc'ed block with QnFree.
struct QnDeleter {
  void operator()(void* p) const noexcept { QnFree(p); }
};

// QnPtr<T> owns a QnMalloc'ed block of T and releases it with QnFree (wiped)
// on every path out of its scope.
template <class T>
using QnPtr = std::unique_ptr<T, QnDeleter>;

// QnOut lets a routine that hands out a QnMalloc'ed block through a T**
// parameter store it straight into a QnPtr<T>: the routine writes into a
// place of QnOut's own, and |owner| takes whatever was stored there (null
// included, releasing the block it held before) when the full expression of
// the call ends, on every path:
//   qn::QnPtr<unsigned char> bytes;
//   size_t len = 0;
//   if (Hex2Bin(text, qn::QnOut(&bytes), &len) != 1) return false;
// WARNING: |owner| is set only after that full expression; a test of it in
// the same expression as the call reads the block it held before.
template <class T>
class QnOutParam {
 public:
  explicit QnOutParam(QnPtr<T>* owner) noexcept : owner_(owner) {}
  ~QnOutParam() { owner_->reset(stored_); }
  QnOutParam(const QnOutParam&) = delete;
  QnOutParam& operator=(const QnOutParam&) = delete;

  // Converts to the T** the routine takes.
  operator T**() noexcept { return &stored_; }

 private:
  QnPtr<T>* owner_;
  T* stored_ = nullptr;
};

template <class T>
[[nodiscard]] QnOutParam<T> QnOut(QnPtr<T>* owner) noexcept {
  return QnOutParam<T>(owner);
}

}  // namespace qn

#endif  // SECURITY_BASE_QN_MEMORY_H
