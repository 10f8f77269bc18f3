// cef_values_impl.h: the list and message classes behind the value API.
#ifndef CEF_SRC_CEF_VALUES_IMPL_H_
#define CEF_SRC_CEF_VALUES_IMPL_H_

#include <variant>
#include <vector>

#include "platform/cef/include/cef_process_message.h"
#include "platform/cef/include/cef_values.h"

namespace cef_internal {

// Keeps a list of typed values and a named message that carries such a list as its arguments. Both
// start writable and become read-only through SetReadOnly, which nothing here reverses. A message
// makes its list in the constructor and hands out that same object each time, so a change through
// the returned pointer changes the message. The intended order is to fill the list, then freeze
// the message, then pass it on.
class ListValueImpl : public CefListValue {
 public:
  using Entry = std::variant<std::monostate, bool, int, double, CefString>;

  ListValueImpl() = default;
  // CopyOf returns a writable copy of other.
  static CefRefPtr<ListValueImpl> CopyOf(ListValueImpl& other);
  // SetReadOnly makes every later change fail.
  void SetReadOnly() { read_only_ = true; }

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  CefRefPtr<CefListValue> Copy() override { return CopyOf(*this); }
  bool SetSize(size_t size) override;
  size_t GetSize() override { return entries_.size(); }
  bool Clear() override;
  bool Remove(size_t index) override;
  CefValueType GetType(size_t index) override;
  bool GetBool(size_t index) override;
  int GetInt(size_t index) override;
  double GetDouble(size_t index) override;
  CefString GetString(size_t index) override;
  bool SetNull(size_t index) override;
  bool SetBool(size_t index, bool value) override;
  bool SetInt(size_t index, int value) override;
  bool SetDouble(size_t index, double value) override;
  bool SetString(size_t index, const CefString& value) override;

 private:
  // False means the list is read-only and the entry must not be written.
  bool Grow(size_t index);

  // Entry's first alternative is std::monostate, so the entries that a resize adds are null.
  std::vector<Entry> entries_;
  bool read_only_ = false;
  IMPLEMENT_REFCOUNTING(ListValueImpl);
  DISALLOW_COPY_AND_ASSIGN(ListValueImpl);
};

class ProcessMessageImpl : public CefProcessMessage {
 public:
  explicit ProcessMessageImpl(const CefString& name) : name_(name), args_(new ListValueImpl()) {}
  // SetReadOnly makes the message and its argument list read-only.
  void SetReadOnly() {
    read_only_ = true;
    // Callers may already hold this list from GetArgumentList; without this call they could still
    // change the arguments of a read-only message.
    args_->SetReadOnly();
  }
  // The reference adds no count, so the message must be kept alive while it is used.
  ListValueImpl& Arguments() { return *args_; }

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  CefRefPtr<CefProcessMessage> Copy() override;
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override { return args_.get(); }

 private:
  CefString name_;
  CefRefPtr<ListValueImpl> args_;
  bool read_only_ = false;
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
  DISALLOW_COPY_AND_ASSIGN(ProcessMessageImpl);
};

}  // namespace cef_internal

#endif  // CEF_SRC_CEF_VALUES_IMPL_H_
