// cef_values.h: typed value lists (the argument lists of process messages).
#ifndef CEF_INCLUDE_CEF_VALUES_H_
#define CEF_INCLUDE_CEF_VALUES_H_

#include <cstddef>
#include <cstdint>

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_string.h"

// Types of list entries. VTYPE_INVALID is reported for an index past the end.
enum CefValueType {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
};

// CefListValue is an ordered list of null, boolean, 32-bit integer, double
// and string entries. Getters of an entry of another type, or of an index
// past the end, return false, 0, 0.0 or the empty string. Setters at an index
// past the end grow the list, filling the gap with null entries. A read-only
// list (the argument list of a received message) refuses every change.
class CefListValue : public CefBaseRefCounted {
 public:
  // Create returns a new empty, writable list.
  static CefRefPtr<CefListValue> Create();

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  // Copy returns a writable copy of the list.
  virtual CefRefPtr<CefListValue> Copy() = 0;

  virtual bool SetSize(size_t size) = 0;
  virtual size_t GetSize() = 0;
  virtual bool Clear() = 0;
  virtual bool Remove(size_t index) = 0;
  virtual CefValueType GetType(size_t index) = 0;

  virtual bool GetBool(size_t index) = 0;
  virtual int GetInt(size_t index) = 0;
  virtual double GetDouble(size_t index) = 0;
  virtual CefString GetString(size_t index) = 0;

  // Each setter returns false when the list is read-only.
  virtual bool SetNull(size_t index) = 0;
  virtual bool SetBool(size_t index, bool value) = 0;
  virtual bool SetInt(size_t index, int value) = 0;
  virtual bool SetDouble(size_t index, double value) = 0;
  virtual bool SetString(size_t index, const CefString& value) = 0;
};

#endif  // CEF_INCLUDE_CEF_VALUES_H_
