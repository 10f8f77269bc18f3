// cef_v8.cpp: the V8 API over the Duktape engine.
//
// One Duktape heap serves the renderer. A context is a Duktape thread with a
// fresh global environment. A CefV8Value holds primitives by value and
// objects through a slot of the heap stash, which keeps them alive.
//
// Duktape reports errors with longjmp. No longjmp may cross a C++ frame
// that owns objects with destructors, so:
//  - every operation that can run script or throw (property access, calls,
//    compilation, enumeration, JSON) runs under duk_safe_call or duk_pcall,
//    in plain functions that own no such objects;
//  - native functions called by script are thin C entries that call a
//    noexcept C++ function and only throw (duk_throw) after it returned;
//  - allocation failure ends the process (the heap's allocator aborts), so
//    pushing a value never throws.
//
// Script enters the engine only through ContextImpl::Run, ExecuteFunction
// and the native entries; a time bound on running script (an engine built
// with DUK_USE_EXEC_TIMEOUT_CHECK) would be armed there. Until then the
// browser side bounds a session (browser-shell --timeout).
#include "platform/cef/include/cef_v8.h"

#include <duktape.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/include/cef_browser.h"
#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_task.h"
#include "platform/cef/src/render_thread.h"
#include "platform/cef/src/v8_engine.h"

