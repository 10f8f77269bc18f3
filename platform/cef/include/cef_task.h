// cef_task.h: work posted to a named thread.
#ifndef CEF_INCLUDE_CEF_TASK_H_
#define CEF_INCLUDE_CEF_TASK_H_

#include <cstdint>

#include "platform/cef/include/cef_base.h"

// CefTask is one unit of work. The thread that runs it calls Execute once
// and then drops its reference.
class CefTask : public CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// CefCurrentlyOn returns true when the calling thread is thread_id. In a
// renderer, TID_RENDERER is the thread that runs the render loop; before the
// loop starts it is the first thread that used the script engine.
bool CefCurrentlyOn(CefThreadId thread_id);

// CefPostTask queues task to run on thread_id after the work in progress:
// a task posted during a script call runs after that call has returned, and
// tasks run in posting order. Safe to call from any thread. Returns false
// (and drops the task) when the thread does not exist in this process; only
// TID_RENDERER does.
bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);

// CefPostDelayedTask is CefPostTask with a delay of at least delay_ms
// milliseconds.
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, int64_t delay_ms);

#endif  // CEF_INCLUDE_CEF_TASK_H_
