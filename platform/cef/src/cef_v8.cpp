// cef_v8.cpp: the V8 API over JavaScriptCore's GLib API.
//
// One JSCVirtualMachine serves the renderer; every page has its own
// JSCContext on it (its own global object), and a base realm holds values
// made outside any context. A CefV8Value holds primitives by value and
// objects (functions, symbols, ...) through a JSCValue reference, which keeps
// them alive.
//
// JavaScriptCore hands a native function neither its receiver nor its
// callee, so every native function is a small script shim made in the realm
// of the context: `function () { return native(this, arguments); }` (with
// up to four arguments passed as they are, without an arguments object). The
// realm's helpers (apply, keys, same, the shim maker) are made before any
// other script runs there, so later changes a page makes to Reflect or
// Object do not reach them.
//
// Exceptions: JavaScriptCore keeps the exception of an API call on the
// context; every operation here clears it before and takes it after.
//
// The headless host's page globals (console, setTimeout, clearTimeout) live
// in headless_globals.cpp; v8_realm.h declares what it uses of this file.
#include "platform/cef/include/cef_v8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cef/include/cef_browser.h"
#include "platform/cef/include/cef_frame.h"
#include "platform/cef/include/cef_task.h"
#include "platform/cef/src/extension_source.h"
#include "platform/cef/src/headless_globals.h"
#include "platform/cef/src/jsc_engine.h"
#include "platform/cef/src/v8_realm.h"

namespace cef_internal {
namespace {

// The helpers of a realm, in the order of enum Helper (v8_realm.h).
const char kHelpersSource[] =
    "(function (apply, keys, defineProperty, stringify, toWellFormed, TypeError, Error, split,\n"
    "          exec, startsWith, join) {\n"
    "  'use strict';\n"
    "  return [\n"
    "    function (f, t, a) { return apply(f, t, a); },\n"
    "    function (o) { return keys(o); },\n"
    "    function (a, b) { return a === b; },\n"
    "    function (direct, listed, name) {\n"
    "      var shim = function () {\n"
    "        switch (arguments.length) {\n"
    "          case 0: return direct(this);\n"
    "          case 1: return direct(this, arguments[0]);\n"
    "          case 2: return direct(this, arguments[0], arguments[1]);\n"
    "          case 3: return direct(this, arguments[0], arguments[1], arguments[2]);\n"
    "          case 4:\n"
    "            return direct(this, arguments[0], arguments[1], arguments[2], arguments[3]);\n"
    "          default: return listed(this, arguments);\n"
    "        }\n"
    "      };\n"
    "      defineProperty(shim, 'name', {value: name});\n"
    "      return shim;\n"
    "    },\n"
    "    function (v) { return stringify(v); },\n"
    "    function (v) { return typeof v === 'symbol' ? v.toString() : '' + v; },\n"
    "    function (s) { return apply(toWellFormed, s, []); },\n"
    // Throws a handler's exception as an Error (or TypeError) of the page's
    // own line: the frames of the layer's code (the extension sources,
    // these helpers) leave its stack, and its line, column and sourceURL
    // (where the page's error event and the engine's report take them from)
    // are those of the first frame of the page.
    "    function (m, typeError) {\n"
    "      var e = typeError ? new TypeError(m) : new Error(m);\n"
    "      var stack = e.stack;\n"
    "      if (typeof stack !== 'string') throw e;\n"
    "      var lines = apply(split, stack, ['\\n']), kept = [];\n"
    "      for (var i = 0; i < lines.length; i++) {\n"
    "        var at = apply(exec, /^(?:[^@]*@)?(.+):(\\d+):(\\d+)$/, [lines[i]]);\n"
    "        if (!at || apply(startsWith, at[1], ['v8/']) ||\n"
    "            apply(startsWith, at[1], ['cef:'])) continue;\n"
    "        if (kept.length === 0) {\n"
    "          defineProperty(e, 'sourceURL', {value: at[1], writable: true, configurable: "
    "true});\n"
    "          defineProperty(e, 'line', {value: +at[2], writable: true, configurable: true});\n"
    "          defineProperty(e, 'column', {value: +at[3], writable: true, configurable: true});\n"
    "        }\n"
    "        kept[kept.length] = lines[i];\n"
    "      }\n"
    "      defineProperty(e, 'stack', {value: apply(join, kept, ['\\n']), writable: true,\n"
    "                                  configurable: true});\n"
    "      throw e;\n"
    "    },\n"
    "    function (f, t) { return apply(f, t, []); },\n"
    "    function (f, t, a) { return apply(f, t, [a]); },\n"
    "    function (f, t, a, b) { return apply(f, t, [a, b]); },\n"
    "    function (f, t, a, b, c) { return apply(f, t, [a, b, c]); },\n"
    "  ];\n"
    "})(Reflect.apply, Object.keys, Object.defineProperty, JSON.stringify,\n"
    "   String.prototype.toWellFormed, TypeError, Error, String.prototype.split,\n"
    "   RegExp.prototype.exec, String.prototype.startsWith, Array.prototype.join)";

// The temporary global through which an extension source reaches its
// native functions while it runs (see RunExtension).
const char kNativesScope[] = "__cefExtensionNatives__";
const char kObjectClassName[] = "CefV8Object";

class ContextImpl;

// The engine's functions behind the shims of one handler and name (see
// MakeNative), with the name as a script string.
struct NativeFunction {
  JSCValue* direct = nullptr;  // takes the arguments themselves; a reference
  JSCValue* listed = nullptr;  // takes an arguments object; a reference
  JSCValue* name = nullptr;    // a reference
};

}  // namespace

// A realm: one JSCContext with its helpers.
struct Realm {
  JSCContext* context = nullptr;  // a reference
  JSCValue* helpers[kHelperCount] = {};
  JSCClass* object_class = nullptr;  // owned by the context
  ContextImpl* owner = nullptr;      // null: the base realm
  bool valid = true;
  // Every shim of one handler, name and error kind in this realm calls the
  // same engine function: a page never sees it (only the shims, each made
  // anew), and an input object then costs no engine function of its own.
  // The functions keep their handlers alive, so the pointers stay valid.
  std::map<std::tuple<const CefV8Handler*, std::string, bool>, NativeFunction> natives;
  // Short strings handed to scripts lately (result fields, event texts):
  // the same text is the same script string, made once. Known to StringOf.
  std::map<CefString, JSCValue*> strings;
  // The engine's wrappers of undefined and of the small non-negative
  // integers (lengths, keyboard ids, coordinates), made on first use and kept:
  // while one is alive, the engine hands it out again for that value (as an
  // argument too) instead of making and freeing a wrapper each time. They
  // hold no object, so keeping them keeps nothing else alive.
  static constexpr int kSmallInts = 1024;
  JSCValue* undefined = nullptr;
  JSCValue* small_ints[kSmallInts] = {};

  ~Realm() {
    ForgetStrings();
    ReleaseAll();
  }

  void ForgetStrings();

