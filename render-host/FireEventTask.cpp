// FireEventTask.cpp: the deferred delivery of one degree event.
#include "render-host/FireEventTask.h"

FireEventTask::FireEventTask(const std::string& id, int32_t length, const std::string& degree,
                             CefRefPtr<DegreeEventTarget> handler)
    : m_id(id), m_length(length), m_degree(degree), m_handler(handler) {}

FireEventTask::~FireEventTask() = default;

void FireEventTask::Execute() {
  // A task without a handler does nothing.
  if (m_handler == nullptr) return;
  // The local copies last until FireEvent returns, whatever happens to the task's own strings
  // meanwhile.
  const std::string id = m_id;
  const std::string degree = m_degree;
  m_handler->FireEvent(id, m_length, degree);
}
