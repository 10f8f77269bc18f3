// reader_writer_lock.cpp: the writer-preferring lock with reentrant reads.
#include "security/base/reader_writer_lock.h"

#include <cstddef>

// Tracks each reading thread with its nesting depth, plus one writer id, all guarded by mutex_,
// which callers of findReader must already hold. mutex_ covers only the bookkeeping, not the time
// a read or write lock is held. Blocked threads sleep on separate condition variables for readers
// and writers, and the release calls choose which to wake.
size_t ReaderWriterLock::findReader(std::thread::id self) const {
  size_t i = 0;
  while (i < readers_.size() && readers_[i].first != self) ++i;
  return i;
}

bool ReaderWriterLock::lockShared() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  try {
    std::unique_lock<std::mutex> guard(mutex_);
    if (writerActive_ && writer_ == self) return false;
    size_t i = findReader(self);
    if (i < readers_.size()) {
      // Nested read: never waits, so it cannot queue behind a writer that is
      // itself waiting for this thread's outer read.
      ++readers_[i].second;
      return true;
    }
    // A thread's first read also holds back for writers still waiting, not just for an active one.
    readersMayEnter_.wait(guard, [this] { return !writerActive_ && waitingWriters_ == 0; });
    readers_.emplace_back(self, 1u);
    return true;
  } catch (...) {
    return false;
  }
}

void ReaderWriterLock::unlockShared() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  size_t i = findReader(self);
  // A thread without a read lock changes nothing here.
  if (i == readers_.size()) return;
  if (--readers_[i].second == 0) {
    readers_.erase(readers_.begin() + static_cast<std::ptrdiff_t>(i));
    if (readers_.empty()) writerMayEnter_.notify_one();
  }
}

bool ReaderWriterLock::lock() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  try {
    std::unique_lock<std::mutex> guard(mutex_);
    if ((writerActive_ && writer_ == self) || findReader(self) < readers_.size()) return false;
    // Counted before the wait, so new readers hold back from this moment on.
    ++waitingWriters_;
    writerMayEnter_.wait(guard, [this] { return !writerActive_ && readers_.empty(); });
    --waitingWriters_;
    writerActive_ = true;
    writer_ = self;
    return true;
  } catch (...) {
    return false;
  }
}

void ReaderWriterLock::unlock() noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!writerActive_ || writer_ != std::this_thread::get_id()) return;
  writerActive_ = false;
  writer_ = std::thread::id();
  // While a writer waits, woken readers would only go back to sleep, so they are notified only
  // when none does.
  if (waitingWriters_ > 0) {
    writerMayEnter_.notify_one();
  } else {
    readersMayEnter_.notify_all();
  }
}

unsigned ReaderWriterLock::waitingWriters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waitingWriters_;
}
