// FireEventTask.h: the deferred delivery of one degree event.
#ifndef RENDER_HOST_FIREEVENTTASK_H
#define RENDER_HOST_FIREEVENTTASK_H

#include <cstdint>
#include <string>

#include "platform/cef/include/cef_task.h"

// DegreeEventTarget is what a FireEventTask delivers its event to: the
// QnVelard handler (QnCefV8QnVelardHandler), which posts the task. The task
// knows the handler through this interface alone, so the handler depends on
// the task and not the other way round.
class DegreeEventTarget : public CefBaseRefCounted {
 public:
  // FireEvent delivers the degree event of input id (UTF-8) with its length
  // and degree word.
  virtual void FireEvent(const std::string& id, int32_t length, const std::string& degree) = 0;

 protected:
  ~DegreeEventTarget() override = default;
};

// FireEventTask carries one degree event (input id, length, degree; UTF-8)
// to the render thread. Posted with CefPostTask(TID_RENDERER, ...) from
// inside a script call, it runs after that call has returned. It keeps the
// handler alive until it is released.
class FireEventTask : public CefTask {
 public:
  FireEventTask(const std::string& id, int32_t length, const std::string& degree,
                CefRefPtr<DegreeEventTarget> handler);
  ~FireEventTask() override;

  // Execute calls the handler's FireEvent with copies of the event.
  void Execute() override;

 private:
  std::string m_id;
  int32_t m_length;
  std::string m_degree;
  CefRefPtr<DegreeEventTarget> m_handler;  // the QnVelard handler

  IMPLEMENT_REFCOUNTING(FireEventTask);
  DISALLOW_COPY_AND_ASSIGN(FireEventTask);
};

#endif  // RENDER_HOST_FIREEVENTTASK_H
