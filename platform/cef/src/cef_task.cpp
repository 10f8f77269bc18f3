// cef_task.cpp: CefPostTask and the render thread's queue.
#include "platform/cef/include/cef_task.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cef/src/render_thread.h"

namespace cef_internal {
namespace {

using Clock = std::chrono::steady_clock;

struct DelayedTask {
  Clock::time_point due;
  uint64_t order;
  CefRefPtr<CefTask> task;
};

struct TaskQueue {
  std::mutex mu;
  bool bound = false;
  std::thread::id render_thread;
  std::deque<CefRefPtr<CefTask>> ready;
  std::vector<DelayedTask> delayed;  // unsorted; small
  uint64_t next_order = 0;
  int wakeup_fd = -1;
};

TaskQueue& Queue() {
  static TaskQueue* q = new TaskQueue();  // lives for the process
  return *q;
}

bool IsRenderThreadLocked(TaskQueue& q) {
  if (!q.bound) {
    q.bound = true;
    q.render_thread = std::this_thread::get_id();
  }
  return q.render_thread == std::this_thread::get_id();
}

void Wake(TaskQueue& q) {
  if (q.wakeup_fd < 0) return;
  uint64_t one = 1;
  ssize_t n = write(q.wakeup_fd, &one, sizeof one);
  (void)n;  // a full counter already wakes the loop
}

}  // namespace

void BindRenderThread() {
  TaskQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mu);
  q.bound = true;
  q.render_thread = std::this_thread::get_id();
}

void RunPendingTasks() {
  TaskQueue& q = Queue();
  {
    // Delayed tasks that are due now join the ready queue in due order.
    std::lock_guard<std::mutex> lock(q.mu);
    Clock::time_point now = Clock::now();
    std::vector<DelayedTask> due;
    auto split = std::partition(q.delayed.begin(), q.delayed.end(),
                                [now](const DelayedTask& t) { return t.due > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(q.delayed.end()));
    q.delayed.erase(split, q.delayed.end());
    std::sort(due.begin(), due.end(), [](const DelayedTask& a, const DelayedTask& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    for (auto& t : due) q.ready.push_back(std::move(t.task));
  }
  for (;;) {
    CefRefPtr<CefTask> task;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.ready.empty()) return;
      task = std::move(q.ready.front());
      q.ready.pop_front();
    }
    task->Execute();
  }
}

int64_t MillisUntilNextTask() {
  TaskQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mu);
  if (!q.ready.empty()) return 0;
  if (q.delayed.empty()) return -1;
  Clock::time_point next = q.delayed.front().due;
  for (const auto& t : q.delayed) next = std::min(next, t.due);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  return ms < 0 ? 0 : ms + 1;
}

void RemoveDelayedTask(const CefTask* task) {
  TaskQueue& q = Queue();
  std::vector<DelayedTask> removed;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    auto split = std::stable_partition(q.delayed.begin(), q.delayed.end(),
                                       [task](const DelayedTask& t) { return t.task.get() != task; });
    removed.assign(std::make_move_iterator(split), std::make_move_iterator(q.delayed.end()));
    q.delayed.erase(split, q.delayed.end());
  }
  // Released outside the lock.
}

int WakeupFd() {
  TaskQueue& q = Queue();
  std::lock_guard<std::mutex> lock(q.mu);
  if (q.wakeup_fd < 0) q.wakeup_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return q.wakeup_fd;
}

void ReadWakeup() {
  int fd = WakeupFd();
  uint64_t v;
  ssize_t n = read(fd, &v, sizeof v);
  (void)n;  // EAGAIN when nothing was posted
}

void DropAllTasks() {
  TaskQueue& q = Queue();
  std::deque<CefRefPtr<CefTask>> ready;
  std::vector<DelayedTask> delayed;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    ready.swap(q.ready);
    delayed.swap(q.delayed);
  }
  // Released outside the lock: a task's destructor may post again.
}

}  // namespace cef_internal

bool CefCurrentlyOn(CefThreadId thread_id) {
  if (thread_id != TID_RENDERER) return false;
  cef_internal::TaskQueue& q = cef_internal::Queue();
  std::lock_guard<std::mutex> lock(q.mu);
  return cef_internal::IsRenderThreadLocked(q);
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread_id, task, 0);
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (thread_id != TID_RENDERER || !task) return false;
  cef_internal::TaskQueue& q = cef_internal::Queue();
  std::lock_guard<std::mutex> lock(q.mu);
  bool from_render_thread = q.bound && q.render_thread == std::this_thread::get_id();
  if (delay_ms <= 0) {
    q.ready.push_back(task);
  } else {
    q.delayed.push_back({cef_internal::Clock::now() + std::chrono::milliseconds(delay_ms),
                         q.next_order++, task});
  }
  if (!from_render_thread) cef_internal::Wake(q);
  return true;
}
