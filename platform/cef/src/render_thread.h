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

// SetTaskPriority sets the GLib priority of the sources that carry tasks
// posted from then on (default G_PRIORITY_DEFAULT). The WebKit host raises
// it above WebKit's own timers, so that a task posted by a script call runs
// before a setTimeout(0) that the same script set, as in the framework.
void SetTaskPriority(int priority);

// SetPostedTaskHook sets a function called on the render thread for each
// task posted there without delay, after its source is attached, with a
// function that runs the task at once unless it has run already (whichever
// comes first, the source or that function, runs it; empty: none). The
// WebKit host uses it to queue the task among the page's own tasks.
void SetPostedTaskHook(std::function<void(std::function<void()> run_now)> hook);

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