namespace cef_internal {
namespace {

// Hidden keys: script cannot name or reach them.
const char kHandlerKey[] = DUK_HIDDEN_SYMBOL("cefHandler");
const char kAccessorKey[] = DUK_HIDDEN_SYMBOL("cefAccessor");
const char kNameKey[] = DUK_HIDDEN_SYMBOL("cefName");
// The temporary global through which an extension source reaches its
// native functions while it runs (see RunExtension).
const char kNativesScope[] = "__cefExtensionNatives__";

// ---------------------------------------------------------------------------
// Text: Duktape keeps strings as CESU-8 (each UTF-16 unit encoded alone).

std::string ToCesu8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Decodes Duktape's extended UTF-8: 1 to 3 byte forms give one unit, a
// 4 byte form a surrogate pair; anything else one U+FFFD per byte.
std::u16string FromCesu8(const char* data, size_t len) {
  std::u16string out;
  out.reserve(len);
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < len) {
    unsigned char b = p[i];
    size_t need = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2
                 : (b & 0xF8) == 0xF0 ? 3 : 99;
    if (need == 0) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (need == 99 || i + need >= len) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    bool ok = true;
    for (size_t j = 1; j <= need; ++j) {
      if ((p[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + ((cp >> 10) & 0x3FF)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += need + 1;
  }
  return out;
}

void PushCefString(duk_context* thr, const CefString& s) {
  std::string bytes = ToCesu8(s.ToString16());
  duk_push_lstring(thr, bytes.data(), bytes.size());
}

CefString CefStringAt(duk_context* thr, duk_idx_t idx) {
  size_t len = 0;
  const char* p = duk_get_lstring(thr, idx, &len);
  return p ? CefString(FromCesu8(p, len)) : CefString();
}

// ---------------------------------------------------------------------------
// The engine.

class ContextImpl;
class TimerTask;

struct StackEntry {
  ContextImpl* context;  // null: the base realm
  duk_context* thr;
  bool running;  // a native call of script on thr is in progress
};

struct Extension {
  CefString name;
  CefString source;
  CefRefPtr<CefV8Handler> handler;
};

struct Engine {
  duk_context* heap = nullptr;
  uint64_t generation = 0;
  bool destroying = false;
  uint32_t next_slot = 1;
  std::vector<uint32_t> free_slots;
  std::vector<Extension> extensions;
  std::vector<ContextImpl*> contexts;  // valid contexts (not owned)
  std::vector<StackEntry> stack;
  std::map<int, CefRefPtr<TimerTask>> timers;
  int next_timer_id = 1;
  int next_context_id = 1;
  V8Hooks hooks;
};

Engine* g_engine = nullptr;
uint64_t g_generation = 0;

void* AllocOrDie(void*, duk_size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) std::abort();
  return p;
}
void* ReallocOrDie(void*, void* ptr, duk_size_t size) {
  if (size == 0) {
    std::free(ptr);
    return nullptr;
  }
  void* p = std::realloc(ptr, size);
  if (!p) std::abort();
  return p;
}
void FreeBlock(void*, void* ptr) { std::free(ptr); }
void FatalHandler(void*, const char* msg) {
  std::fprintf(stderr, "script engine fatal error: %s\n", msg ? msg : "");
  std::abort();
}

bool Alive(uint64_t generation) {
  return g_engine && !g_engine->destroying && g_engine->generation == generation;
}

uint32_t StashPut(duk_context* thr, duk_idx_t idx) {
  Engine& e = *g_engine;
  idx = duk_normalize_index(thr, idx);
  uint32_t slot;
  if (!e.free_slots.empty()) {
    slot = e.free_slots.back();
    e.free_slots.pop_back();
  } else {
    slot = e.next_slot++;
  }
  duk_push_heap_stash(thr);
  duk_dup(thr, idx);
  duk_put_prop_index(thr, -2, slot);
  duk_pop(thr);
  return slot;
}

void StashPush(duk_context* thr, uint32_t slot) {
  duk_push_heap_stash(thr);
  duk_get_prop_index(thr, -1, slot);
  duk_remove(thr, -2);
}

void StashDrop(uint32_t slot) {
  Engine& e = *g_engine;
  duk_push_heap_stash(e.heap);
  duk_del_prop_index(e.heap, -1, slot);
  duk_pop(e.heap);
  e.free_slots.push_back(slot);
}

// Restores a thread's value stack top when it goes out of scope.
class TopGuard {
 public:
  explicit TopGuard(duk_context* thr) : thr_(thr), top_(duk_get_top(thr)) {}
  ~TopGuard() { duk_set_top(thr_, top_); }
  TopGuard(const TopGuard&) = delete;
  TopGuard& operator=(const TopGuard&) = delete;

 private:
  duk_context* thr_;
  duk_idx_t top_;
};

// Keeps a stack entry for the life of a scope.
class StackScope {
 public:
  StackScope(ContextImpl* context, duk_context* thr, bool running) {
    g_engine->stack.push_back({context, thr, running});
  }
  ~StackScope() {
    if (g_engine && !g_engine->stack.empty()) g_engine->stack.pop_back();
  }
  StackScope(const StackScope&) = delete;
  StackScope& operator=(const StackScope&) = delete;
};

bool ThreadIsBusy(duk_context* thr) {
  // Busy: a native call is in progress on thr while another thread runs
  // on top of it; Duktape cannot run anything on thr until that returns.
  const Engine& e = *g_engine;
  const StackEntry* top_running = nullptr;
  for (auto it = e.stack.rbegin(); it != e.stack.rend(); ++it) {
    if (it->running) {
      top_running = &*it;
      break;
    }
  }
  if (!top_running || top_running->thr == thr) return false;
  for (const auto& entry : e.stack) {
    if (entry.running && entry.thr == thr) return true;
  }
  return false;
}

// The thread on which to work now: the innermost entered context's, unless
// that thread is busy, then the running one's.
duk_context* OpThread() {
  Engine& e = *g_engine;
  if (e.stack.empty()) return e.heap;
  duk_context* thr = e.stack.back().thr;
  if (!ThreadIsBusy(thr)) return thr;
  for (auto it = e.stack.rbegin(); it != e.stack.rend(); ++it) {
    if (it->running) return it->thr;
  }
  return thr;
}

ContextImpl* ContextOfThread(duk_context* thr);

// ---------------------------------------------------------------------------
// Protected operations. Each runs under duk_safe_call with its arguments on
// top of the stack and leaves one value; they own no C++ objects. A safe
// call runs in its caller's stack frame, so arguments are found relative to
// the top (Arg), never at absolute indices.

duk_idx_t Arg(duk_context* thr, duk_idx_t nargs, duk_idx_t i) {
  return duk_get_top(thr) - nargs + i;
}

struct KeyOp {
  const char* key;
  size_t key_len;
  duk_uarridx_t index;
  bool by_index;
  duk_uint_t flags;
  bool result;
};

void PushKey(duk_context* thr, const KeyOp* op) {
  if (op->by_index) {
    duk_push_uint(thr, op->index);
  } else {
    duk_push_lstring(thr, op->key, op->key_len);
  }
}

duk_ret_t OpGet(duk_context* thr, void* ud) {  // [obj] -> value
  auto* op = static_cast<KeyOp*>(ud);
  duk_idx_t obj = Arg(thr, 1, 0);
  PushKey(thr, op);
  duk_get_prop(thr, obj);
  return 1;
}

duk_ret_t OpHas(duk_context* thr, void* ud) {  // [obj] -> -
  auto* op = static_cast<KeyOp*>(ud);
  duk_idx_t obj = Arg(thr, 1, 0);
  PushKey(thr, op);
  op->result = duk_has_prop(thr, obj) != 0;
  return 0;
}

duk_ret_t OpDelete(duk_context* thr, void* ud) {  // [obj] -> -
  auto* op = static_cast<KeyOp*>(ud);
  duk_idx_t obj = Arg(thr, 1, 0);
  PushKey(thr, op);
  op->result = duk_del_prop(thr, obj) != 0;
  return 0;
}

duk_ret_t OpDefine(duk_context* thr, void* ud) {  // [obj value] -> -
  auto* op = static_cast<KeyOp*>(ud);
  duk_idx_t obj = Arg(thr, 2, 0);
  PushKey(thr, op);
  duk_insert(thr, -2);  // [obj key value]
  duk_def_prop(thr, obj, op->flags);
  op->result = true;
  return 0;
}

duk_ret_t OpPutIndex(duk_context* thr, void* ud) {  // [obj value] -> -
  auto* op = static_cast<KeyOp*>(ud);
  duk_put_prop_index(thr, Arg(thr, 2, 0), op->index);
  op->result = true;
  return 0;
}

duk_ret_t OpOwnKeys(duk_context* thr, void* ud) {  // [obj] -> -
  auto* keys = static_cast<std::vector<CefString>*>(ud);
  duk_enum(thr, Arg(thr, 1, 0), DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(thr, -1, 0)) {
    size_t len = 0;
    const char* p = duk_to_lstring(thr, -1, &len);
    keys->emplace_back(FromCesu8(p, len));
    duk_pop(thr);
  }
  return 0;
}

duk_ret_t OpToString(duk_context* thr, void*) {  // [value] -> string
  duk_to_string(thr, -1);
  return 1;
}

duk_ret_t OpJsonEncode(duk_context* thr, void*) {  // [value] -> string|undefined
  duk_json_encode(thr, -1);
  return 1;
}

// A protected read of a property of the value at idx, as a string ("" on
// any failure or when absent).
CefString SafePropString(duk_context* thr, duk_idx_t idx, const char* key) {
  TopGuard guard(thr);
  duk_dup(thr, idx);
  KeyOp op{key, std::strlen(key), 0, false, 0, false};
  if (duk_safe_call(thr, OpGet, &op, 1, 1) != DUK_EXEC_SUCCESS) return CefString();
  if (duk_is_undefined(thr, -1)) return CefString();
  if (duk_safe_call(thr, OpToString, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return CefString();
  return CefStringAt(thr, -1);
}

// ---------------------------------------------------------------------------
// Exceptions.

class ExceptionImpl : public CefV8Exception {
 public:
  // FromStack describes the thrown value at idx.
  static CefRefPtr<CefV8Exception> FromStack(duk_context* thr, duk_idx_t idx) {
    CefRefPtr<ExceptionImpl> ex = new ExceptionImpl();
    idx = duk_normalize_index(thr, idx);
    {
      TopGuard guard(thr);
      duk_dup(thr, idx);
      if (duk_safe_call(thr, OpToString, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
        ex->message_ = CefStringAt(thr, -1);
      }
    }
    if (duk_is_object(thr, idx)) {
      ex->resource_ = SafePropString(thr, idx, "fileName");
      ex->stack_ = SafePropString(thr, idx, "stack");
      ex->line_ = std::atoi(SafePropString(thr, idx, "lineNumber").ToString().c_str());
    }
    return ex.get();
  }
  static CefRefPtr<CefV8Exception> WithMessage(const CefString& message) {
    CefRefPtr<ExceptionImpl> ex = new ExceptionImpl();
    ex->message_ = message;
    return ex.get();
  }

  CefString GetMessage() override { return message_; }
  CefString GetScriptResourceName() override { return resource_; }
  int GetLineNumber() override { return line_; }
  CefString GetStackTrace() override { return stack_; }

 private:
  ExceptionImpl() = default;
  CefString message_;
  CefString resource_;
  CefString stack_;
  int line_ = 0;
  IMPLEMENT_REFCOUNTING(ExceptionImpl);
  DISALLOW_COPY_AND_ASSIGN(ExceptionImpl);
};

// ---------------------------------------------------------------------------
// Values.

class ValueImpl : public CefV8Value {
 public:
  enum class Kind { kUndefined, kNull, kBool, kNumber, kString, kObject, kOther };

  static CefRefPtr<ValueImpl> Primitive(Kind kind) { return new ValueImpl(kind); }
  static CefRefPtr<ValueImpl> Bool(bool v) {
    CefRefPtr<ValueImpl> r = new ValueImpl(Kind::kBool);
    r->bool_ = v;
    return r;
  }
  static CefRefPtr<ValueImpl> Number(double v) {
    CefRefPtr<ValueImpl> r = new ValueImpl(Kind::kNumber);
    r->number_ = v;
    return r;
  }
  static CefRefPtr<ValueImpl> String(const CefString& v) {
    CefRefPtr<ValueImpl> r = new ValueImpl(Kind::kString);
    r->string_ = v;
    return r;
  }

  // FromStack wraps the value at idx of thr (objects are kept in the stash).
  static CefRefPtr<ValueImpl> FromStack(duk_context* thr, duk_idx_t idx) {
    switch (duk_get_type(thr, idx)) {
      case DUK_TYPE_UNDEFINED:
      case DUK_TYPE_NONE:
        return Primitive(Kind::kUndefined);
      case DUK_TYPE_NULL:
        return Primitive(Kind::kNull);
      case DUK_TYPE_BOOLEAN:
        return Bool(duk_get_boolean(thr, idx) != 0);
      case DUK_TYPE_NUMBER:
        return Number(duk_get_number(thr, idx));
      case DUK_TYPE_STRING:
        if (!duk_is_symbol(thr, idx)) return String(CefStringAt(thr, idx));
        break;
      case DUK_TYPE_OBJECT:
      case DUK_TYPE_LIGHTFUNC:
      case DUK_TYPE_BUFFER: {
        CefRefPtr<ValueImpl> r = new ValueImpl(Kind::kObject);
        r->is_array_ = duk_is_array(thr, idx) != 0;
        r->is_function_ = duk_is_function(thr, idx) != 0;
        r->slot_ = StashPut(thr, idx);
        r->generation_ = g_engine->generation;
        return r;
      }
      default:
        break;
    }
    CefRefPtr<ValueImpl> r = new ValueImpl(Kind::kOther);  // symbols, pointers
    r->slot_ = StashPut(thr, idx);
    r->generation_ = g_engine->generation;
    return r;
  }

  // Push puts the value on thr's stack (undefined once the engine is gone).
  void Push(duk_context* thr) const {
    switch (kind_) {
      case Kind::kUndefined: duk_push_undefined(thr); break;
      case Kind::kNull: duk_push_null(thr); break;
      case Kind::kBool: duk_push_boolean(thr, bool_); break;
      case Kind::kNumber: duk_push_number(thr, number_); break;
      case Kind::kString: PushCefString(thr, string_); break;
      case Kind::kObject:
      case Kind::kOther:
        if (Alive(generation_)) {
          StashPush(thr, slot_);
        } else {
          duk_push_undefined(thr);
        }
        break;
    }
  }

  ~ValueImpl() override {
    if ((kind_ == Kind::kObject || kind_ == Kind::kOther) && Alive(generation_)) StashDrop(slot_);
  }

  bool IsValid() override {
    return (kind_ != Kind::kObject && kind_ != Kind::kOther) || Alive(generation_);
  }
  bool IsUndefined() override { return kind_ == Kind::kUndefined; }
  bool IsNull() override { return kind_ == Kind::kNull; }
  bool IsBool() override { return kind_ == Kind::kBool; }
  bool IsInt() override {
    return kind_ == Kind::kNumber && std::trunc(number_) == number_ && number_ >= INT32_MIN &&
           number_ <= INT32_MAX && !(number_ == 0 && std::signbit(number_));
  }
  bool IsUInt() override {
    return kind_ == Kind::kNumber && std::trunc(number_) == number_ && number_ >= 0 &&
           number_ <= UINT32_MAX && !(number_ == 0 && std::signbit(number_));
  }
  bool IsDouble() override { return kind_ == Kind::kNumber; }
  bool IsString() override { return kind_ == Kind::kString; }
  bool IsObject() override { return kind_ == Kind::kObject; }
  bool IsArray() override { return kind_ == Kind::kObject && is_array_; }
  bool IsFunction() override { return kind_ == Kind::kObject && is_function_; }

  bool IsSame(CefRefPtr<CefV8Value> that) override {
    auto* other = static_cast<ValueImpl*>(that.get());
    if (!other || other->kind_ != kind_) return false;
    switch (kind_) {
      case Kind::kUndefined:
      case Kind::kNull: return true;
      case Kind::kBool: return bool_ == other->bool_;
      case Kind::kNumber: return number_ == other->number_;
      case Kind::kString: return string_ == other->string_;
      default: break;
    }
    if (!Alive(generation_) || !Alive(other->generation_)) return false;
    duk_context* thr = OpThread();
    TopGuard guard(thr);
    Push(thr);
    other->Push(thr);
    return duk_strict_equals(thr, -1, -2) != 0;
  }

  bool GetBoolValue() override { return kind_ == Kind::kBool && bool_; }
  int32_t GetIntValue() override { return kind_ == Kind::kNumber ? ToInt32(number_) : 0; }
  uint32_t GetUIntValue() override {
    return kind_ == Kind::kNumber ? static_cast<uint32_t>(ToInt32(number_)) : 0;
  }
  double GetDoubleValue() override { return kind_ == Kind::kNumber ? number_ : 0.0; }
  CefString GetStringValue() override { return kind_ == Kind::kString ? string_ : CefString(); }

  bool HasValue(const CefString& key) override { return KeyCall(OpHas, Key(key), 0); }
  bool HasValue(int index) override { return index >= 0 && KeyCall(OpHas, Index(index), 0); }
  bool DeleteValue(const CefString& key) override { return KeyCall(OpDelete, Key(key), 0); }
  bool DeleteValue(int index) override {
    return index >= 0 && KeyCall(OpDelete, Index(index), 0);
  }

  CefRefPtr<CefV8Value> GetValue(const CefString& key) override { return Get(Key(key)); }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    return index >= 0 ? Get(Index(index)) : nullptr;
  }

  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                CefV8PropertyAttribute attribute) override {
    auto* v = static_cast<ValueImpl*>(value.get());
    if (!v || !v->IsValid()) return false;
    KeyHolder k = Key(key);
    k.op.flags = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE |
                 DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE |
                 AttributeFlags(attribute);
    return KeyCall(OpDefine, std::move(k), 1, v);
  }

  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    auto* v = static_cast<ValueImpl*>(value.get());
    if (index < 0 || !v || !v->IsValid()) return false;
    return KeyCall(OpPutIndex, Index(index), 1, v);
  }

  bool SetValue(const CefString& key, CefV8AccessControl settings,
                CefV8PropertyAttribute attribute) override;

  bool GetKeys(std::vector<CefString>& keys) override {
    keys.clear();
    if (!IsObject() || !Alive(generation_)) return false;
    duk_context* thr = OpThread();
    TopGuard guard(thr);
    Push(thr);
    if (duk_safe_call(thr, OpOwnKeys, &keys, 1, 1) != DUK_EXEC_SUCCESS) {
      keys.clear();
      exception_ = ExceptionImpl::FromStack(thr, -1);
      return false;
    }
    return true;
  }

  int GetArrayLength() override {
    if (!IsArray()) return 0;
    CefRefPtr<CefV8Value> length = GetValue(CefString("length"));
    return length ? length->GetIntValue() : 0;
  }

  CefString GetFunctionName() override {
    if (!IsFunction() || !Alive(generation_)) return CefString();
    duk_context* thr = OpThread();
    TopGuard guard(thr);
    Push(thr);
    return SafePropString(thr, -1, "name");
  }

  CefRefPtr<CefV8Handler> GetFunctionHandler() override {
    if (!IsFunction() || !Alive(generation_)) return nullptr;
    duk_context* thr = OpThread();
    TopGuard guard(thr);
    Push(thr);
    KeyOp op{kHandlerKey, sizeof kHandlerKey - 1, 0, false, 0, false};
    if (duk_safe_call(thr, OpGet, &op, 1, 1) != DUK_EXEC_SUCCESS) return nullptr;
    auto* base = static_cast<CefBaseRefCounted*>(duk_get_pointer(thr, -1));
    return base ? static_cast<CefV8Handler*>(base) : nullptr;
  }

  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments) override;
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                   CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override;

  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }

  void SetException(CefRefPtr<CefV8Exception> ex) { exception_ = ex; }

 private:
  explicit ValueImpl(Kind kind) : kind_(kind) {}

  // A property key with the bytes it points to.
  struct KeyHolder {
    std::string bytes;
    KeyOp op{};
  };
  static KeyHolder Key(const CefString& key) {
    KeyHolder k;
    k.bytes = ToCesu8(key.ToString16());
    return k;
  }
  static KeyHolder Index(int index) {
    KeyHolder k;
    k.op.by_index = true;
    k.op.index = static_cast<duk_uarridx_t>(index);
    return k;
  }

  static duk_uint_t AttributeFlags(CefV8PropertyAttribute attribute) {
    duk_uint_t flags = 0;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= DUK_DEFPROP_WRITABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= DUK_DEFPROP_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= DUK_DEFPROP_CONFIGURABLE;
    return flags;
  }

  static int32_t ToInt32(double d) {
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
  }

  // KeyCall runs fn on [this object, (value)] with key; the result flag of
  // fn, false on a throw (the exception is kept).
  bool KeyCall(duk_safe_call_function fn, KeyHolder k, duk_idx_t extra,
               const ValueImpl* value = nullptr) {
    if (!IsObject() || !Alive(generation_)) return false;
    duk_context* thr = OpThread();
    TopGuard guard(thr);
    Push(thr);
    if (extra) value->Push(thr);
    k.op.key = k.bytes.data();
    k.op.key_len = k.bytes.size();
    if (duk_safe_call(thr, fn, &k.op, 1 + extra, 1) != DUK_EXEC_SUCCESS) {
      exception_ = ExceptionImpl::FromStack(thr, -1);
      return false;
    }
    return k.op.result;
  }

  CefRefPtr<CefV8Value> Get(KeyHolder k) {
    if (!IsObject() || !Alive(generation_)) return nullptr;
    duk_context* thr = OpThread();
    TopGuard guard(thr);
    Push(thr);
    k.op.key = k.bytes.data();
    k.op.key_len = k.bytes.size();
    if (duk_safe_call(thr, OpGet, &k.op, 1, 1) != DUK_EXEC_SUCCESS) {
      exception_ = ExceptionImpl::FromStack(thr, -1);
      return nullptr;
    }
    return FromStack(thr, -1).get();
  }

  Kind kind_;
  bool bool_ = false;
  bool is_array_ = false;
  bool is_function_ = false;
  double number_ = 0;
  CefString string_;
  uint32_t slot_ = 0;
  uint64_t generation_ = 0;
  CefRefPtr<CefV8Exception> exception_;
  IMPLEMENT_REFCOUNTING(ValueImpl);
  DISALLOW_COPY_AND_ASSIGN(ValueImpl);
};

ValueImpl* Impl(const CefRefPtr<CefV8Value>& v) { return static_cast<ValueImpl*>(v.get()); }

// ---------------------------------------------------------------------------
// Contexts.

class ContextImpl : public CefV8Context {
 public:
  ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
      : browser_(browser), frame_(frame), id_(g_engine->next_context_id++) {
    Engine& e = *g_engine;
    duk_push_thread_new_globalenv(e.heap);
    thr_ = duk_get_context(e.heap, -1);
    thread_slot_ = StashPut(e.heap, -1);
    duk_pop(e.heap);
    duk_push_global_object(thr_);
    global_ = ValueImpl::FromStack(thr_, -1).get();
    duk_pop(thr_);
    generation_ = e.generation;
    e.contexts.push_back(this);
  }

