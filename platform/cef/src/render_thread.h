// render_thread.h: the render thread's task queue, driven by the render loop.
#ifndef CEF_SRC_RENDER_THREAD_H_
#define CEF_SRC_RENDER_THREAD_H_

#include <cstdint>

#include "platform/cef/include/cef_task.h"

namespace cef_internal {

// BindRenderThread makes the calling thread TID_RENDERER (the render loop
// calls it when it starts). Before any bind, the first thread that asks
// becomes the render thread.
void BindRenderThread();

// RunPendingTasks runs, in posting order, every task posted without delay and
// every delayed task that was due when the call began; tasks posted
// (without delay) by those tasks run in the same call.
void RunPendingTasks();

// MillisUntilNextTask returns 0 when a task is ready, the time to the next
// delayed task, or -1 when none is queued.
int64_t MillisUntilNextTask();

// RemoveDelayedTask takes task out of the delayed queue when it is there
// (a cancelled timer), so that it no longer counts as pending.
void RemoveDelayedTask(const CefTask* task);

// WakeupFd returns a descriptor that becomes readable when a task is posted
// from another thread (an eventfd; read it with ReadWakeup).
int WakeupFd();
void ReadWakeup();

// DropAllTasks discards every queued task (at render loop exit).
void DropAllTasks();

}  // namespace cef_internal

#endif  // CEF_SRC_RENDER_THREAD_H_
