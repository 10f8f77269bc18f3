// qn_memory.h: the engine's allocator, whose blocks are wiped when released,
// and one owning pointer for its blocks.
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

}  // namespace qn

#endif  // SECURITY_BASE_QN_MEMORY_H
