// cef_base.h: reference counting shared by every embedding object.
//
// Every object handed across the embedding API derives from
// CefBaseRefCounted and is held in CefRefPtr. Counts are atomic and start at
// zero; the creator takes the first reference by putting the new object into
// a CefRefPtr. An object deletes itself when its count drops to zero.
#ifndef CEF_INCLUDE_CEF_BASE_H_
#define CEF_INCLUDE_CEF_BASE_H_

#include <atomic>
#include <cstdint>
#include <utility>

// NOLINTBEGIN(bugprone-macro-parentheses): TypeName is a type, which cannot
// stand in parentheses.
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;      \
  TypeName& operator=(const TypeName&) = delete
// NOLINTEND(bugprone-macro-parentheses)

// CefBaseRefCounted is the interface of every reference-counted object.
class CefBaseRefCounted {
 public:
  // AddRef adds one reference.
  virtual void AddRef() const = 0;
  // Release drops one reference and deletes the object when none is left.
  // Returns true exactly when the object was deleted.
  virtual bool Release() const = 0;
  // HasOneRef returns true when the count is exactly one.
  virtual bool HasOneRef() const = 0;
  // HasAtLeastOneRef returns true when the count is one or more.
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

// The older name of the same interface.
using CefBase = CefBaseRefCounted;

// CefRefCount is the atomic count behind IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  CefRefCount() = default;
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when the count reached zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  mutable std::atomic<int32_t> count_{0};
};

// IMPLEMENT_REFCOUNTING(ClassName) implements the four counting operations
// in a class that derives (directly or through several interfaces) from
// CefBaseRefCounted. Put it in the class body; it leaves the access level
// private.
#define IMPLEMENT_REFCOUNTING(ClassName)                                           \
 public:                                                                           \
  void AddRef() const override { ref_count_.AddRef(); }                            \
  bool Release() const override {                                                  \
    if (ref_count_.Release()) {                                                    \
      delete static_cast<const ClassName*>(this);                                  \
      return true;                                                                 \
    }                                                                              \
    return false;                                                                  \
  }                                                                                \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }               \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                                   \
 private:                                                                          \
  CefRefCount ref_count_

// CefRefPtr holds one reference to a counted object, or none.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& r) : CefRefPtr(r.ptr_) {}
  CefRefPtr(CefRefPtr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <class U>
  CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(r.get()) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  CefRefPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  CefRefPtr& operator=(const CefRefPtr& r) {
    if (this != &r) *this = r.ptr_;
    return *this;
  }
  CefRefPtr& operator=(CefRefPtr&& r) noexcept {
    std::swap(ptr_, r.ptr_);
    return *this;
  }
  template <class U>
  CefRefPtr& operator=(const CefRefPtr<U>& r) {
    return *this = r.get();
  }
  CefRefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  operator T*() const { return ptr_; }

  void swap(CefRefPtr& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_ = nullptr;
};

// Process ids of the two ends of a process message.
enum CefProcessId {
  PID_BROWSER,
  PID_RENDERER,
};

// Named threads of the embedding. In a renderer only TID_RENDERER exists:
// the process's main thread, which runs the render loop.
enum CefThreadId {
  TID_UI,
  TID_FILE,
  TID_IO,
  TID_RENDERER,
};

#endif  // CEF_INCLUDE_CEF_BASE_H_