  ~ContextImpl() override { Invalidate(); }

  // Invalidate ends the context: nothing runs in it afterwards.
  void Invalidate() {
    if (!valid_) return;
    valid_ = false;
    global_ = nullptr;
    browser_ = nullptr;
    frame_ = nullptr;
    if (Alive(generation_)) {
      auto& list = g_engine->contexts;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
      StashDrop(thread_slot_);
    }
    thr_ = nullptr;
  }

  duk_context* thread() const { return thr_; }
  int id() const { return id_; }

  bool IsValid() override { return valid_ && Alive(generation_); }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override { return IsValid() ? global_ : nullptr; }

  bool Enter() override {
    if (!IsValid()) return false;
    g_engine->stack.push_back({this, thr_, false});
    return true;
  }

  bool Exit() override {
    if (!g_engine || g_engine->stack.empty()) return false;
    const StackEntry& top = g_engine->stack.back();
    if (top.context != this || top.running) return false;
    g_engine->stack.pop_back();
    return true;
  }

  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

  bool Eval(const CefString& code, const CefString& script_url, int start_line,
            CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) override;

  // Run compiles source (CESU-8) as a program named file_name and runs it
  // in this context. True with *retval set, or false with *exception set.
  bool Run(const std::string& source, const std::string& file_name,
           CefRefPtr<CefV8Value>* retval, CefRefPtr<CefV8Exception>* exception);