  void ReleaseAll() {
    for (auto& n : natives) {
      g_object_unref(n.second.direct);
      g_object_unref(n.second.listed);
      g_object_unref(n.second.name);
    }
    natives.clear();
    if (undefined) g_object_unref(undefined);
    undefined = nullptr;
    for (JSCValue*& n : small_ints) {
      if (n) g_object_unref(n);
      n = nullptr;
    }
    for (JSCValue*& h : helpers) {
      if (h) g_object_unref(h);
      h = nullptr;
    }
    if (context) g_object_unref(context);
  }
};

namespace {

// One entry of CefRegisterExtension, run by RunExtension in each context set up after the
// registration. Names are unique in the list. The handler may be null; the functions declared as
// native are then not defined.
struct Extension {
  CefString name;
  CefString source;
  CefRefPtr<CefV8Handler> handler;
};

struct Engine {
  JSCVirtualMachine* vm = nullptr;
  std::unique_ptr<Realm> base;
  uint64_t generation = 0;
  bool destroying = false;
  std::vector<Extension> extensions;
  std::vector<ContextImpl*> contexts;  // valid contexts (not owned)
  std::vector<ContextImpl*> stack;     // entered or running contexts; null: base realm
  V8Hooks hooks;
  // Script strings the layer keeps (a realm's short strings, see
  // ScriptString) with their text: reading one back needs no conversion.
  std::unordered_map<const JSCValue*, CefString> strings;
};

// Null before V8Startup and again after V8Shutdown, so each entry point tests it or starts the
// engine.
Engine* g_engine = nullptr;
// Lives outside Engine so that numbers keep growing over restarts and two engines of one process
// do not share one.
uint64_t g_generation = 0;

// Tells whether a handle's engine is still the running one. After start, shutdown and start again
// the engine has generation 2, so a value stamped 1 answers false although g_engine is set.
bool Alive(uint64_t generation) {
  return g_engine && !g_engine->destroying && g_engine->generation == generation;
}

// ---------------------------------------------------------------------------
// Text: JavaScriptCore's GLib API speaks UTF-8; CefString is UTF-16.

JSCValue* NewString(JSCContext* ctx, const CefString& s) {
  // The bytes go over with their length, so text after a NUL character is kept, which a C string
  // would cut off. The caller owns the returned reference.
  std::string bytes = s.ToString();
  GBytes* b = g_bytes_new(bytes.data(), bytes.size());
  JSCValue* v = jsc_value_new_string_from_bytes(ctx, b);
  g_bytes_unref(b);
  return v;
}

Realm* RealmOf(JSCContext* ctx);

}  // namespace

void Realm::ForgetStrings() {
  for (auto& k : strings) {
    if (g_engine) g_engine->strings.erase(k.second);
    g_object_unref(k.second);
  }
  strings.clear();
}

namespace {

constexpr size_t kShortString = 64;  // in UTF-16 units
constexpr size_t kKeptStrings = 256;

// KeepString keeps v, a script string of realm whose text reads back as
// text, as realm's string of that text (see Realm::strings).
void KeepString(Realm* realm, JSCValue* v, const CefString& text) {
  if (realm->strings.size() >= kKeptStrings) realm->ForgetStrings();
  realm->strings.emplace(text, JSC_VALUE(g_object_ref(v)));
  g_engine->strings[v] = text;
}

// ScriptString returns s as a script string in ctx (a new reference): for a
// short text, the one its realm made last time.
JSCValue* ScriptString(JSCContext* ctx, const CefString& s) {
  Realm* realm = s.length() <= kShortString ? RealmOf(ctx) : nullptr;
  if (!realm || !g_engine || g_engine->destroying) return NewString(ctx, s);
  auto found = realm->strings.find(s);
  if (found != realm->strings.end()) return JSC_VALUE(g_object_ref(found->second));
  JSCValue* v = NewString(ctx, s);
  // As it reads back: what UTF-8 could not carry is U+FFFD.
  KeepString(realm, v, CefString(s.ToString()));
  return v;
}

// SmallIntSlot returns the slot of realm's kept wrapper for number, null when
// number is not one of the small integers kept (-0 is not 0 here).
JSCValue** SmallIntSlot(Realm* realm, double number) {
  if (!realm || !(number >= 0 && number < Realm::kSmallInts)) return nullptr;
  const int i = static_cast<int>(number);
  if (static_cast<double>(i) != number || (i == 0 && std::signbit(number))) return nullptr;
  return &realm->small_ints[i];
}

// NumberValue returns number in ctx (a new reference).
JSCValue* NumberValue(JSCContext* ctx, double number) {
  Realm* realm = g_engine && !g_engine->destroying ? RealmOf(ctx) : nullptr;
  JSCValue** slot = SmallIntSlot(realm, number);
  if (!slot) return jsc_value_new_number(ctx, number);
  if (!*slot) *slot = jsc_value_new_number(ctx, number);
  return JSC_VALUE(g_object_ref(*slot));
}

// UndefinedValue returns undefined in ctx (a new reference).
JSCValue* UndefinedValue(JSCContext* ctx) {
  Realm* realm = g_engine && !g_engine->destroying ? RealmOf(ctx) : nullptr;
  if (!realm) return jsc_value_new_undefined(ctx);
  if (!realm->undefined) realm->undefined = jsc_value_new_undefined(ctx);
  return JSC_VALUE(g_object_ref(realm->undefined));
}

// KeepNumber keeps v (a small integer that came from script) as its realm's
// wrapper of that number when there is none yet.
void KeepNumber(JSCValue* v, double number) {
  if (!g_engine || g_engine->destroying) return;
  JSCValue** slot = SmallIntSlot(RealmOf(jsc_value_get_context(v)), number);
  if (slot && !*slot) *slot = JSC_VALUE(g_object_ref(v));
}

// The bytes of a string value. The engine's UTF-8 conversion ends a string
// at a lone surrogate, so strings are made well formed first. A short string
// that already was (a page's literal, passed on every call) is then kept as
// its realm's string of that text: while it is kept, the engine hands out the
// same wrapper for it and its text is known without conversion.
CefString StringOf(JSCValue* v) {
  if (g_engine) {
    auto known = g_engine->strings.find(v);
    if (known != g_engine->strings.end()) return known->second;
  }
  Realm* realm = RealmOf(jsc_value_get_context(v));
  JSCValue* well_formed =
      realm && jsc_value_is_string(v) ? CallHelper(realm, kWellFormed, {v}, nullptr) : nullptr;
  JSCValue* given = v;
  if (well_formed) v = well_formed;
  GBytes* b = jsc_value_to_string_as_bytes(v);
  const bool keep = well_formed == given && g_engine && !g_engine->destroying && realm->valid;
  if (well_formed) g_object_unref(well_formed);
  if (!b) return CefString();
  gsize len = 0;
  const char* p = static_cast<const char*>(g_bytes_get_data(b, &len));
  CefString s(std::string(p ? p : "", len));
  g_bytes_unref(b);
  if (keep && s.length() <= kShortString && realm->strings.find(s) == realm->strings.end()) {
    KeepString(realm, given, s);
  }
  return s;
}

}  // namespace

std::string Utf8Of(JSCValue* v) { return StringOf(v).ToString(); }

namespace {

// ---------------------------------------------------------------------------
// Exceptions.

// Drops the frames of the engine's own code from a backtrace: only lines
// naming a script resource stay.
std::string ScriptFrames(const char* backtrace) {
  std::string out;
  if (!backtrace) return out;
  std::string text = backtrace;
  size_t start = 0;
  // With <= the last line is handled even without a line break at its end. For "a:1", of size 3,
  // end becomes 3 and the next start is 4, which ends the loop; an empty text gives one empty
  // line, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.find("[native code]") == std::string::npos &&
        line.find("@cef:") == std::string::npos && line.find(':') != std::string::npos) {
      if (!out.empty()) out.push_back('\n');
      out += line;
    }
    start = end + 1;
  }
  return out;
}

