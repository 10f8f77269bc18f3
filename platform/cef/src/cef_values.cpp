// cef_values.cpp: CefListValue.
#include "platform/cef/include/cef_values.h"

#include <variant>
#include <vector>

#include "platform/cef/src/cef_values_impl.h"

namespace cef_internal {

// Stores a list as a vector of variants with typed access by index. The indexed setters go through
// Grow, which refuses on a read-only list and otherwise lengthens the vector, so the write that
// follows is in range. The typed getters report no failure: an index past the end or an entry of
// another type gives false, 0 or an empty string, and GetType tells such a case from a stored
// value. A copy takes the entries but not the read-only flag, so a copy of a frozen list can be
// changed.
CefRefPtr<ListValueImpl> ListValueImpl::CopyOf(ListValueImpl& other) {
  CefRefPtr<ListValueImpl> copy = new ListValueImpl();
  copy->entries_ = other.entries_;
  return copy;
}

// Fills a gap with nulls: on a list of 2, Grow(5) makes 6 entries, and 2 to 4 stay null after the
// caller assigns 5.
bool ListValueImpl::Grow(size_t index) {
  if (read_only_) return false;
  if (index >= entries_.size()) entries_.resize(index + 1);
  return true;
}

bool ListValueImpl::SetSize(size_t size) {
  if (read_only_) return false;
  entries_.resize(size);
  return true;
}

bool ListValueImpl::Clear() {
  if (read_only_) return false;
  entries_.clear();
  return true;
}

bool ListValueImpl::Remove(size_t index) {
  if (read_only_ || index >= entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

CefValueType ListValueImpl::GetType(size_t index) {
  if (index >= entries_.size()) return VTYPE_INVALID;
  // The cases are positions in Entry's list of alternatives, so a change of order there must be
  // repeated here.
  switch (entries_[index].index()) {
    case 0: return VTYPE_NULL;
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    default: return VTYPE_STRING;
  }
}

bool ListValueImpl::GetBool(size_t index) {
  if (index >= entries_.size()) return false;
  const bool* v = std::get_if<bool>(&entries_[index]);
  return v ? *v : false;
}

int ListValueImpl::GetInt(size_t index) {
  if (index >= entries_.size()) return 0;
  const int* v = std::get_if<int>(&entries_[index]);
  return v ? *v : 0;
}

double ListValueImpl::GetDouble(size_t index) {
  if (index >= entries_.size()) return 0.0;
  if (const double* v = std::get_if<double>(&entries_[index])) return *v;
  // An int is widened, so a stored 3 reads as 3.0. GetInt does not do the reverse and gives 0 for
  // a double.
  if (const int* v = std::get_if<int>(&entries_[index])) return *v;
  return 0.0;
}

CefString ListValueImpl::GetString(size_t index) {
  if (index >= entries_.size()) return CefString();
  const CefString* v = std::get_if<CefString>(&entries_[index]);
  return v ? *v : CefString();
}

bool ListValueImpl::SetNull(size_t index) {
  if (!Grow(index)) return false;
  entries_[index] = std::monostate();
  return true;
}

bool ListValueImpl::SetBool(size_t index, bool value) {
  if (!Grow(index)) return false;
  entries_[index] = value;
  return true;
}

bool ListValueImpl::SetInt(size_t index, int value) {
  if (!Grow(index)) return false;
  entries_[index] = value;
  return true;
}

bool ListValueImpl::SetDouble(size_t index, double value) {
  if (!Grow(index)) return false;
  entries_[index] = value;
  return true;
}

bool ListValueImpl::SetString(size_t index, const CefString& value) {
  if (!Grow(index)) return false;
  entries_[index] = value;
  return true;
}

}  // namespace cef_internal

CefRefPtr<CefListValue> CefListValue::Create() { return new cef_internal::ListValueImpl(); }