 private:
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  CefRefPtr<CefV8Value> global_;
  duk_context* thr_ = nullptr;
  uint32_t thread_slot_ = 0;
  uint64_t generation_ = 0;
  int id_;
  bool valid_ = true;
  IMPLEMENT_REFCOUNTING(ContextImpl);
  DISALLOW_COPY_AND_ASSIGN(ContextImpl);
};

ContextImpl* ContextOfThread(duk_context* thr) {
  for (ContextImpl* c : g_engine->contexts) {
    if (c->thread() == thr) return c;
  }
  return nullptr;
}

bool ContextImpl::Run(const std::string& source, const std::string& file_name,
                      CefRefPtr<CefV8Value>* retval, CefRefPtr<CefV8Exception>* exception) {
  if (!IsValid()) {
    *exception = ExceptionImpl::WithMessage("Error: the context is no longer valid");
    return false;
  }
  if (ThreadIsBusy(thr_)) {
    *exception = ExceptionImpl::WithMessage("Error: the context is busy");
    return false;
  }
  CefRefPtr<ContextImpl> keep(this);
  StackScope scope(this, thr_, false);
  TopGuard guard(thr_);
  duk_push_lstring(thr_, file_name.data(), file_name.size());
  if (duk_pcompile_lstring_filename(thr_, 0, source.data(), source.size()) != 0 ||
      duk_pcall(thr_, 0) != DUK_EXEC_SUCCESS) {
    *exception = ExceptionImpl::FromStack(thr_, -1);
    return false;
  }
  *retval = ValueImpl::FromStack(thr_, -1).get();
  return true;
}

bool ContextImpl::Eval(const CefString& code, const CefString& script_url, int start_line,
                       CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
  (void)start_line;  // line numbers count from the start of code
  retval = nullptr;
  exception = nullptr;
  return Run(ToCesu8(code.ToString16()), script_url.ToString(), &retval, &exception);
}

CefRefPtr<CefV8Value> ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                 const CefV8ValueList& arguments) {
  exception_ = nullptr;
  if (!IsFunction() || !Alive(generation_)) return nullptr;
  duk_context* thr = OpThread();
  TopGuard guard(thr);
  if (!duk_check_stack(thr, static_cast<duk_idx_t>(arguments.size()) + 4)) {
    exception_ = ExceptionImpl::WithMessage("RangeError: too many arguments");
    return nullptr;
  }
  Push(thr);
  if (object) {
    Impl(object)->Push(thr);
  } else {
    duk_push_undefined(thr);
  }
  for (const auto& arg : arguments) {
    if (arg) {
      Impl(arg)->Push(thr);
    } else {
      duk_push_undefined(thr);
    }
  }
  if (duk_pcall_method(thr, static_cast<duk_idx_t>(arguments.size())) != DUK_EXEC_SUCCESS) {
    exception_ = ExceptionImpl::FromStack(thr, -1);
    return nullptr;
  }
  return FromStack(thr, -1).get();
}

CefRefPtr<CefV8Value> ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                            CefRefPtr<CefV8Value> object,
                                                            const CefV8ValueList& arguments) {
  exception_ = nullptr;
  if (!context || !context->Enter()) return nullptr;
  CefRefPtr<CefV8Value> result = ExecuteFunction(object, arguments);
  context->Exit();
  return result;
}