// A copy of what was thrown, held as plain text and numbers. It keeps no reference into the
// engine, so it can still be read after the context or the engine has ended.
class ExceptionImpl : public CefV8Exception {
 public:
  static CefRefPtr<CefV8Exception> From(JSCException* e) {
    CefRefPtr<ExceptionImpl> ex = new ExceptionImpl();
    // Where it was thrown first: making the text may run script.
    g_object_ref(e);
    const char* uri = jsc_exception_get_source_uri(e);
    ex->resource_ = CefString(std::string(uri ? uri : ""));
    ex->line_ = static_cast<int>(jsc_exception_get_line_number(e));
    ex->stack_ = CefString(ScriptFrames(jsc_exception_get_backtrace_string(e)));
    // Because making the text may run script, which could replace the context's exception, the
    // reference taken above keeps e alive until the end. This text belongs to the caller and is
    // freed below, unlike the strings read before it, which belong to the exception.
    char* text = jsc_exception_to_string(e);
    ex->message_ = CefString(std::string(text ? text : ""));
    g_free(text);
    g_object_unref(e);
    return ex.get();
  }
  // For failures that no script threw: the resource name and stack stay empty and the line stays
  // 0.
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

// TakeException returns the exception pending on ctx (null when none) and
// clears it.
CefRefPtr<CefV8Exception> TakeException(JSCContext* ctx) {
  JSCException* e = jsc_context_get_exception(ctx);
  if (!e) return nullptr;
  CefRefPtr<CefV8Exception> ex = ExceptionImpl::From(e);
  // Cleared after the text is made, so an exception thrown by that conversion does not stay behind
  // for the next operation.
  jsc_context_clear_exception(ctx);
  return ex;
}

// ---------------------------------------------------------------------------
// Realms.

// MakeRealm sets up the helpers of ctx (taking a reference to it).
std::unique_ptr<Realm> MakeRealm(JSCContext* ctx, ContextImpl* owner) {
  // The script helpers are evaluated first and read out by index, then the object class is
  // registered. The order matters to callers as well: this must run before any other script in
  // ctx, or the helpers would capture functions that script had replaced.
  auto realm = std::make_unique<Realm>();
  realm->context = JSC_CONTEXT(g_object_ref(ctx));
  realm->owner = owner;
  jsc_context_clear_exception(ctx);
  // The length -1 means the source ends at its NUL. The name given here is the one ScriptFrames
  // looks for when it removes the engine's own frames.
  JSCValue* list = jsc_context_evaluate_with_source_uri(ctx, kHelpersSource, -1, "cef:helpers", 1);
  for (int i = 0; i < kHelperCount; ++i) {
    realm->helpers[i] = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
  }
  g_object_unref(list);
  jsc_context_clear_exception(ctx);
  // CreateObject passes an accessor as the instance and takes a reference for it first; the
  // function given here drops that reference when the object is destroyed. A class belongs to the
  // context it was registered on, so each realm has its own.
  realm->object_class = jsc_context_register_class(
      ctx, kObjectClassName, nullptr, nullptr,
      [](gpointer instance) { static_cast<CefBaseRefCounted*>(instance)->Release(); });
  return realm;
}

}  // namespace

JSCValue* CallHelper(Realm* realm, Helper h, std::initializer_list<JSCValue*> args,
                     CefRefPtr<CefV8Exception>* exception) {
  jsc_context_clear_exception(realm->context);
  // The engine only reads the parameters.
  JSCValue* r = jsc_value_function_callv(realm->helpers[h], static_cast<guint>(args.size()),
                                         const_cast<JSCValue**>(args.begin()));
  CefRefPtr<CefV8Exception> ex = TakeException(realm->context);
  if (ex) {
    if (r) g_object_unref(r);
    if (exception) *exception = ex;
    return nullptr;
  }
  return r;
}

namespace {

// ---------------------------------------------------------------------------
// Values.

class ValueImpl : public CefV8Value {
 public:
  // The first five kinds keep their value in this class and need no engine. kObject and kOther
  // hold a JSCValue; kOther is for values that are neither primitive in this sense nor objects,
  // such as symbols. Those can be handed back to script, but ObjectOp refuses them.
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

  // From wraps v (a borrowed reference; null reads as undefined).
  static CefRefPtr<ValueImpl> From(JSCValue* v) {
    // Objects first: receivers are, and every test is a call into the engine.
    const bool object = v && jsc_value_is_object(v);
    if (!object) {
      if (!v || jsc_value_is_undefined(v)) return Primitive(Kind::kUndefined);
      if (jsc_value_is_null(v)) return Primitive(Kind::kNull);
      if (jsc_value_is_boolean(v)) return Bool(jsc_value_to_boolean(v) != FALSE);
      if (jsc_value_is_number(v)) {
        const double number = jsc_value_to_double(v);
        KeepNumber(v, number);
        return Number(number);
      }
      if (jsc_value_is_string(v)) return String(StringOf(v));
    }
    CefRefPtr<ValueImpl> r = new ValueImpl(object ? Kind::kObject : Kind::kOther);
    r->value_ = JSC_VALUE(g_object_ref(v));
    r->generation_ = g_engine ? g_engine->generation : 0;
    return r;
  }
  // Adopt wraps v and drops the caller's reference.
  static CefRefPtr<ValueImpl> Adopt(JSCValue* v) {
    CefRefPtr<ValueImpl> r = From(v);
    if (v) g_object_unref(v);
    return r;
  }

  // ToJsc returns the value in ctx (a new reference; undefined once the
  // engine is gone).
  JSCValue* ToJsc(JSCContext* ctx) const {
    switch (kind_) {
      case Kind::kUndefined: return UndefinedValue(ctx);
      case Kind::kNull: return jsc_value_new_null(ctx);
      case Kind::kBool: return jsc_value_new_boolean(ctx, bool_);
      case Kind::kNumber: return NumberValue(ctx, number_);
      case Kind::kString: return ScriptString(ctx, string_);
      case Kind::kObject:
      case Kind::kOther: break;
    }
    if (!Alive(generation_) || !value_) return UndefinedValue(ctx);
    return JSC_VALUE(g_object_ref(value_));
  }

  // The realm the object lives in (null for primitives or when gone).
  Realm* realm() const {
    // RealmOf searches the live contexts, so this is also null for an object whose context has
    // been invalidated while the engine still runs.
    if (!value_ || !Alive(generation_)) return nullptr;
    return RealmOf(jsc_value_get_context(value_));
  }
  // A borrowed pointer, null for primitives.
  JSCValue* jsc() const { return Alive(generation_) ? value_ : nullptr; }

