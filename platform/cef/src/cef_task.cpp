// cef_task.cpp: CefPostTask over the render thread's GLib main context.
//
// From the render thread a task is an idle source of G_PRIORITY_DEFAULT
// (sources of one priority run in the order they were attached, so tasks
// keep posting order and run after the current script call has returned); a
// delayed task is a timeout source. From another thread the task goes
// through g_main_context_invoke_full, which wakes the render thread.
#include "platform/cef/include/cef_task.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/cef/src/render_thread.h"

namespace cef_internal {
namespace {

struct Posted {
  CefRefPtr<CefTask> task;
  uint64_t epoch;
  uint64_t id;  // 0: posted from another thread
  bool delayed;
};

struct Queue {
  std::mutex mu;
  bool bound = false;
  std::thread::id render_thread;
  GMainContext* context = nullptr;  // a reference
  uint64_t epoch = 1;               // DropAllTasks starts a new one
  uint64_t next_id = 1;
  std::map<uint64_t, std::pair<GSource*, Posted*>> sources;  // render-thread sources by id
  int pending = 0;
  int ready = 0;  // posted without delay, not yet run
  std::function<void()> after_task;
  int priority = G_PRIORITY_DEFAULT;  // of the tasks' sources (SetTaskPriority)
  std::function<void(std::function<void()>)> posted_hook;  // SetPostedTaskHook
};

Queue& Q() {
  static Queue* q = new Queue();  // lives for the process
  return *q;
}

bool IsRenderThreadLocked(Queue& q) {
  if (!q.bound) {
    q.bound = true;
    q.render_thread = std::this_thread::get_id();
    q.context = g_main_context_ref(g_main_context_default());
  }
  return q.render_thread == std::this_thread::get_id();
}

gboolean RunPosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  Queue& q = Q();
  CefRefPtr<CefTask> task;
  std::function<void()> hook;
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (posted->epoch != q.epoch) return G_SOURCE_REMOVE;
    auto it = q.sources.find(posted->id);
    if (it != q.sources.end()) {
      source = it->second.first;
      q.sources.erase(it);
    }
    --q.pending;
    if (!posted->delayed) --q.ready;
    task.swap(posted->task);
    hook = q.after_task;
  }
  if (source) g_source_unref(source);
  task->Execute();
  task = nullptr;
  if (hook) hook();
  return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

void BindRenderThread(GMainContext* context) {
  Queue& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  q.bound = true;
  q.render_thread = std::this_thread::get_id();
  GMainContext* chosen = context ? context : g_main_context_ref_thread_default();
  if (context) g_main_context_ref(context);
  if (q.context) g_main_context_unref(q.context);
  q.context = chosen;
}

GMainContext* RenderContext() {
  Queue& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  IsRenderThreadLocked(q);
  return q.context;
}

void RunPendingTasks() {
  GMainContext* context = RenderContext();
  for (;;) {
    {
      Queue& q = Q();
      std::lock_guard<std::mutex> lock(q.mu);
      if (q.ready <= 0) return;
    }
    g_main_context_iteration(context, FALSE);
  }
}

int PendingTaskCount() {
  Queue& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  return q.pending;
}

// RunNow runs the task posted as id at once, unless it has run or was
// dropped; its source goes.
static void RunNow(uint64_t id, uint64_t epoch) {
  Queue& q = Q();
  CefRefPtr<CefTask> task;
  std::function<void()> hook;
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (epoch != q.epoch) return;
    auto it = q.sources.find(id);
    if (it == q.sources.end()) return;
    source = it->second.first;
    task.swap(it->second.second->task);
    q.sources.erase(it);
    --q.pending;
    --q.ready;
    hook = q.after_task;
  }
  g_source_destroy(source);  // frees the task's record
  g_source_unref(source);
  task->Execute();
  task = nullptr;
  if (hook) hook();
}

void SetPostedTaskHook(std::function<void(std::function<void()> run_now)> hook) {
  Queue& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  q.posted_hook = std::move(hook);
}

void SetTaskPriority(int priority) {
  Queue& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  q.priority = priority;
}

void SetAfterTaskHook(std::function<void()> hook) {
  Queue& q = Q();
  std::lock_guard<std::mutex> lock(q.mu);
  q.after_task = std::move(hook);
}

void DropAllTasks() {
  Queue& q = Q();
  std::map<uint64_t, std::pair<GSource*, Posted*>> sources;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    ++q.epoch;
    sources.swap(q.sources);
    q.pending = 0;
    q.ready = 0;
  }
  // Destroyed outside the lock: a task's destructor may post again.
  for (auto& s : sources) {
    g_source_destroy(s.second.first);
    g_source_unref(s.second.first);
  }
}

void RemoveDelayedTask(const CefTask* task) {
  Queue& q = Q();
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    for (auto it = q.sources.begin(); it != q.sources.end(); ++it) {
      if (it->second.second->task.get() != task) continue;
      source = it->second.first;
      if (!it->second.second->delayed) --q.ready;
      q.sources.erase(it);
      --q.pending;
      break;
    }
  }
  if (!source) return;
  g_source_destroy(source);  // frees the task's record
  g_source_unref(source);
}

}  // namespace cef_internal

bool CefCurrentlyOn(CefThreadId thread_id) {
  if (thread_id != TID_RENDERER) return false;
  cef_internal::Queue& q = cef_internal::Q();
  std::lock_guard<std::mutex> lock(q.mu);
  return cef_internal::IsRenderThreadLocked(q);
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread_id, task, 0);
}

bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms) {
  if (thread_id != TID_RENDERER || !task) return false;
  cef_internal::Queue& q = cef_internal::Q();
  std::unique_lock<std::mutex> lock(q.mu);
  bool from_render_thread = q.bound && q.render_thread == std::this_thread::get_id();
  if (!q.bound) cef_internal::IsRenderThreadLocked(q);
  bool delayed = delay_ms > 0;
  auto* posted = new cef_internal::Posted{task, q.epoch, 0, delayed};
  ++q.pending;
  if (!delayed) ++q.ready;
  if (!from_render_thread && !delayed) {
    GMainContext* context = g_main_context_ref(q.context);
    lock.unlock();
    g_main_context_invoke_full(context, q.priority, cef_internal::RunPosted, posted,
                               cef_internal::FreePosted);
    g_main_context_unref(context);
    return true;
  }
  GSource* source =
      delayed
          ? g_timeout_source_new(static_cast<guint>(delay_ms > G_MAXUINT ? G_MAXUINT : delay_ms))
          : g_idle_source_new();
  g_source_set_priority(source, q.priority);
  posted->id = q.next_id++;
  g_source_set_callback(source, cef_internal::RunPosted, posted, cef_internal::FreePosted);
  q.sources[posted->id] = {g_source_ref(source), posted};
  g_source_attach(source, q.context);
  g_source_unref(source);
  if (!delayed && q.posted_hook) {
    std::function<void(std::function<void()>)> hook = q.posted_hook;
    const uint64_t id = posted->id;
    const uint64_t epoch = q.epoch;
    lock.unlock();
    hook([id, epoch] { cef_internal::RunNow(id, epoch); });
  }
  return true;
}
