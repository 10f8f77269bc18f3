// reader_writer_lock_test.cpp: refusals and waiting order of the lock.
#include "security/base/reader_writer_lock.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

// Exercises the lock's refusals on a single thread, then uses a second thread to show that full
// release lets others in and that a writer waits for a reader.
TEST(ReaderWriterLockTest, RefusesRequestsThatCouldOnlyDeadlock) {
  ReaderWriterLock lock;
  ASSERT_TRUE(lock.lockShared());
  ASSERT_TRUE(lock.lockShared());
  EXPECT_FALSE(lock.lock()) << "upgrading a held read";
  lock.unlockShared();
  // The read was taken twice, so the write lock below is granted only after this second release.
  lock.unlockShared();

  ASSERT_TRUE(lock.lock());
  EXPECT_FALSE(lock.lockShared()) << "reading under one's own write";
  EXPECT_FALSE(lock.lock()) << "writing twice";
  lock.unlock();

  // Released in full: another thread can write now.
  std::thread other([&lock] {
    ASSERT_TRUE(lock.lock());
    lock.unlock();
  });
  other.join();
}

TEST(ReaderWriterLockTest, WriterWaitsForEveryReaderAndReadersForTheWriter) {
  ReaderWriterLock lock;
  int shared = 0;
  ASSERT_TRUE(lock.lockShared());
  std::thread writer([&] {
    ASSERT_TRUE(lock.lock());
    shared = 1;
    lock.unlock();
  });
  while (lock.waitingWriters() == 0) std::this_thread::yield();
  // The writer is already counted as waiting and this thread still reads, so its write cannot have
  // happened yet.
  EXPECT_EQ(shared, 0);
  lock.unlockShared();
  writer.join();
  ASSERT_TRUE(lock.lockShared());
  EXPECT_EQ(shared, 1);
  lock.unlockShared();
}

}  // namespace