  ~ValueImpl() override {
    if (value_) g_object_unref(value_);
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
  // An object's kind is asked of the engine when first wanted (a receiver
  // or a made object is seldom asked): it never changes.
  bool IsArray() override {
    return kind_ == Kind::kObject && Known(&is_array_, jsc_value_is_array);
  }
  bool IsFunction() override {
    return kind_ == Kind::kObject && Known(&is_function_, jsc_value_is_function);
  }
  // SetShape records what the maker of an object knows of it.
  void SetShape(bool is_array, bool is_function) {
    is_array_ = is_array ? kYes : kNo;
    is_function_ = is_function ? kYes : kNo;
  }

  bool IsSame(CefRefPtr<CefV8Value> that) override {
    auto* other = static_cast<ValueImpl*>(that.get());
    if (!other || other->kind_ != kind_) return false;
    switch (kind_) {
      case Kind::kUndefined:
      case Kind::kNull: return true;
      case Kind::kBool: return bool_ == other->bool_;
      // The C++ comparison agrees with === here: NaN is not the same as NaN, and 0 is the same as
      // -0.
      case Kind::kNumber: return number_ == other->number_;
      case Kind::kString: return string_ == other->string_;
      default: break;
    }
    // Two handles can wrap one object, so comparing handles is not enough; the realm's === helper
    // decides. Without a live realm for this object the answer is false.
    Realm* r = realm();
    if (!r || !other->jsc()) return false;
    JSCValue* same = CallHelper(r, kSame, {value_, other->value_}, nullptr);
    bool result = same && jsc_value_to_boolean(same);
    if (same) g_object_unref(same);
    return result;
  }

  // The getters do not convert between kinds: a value of another kind gives false, 0 or an empty
  // string, not the JavaScript conversion.
  bool GetBoolValue() override { return kind_ == Kind::kBool && bool_; }
  int32_t GetIntValue() override { return kind_ == Kind::kNumber ? ToInt32(number_) : 0; }
  // Takes the wrapped 32 bits as unsigned, so -1 reads as 4294967295 and 4294967295 stays itself.
  uint32_t GetUIntValue() override {
    return kind_ == Kind::kNumber ? static_cast<uint32_t>(ToInt32(number_)) : 0;
  }
  double GetDoubleValue() override { return kind_ == Kind::kNumber ? number_ : 0.0; }
  CefString GetStringValue() override { return kind_ == Kind::kString ? string_ : CefString(); }

  bool HasValue(const CefString& key) override {
    return ObjectOp([&](JSCValue* o) {
      return jsc_value_object_has_property(o, key.ToString().c_str()) != FALSE;
    });
  }
  bool HasValue(int index) override {
    // Goes through the property name: index 2 asks for "2". A negative index is refused before the
    // object is touched.
    return index >= 0 && HasValue(CefString(std::to_string(index)));
  }
  bool DeleteValue(const CefString& key) override {
    return ObjectOp([&](JSCValue* o) {
      return jsc_value_object_delete_property(o, key.ToString().c_str()) != FALSE;
    });
  }
  bool DeleteValue(int index) override {
    return index >= 0 && DeleteValue(CefString(std::to_string(index)));
  }

  // A missing property gives a value holding undefined. Null means that the object could not be
  // used, that the engine gave nothing or that a getter threw; in the last case GetException has
  // the reason.
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    CefRefPtr<CefV8Value> result;
    ObjectOp([&](JSCValue* o) {
      JSCValue* v = jsc_value_object_get_property(o, key.ToString().c_str());
      if (!v) return false;
      result = Adopt(v).get();
      return true;
    });
    // The engine may hand back a value even when the getter threw, so the exception decides over
    // result.
    return exception_ ? nullptr : result;
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    CefRefPtr<CefV8Value> result;
    // This return comes before ObjectOp, so a negative index leaves an exception kept from an
    // earlier call in place.
    if (index < 0) return nullptr;
    ObjectOp([&](JSCValue* o) {
      JSCValue* v = jsc_value_object_get_property_at_index(o, static_cast<guint>(index));
      if (!v) return false;
      result = Adopt(v).get();
      return true;
    });
    return exception_ ? nullptr : result;
  }

  bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value,
                CefV8PropertyAttribute attribute) override {
    auto* v = static_cast<ValueImpl*>(value.get());
    // ToJsc turns a value of an ended engine into undefined, so such a value is refused here
    // instead of being stored as undefined.
    if (!v || !v->IsValid()) return false;
    return ObjectOp([&](JSCValue* o) {
      JSCValue* item = v->ToJsc(jsc_value_get_context(o));
      // Defines an own property instead of assigning, so a setter of the same name up the
      // prototype chain is not run and the attribute decides the property's flags.
      jsc_value_object_define_property_data(o, key.ToString().c_str(), Flags(attribute), item);
      g_object_unref(item);
      return true;
    });
  }

  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    auto* v = static_cast<ValueImpl*>(value.get());
    if (index < 0 || !v || !v->IsValid()) return false;
    return ObjectOp([&](JSCValue* o) {
      JSCValue* item = v->ToJsc(jsc_value_get_context(o));
      // An ordinary assignment, unlike the named version, so there are no attributes to pass.
      jsc_value_object_set_property_at_index(o, static_cast<guint>(index), item);
      g_object_unref(item);
      return true;
    });
  }

  bool SetValue(const CefString& key, CefV8AccessControl settings,
                CefV8PropertyAttribute attribute) override;

  bool GetKeys(std::vector<CefString>& keys) override {
    // Cleared before the checks, so a failed call leaves the list empty.
    keys.clear();
    Realm* r = realm();
    if (!IsObject() || !r) return false;
    exception_ = nullptr;
    // Object.keys gives the object's own enumerable string keys, not inherited ones. CallHelper
    // does its own clearing and taking of exceptions, which is why ObjectOp is not used around it.
    JSCValue* list = CallHelper(r, kKeys, {value_}, &exception_);
    if (!list) return false;
    JSCValue* length = jsc_value_object_get_property(list, "length");
    int32_t n = jsc_value_to_int32(length);
    g_object_unref(length);
    for (int32_t i = 0; i < n; ++i) {
      JSCValue* k = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
      keys.push_back(StringOf(k));
      g_object_unref(k);
    }
    g_object_unref(list);
    return true;
  }

  int GetArrayLength() override {
    if (!IsArray()) return 0;
    // GetValue resets the kept exception, so this call replaces whatever an earlier operation left
    // on the handle.
    CefRefPtr<CefV8Value> length = GetValue(CefString("length"));
    return length ? length->GetIntValue() : 0;
  }

  CefString GetFunctionName() override {
    if (!IsFunction()) return CefString();
    CefRefPtr<CefV8Value> name = GetValue(CefString("name"));
    // The name is a property that script can redefine, so reading it can throw. That exception is
    // dropped, and a name that is not a string comes back empty.
    exception_ = nullptr;
    return name ? name->GetStringValue() : CefString();
  }

  // Set by CreateFunction on the handle it returns. Another handle for the same function, for
  // instance one read back from a property, has none.
  CefRefPtr<CefV8Handler> GetFunctionHandler() override { return handler_; }

  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments) override;
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                   CefRefPtr<CefV8Value> object,
                                                   const CefV8ValueList& arguments) override;

  // The exception belongs to this handle and not to the JavaScript object: two handles for one
  // object keep separate ones. The next operation on the handle resets it.
  bool HasException() override { return exception_ != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }

  void set_handler(CefRefPtr<CefV8Handler> handler) { handler_ = handler; }
  void set_accessor(CefRefPtr<CefV8Accessor> accessor) { accessor_ = accessor; }

 private:
  explicit ValueImpl(Kind kind) : kind_(kind) {}

  enum Tristate : int8_t { kUnknown, kNo, kYes };
  bool Known(Tristate* state, gboolean (*test)(JSCValue*)) {
    if (*state == kUnknown) *state = value_ && test(value_) ? kYes : kNo;
    return *state == kYes;
  }

  // The CEF attributes forbid and the JavaScriptCore flags permit, so each bit is inverted. No
  // attribute gives writable, enumerable and configurable; READONLY alone gives enumerable and
  // configurable.
  static JSCValuePropertyFlags Flags(CefV8PropertyAttribute attribute) {
    int flags = 0;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_READONLY)) flags |= JSC_VALUE_PROPERTY_WRITABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= JSC_VALUE_PROPERTY_ENUMERABLE;
    if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= JSC_VALUE_PROPERTY_CONFIGURABLE;
    return static_cast<JSCValuePropertyFlags>(flags);
  }

  // JavaScript's ToInt32: drop the fraction, then wrap modulo 2^32. 4294967298.7 becomes
  // 4294967298, then 2; 2147483648 becomes -2147483648. The reduction comes before the cast
  // because casting a double outside the target's range is undefined in C++.
  static int32_t ToInt32(double d) {
    if (!std::isfinite(d)) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    // fmod keeps the sign of its first operand, so a negative remainder is moved up into the
    // unsigned range: -1 becomes 4294967295, which the casts turn back into -1.
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
  }

  // ObjectOp runs fn on the object with the realm's exception cleared; the
  // answer of fn, false when it threw (the exception is kept).
  template <typename Fn>
  bool ObjectOp(Fn fn) {
    exception_ = nullptr;
    Realm* r = realm();
    // An object whose context has ended has no realm, so each operation built on this fails
    // quietly: false, with no exception kept.
    if (!IsObject() || !r || !r->valid) return false;
    jsc_context_clear_exception(r->context);
    bool result = fn(value_);
    // Overwrites the handle's exception in both cases; null when fn did not throw. Whatever fn
    // answered is ignored if it threw.
    exception_ = TakeException(r->context);
    return exception_ ? false : result;
  }

  friend class ContextImpl;

  Kind kind_;
  bool bool_ = false;
  Tristate is_array_ = kUnknown;
  Tristate is_function_ = kUnknown;
  double number_ = 0;
  CefString string_;
  JSCValue* value_ = nullptr;
  // Stays 0 for primitives, which matches no engine since the first one has generation 1.
  uint64_t generation_ = 0;
  CefRefPtr<CefV8Handler> handler_;    // a function made by CreateFunction
  CefRefPtr<CefV8Accessor> accessor_;  // an object made by CreateObject(accessor)
  CefRefPtr<CefV8Exception> exception_;
  IMPLEMENT_REFCOUNTING(ValueImpl);
  DISALLOW_COPY_AND_ASSIGN(ValueImpl);
};

