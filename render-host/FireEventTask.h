// FireEventTask.h: the deferred delivery of one degree event.
#ifndef RENDER_HOST_FIREEVENTTASK_H
#define RENDER_HOST_FIREEVENTTASK_H

#include <cstdint>
#include <string>

#include "platform/cef/include/cef_task.h"

class QnCefV8QnVelardHandler;

// FireEventTask carries one degree event (input id, length, degree; UTF-8)
// to the render thread. Posted with CefPostTask(TID_RENDERER, ...) from
// inside a script call, it runs after that call has returned. It keeps the
// handler alive until it is released.
class FireEventTask : public CefTask {
 public:
  FireEventTask(const std::string& id, int32_t length, const std::string& degree,
                CefRefPtr<QnCefV8QnVelardHandler> handler);
  ~FireEventTask() override;

  // Execute calls the handler's FireEvent with copies of the event.
  void Execute() override;

 private:
  std::string m_id;
  int32_t m_length;
  std::string m_degree;
  CefRefPtr<QnCefV8QnVelardHandler> m_handler;

  IMPLEMENT_REFCOUNTING(FireEventTask);
  DISALLOW_COPY_AND_ASSIGN(FireEventTask);
};

#endif  // RENDER_HOST_FIREEVENTTASK_H