// ---------------------------------------------------------------------------
// Native functions and accessor properties.

// Releases the handler or accessor a function or object refers to.
duk_ret_t ReleaseFinalizer(duk_context* thr) {
  const char* keys[] = {kHandlerKey, kAccessorKey};
  for (const char* key : keys) {
    duk_get_prop_string(thr, 0, key);
    void* p = duk_get_pointer(thr, -1);
    duk_pop(thr);
    if (p) {
      duk_push_undefined(thr);
      duk_put_prop_string(thr, 0, key);
      static_cast<CefBaseRefCounted*>(p)->Release();
    }
  }
  return 0;
}

// Stores base (with a new reference) under key on the object at idx and
// gives the object the releasing finalizer.
void AttachCounted(duk_context* thr, duk_idx_t idx, const char* key, CefBaseRefCounted* base) {
  idx = duk_normalize_index(thr, idx);
  base->AddRef();
  duk_push_pointer(thr, base);
  duk_put_prop_string(thr, idx, key);
  duk_push_c_function(thr, ReleaseFinalizer, 2);
  duk_set_finalizer(thr, idx);
}

// Answer of a native call: what the C entry does after the C++ part returned.
enum NativeOutcome { kReturnTop = 1, kReturnUndefined = 0, kThrowTop = -1 };

void PushErrorWithMessage(duk_context* thr, const CefString& message) {
  duk_push_error_object(thr, DUK_ERR_ERROR, "%s", "");
  duk_push_string(thr, "message");
  PushCefString(thr, message);
  duk_def_prop(thr, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_FORCE);
}

// The context a native call of script on thr belongs to.
CefRefPtr<CefV8Value> ReceiverOrGlobal(duk_context* thr) {
  duk_push_this(thr);
  if (duk_is_undefined(thr, -1) || duk_is_null(thr, -1)) {
    duk_pop(thr);
    duk_push_global_object(thr);
  }
  CefRefPtr<CefV8Value> receiver = ValueImpl::FromStack(thr, -1).get();
  duk_pop(thr);
  return receiver;
}

NativeOutcome InvokeHandler(duk_context* thr) noexcept {
  duk_idx_t argc = duk_get_top(thr);
  duk_push_current_function(thr);
  duk_get_prop_string(thr, -1, kHandlerKey);
  auto* base = static_cast<CefBaseRefCounted*>(duk_get_pointer(thr, -1));
  duk_pop(thr);
  duk_get_prop_string(thr, -1, kNameKey);
  CefString name = CefStringAt(thr, -1);
  duk_pop_2(thr);
  if (!base) return kReturnUndefined;
  CefRefPtr<CefV8Handler> handler = static_cast<CefV8Handler*>(base);

  CefV8ValueList arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (duk_idx_t i = 0; i < argc; ++i) arguments.push_back(ValueImpl::FromStack(thr, i).get());
  CefRefPtr<CefV8Value> receiver = ReceiverOrGlobal(thr);

  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled;
  {
    StackScope scope(ContextOfThread(thr), thr, true);
    handled = handler->Execute(name, receiver, arguments, retval, exception);
  }
  if (!g_engine || g_engine->destroying) return kReturnUndefined;
  if (!handled) return kReturnUndefined;
  if (!exception.empty()) {
    PushErrorWithMessage(thr, exception);
    return kThrowTop;
  }
  if (!retval) return kReturnUndefined;
  Impl(retval)->Push(thr);
  return kReturnTop;
}

duk_ret_t NativeEntry(duk_context* thr) {
  NativeOutcome outcome = InvokeHandler(thr);
  if (outcome == kThrowTop) return duk_throw(thr);
  return outcome == kReturnTop ? 1 : 0;
}