// Assumes that a CefV8Value handed in from outside was made by this layer. The result is borrowed
// and is null for a null handle.
ValueImpl* Impl(const CefRefPtr<CefV8Value>& v) { return static_cast<ValueImpl*>(v.get()); }

// ---------------------------------------------------------------------------
// Contexts.

// Keeps a context on the layer's stack for the life of a scope.
class StackScope {
 public:
  // The context may be null, which stands for code running in the base realm.
  explicit StackScope(ContextImpl* context) { g_engine->stack.push_back(context); }
  ~StackScope() {
    // Removes whatever is on top without comparing it, so code run inside the scope has to pair
    // each Enter with an Exit. The engine may have ended inside the scope, hence the check.
    if (g_engine && !g_engine->stack.empty()) g_engine->stack.pop_back();
  }
  // A copy would pop the stack a second time.
  StackScope(const StackScope&) = delete;
  StackScope& operator=(const StackScope&) = delete;
};

// A context goes from valid to invalid once and never back; a release, the shutdown or the
// destructor does it through Invalidate. References held elsewhere keep the C++ object alive after
// that, but it then has no realm, browser, frame or global.
class ContextImpl : public CefV8Context {
 public:
  ContextImpl(JSCContext* ctx, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
      : browser_(browser), frame_(frame) {
    // The realm comes first, because its helpers must be made before any other script runs in ctx.
    // It takes its own reference, so the caller may drop its one afterwards.
    realm_ = MakeRealm(ctx, this);
    JSCValue* global = jsc_context_get_global_object(ctx);
    global_ = ValueImpl::Adopt(global).get();
    generation_ = g_engine->generation;
    // RealmOf finds the context from here on. Before this line an operation on one of its objects,
    // global_ included, would find no realm and fail.
    g_engine->contexts.push_back(this);
  }

  ~ContextImpl() override { Invalidate(); }

  // Invalidate ends the context: nothing runs in it afterwards.
  void Invalidate() {
    if (!valid_) return;
    // Set first, so that a second call, such as the one from the destructor after a release,
    // returns at once.
    valid_ = false;
    if (realm_) realm_->valid = false;
    global_ = nullptr;
    browser_ = nullptr;
    frame_ = nullptr;
    // If the engine this context belongs to is gone, the list is gone with it, and a newer
    // engine's list does not contain this context.
    if (Alive(generation_)) {
      auto& list = g_engine->contexts;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // The last step: it frees the helpers and drops the reference to the JSCContext, so pointers
    // got earlier from realm() or jsc() must not be used after it.
    realm_.reset();
  }

  Realm* realm() const { return realm_.get(); }
  JSCContext* jsc() const { return realm_ ? realm_->context : nullptr; }

  bool IsValid() override { return valid_ && Alive(generation_); }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override { return IsValid() ? global_ : nullptr; }

  bool Enter() override {
    if (!IsValid()) return false;
    g_engine->stack.push_back(this);
    // Counts the open Enter calls apart from the entries StackScope makes, so an Exit without an
    // Enter is refused even while a script of this context is on top of the stack.
    ++entered_;
    return true;
  }

  bool Exit() override {
    // Validity is not checked here, so a context that was released between Enter and Exit can
    // still be taken off the stack.
    if (!g_engine || g_engine->stack.empty() || entered_ == 0) return false;
    // Contexts are left in the reverse order of entering. After A.Enter and B.Enter, A.Exit
    // returns false and changes nothing until B has exited.
    if (g_engine->stack.back() != this) return false;
    g_engine->stack.pop_back();
    --entered_;
    return true;
  }

  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

  bool Eval(const CefString& code, const CefString& script_url, int start_line,
            CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) override {
    // Both results are cleared first, since Run sets one of them and leaves the other alone.
    retval = nullptr;
    exception = nullptr;
    return Run(code.ToString(), script_url.ToString(), start_line, &retval, &exception);
  }

  // Run evaluates source (UTF-8) named file_name in this context. True with
  // *retval set, or false with *exception set.
  bool Run(const std::string& source, const std::string& file_name, int start_line,
           CefRefPtr<CefV8Value>* retval, CefRefPtr<CefV8Exception>* exception) {
    if (!IsValid()) {
      *exception = ExceptionImpl::WithMessage("Error: the context is no longer valid");
      return false;
    }
    // The script can drop the last outside reference to this context through a native function;
    // this one holds it until the function returns.
    CefRefPtr<ContextImpl> keep(this);
    StackScope scope(this);
    JSCContext* ctx = realm_->context;
    jsc_context_clear_exception(ctx);
    // The length is given explicitly, so the source may contain NUL characters. Lines count from
    // 1, and a start_line of 0 or less becomes 1.
    JSCValue* result = jsc_context_evaluate_with_source_uri(
        ctx, source.data(), static_cast<gssize>(source.size()), file_name.c_str(),
        static_cast<guint>(start_line > 0 ? start_line : 1));
    // The script may have ended this context by calling into native code. The realm and its
    // reference to ctx are then gone, so ctx is not touched again.
    CefRefPtr<CefV8Exception> ex = IsValid() ? TakeException(ctx) : nullptr;
    // A result from a context that has ended counts as a failure, even when the script itself
    // finished, so it is released and not wrapped.
    if (ex || !IsValid()) {
      if (result) g_object_unref(result);
      if (!ex) ex = ExceptionImpl::WithMessage("Error: the context is no longer valid");
      *exception = ex;
      return false;
    }
    *retval = ValueImpl::Adopt(result).get();
    return true;
  }

 private:
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  CefRefPtr<CefV8Value> global_;
  std::unique_ptr<Realm> realm_;
  uint64_t generation_ = 0;
  int entered_ = 0;
  bool valid_ = true;
  IMPLEMENT_REFCOUNTING(ContextImpl);
  DISALLOW_COPY_AND_ASSIGN(ContextImpl);
};

// Finds the realm by comparing context pointers, the base realm first. A context that was
// invalidated is no longer in the list, so the answer for it is null; that is how its values learn
// that they can no longer be used.
Realm* RealmOf(JSCContext* ctx) {
  if (!g_engine || !ctx) return nullptr;
  if (g_engine->base && g_engine->base->context == ctx) return g_engine->base.get();
  for (ContextImpl* c : g_engine->contexts) {
    if (c->jsc() == ctx) return c->realm();
  }
  return nullptr;
}

// Like RealmOf, but null for the base realm too. Callers push that null on the stack to mark code
// running there.
ContextImpl* ContextOfJsc(JSCContext* ctx) {
  if (!g_engine || !ctx) return nullptr;
  for (ContextImpl* c : g_engine->contexts) {
    if (c->jsc() == ctx) return c;
  }
  return nullptr;
}

// The machine of the engine's contexts, made at the first need. In the
// WebKit host it is the web process's own, taken when the first page's
// context is adopted (V8AdoptContext), so the process never starts a
// machine of its own beside WebKit's.
JSCVirtualMachine* Machine() {
  if (!g_engine) return nullptr;
  if (!g_engine->vm) g_engine->vm = jsc_virtual_machine_new();
  return g_engine->vm;
}

// The realm for values made outside any context, made at the first need.
Realm* BaseRealm() {
  if (!g_engine) return nullptr;
  if (!g_engine->base) {
    JSCVirtualMachine* vm = Machine();
    if (!vm) return nullptr;
    JSCContext* base = jsc_context_new_with_virtual_machine(vm);
    g_engine->base = MakeRealm(base, nullptr);
    g_object_unref(base);
  }
  return g_engine->base.get();
}

// The realm in which to make new values now: the innermost context on the
// stack, or the base realm.
Realm* CurrentRealm() {
  if (!g_engine) return nullptr;
  for (auto it = g_engine->stack.rbegin(); it != g_engine->stack.rend(); ++it) {
    if (*it && (*it)->IsValid()) return (*it)->realm();
  }
  return BaseRealm();
}

}  // namespace

Realm* RealmOfContext(const CefRefPtr<CefV8Context>& context) {
  auto* impl = static_cast<ContextImpl*>(context.get());
  return impl && impl->IsValid() ? impl->realm() : nullptr;
}

JSCValue* ToJsc(const CefRefPtr<CefV8Value>& value, JSCContext* ctx) {
  return Impl(value)->ToJsc(ctx);
}

namespace {

CefRefPtr<CefV8Value> ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                 const CefV8ValueList& arguments) {
  exception_ = nullptr;
  Realm* r = realm();
  if (!IsFunction() || !r || !r->valid) return nullptr;
  JSCContext* ctx = r->context;
  ContextImpl* owner = r->owner;
  CefRefPtr<ContextImpl> keep(owner);
  std::vector<JSCValue*> items;
  items.reserve(arguments.size());
  for (const auto& arg : arguments) {
    items.push_back(arg ? Impl(arg)->ToJsc(ctx) : UndefinedValue(ctx));
  }
  JSCValue* receiver = object ? Impl(object)->ToJsc(ctx) : UndefinedValue(ctx);
  JSCValue* result;
  {
    // The function runs in its own realm: that context is current inside.
    // Up to three arguments go to the helper as they are (it makes the
    // list), more as an array made here.
    StackScope scope(owner);
    switch (items.size()) {
      case 0: result = CallHelper(r, kCall0, {value_, receiver}, &exception_); break;
      case 1: result = CallHelper(r, kCall1, {value_, receiver, items[0]}, &exception_); break;
      case 2:
        result = CallHelper(r, kCall2, {value_, receiver, items[0], items[1]}, &exception_);
        break;
      case 3:
        result =
            CallHelper(r, kCall3, {value_, receiver, items[0], items[1], items[2]}, &exception_);
        break;
      default: {
        GPtrArray* list = g_ptr_array_new_full(static_cast<guint>(items.size()), g_object_unref);
        for (JSCValue* item : items) g_ptr_array_add(list, g_object_ref(item));
        JSCValue* args = jsc_value_new_array_from_garray(ctx, list);
        g_ptr_array_unref(list);
        result = CallHelper(r, kApply, {value_, receiver, args}, &exception_);
        g_object_unref(args);
        break;
      }
    }
  }
  for (JSCValue* item : items) g_object_unref(item);
  g_object_unref(receiver);
  if (!result) return nullptr;
  return Adopt(result).get();
}

CefRefPtr<CefV8Value> ValueImpl::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                            CefRefPtr<CefV8Value> object,
                                                            const CefV8ValueList& arguments) {
  exception_ = nullptr;
  // Null without an exception means the call never started, for instance because the context has
  // ended. Callers tell that apart from a throw with HasException, as TimerTask does.
  if (!context || !context->Enter()) return nullptr;
  // ExecuteFunction puts the function's own context on top of the entered one, so during the call
  // the current context is the function's, even if context is a different one.
  CefRefPtr<CefV8Value> result = ExecuteFunction(object, arguments);
  context->Exit();
  return result;
}

