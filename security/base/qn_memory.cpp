// qn_memory.cpp: the engine's wiping allocator.
#include "security/base/qn_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "security/base/secure_buffer.h"

// Every block carries its size in a prefix as large as the strictest
// alignment, so the pointer handed out stays aligned for any type and QnFree
// knows how many bytes to wipe.
namespace {
constexpr size_t kQnPrefix = alignof(std::max_align_t);
static_assert(kQnPrefix >= sizeof(size_t), "the prefix holds the block size");

size_t* qnHeader(void* p) {
  return reinterpret_cast<size_t*>(static_cast<unsigned char*>(p) - kQnPrefix);
}
}  // namespace

void* QnMalloc(size_t size) {
  if (size > SIZE_MAX - kQnPrefix) return nullptr;
  void* block = std::malloc(size + kQnPrefix);
  if (block == nullptr) return nullptr;
  *static_cast<size_t*>(block) = size;
  return static_cast<unsigned char*>(block) + kQnPrefix;
}

void QnFree(void* p) {
  if (p == nullptr) return;
  size_t* header = qnHeader(p);
  const size_t size = *header;
  qn_cleanse(header, size + kQnPrefix);
  std::free(header);
}

void* QnRealloc(void* p, size_t size) {
  if (p == nullptr) return QnMalloc(size);
  if (size == 0) {
    QnFree(p);
    return nullptr;
  }
  void* moved = QnMalloc(size);
  if (moved == nullptr) return nullptr;
  const size_t old = *qnHeader(p);
  std::memcpy(moved, p, old < size ? old : size);
  QnFree(p);
  return moved;
}
