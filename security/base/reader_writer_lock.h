// reader_writer_lock.h: the writer-preferring reader-writer lock (a
// protector's characters, the login service's SQLite statements).
#ifndef SECURITY_BASE_READER_WRITER_LOCK_H
#define SECURITY_BASE_READER_WRITER_LOCK_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// ReaderWriterLock is a writer-preferring reader-writer lock whose read side
// is reentrant per thread: a thread that already holds the read lock takes it
// again at once, even while a writer waits. (With a plain writer-preferring
// lock such a nested read would queue behind the waiting writer, which in
// turn waits for the outer read: a deadlock.) New readers on other threads
// queue behind a waiting writer, so writers are never starved.
//
// Requests that could only deadlock are refused instead: the write lock on a
// thread that holds the read lock, and either lock on the thread that holds
// the write lock.
class ReaderWriterLock {
 public:
  ReaderWriterLock() = default;
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  // lockShared takes the read lock; returns false (lock not taken) when the
  // calling thread holds the write lock or the bookkeeping cannot be
  // allocated. Every true result is matched by one unlockShared.
  [[nodiscard]] bool lockShared() noexcept;
  void unlockShared() noexcept;

  // lock takes the write lock; returns false (lock not taken) when the
  // calling thread already holds this lock in either mode. Every true result
  // is matched by one unlock.
  [[nodiscard]] bool lock() noexcept;
  void unlock() noexcept;

  // waitingWriters returns how many threads are blocked in lock().
  [[nodiscard]] unsigned waitingWriters() const;

 private:
  // Index of the calling thread in readers_, or readers_.size().
  size_t findReader(std::thread::id self) const;

  mutable std::mutex mutex_;
  std::condition_variable readersMayEnter_;
  std::condition_variable writerMayEnter_;
  std::vector<std::pair<std::thread::id, unsigned>> readers_;  // holder, depth
  unsigned waitingWriters_ = 0;
  bool writerActive_ = false;
  std::thread::id writer_;
};

// ReadGuard holds the read lock of a ReaderWriterLock for its scope, when it
// could be taken (owns()).
class ReadGuard {
 public:
  explicit ReadGuard(ReaderWriterLock& lock) : lock_(lock), owns_(lock.lockShared()) {}
  ~ReadGuard() {
    if (owns_) lock_.unlockShared();
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  [[nodiscard]] bool owns() const { return owns_; }

 private:
  ReaderWriterLock& lock_;
  bool owns_;
};

// WriteGuard holds the write lock of a ReaderWriterLock for its scope, when
// it could be taken (owns()).
class WriteGuard {
 public:
  explicit WriteGuard(ReaderWriterLock& lock) : lock_(lock), owns_(lock.lock()) {}
  ~WriteGuard() {
    if (owns_) lock_.unlock();
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  [[nodiscard]] bool owns() const { return owns_; }

 private:
  ReaderWriterLock& lock_;
  bool owns_;
};

#endif  // SECURITY_BASE_READER_WRITER_LOCK_H