// ---------------------------------------------------------------------------
// Native functions and accessor properties.

struct NativeData {
  CefRefPtr<CefV8Handler> handler;
  CefString name;
  bool type_errors;  // the handler's exceptions are thrown as TypeError
  bool listed;       // called with an arguments object (see ShimArguments)
};

// Reads the receiver and the arguments the shim passes.
// With listed, the shim passed the receiver and its arguments object (more
// arguments than it spells out); otherwise the receiver and the arguments.
void ShimArguments(GPtrArray* args, bool listed, CefRefPtr<CefV8Value>* receiver,
                   CefV8ValueList* arguments) {
  JSCValue* self = args->len > 0 ? static_cast<JSCValue*>(args->pdata[0]) : nullptr;
  if (!self || jsc_value_is_undefined(self) || jsc_value_is_null(self)) {
    // A plain call: the receiver is the global object of the shim's realm.
    JSCValue* global = jsc_context_get_global_object(jsc_context_get_current());
    *receiver = ValueImpl::Adopt(global).get();
  } else {
    *receiver = ValueImpl::From(self).get();
  }
  if (!listed) {
    for (guint i = 1; i < args->len; ++i) {
      arguments->push_back(ValueImpl::From(static_cast<JSCValue*>(args->pdata[i])).get());
    }
    return;
  }
  if (args->len < 2) return;
  auto* list = static_cast<JSCValue*>(args->pdata[1]);
  JSCValue* length = jsc_value_object_get_property(list, "length");
  int32_t n = length ? jsc_value_to_int32(length) : 0;
  if (length) g_object_unref(length);
  for (int32_t i = 0; i < n; ++i) {
    arguments->push_back(
        ValueImpl::Adopt(jsc_value_object_get_property_at_index(list, static_cast<guint>(i)))
            .get());
  }
}

// ThrowAtPageLine leaves a handler's exception pending on ctx, as an Error
// (or TypeError) located at the page's line that called in.
void ThrowAtPageLine(JSCContext* ctx, const CefString& exception, bool type_error) {
  Realm* realm = RealmOf(ctx);
  if (!realm) {
    jsc_context_throw(ctx, exception.ToString().c_str());
    return;
  }
  JSCValue* args[] = {NewString(ctx, exception), jsc_value_new_boolean(ctx, type_error)};
  JSCValue* r = jsc_value_function_callv(realm->helpers[kThrowError], 2, args);
  for (JSCValue* arg : args) g_object_unref(arg);
  if (r) g_object_unref(r);
}

JSCValue* Answer(JSCContext* ctx, bool handled, const CefString& exception,
                 const CefRefPtr<CefV8Value>& retval, bool type_error = false) {
  if (!g_engine || g_engine->destroying || !ctx) return nullptr;
  if (handled && !exception.empty()) {
    ThrowAtPageLine(ctx, exception, type_error);
    return nullptr;
  }
  if (!handled || !retval) return jsc_value_new_undefined(ctx);
  return Impl(retval)->ToJsc(ctx);
}

JSCValue* NativeEntry(GPtrArray* args, gpointer user_data) {
  auto* data = static_cast<NativeData*>(user_data);
  JSCContext* ctx = jsc_context_get_current();
  CefRefPtr<CefV8Handler> handler = data->handler;
  CefRefPtr<CefV8Value> receiver;
  CefV8ValueList arguments;
  ShimArguments(args, data->listed, &receiver, &arguments);
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled;
  {
    CefRefPtr<ContextImpl> context(ContextOfJsc(ctx));
    StackScope scope(context.get());
    handled = handler->Execute(data->name, receiver, arguments, retval, exception);
  }
  return Answer(ctx, handled, exception, retval, data->type_errors);
}

}  // namespace