// Accessor getter (magic 0) and setter (magic 1) of one property.
NativeOutcome InvokeAccessor(duk_context* thr) noexcept {
  bool is_set = duk_get_current_magic(thr) == 1;
  duk_push_current_function(thr);
  duk_get_prop_string(thr, -1, kAccessorKey);
  auto* base = static_cast<CefBaseRefCounted*>(duk_get_pointer(thr, -1));
  duk_pop(thr);
  duk_get_prop_string(thr, -1, kNameKey);
  CefString name = CefStringAt(thr, -1);
  duk_pop_2(thr);
  if (!base) return kReturnUndefined;
  CefRefPtr<CefV8Accessor> accessor = static_cast<CefV8Accessor*>(base);

  duk_push_this(thr);
  CefRefPtr<CefV8Value> object = ValueImpl::FromStack(thr, -1).get();
  duk_pop(thr);
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled;
  {
    StackScope scope(ContextOfThread(thr), thr, true);
    if (is_set) {
      CefRefPtr<CefV8Value> value = ValueImpl::FromStack(thr, 0).get();
      handled = accessor->Set(name, object, value, exception);
    } else {
      handled = accessor->Get(name, object, retval, exception);
    }
  }
  if (!g_engine || g_engine->destroying) return kReturnUndefined;
  if (handled && !exception.empty()) {
    PushErrorWithMessage(thr, exception);
    return kThrowTop;
  }
  if (is_set || !handled || !retval) return kReturnUndefined;
  Impl(retval)->Push(thr);
  return kReturnTop;
}

duk_ret_t AccessorEntry(duk_context* thr) {
  NativeOutcome outcome = InvokeAccessor(thr);
  if (outcome == kThrowTop) return duk_throw(thr);
  return outcome == kReturnTop ? 1 : 0;
}

// Pushes a native function named name (CESU-8 at name/len) served by handler.
void PushNativeFunction(duk_context* thr, const std::string& name, CefV8Handler* handler) {
  duk_push_c_function(thr, NativeEntry, DUK_VARARGS);
  duk_push_lstring(thr, name.data(), name.size());
  duk_put_prop_string(thr, -2, kNameKey);
  duk_push_string(thr, "name");
  duk_push_lstring(thr, name.data(), name.size());
  duk_def_prop(thr, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE |
                            DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_CLEAR_WRITABLE |
                            DUK_DEFPROP_CLEAR_ENUMERABLE);
  AttachCounted(thr, -1, kHandlerKey, handler);
}

void PushAccessorFunction(duk_context* thr, const std::string& name, CefV8Accessor* accessor,
                          bool setter) {
  duk_push_c_function(thr, AccessorEntry, setter ? 1 : 0);
  duk_set_magic(thr, -1, setter ? 1 : 0);
  duk_push_lstring(thr, name.data(), name.size());
  duk_put_prop_string(thr, -2, kNameKey);
  AttachCounted(thr, -1, kAccessorKey, accessor);
}

struct AccessorOp {
  const std::string* name;
  CefV8Accessor* accessor;
  duk_uint_t flags;
  bool readonly;
};

duk_ret_t OpDefineAccessor(duk_context* thr, void* ud) {  // [obj] -> -
  auto* op = static_cast<AccessorOp*>(ud);
  duk_idx_t obj = Arg(thr, 1, 0);
  duk_push_lstring(thr, op->name->data(), op->name->size());
  PushAccessorFunction(thr, *op->name, op->accessor, false);
  duk_uint_t flags = op->flags | DUK_DEFPROP_HAVE_GETTER;
  if (!op->readonly) {
    PushAccessorFunction(thr, *op->name, op->accessor, true);
    flags |= DUK_DEFPROP_HAVE_SETTER;
  }
  duk_def_prop(thr, obj, flags);
  return 0;
}

