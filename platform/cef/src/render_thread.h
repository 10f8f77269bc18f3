// render_thread.h: the render thread's tasks on its GLib main context. Both
// hosts (the headless render loop, the WebKit web process) run a GLib main
// loop on the render thread; CefPostTask puts each task there as a source.
#ifndef CEF_SRC_RENDER_THREAD_H_
#define CEF_SRC_RENDER_THREAD_H_

#include <glib.h>

#include <functional>

#include "platform/cef/include/cef_task.h"

namespace cef_internal {

// BindRenderThread makes the calling thread TID_RENDERER, with tasks run by
// context (null: the thread's default main context, as in the WebKit web
// process). Before any bind, the first thread that asks becomes the render
// thread with the global default main context.
void BindRenderThread(GMainContext* context = nullptr);

// RenderContext returns the main context tasks are posted to.
GMainContext* RenderContext();

// RunPendingTasks dispatches the render context until no task posted
// without delay is left: in posting order, with the tasks those tasks post
// and the delayed tasks that fall due meanwhile. Called on the render thread
// from within a source's dispatch (the render loop's channel), whose own
// source is not dispatched again meanwhile.
void RunPendingTasks();

// PendingTaskCount returns how many tasks (delayed or not) wait to run.
int PendingTaskCount();

// SetAfterTaskHook sets a function called on the render thread after each
// task has run (empty: none).
void SetAfterTaskHook(std::function<void()> hook);

// RemoveDelayedTask takes a delayed task that has not run out of the queue
// (a cancelled timer), so that it no longer counts as pending.
void RemoveDelayedTask(const CefTask* task);

// DropAllTasks discards every queued task (at render loop exit).
void DropAllTasks();

}  // namespace cef_internal

#endif  // CEF_SRC_RENDER_THREAD_H_