JSCValue* MakeNative(Realm* realm, const CefString& name, CefRefPtr<CefV8Handler> handler,
                     bool type_errors) {
  std::string utf8 = name.ToString();
  auto key = std::make_tuple(static_cast<const CefV8Handler*>(handler.get()), utf8, type_errors);
  auto found = realm->natives.find(key);
  if (found == realm->natives.end()) {
    auto make = [&](bool listed) {
      return jsc_value_new_function_variadic(
          realm->context, nullptr, G_CALLBACK(NativeEntry),
          new NativeData{handler, name, type_errors, listed},
          [](gpointer p) { delete static_cast<NativeData*>(p); }, JSC_TYPE_VALUE);
    };
    NativeFunction f;
    f.direct = make(false);
    f.listed = make(true);
    f.name = NewString(realm->context, name);
    found = realm->natives.emplace(std::move(key), f).first;
  }
  const NativeFunction& f = found->second;
  return CallHelper(realm, kMakeShim, {f.direct, f.listed, f.name}, nullptr);
}

namespace {

struct AccessorData {
  CefRefPtr<CefV8Accessor> accessor;
  CefString name;
  // Weak, because the property belongs to this very object: a strong reference would make the
  // object hold itself and never be collected.
  JSCWeakValue* object;  // the object the property belongs to

  ~AccessorData() {
    if (object) g_object_unref(object);
  }
};

CefRefPtr<CefV8Value> AccessorObject(AccessorData* data) {
  // Null once the object has been collected; Adopt turns that into undefined.
  JSCValue* o = jsc_weak_value_get_value(data->object);
  return ValueImpl::Adopt(o).get();
}

JSCValue* AccessorGet(gpointer user_data) {
  auto* data = static_cast<AccessorData*>(user_data);
  JSCContext* ctx = jsc_context_get_current();
  CefRefPtr<CefV8Accessor> accessor = data->accessor;
  CefRefPtr<CefV8Value> object = AccessorObject(data);
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  bool handled;
  {
    CefRefPtr<ContextImpl> context(ContextOfJsc(ctx));
    StackScope scope(context.get());
    // The same course as NativeEntry: hold the accessor, make the context current, call, then let
    // Answer turn the outcome into a value or a pending exception.
    handled = accessor->Get(data->name, object, retval, exception);
  }
  // A short string answer (an input's "id", read on every call of its
  // methods) comes from the realm's strings (ScriptString): the same text is
  // made once. (The property's own data keeps no script value: it lives as
  // long as the engine keeps the property, and a value would keep the
  // context alive with it.)
  return Answer(ctx, handled, exception, retval);
}

void AccessorSet(JSCValue* value, gpointer user_data) {
  auto* data = static_cast<AccessorData*>(user_data);
  JSCContext* ctx = jsc_context_get_current();
  CefRefPtr<CefV8Accessor> accessor = data->accessor;
  CefRefPtr<CefV8Value> object = AccessorObject(data);
  CefRefPtr<CefV8Value> v = ValueImpl::From(value).get();
  CefString exception;
  bool handled;
  {
    CefRefPtr<ContextImpl> context(ContextOfJsc(ctx));
    StackScope scope(context.get());
    handled = accessor->Set(data->name, object, v, exception);
  }
  if (g_engine && !g_engine->destroying && ctx && handled && !exception.empty()) {
    ThrowAtPageLine(ctx, exception, false);
  }
}

bool ValueImpl::SetValue(const CefString& key, CefV8AccessControl settings,
                         CefV8PropertyAttribute attribute) {
  (void)settings;
  // The accessor is kept on the handle that CreateObject returned. Another handle for the same
  // object, such as one read back from script, answers false here.
  if (!accessor_) return false;
  CefRefPtr<CefV8Accessor> accessor = accessor_;
  bool readonly = (attribute & V8_PROPERTY_ATTRIBUTE_READONLY) != 0;
  // WRITABLE has no place here, since an accessor property is writable by having a setter.
  // READONLY is therefore expressed by passing no setter below.
  int flags = 0;
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTENUM)) flags |= JSC_VALUE_PROPERTY_ENUMERABLE;
  if (!(attribute & V8_PROPERTY_ATTRIBUTE_DONTDELETE)) flags |= JSC_VALUE_PROPERTY_CONFIGURABLE;
  return ObjectOp([&](JSCValue* o) {
    // One block per property, owned by the property's functions and deleted by the notify
    // function, so the accessor lives as long as script can reach it.
    auto* data = new AccessorData{accessor, key, jsc_weak_value_new(o)};
    jsc_value_object_define_property_accessor(
        o, key.ToString().c_str(), static_cast<JSCValuePropertyFlags>(flags), JSC_TYPE_VALUE,
        G_CALLBACK(AccessorGet), readonly ? nullptr : G_CALLBACK(AccessorSet), data,
        [](gpointer p) { delete static_cast<AccessorData*>(p); });
    return true;
  });
}

// ---------------------------------------------------------------------------
// Extensions.

// RunExtension runs one extension source in context. The source runs inside
// `with (scope) { ... }`, where scope is a null-prototype object holding the
// extension's natives, reached through a temporary global removed right
// afterwards: the wrapper functions keep the scope in their closures, so the
// natives stay reachable to them and to nothing else.
void RunExtension(ContextImpl* context, const Extension& extension) {
  std::vector<std::string> names;
  std::string body = RewriteNatives(extension.source.ToString(), &names);
  std::string program = std::string("with (") + kNativesScope + ") {" + body + "\n}";
  Realm* realm = context->realm();
  JSCContext* ctx = realm->context;
  JSCValue* global = jsc_context_get_global_object(ctx);
  jsc_context_clear_exception(ctx);
  // No prototype, so inside the with block a name such as toString is not found on the scope and
  // resolves outside it as usual.
  JSCValue* scope = jsc_context_evaluate(ctx, "Object.create(null)", -1);
  for (const std::string& name : names) {
    if (!extension.handler) break;
    JSCValue* f = MakeNative(realm, CefString(name), extension.handler);
    if (f) {
      jsc_value_object_set_property(scope, name.c_str(), f);
      g_object_unref(f);
    }
  }
  // Just configurable: script cannot overwrite the global or see it when listing keys, but it can
  // still be deleted afterwards.
  jsc_value_object_define_property_data(global, kNativesScope, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        scope);
  g_object_unref(scope);
  // If preparing the scope failed, the source is not run and this exception is reported in its
  // place.
  CefRefPtr<CefV8Exception> exception = TakeException(ctx);
  CefRefPtr<CefV8Value> result;
  if (!exception) context->Run(program, extension.name.ToString(), 1, &result, &exception);
  // The source may have ended the context through one of its natives; its JSCContext is then left
  // alone.
  if (context->IsValid()) {
    jsc_value_object_delete_property(global, kNativesScope);
    jsc_context_clear_exception(ctx);
  }
  g_object_unref(global);
  // Reported after the clean-up, so the host's hook does not find the temporary global. A failed
  // extension does not stop the ones after it, as long as the context remains valid.
  if (exception) V8ReportUncaught(context, exception);
}