bool ValueImpl::SetValue(const CefString& key, CefV8AccessControl settings,
                         CefV8PropertyAttribute attribute) {
  (void)settings;
  if (!IsObject() || !Alive(generation_)) return false;
  duk_context* thr = OpThread();
  TopGuard guard(thr);
  Push(thr);
  duk_get_prop_string(thr, -1, kAccessorKey);
  auto* base = static_cast<CefBaseRefCounted*>(duk_get_pointer(thr, -1));
  duk_pop(thr);
  if (!base) return false;
  std::string name = ToCesu8(key.ToString16());
  AccessorOp op{&name, static_cast<CefV8Accessor*>(base),
                DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE |
                    ((attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM) ? 0 : DUK_DEFPROP_ENUMERABLE) |
                    ((attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE) ? 0
                                                                     : DUK_DEFPROP_CONFIGURABLE),
                (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) != 0};
  if (duk_safe_call(thr, OpDefineAccessor, &op, 1, 1) != DUK_EXEC_SUCCESS) {
    exception_ = ExceptionImpl::FromStack(thr, -1);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Page globals: console, setTimeout, clearTimeout.

const char* const kConsoleLevels[] = {"log", "info", "warn", "error", "debug"};

void InvokeConsole(duk_context* thr) noexcept {
  int level = duk_get_current_magic(thr);
  duk_idx_t argc = duk_get_top(thr);
  std::string text;
  for (duk_idx_t i = 0; i < argc; ++i) {
    size_t len = 0;
    duk_dup(thr, i);
    const char* p = duk_safe_to_lstring(thr, -1, &len);
    if (i) text.push_back(' ');
    text += CefString(FromCesu8(p, len)).ToString();
    duk_pop(thr);
  }
  if (g_engine->hooks.console) {
    g_engine->hooks.console(ContextOfThread(thr), kConsoleLevels[level], text);
  }
}

duk_ret_t ConsoleEntry(duk_context* thr) {
  InvokeConsole(thr);
  return 0;
}

class TimerTask : public CefTask {
 public:
  TimerTask(int id, CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
            CefV8ValueList arguments)
      : id_(id), context_(context), function_(function), arguments_(std::move(arguments)) {}

  void Cancel() {
    cancelled_ = true;
    RemoveDelayedTask(this);
    function_ = nullptr;
    arguments_.clear();
    context_ = nullptr;
  }

  void Execute() override {
    if (cancelled_ || !g_engine) return;
    CefRefPtr<TimerTask> keep(this);
    g_engine->timers.erase(id_);
    CefRefPtr<CefV8Value> function = function_;
    CefRefPtr<CefV8Context> context = context_;
    CefV8ValueList arguments;
    arguments.swap(arguments_);
    Cancel();
    if (!context->IsValid()) return;
    CefRefPtr<CefV8Value> result = function->ExecuteFunctionWithContext(context, nullptr, arguments);
    if (!result && function->HasException()) V8ReportUncaught(context, function->GetException());
  }

  CefRefPtr<CefV8Context> context() const { return context_; }

 private:
  int id_;
  bool cancelled_ = false;
  CefRefPtr<CefV8Context> context_;
  CefRefPtr<CefV8Value> function_;
  CefV8ValueList arguments_;
  IMPLEMENT_REFCOUNTING(TimerTask);
  DISALLOW_COPY_AND_ASSIGN(TimerTask);
};

NativeOutcome InvokeSetTimeout(duk_context* thr) noexcept {
  duk_idx_t argc = duk_get_top(thr);
  if (argc < 1 || !duk_is_function(thr, 0)) {
    duk_push_error_object(thr, DUK_ERR_TYPE_ERROR, "setTimeout needs a function");
    return kThrowTop;
  }
  double delay = argc >= 2 && duk_is_number(thr, 1) ? duk_get_number(thr, 1) : 0;
  if (!(delay > 0)) delay = 0;
  delay = std::min(delay, 2147483647.0);
  CefV8ValueList arguments;
  for (duk_idx_t i = 2; i < argc; ++i) arguments.push_back(ValueImpl::FromStack(thr, i).get());
  CefRefPtr<CefV8Context> context = ContextOfThread(thr);
  if (!context) {
    duk_push_int(thr, 0);
    return kReturnTop;
  }
  int id = g_engine->next_timer_id++;
  if (g_engine->next_timer_id <= 0) g_engine->next_timer_id = 1;
  CefRefPtr<TimerTask> task =
      new TimerTask(id, context, ValueImpl::FromStack(thr, 0).get(), std::move(arguments));
  g_engine->timers[id] = task;
  CefPostDelayedTask(TID_RENDERER, task.get(), static_cast<int64_t>(delay));
  duk_push_int(thr, id);
  return kReturnTop;
}

duk_ret_t SetTimeoutEntry(duk_context* thr) {
  NativeOutcome outcome = InvokeSetTimeout(thr);
  if (outcome == kThrowTop) return duk_throw(thr);
  return outcome == kReturnTop ? 1 : 0;
}

void InvokeClearTimeout(duk_context* thr) noexcept {
  if (duk_get_top(thr) < 1 || !duk_is_number(thr, 0)) return;
  int id = duk_get_int(thr, 0);
  auto it = g_engine->timers.find(id);
  if (it == g_engine->timers.end()) return;
  CefRefPtr<TimerTask> task = it->second;
  g_engine->timers.erase(it);
  task->Cancel();
}

duk_ret_t ClearTimeoutEntry(duk_context* thr) {
  InvokeClearTimeout(thr);
  return 0;
}

duk_ret_t OpInstallPageGlobals(duk_context* thr, void*) {
  duk_push_global_object(thr);
  duk_push_object(thr);
  for (int level = 0; level < 5; ++level) {
    duk_push_c_function(thr, ConsoleEntry, DUK_VARARGS);
    duk_set_magic(thr, -1, level);
    duk_put_prop_string(thr, -2, kConsoleLevels[level]);
  }
  duk_put_prop_string(thr, -2, "console");
  duk_push_c_function(thr, SetTimeoutEntry, DUK_VARARGS);
  duk_put_prop_string(thr, -2, "setTimeout");
  duk_push_c_function(thr, ClearTimeoutEntry, 1);
  duk_put_prop_string(thr, -2, "clearTimeout");
  duk_pop(thr);
  return 0;
}

// ---------------------------------------------------------------------------
// Extensions.

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// RewriteNatives replaces each declaration `native function N();` (outside
// strings and comments) with `var N = <natives scope>.N;` and collects the
// names in order.
std::string RewriteNatives(const std::string& src, std::vector<std::string>* names) {
  std::string out;
  out.reserve(src.size() + 64);
  size_t i = 0;
  const size_t n = src.size();
  auto skip_space = [&](size_t j) {
    while (j < n && (src[j] == ' ' || src[j] == '\t' || src[j] == '\n' || src[j] == '\r')) ++j;
    return j;
  };
  while (i < n) {
    char c = src[i];
    if (c == '"' || c == '\'') {  // string literal
      size_t j = i + 1;
      while (j < n && src[j] != c && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, n);
      out.append(src, i, j - i);
      i = j;
      continue;
    }
    if (c == '/' && i + 1 < n && (src[i + 1] == '/' || src[i + 1] == '*')) {  // comment
      size_t j = src[i + 1] == '/' ? src.find('\n', i) : src.find("*/", i + 2);
      j = j == std::string::npos ? n : (src[i + 1] == '/' ? j : j + 2);
      out.append(src, i, j - i);
      i = j;
      continue;
    }
    if (src.compare(i, 6, "native") == 0 && (i == 0 || !IsIdentChar(src[i - 1]))) {
      size_t j = i + 6;
      size_t k = skip_space(j);
      if (k > j && src.compare(k, 8, "function") == 0) {
        size_t name_start = skip_space(k + 8);
        size_t name_end = name_start;
        while (name_end < n && IsIdentChar(src[name_end])) ++name_end;
        if (name_start > k + 8 && name_end > name_start) {
          size_t p = skip_space(name_end);
          if (p < n && src[p] == '(') {
            p = skip_space(p + 1);
            if (p < n && src[p] == ')') {
              p = skip_space(p + 1);
              if (p < n && src[p] == ';') ++p;
              std::string name = src.substr(name_start, name_end - name_start);
              names->push_back(name);
              out += "var " + name + " = " + kNativesScope + "." + name + ";";
              i = p;
              continue;
            }
          }
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

struct ScopeOp {
  const std::vector<std::string>* names;
  CefV8Handler* handler;
};

// Defines the global kNativesScope as a bare object whose property
// kNativesScope holds the extension's native functions by name.
duk_ret_t OpDefineNativesScope(duk_context* thr, void* ud) {
  auto* op = static_cast<ScopeOp*>(ud);
  duk_push_global_object(thr);
  duk_push_bare_object(thr);  // the scope object of the `with` statement
  duk_push_bare_object(thr);  // the table of natives
  for (const std::string& name : *op->names) {
    if (!op->handler) break;
    PushNativeFunction(thr, name, op->handler);
    duk_put_prop_lstring(thr, -2, name.data(), name.size());
  }
  duk_put_prop_string(thr, -2, kNativesScope);
  duk_push_string(thr, kNativesScope);
  duk_insert(thr, -2);
  duk_def_prop(thr, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_CONFIGURABLE |
                            DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_CLEAR_WRITABLE |
                            DUK_DEFPROP_FORCE);
  return 0;
}

duk_ret_t OpDeleteNativesScope(duk_context* thr, void*) {
  duk_push_global_object(thr);
  duk_del_prop_string(thr, -1, kNativesScope);
  return 0;
}

// RunExtension runs one extension source in context. The source runs inside
// `with (scope) { ... }` where scope is reached through a temporary global
// removed right afterwards: the wrapper functions keep the scope in their
// closures, so the natives stay reachable to them and to nothing else.
void RunExtension(ContextImpl* context, const Extension& extension) {
  std::vector<std::string> names;
  std::string body = RewriteNatives(ToCesu8(extension.source.ToString16()), &names);
  std::string program = std::string("with (") + kNativesScope + ") {" + body + "\n}";
  duk_context* thr = context->thread();
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  {
    TopGuard guard(thr);
    ScopeOp op{&names, extension.handler.get()};
    if (duk_safe_call(thr, OpDefineNativesScope, &op, 0, 1) != DUK_EXEC_SUCCESS) {
      exception = ExceptionImpl::FromStack(thr, -1);
    }
  }
  if (!exception) context->Run(program, extension.name.ToString(), &result, &exception);
  {
    TopGuard guard(thr);
    duk_safe_call(thr, OpDeleteNativesScope, nullptr, 0, 1);
  }
  if (exception) V8ReportUncaught(context, exception);
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine lifetime and render-loop entry points.

bool V8Startup() {
  if (g_engine) return true;
  duk_context* heap = duk_create_heap(AllocOrDie, ReallocOrDie, FreeBlock, nullptr, FatalHandler);
  if (!heap) return false;
  g_engine = new Engine();
  g_engine->heap = heap;
  g_engine->generation = ++g_generation;
  CefCurrentlyOn(TID_RENDERER);  // the first engine user becomes the render thread
  return true;
}

void V8Shutdown() {
  if (!g_engine) return;
  Engine* e = g_engine;
  // Contexts and timers first, while values can still be released.
  std::vector<ContextImpl*> contexts = e->contexts;
  for (ContextImpl* c : contexts) {
    CefRefPtr<ContextImpl> keep(c);
    c->Invalidate();
  }
  std::map<int, CefRefPtr<TimerTask>> timers;
  timers.swap(e->timers);
  for (auto& t : timers) t.second->Cancel();
  timers.clear();
  std::vector<Extension> extensions;
  extensions.swap(e->extensions);
  extensions.clear();
  e->hooks = V8Hooks();
  e->destroying = true;
  duk_destroy_heap(e->heap);
  g_engine = nullptr;
  delete e;
}

void V8SetHooks(V8Hooks hooks) {
  if (V8Startup()) g_engine->hooks = std::move(hooks);
}

CefRefPtr<CefV8Context> V8CreateContext(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  if (!V8Startup()) return nullptr;
  CefRefPtr<ContextImpl> context = new ContextImpl(browser, frame);
  {
    duk_context* thr = context->thread();
    TopGuard guard(thr);
    if (duk_safe_call(thr, OpInstallPageGlobals, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
      V8ReportUncaught(context.get(), ExceptionImpl::FromStack(thr, -1));
    }
  }
  std::vector<Extension> extensions = g_engine->extensions;
  for (const Extension& extension : extensions) RunExtension(context.get(), extension);
  return context.get();
}

void V8ReleaseContext(CefRefPtr<CefV8Context> context) {
  if (!g_engine || !context) return;
  auto* impl = static_cast<ContextImpl*>(context.get());
  for (auto it = g_engine->timers.begin(); it != g_engine->timers.end();) {
    if (it->second->context().get() == context.get()) {
      CefRefPtr<TimerTask> task = it->second;
      it = g_engine->timers.erase(it);
      task->Cancel();
    } else {
      ++it;
    }
  }
  impl->Invalidate();
}

void V8ReportUncaught(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception) {
  if (g_engine && g_engine->hooks.uncaught) g_engine->hooks.uncaught(context, exception);
}

bool V8ValueToJson(CefRefPtr<CefV8Value> value, std::string* json, bool* is_undefined,
                   std::string* error) {
  json->clear();
  error->clear();
  *is_undefined = false;
  if (!value || !V8Startup()) {
    *is_undefined = true;
    return true;
  }
  duk_context* thr = OpThread();
  TopGuard guard(thr);
  Impl(value)->Push(thr);
  if (duk_safe_call(thr, OpJsonEncode, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
    *error = ExceptionImpl::FromStack(thr, -1)->GetMessage().ToString();
    return false;
  }
  if (!duk_is_string(thr, -1)) {
    *is_undefined = true;
    return true;
  }
  *json = CefStringAt(thr, -1).ToString();
  return true;
}

}  // namespace cef_internal

using cef_internal::ValueImpl;

// ---------------------------------------------------------------------------
// Public factories.

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return ValueImpl::Primitive(ValueImpl::Kind::kUndefined).get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return ValueImpl::Primitive(ValueImpl::Kind::kNull).get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) { return ValueImpl::Bool(value).get(); }
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  return ValueImpl::Number(value).get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
  return ValueImpl::Number(value).get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return ValueImpl::Number(value).get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  return ValueImpl::String(value).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
  if (interceptor || !cef_internal::V8Startup()) return nullptr;
  duk_context* thr = cef_internal::OpThread();
  cef_internal::TopGuard guard(thr);
  duk_push_object(thr);
  if (accessor) cef_internal::AttachCounted(thr, -1, cef_internal::kAccessorKey, accessor.get());
  return ValueImpl::FromStack(thr, -1).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  if (length < 0 || !cef_internal::V8Startup()) return nullptr;
  duk_context* thr = cef_internal::OpThread();
  cef_internal::TopGuard guard(thr);
  duk_push_array(thr);
  duk_push_int(thr, length);
  duk_put_prop_string(thr, -2, "length");  // a fresh array's length is writable
  return ValueImpl::FromStack(thr, -1).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  if (!handler || !cef_internal::V8Startup()) return nullptr;
  duk_context* thr = cef_internal::OpThread();
  cef_internal::TopGuard guard(thr);
  cef_internal::PushNativeFunction(thr, cef_internal::ToCesu8(name.ToString16()), handler.get());
  return ValueImpl::FromStack(thr, -1).get();
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  if (!cef_internal::g_engine || cef_internal::g_engine->stack.empty()) return nullptr;
  return cef_internal::g_engine->stack.back().context;
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  if (!cef_internal::g_engine) return nullptr;
  const auto& stack = cef_internal::g_engine->stack;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (it->context) return it->context;
  }
  return nullptr;
}

bool CefV8Context::InContext() { return GetCurrentContext() != nullptr; }

bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
  if (!cef_internal::V8Startup()) return false;
  auto& extensions = cef_internal::g_engine->extensions;
  for (const auto& e : extensions) {
    if (e.name == extension_name) return false;
  }
  extensions.push_back({extension_name, javascript_code, handler});
  return true;
}