CefRefPtr<CefV8Context> SetUpContext(JSCContext* ctx, CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefFrame> frame, PageGlobals globals) {
  CefRefPtr<ContextImpl> context = new ContextImpl(ctx, browser, frame);
  if (globals == PageGlobals::kHeadless) InstallHeadlessGlobals(context.get());
  // A copy, because an extension's native code may register another extension while the loop runs,
  // which would change the list under it. One added that way is run in later contexts, not in this
  // one.
  std::vector<Extension> extensions = g_engine->extensions;
  for (const Extension& extension : extensions) {
    if (!context->IsValid()) break;
    RunExtension(context.get(), extension);
  }
  // May be a context that has already ended, if one of the extensions released it.
  return context.get();
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine lifetime and host entry points.

bool V8Startup() {
  if (g_engine) return true;
  // The machine and the base realm come at their first need (Machine,
  // BaseRealm).
  g_engine = new Engine();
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
  CancelTimers(nullptr);
  std::vector<Extension> extensions;
  extensions.swap(e->extensions);
  extensions.clear();
  e->hooks = V8Hooks();
  e->destroying = true;
  e->base.reset();
  if (e->vm) g_object_unref(e->vm);
  g_engine = nullptr;
  delete e;
}

void V8SetHooks(V8Hooks hooks) {
  // Starts the engine if needed, since the hooks are stored in it; they are lost at shutdown and
  // must be set again after a restart.
  if (V8Startup()) g_engine->hooks = std::move(hooks);
}

CefRefPtr<CefV8Context> V8CreateContext(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  if (!V8Startup()) return nullptr;
  JSCVirtualMachine* vm = Machine();
  if (!vm) return nullptr;
  JSCContext* ctx = jsc_context_new_with_virtual_machine(vm);
  CefRefPtr<CefV8Context> context = SetUpContext(ctx, browser, frame, PageGlobals::kHeadless);
  g_object_unref(ctx);
  return context;
}

CefRefPtr<CefV8Context> V8AdoptContext(JSCContext* jsc_context, CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame, PageGlobals globals) {
  if (!jsc_context || !V8Startup()) return nullptr;
  if (ContextImpl* existing = ContextOfJsc(jsc_context)) return existing;
  JSCVirtualMachine* vm = jsc_context_get_virtual_machine(jsc_context);
  if (vm != g_engine->vm) {
    // Values of one machine cannot enter another: the host's machine (in
    // WebKit, the web process's) serves the base realm from now on.
    g_engine->base.reset();
    g_object_ref(vm);
    if (g_engine->vm) g_object_unref(g_engine->vm);
    g_engine->vm = vm;
  }
  return SetUpContext(jsc_context, browser, frame, globals);
}

CefRefPtr<CefV8Context> V8ContextOf(JSCContext* jsc_context) { return ContextOfJsc(jsc_context); }

JSCContext* V8JscContext(CefRefPtr<CefV8Context> context) {
  auto* impl = static_cast<ContextImpl*>(context.get());
  // The pointer is borrowed: it stays good as long as the context is valid, and the caller adds a
  // reference to keep it longer.
  return impl && impl->IsValid() ? impl->jsc() : nullptr;
}

void V8ReleaseContext(CefRefPtr<CefV8Context> context) {
  if (!g_engine || !context) return;
  auto* impl = static_cast<ContextImpl*>(context.get());
  CancelTimers(context.get());
  impl->Invalidate();
}

void V8ReportUncaught(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception) {
  // The hook is optional; without one the exception is dropped.
  if (g_engine && g_engine->hooks.uncaught) g_engine->hooks.uncaught(context, exception);
}

void V8ReportConsole(CefRefPtr<CefV8Context> context, const std::string& level,
                     const std::string& text) {
  if (g_engine && g_engine->hooks.console) g_engine->hooks.console(context, level, text);
}

bool V8ValueToJson(CefRefPtr<CefV8Value> value, std::string* json, bool* is_undefined,
                   std::string* error) {
  json->clear();
  error->clear();
  *is_undefined = false;
  // An object is converted by the helpers of its own realm. Primitives have none and use the
  // current realm, and only with no engine at all does the value count as undefined.
  Realm* realm = value ? Impl(value)->realm() : nullptr;
  if (!realm) realm = CurrentRealm();
  if (!value || !realm) {
    *is_undefined = true;
    return true;
  }
  JSCValue* v = Impl(value)->ToJsc(realm->context);
  CefRefPtr<CefV8Exception> exception;
  JSCValue* text = CallHelper(realm, kStringify, {v}, &exception);
  g_object_unref(v);
  // Null means that stringify threw, for instance on an object that contains itself or from a
  // toJSON method; the caller gets false and the message.
  if (!text) {
    *error = exception ? exception->GetMessage().ToString() : "exception";
    return false;
  }
  // JSON.stringify returns undefined, not text, for undefined, functions and symbols. That is a
  // success with is_undefined set, while the number 3 gives 3 and the string a gives "a" with its
  // quotes.
  if (!jsc_value_is_string(text)) {
    *is_undefined = true;
  } else {
    *json = Utf8Of(text);
  }
  g_object_unref(text);
  return true;
}

}  // namespace cef_internal

using cef_internal::ValueImpl;

// ---------------------------------------------------------------------------
// Public factories.

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  // The primitive factories do not start the engine, so such values can be made before it runs and
  // outlive it.
  return ValueImpl::Primitive(ValueImpl::Kind::kUndefined).get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return ValueImpl::Primitive(ValueImpl::Kind::kNull).get();
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) { return ValueImpl::Bool(value).get(); }
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  // Numbers are stored as double, which holds each 32-bit integer exactly, so IsInt and
  // GetIntValue give the same value back.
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
  cef_internal::Realm* realm = cef_internal::CurrentRealm();
  JSCValue* o;
  if (accessor) {
    // The object's instance data holds a reference to the accessor for as
    // long as the object lives (released by the class's destroy notify).
    accessor->AddRef();
    o = jsc_value_new_object(realm->context, accessor.get(), realm->object_class);
  } else {
    o = jsc_value_new_object(realm->context, nullptr, nullptr);
  }
  CefRefPtr<ValueImpl> value = ValueImpl::Adopt(o);
  value->SetShape(false, false);
  if (accessor) value->set_accessor(accessor);
  return value.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  if (length < 0 || !cef_internal::V8Startup()) return nullptr;
  cef_internal::Realm* realm = cef_internal::CurrentRealm();
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  // Each place is filled, so CreateArray(2) is [undefined, undefined] with both indexes present,
  // not an array with holes.
  for (int i = 0; i < length; ++i) g_ptr_array_add(items, jsc_value_new_undefined(realm->context));
  JSCValue* a = jsc_value_new_array_from_garray(realm->context, items);
  g_ptr_array_unref(items);
  return ValueImpl::Adopt(a).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  if (!handler || !cef_internal::V8Startup()) return nullptr;
  JSCValue* f = cef_internal::MakeNative(cef_internal::CurrentRealm(), name, handler);
  if (!f) return nullptr;
  CefRefPtr<ValueImpl> value = ValueImpl::Adopt(f);
  value->SetShape(false, true);
  value->set_handler(handler);
  return value.get();
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  if (!cef_internal::g_engine || cef_internal::g_engine->stack.empty()) return nullptr;
  // The top entry is null while a function of the base realm runs, and the result is then null
  // although the stack is not empty.
  return cef_internal::g_engine->stack.back();
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  if (!cef_internal::g_engine) return nullptr;
  const auto& stack = cef_internal::g_engine->stack;
  // Skips the base realm's entries: for a stack of A and then null this gives A, where
  // GetCurrentContext gives null.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (*it) return *it;
  }
  return nullptr;
}

bool CefV8Context::InContext() { return GetCurrentContext() != nullptr; }

bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
  if (!cef_internal::V8Startup()) return false;
  auto& extensions = cef_internal::g_engine->extensions;
  for (const auto& e : extensions) {
    // The first registration of a name stands; a second one is refused, even with a different
    // source.
    if (e.name == extension_name) return false;
  }
  // Contexts that already exist are not changed. SetUpContext runs the list in this order, so an
  // extension can build on those registered before it.
  extensions.push_back({extension_name, javascript_code, handler});
  return true;
}
