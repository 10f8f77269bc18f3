// QnCefV8QnVelardHandler.cpp: QnVelard's native functions and the degree
// event.
#include "render-host/QnCefV8QnVelardHandler.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "VelardWrap/GlobalUtil.h"
#include "VelardWrap/VelardWrapTypes.h"
#include "platform/cef/include/cef_task.h"
#include "render-host/FireEventTask.h"
#include "render-host/InputOrigin.h"
#include "render-host/QnCefV8QnVelardAccessor.h"

namespace {

// The options of initinput with their defaults, in the order they are set.
struct OptionDefault {
  // Serves twice: as the key looked up in the script's options object and as the property name
  // passed to SetProperty.
  const char* name;
  const char* value;
};
const OptionDefault kOptionDefaults[] = {
    {"anti-replay-type", "timestamp"},
    {"anti-replay-factor", ""},
    {"algorithm", "rsa-rc4"},
    {"account", ""},
    {"salt", ""},
    {"dictionary-filter", ""},
    {"accept-regexp", "[:print:]+"},
    {"required-content-type", "0"},
    {"max-length", "20"},
    {"min-length", "6"},
    {"degree-rule", "rule_3"},
    {"plaintext-convert-type", "none"},
    {"cipher-format-type", "layer1_raw_hex"},
};

// The methods of an input object, in the order they are set on it.
const char* const kInputMethods[] = {
    "uninst",          "setFocus",         "killFocus", "setPublicKey",    "setAntiReplayFactor",
    "setAlgorithm",    "setAccount",       "setSalt",   "clear",           "verify",
    "getLength",       "getDegree",        "getValue",  "getMeasureValue", "OnDegree",
    "getSoftKeyboard", "setInputPosition",
};

// The methods read this property from their receiver to find the input, so it must be the one the
// accessor answers.
const char kIdProperty[] = "id";
const char kTrue[] = "true";
const char kFalse[] = "false";
const char kUpperCase[] = "upper";

// BoundedText sets *text to the text of a string value as UTF-8 ("" for
// any other value) and returns true; returns false, leaving *text empty,
// when the text has more than limit bytes.
bool BoundedText(const CefRefPtr<CefV8Value>& value, size_t limit, std::string* text) {
  text->clear();
  const CefString given = ArgumentString(value);
  // A UTF-8 form has at least as many bytes as the UTF-16 form has units:
  // a text far too long is refused before it is converted.
  if (given.ToString16().size() > limit) return false;
  std::string utf8 = given.ToString();
  if (utf8.size() > limit) return false;
  *text = std::move(utf8);
  return true;
}

// TooLong is the exception text for an over-long text named what.
std::string TooLong(const std::string& what, size_t limit) {
  return what + " is too long: at most " + std::to_string(limit) + " bytes";
}

// The patterns among the options: the engine compiles them.
bool IsPattern(const char* option) {
  return std::strcmp(option, "accept-regexp") == 0 || std::strcmp(option, "dictionary-filter") == 0;
}

// InputId returns the receiver's "id" as UTF-8, scoped to the caller's
// origin (InputOrigin.h); "" when the receiver has no string "id" or one
// longer than any input may have.
std::string InputId(const CefRefPtr<CefV8Value>& object) {
  if (!object || !object->IsObject()) return std::string();
  std::string id;
  if (!BoundedText(object->GetValue(kIdProperty), kVelardTextLimit, &id)) return std::string();
  return OriginScopedId(id);
}

// MemberText reads the string member name of object into *text ("" when it
// is missing or not a string); false when it is longer than limit.
bool MemberText(const CefRefPtr<CefV8Value>& object, const char* name, size_t limit,
                std::string* text) {
  return BoundedText(object->GetValue(name), limit, text);
}

// PositionNumber reads a coordinate or keyboard id: an integer as it is, any
// other finite number by its integer part (toward zero, clamped to the 32-bit
// range), a string by its leading decimal integer (blanks, sign, digits; 0
// without digits; clamped likewise), anything else (NaN and the infinities
// included) as 0.
int32_t PositionNumber(const CefRefPtr<CefV8Value>& value) {
  if (!value) return 0;
  // Integers return here unchanged and skip the rounding and clamping below.
  if (value->IsInt()) return value->GetIntValue();
  if (value->IsDouble()) {
    const double number = value->GetDoubleValue();
    // NaN would fail both range comparisons below and reach the cast, which is undefined for it.
    if (!std::isfinite(number)) return 0;
    const double whole = std::trunc(number);
    // The range is checked while the number is still a double, because casting an out-of-range
    // double to int32_t is undefined. For example -2.7 becomes -2, while 3e9 exceeds 2147483647
    // and becomes INT32_MAX.
    if (whole <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (whole >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(whole);
  }
  if (value->IsString()) {
    return static_cast<int32_t>(CGlobalUtil::parseNumber(value->GetStringValue().ToString()));
  }
  return 0;
}

// FailureCode writes getValue's failure code as an errorcode text.
std::string FailureCode(int code) {
  // A zero code is replaced by kVelardWrapNoValue, so a failure that reported no code still gets
  // one. Code 7 gives "E:7".
  return "E:" + std::to_string(code != 0 ? code : kVelardWrapNoValue);
}

// The vocabularies of the named options (the engine's words, compared
// without regard to letter case), and what a word outside one leads to.
struct Vocabulary {
  const char* option;
  std::vector<const std::string*> words;
  const char* otherwise;
};
const std::vector<Vocabulary>& Vocabularies() {
  static const auto* vocabularies = new std::vector<Vocabulary>{
      // lives as long as the process
      {"algorithm",
       {&VELARD_ALGORITHM_RSA_PKCS1, &VELARD_ALGORITHM_RSA_KEYOU, &VELARD_ALGORITHM_SM2,
        &VELARD_ALGORITHM_RSA_RC4, &VELARD_ALGORITHM_RSA_PKCS1_WITH_RSA_RC4,
        &VELARD_ALGORITHM_RSA_KEYOU_WITH_RSA_RC4, &VELARD_ALGORITHM_SM2_WITH_RSA_RC4,
        &VELARD_ALGORITHM_SM2_WITH_SM2},
       "it is ignored"},
      {"anti-replay-type",
       {&VELARD_ANTI_REPLAY_TYPE_TIMESTAMP, &VELARD_ANTI_REPLAY_TYPE_RANDOM,
        &VELARD_ANTI_REPLAY_TYPE_RANDOM_COLON_TIMESTAMP},
       "it is ignored"},
      {"degree-rule",
       {&VELARD_DEGREE_RULE_0, &VELARD_DEGREE_RULE_1, &VELARD_DEGREE_RULE_2, &VELARD_DEGREE_RULE_3,
        &VELARD_DEGREE_RULE_4, &VELARD_DEGREE_RULE_5, &VELARD_DEGREE_RULE_6},
       "passwords are rated by rule_3"},
      {"plaintext-convert-type",
       {&VELARD_PLAINTEXT_CONVERT_TYPE_NONE, &VELARD_PLAINTEXT_CONVERT_TYPE_X98,
        &VELARD_PLAINTEXT_CONVERT_TYPE_X98_PAN, &VELARD_PLAINTEXT_CONVERT_TYPE_8X_RIGHT_ZERO,
        &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY,
        &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON,
        &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_DEGREE_COLON,
        &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_MD5,
        &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SHA1,
        &VELARD_PLAINTEXT_CONVERT_TYPE_ANTI_REPLAY_COLON_SM3,
        &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_1,
        &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2,
        &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_HEX,
        &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_2_FILL_TYPE1,
        &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_3,
        &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_4,
        &VELARD_PLAINTEXT_CONVERT_TYPE_LENGTH_HEADER_5},
       "getValue will fail with 207"},
      {"cipher-format-type",
       {&VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_HEX, &VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_HEX,
        &VELARD_CIPHER_FORMAT_TYPE_LAYER1_RAW_BASE64, &VELARD_CIPHER_FORMAT_TYPE_LAYER1_DER_BASE64},
       "getValue will fail with 208"},
  };
  return *vocabularies;
}

// UnknownWord returns the warning for value of option when option has a
// vocabulary and value is none of its words; "" otherwise.
std::string UnknownWord(const std::string& where, const std::string& option,
                        const std::string& value) {
  for (const Vocabulary& vocabulary : Vocabularies()) {
    if (option != vocabulary.option) continue;
    std::string accepted;
    for (const std::string* word : vocabulary.words) {
      if (CGlobalUtil::stringCompareIgnoreCase(value, *word)) return std::string();
      accepted += (accepted.empty() ? "" : ", ") + *word;
    }
    return where + ": \"" + option + "\" is \"" + value + "\", which is none of " + accepted +
           "; " + vocabulary.otherwise;
  }
  return std::string();
}

// KindOf names the type of a script value that is not a string.
const char* KindOf(const CefRefPtr<CefV8Value>& value) {
  if (value->IsFunction()) return "a function";
  if (value->IsBool()) return "a boolean";
  if (value->IsInt() || value->IsDouble()) return "a number";
  if (value->IsArray()) return "an array";
  return "an object";
}

// NotAString returns the warning for a given value that is not a string
// (undefined and null count as not given: ""). what names the value,
// outcome says what happens instead.
std::string NotAString(const std::string& what, const CefRefPtr<CefV8Value>& value,
                       const std::string& outcome) {
  if (!value || value->IsString() || value->IsUndefined() || value->IsNull()) return std::string();
  std::string text = what + " is " + KindOf(value) + ", not a string: " + outcome;
  if (value->IsInt()) text += " (give it as \"" + std::to_string(value->GetIntValue()) + "\")";
  return text;
}

// The properties that the text setters set.
constexpr char kAntiReplayFactor[] = "anti-replay-factor";
// These names are template arguments of SetText. A string literal is not allowed there, but the
// address of a named constant array is.
constexpr char kAlgorithm[] = "algorithm";
constexpr char kAccount[] = "account";
constexpr char kSalt[] = "salt";

// SetterName returns the input method that sets property name.
const char* SetterName(const char* name) {
  if (std::strcmp(name, kAntiReplayFactor) == 0) return "setAntiReplayFactor";
  if (std::strcmp(name, kAlgorithm) == 0) return "setAlgorithm";
  if (std::strcmp(name, kAccount) == 0) return "setAccount";
  return "setSalt";
}

}  // namespace

// The argument counts are preconditions of the functions: initinput and setPublicKey index two
// arguments, and SetText one, without testing the size. OnDegree and setInputPosition accept any
// count and test it themselves. The array size is also written in the header, so a new row changes
// both, and a new input method needs its name in kInputMethods as well.
const ScriptFunction<QnCefV8QnVelardHandler> QnCefV8QnVelardHandler::kFunctions[18] = {
    {"initinput", ArgumentCount::Exactly(2), &QnCefV8QnVelardHandler::initinput},
    {"uninst", ArgumentCount::Any(), &QnCefV8QnVelardHandler::uninst},
    {"setFocus", ArgumentCount::Any(), &QnCefV8QnVelardHandler::resetDegreeDetector},
    {"killFocus", ArgumentCount::Any(), &QnCefV8QnVelardHandler::resetDegreeDetector},
    {"setPublicKey", ArgumentCount::Exactly(2), &QnCefV8QnVelardHandler::setPublicKey},
    {"setAntiReplayFactor", ArgumentCount::Exactly(1),
     &QnCefV8QnVelardHandler::SetText<kAntiReplayFactor>},
    {"setAlgorithm", ArgumentCount::AtLeast(1), &QnCefV8QnVelardHandler::SetText<kAlgorithm>},
    {"setAccount", ArgumentCount::AtLeast(1), &QnCefV8QnVelardHandler::SetText<kAccount>},
    {"setSalt", ArgumentCount::AtLeast(1), &QnCefV8QnVelardHandler::SetText<kSalt>},
    {"clear", ArgumentCount::Any(), &QnCefV8QnVelardHandler::clear},
    {"verify", ArgumentCount::Any(), &QnCefV8QnVelardHandler::verify},
    {"getLength", ArgumentCount::Any(), &QnCefV8QnVelardHandler::getLength},
    {"getDegree", ArgumentCount::Any(), &QnCefV8QnVelardHandler::getDegree},
    {"getValue", ArgumentCount::Any(), &QnCefV8QnVelardHandler::getValue},
    {"getMeasureValue", ArgumentCount::Any(), &QnCefV8QnVelardHandler::getMeasureValue},
    {"OnDegree", ArgumentCount::Any(), &QnCefV8QnVelardHandler::OnDegree},
    {"getSoftKeyboard", ArgumentCount::Any(), &QnCefV8QnVelardHandler::getSoftKeyboard},
    {"setInputPosition", ArgumentCount::Any(), &QnCefV8QnVelardHandler::setInputPosition},
};

bool QnCefV8QnVelardHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                     const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                                     CefString& exception) {
  m_warnings.clear();
  if (name == "setPublicKey" && arguments.size() != 2) {
    m_warnings.push_back(
        "input.setPublicKey takes two key descriptions (layer1Key, layer2Key), "
        "given " +
        std::to_string(arguments.size()) +
        ": it installs nothing (pass null for a layer without key)");
  }
  const bool handled =
      DispatchScriptCall(this, kFunctions, name, object, arguments, retval, exception);
  FlushWarnings();
  return handled;
}

void QnCefV8QnVelardHandler::FlushWarnings() {
  std::vector<std::string> warnings;
  warnings.swap(m_warnings);
  if (warnings.empty() || !CallerIsLive()) return;
  // The page's own console: its warn may be the page's, and may throw.
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  CefRefPtr<CefV8Value> global = context->GetGlobal();
  CefRefPtr<CefV8Value> console = global ? global->GetValue("console") : nullptr;
  CefRefPtr<CefV8Value> warn = console && console->IsObject() ? console->GetValue("warn") : nullptr;
  if (!warn || !warn->IsFunction()) return;
  for (const std::string& text : warnings) {
    (void)warn->ExecuteFunction(console, CefV8ValueList{CefV8Value::CreateString(text)});
    warn->ClearException();
  }
}

bool QnCefV8QnVelardHandler::initinput(CefRefPtr<CefV8Value> object,
                                       const CefV8ValueList& arguments,
                                       CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object;
  if (!arguments[0]->IsString()) {
    exception = kScriptExcArgumentType;
    return true;
  }
  // No input object for a call from outside a live document.
  if (!CallerIsLive()) return true;
  const CefString id = arguments[0]->GetStringValue();
  std::string idText;
  if (!BoundedText(arguments[0], kVelardTextLimit, &idText)) {
    exception = TooLong("initinput: the id", kVelardTextLimit);
    return true;
  }
  const std::string idUtf8 = OriginScopedId(idText);
  const CefRefPtr<CefV8Value>& options = arguments[1];
  const bool hasOptions = options && options->IsObject();

  // Every option is read (once) and checked before anything is set: an
  // over-long one refuses the whole call.
  std::vector<std::string> values;
  values.reserve(std::size(kOptionDefaults));
  for (const OptionDefault& option : kOptionDefaults) {
    std::string value = option.value;
    if (hasOptions) {
      const size_t limit = IsPattern(option.name) ? kVelardPatternLimit : kVelardTextLimit;
      std::string given;
      const CefRefPtr<CefV8Value> raw = options->GetValue(option.name);
      if (!BoundedText(raw, limit, &given)) {
        exception = TooLong(std::string("initinput: option \"") + option.name + "\"", limit);
        return true;
      }
      const std::string warning =
          NotAString(std::string("QnVelard.initinput: option \"") + option.name + "\"", raw,
                     std::string("it is ignored and the default \"") + option.value + "\" stays");
      if (!warning.empty()) m_warnings.push_back(warning);
      if (!given.empty()) {
        const std::string unknown = UnknownWord("QnVelard.initinput", option.name, given);
        if (!unknown.empty()) m_warnings.push_back(unknown);
        value = std::move(given);
      }
    }
    values.push_back(std::move(value));
  }
  m_velard.InitInstance(idUtf8);
  m_velard.Clear(idUtf8);
  for (size_t i = 0; i < values.size(); ++i) {
    m_velard.SetProperty(idUtf8, kOptionDefaults[i].name, values[i]);
  }
  retval = NewInputObject(id);
  return true;
}

// Makes a script object that holds no engine state: just an "id" answered by its accessor, and
// functions that lead back to this handler.
CefRefPtr<CefV8Value> QnCefV8QnVelardHandler::NewInputObject(const CefString& id) {
  CefRefPtr<CefV8Value> input = CefV8Value::CreateObject(new QnCefV8QnVelardAccessor(id), nullptr);
  if (!input) return nullptr;
  // Registers "id" without a value, so that reads and writes go to the accessor. Without this line
  // the accessor would not be asked.
  input->SetValue(kIdProperty, V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE);
  for (const char* method : kInputMethods) {
    // The function's name is what Execute later receives, so it must equal a name in kFunctions.
    // Each function also holds a reference to this handler and keeps it alive.
    input->SetValue(method, CefV8Value::CreateFunction(method, this), V8_PROPERTY_ATTRIBUTE_NONE);
  }
  return input;
}

bool QnCefV8QnVelardHandler::uninst(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                    CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)arguments, (void)retval, (void)exception;
  const std::string id = InputId(object);
  std::string origin;
  // Outside a live document there is no input to remove and no keyboard.
  if (!CallerOrigin(&origin)) return true;
  (void)m_velard.UnInstance(id, origin);
  m_callbacks.erase(CefString(id));
  m_contexts.erase(CefString(id));
  m_detectors.erase(CefString(id));
  return true;
}

bool QnCefV8QnVelardHandler::resetDegreeDetector(CefRefPtr<CefV8Value> object,
                                                 const CefV8ValueList& arguments,
                                                 CefRefPtr<CefV8Value>& retval,
                                                 CefString& exception) {
  (void)arguments, (void)retval, (void)exception;
  m_detectors.erase(CefString(InputId(object)));
  return true;
}

bool QnCefV8QnVelardHandler::setPublicKey(CefRefPtr<CefV8Value> object,
                                          const CefV8ValueList& arguments,
                                          CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)exception;
  if (!CallerIsLive()) return true;
  const CefRefPtr<CefV8Value>& layer1 = arguments[0];
  const CefRefPtr<CefV8Value>& layer2 = arguments[1];
  const bool hasLayer1 = layer1 && layer1->IsObject();
  const bool hasLayer2 = layer2 && layer2->IsObject();
  if (!hasLayer1 && !hasLayer2) {
    retval = ScriptResult::Make(kFalse, kScriptErrFail, kScriptMsgMessage);
    return true;
  }
  // Both descriptions are read and checked before either key is tried.
  std::string texts[2][2];  // [layer][type, value]
  const CefRefPtr<CefV8Value>* layers[2] = {hasLayer1 ? &layer1 : nullptr,
                                            hasLayer2 ? &layer2 : nullptr};
  for (int layer = 0; layer < 2; ++layer) {
    if (layers[layer] == nullptr) continue;
    const char* const members[2] = {"type", "value"};
    for (int m = 0; m < 2; ++m) {
      if (!MemberText(*layers[layer], members[m], kVelardTextLimit, &texts[layer][m])) {
        exception = TooLong(std::string("setPublicKey: the layer-") + (layer == 0 ? "1" : "2") +
                                " key's " + members[m],
                            kVelardTextLimit);
        return true;
      }
    }
  }
  const std::string id = InputId(object);
  int status = 0;
  if (hasLayer1) status = m_velard.SetKey(id, 0, texts[0][0], texts[0][1]);
  // Both layers are tried; the first refusal is the one reported, so a
  // refused layer-1 key never hides behind an accepted layer-2 key.
  if (hasLayer2) {
    const int status2 = m_velard.SetKey(id, 1, texts[1][0], texts[1][1]);
    if (status == 0) status = status2;
  }
  if (status == 0) {
    retval = ScriptResult::Make(kTrue, CefString(), CefString());
  } else if (status == kVelardWrapNoValue) {  // no such input
    retval = ScriptResult::Make(kFalse, kScriptErrFail, CefString());
  } else {
    retval = ScriptResult::Make(kFalse, kScriptErrFail, StatusText(status));
  }
  return true;
}

template <const char* kName>
bool QnCefV8QnVelardHandler::SetText(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                     CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)retval;
  std::string value;
  if (!BoundedText(arguments[0], kVelardTextLimit, &value)) {
    exception = TooLong(std::string("\"") + kName + "\"", kVelardTextLimit);
    return true;
  }
  const std::string where = std::string("input.") + SetterName(kName);
  std::string warning = NotAString(where + ": the value", arguments[0], "it counts as \"\"");
  if (warning.empty()) warning = UnknownWord(where, kName, value);
  if (!warning.empty()) m_warnings.push_back(warning);
  m_velard.SetProperty(InputId(object), kName, value);
  return true;
}

bool QnCefV8QnVelardHandler::clear(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)arguments, (void)retval, (void)exception;
  const std::string id = InputId(object);
  m_velard.Clear(id);
  const int32_t length = m_velard.GetLength(id);
  const VelardWrapText degree(m_velard.GetDegree(id));
  // Delivered inside this call, whatever the change detector says; then the
  // input's detector is reset, so that the first key press after clear is reported
  // even when it restores the state from before clear.
  if (degree) {
    FireEvent(id, length, degree.get());
    m_detectors.erase(CefString(id));
  }
  return true;
}

bool QnCefV8QnVelardHandler::verify(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                    CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)arguments, (void)exception;
  // The engine's number goes to the script unchanged, not wrapped in a result object.
  retval = CefV8Value::CreateInt(m_velard.Verify(InputId(object)));
  return true;
}

bool QnCefV8QnVelardHandler::getLength(CefRefPtr<CefV8Value> object,
                                       const CefV8ValueList& arguments,
                                       CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)arguments, (void)exception;
  retval = CefV8Value::CreateInt(m_velard.GetLength(InputId(object)));
  return true;
}

bool QnCefV8QnVelardHandler::getDegree(CefRefPtr<CefV8Value> object,
                                       const CefV8ValueList& arguments,
                                       CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)arguments;
  const VelardWrapText degree(m_velard.GetDegree(InputId(object)));
  // Only null raises the exception; an empty text is a valid answer and is returned as "".
  if (!degree) {
    exception = kScriptExcArgument;
    return true;
  }
  retval = CefV8Value::CreateString(CefString(degree.get()));
  return true;
}

bool QnCefV8QnVelardHandler::getValue(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                      CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)arguments, (void)exception;
  if (!CallerIsLive()) return true;
  int code = 0;
  char message[kVelardWrapMessageSize] = {};
  const VelardWrapText value(m_velard.getValue(InputId(object), &code, message));
  if (value && value.get()[0] != '\0') {
    retval = ScriptResult::Success(CefString(value.get()));
  } else {
    retval = ScriptResult::Failure(FailureCode(code), CefString(message));
  }
  return true;
}

bool QnCefV8QnVelardHandler::getMeasureValue(CefRefPtr<CefV8Value> object,
                                             const CefV8ValueList& arguments,
                                             CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)arguments;
  std::string origin;
  const VelardWrapText measure(
      CallerOrigin(&origin) ? m_velard.getMeasureValue(InputId(object), origin) : nullptr);
  if (!measure) {
    exception = kScriptExcArgument;
    return true;
  }
  retval = CefV8Value::CreateString(CefString(measure.get()));
  return true;
}

bool QnCefV8QnVelardHandler::OnDegree(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                                      CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)retval, (void)exception;
  if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsFunction()) return true;
  const CefString id(InputId(object));
  if (id.empty()) return true;
  m_callbacks[id] = arguments[0];
  m_contexts[id] = CefV8Context::GetCurrentContext();
  return true;
}

bool QnCefV8QnVelardHandler::getSoftKeyboard(CefRefPtr<CefV8Value> object,
                                             const CefV8ValueList& arguments,
                                             CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)object, (void)arguments, (void)exception;
  std::string origin;
  if (!CallerOrigin(&origin)) return true;
  int32_t kbdid = 0;
  std::string upper, lower;
  m_velard.GetSoftKeyboard(&kbdid, &upper, &lower, origin);
  CefRefPtr<CefV8Value> keyboard = CefV8Value::CreateObject(nullptr, nullptr);
  if (!keyboard) return true;
  keyboard->SetValue("kbdid", CefV8Value::CreateInt(kbdid), V8_PROPERTY_ATTRIBUTE_NONE);
  if (!lower.empty()) {
    keyboard->SetValue("lower", CefV8Value::CreateString(lower), V8_PROPERTY_ATTRIBUTE_NONE);
  }
  if (!upper.empty()) {
    keyboard->SetValue("upper", CefV8Value::CreateString(upper), V8_PROPERTY_ATTRIBUTE_NONE);
  }
  retval = ScriptResult::MakeWithValue(keyboard, CefString(), CefString());
  return true;
}

bool QnCefV8QnVelardHandler::setInputPosition(CefRefPtr<CefV8Value> object,
                                              const CefV8ValueList& arguments,
                                              CefRefPtr<CefV8Value>& retval, CefString& exception) {
  (void)exception;
  std::string origin;
  if (!CallerOrigin(&origin)) return true;
  int32_t kbdid = 0, x = 0, y = 0;
  int nType = 0;
  if (arguments.size() == 4) {
    kbdid = PositionNumber(arguments[0]);
    nType = arguments[1] && arguments[1]->IsString() && arguments[1]->GetStringValue() == kUpperCase
                ? 1
                : 0;
    x = PositionNumber(arguments[2]);
    y = PositionNumber(arguments[3]);
  }
  const std::string id = InputId(object);
  if (!m_velard.SetPngSoftKeybordPosition(id, kbdid, nType, static_cast<float>(x),
                                          static_cast<float>(y), origin)) {
    retval = ScriptResult::Make(kFalse, kScriptErrFail, CefString());
    return true;
  }
  retval = ScriptResult::Make(kTrue, CefString(), CefString());
  const int32_t length = m_velard.GetLength(id);
  const VelardWrapText degree(m_velard.GetDegree(id));
  if (degree) OfferDegree(id, length, degree.get());
  return true;
}

void QnCefV8QnVelardHandler::OfferDegree(const std::string& id, int32_t length,
                                         const std::string& degree) {
  LastDegree& last = m_detectors[CefString(id)];
  if (length == last.length && degree == last.degree) return;
  last.length = length;
  last.degree = degree;
  CefPostTask(TID_RENDERER, new FireEventTask(id, length, degree, this));
}

// Reached directly from clear and, for posted events, some time after OfferDegree. The
// subscription is therefore looked up at delivery and may have been replaced or removed since the
// event was posted.
void QnCefV8QnVelardHandler::FireEvent(const std::string& id, int32_t length,
                                       const std::string& degree) {
  if (!CefCurrentlyOn(TID_RENDERER)) return;
  const CefString key(id);
  const auto callbackEntry = m_callbacks.find(key);
  const auto contextEntry = m_contexts.find(key);
  if (callbackEntry == m_callbacks.end() || contextEntry == m_contexts.end()) return;
  // Copies: the callback may unsubscribe while it runs.
  const CefRefPtr<CefV8Value> callback = callbackEntry->second;
  const CefRefPtr<CefV8Context> context = contextEntry->second;
  if (!callback || !context) return;

  // Creating script objects needs an entered context, and a posted task starts without one. Each
  // path after this point must call Exit exactly once.
  if (!context->Enter()) return;
  CefRefPtr<CefV8Value> outer = CefV8Value::CreateObject(nullptr, nullptr);
  CefRefPtr<CefV8Value> inner = CefV8Value::CreateObject(nullptr, nullptr);
  if (!outer || !inner) {
    context->Exit();
    return;
  }
  // Nested so that the page's function reads event.length and event.degree from its argument.
  inner->SetValue("length", CefV8Value::CreateInt(length), V8_PROPERTY_ATTRIBUTE_NONE);
  inner->SetValue("degree", CefV8Value::CreateString(CefString(degree)),
                  V8_PROPERTY_ATTRIBUTE_NONE);
  outer->SetValue("event", inner, V8_PROPERTY_ATTRIBUTE_NONE);
  context->Exit();

  (void)callback->ExecuteFunctionWithContext(context, nullptr, CefV8ValueList{outer});
  // Keeps an exception thrown by the page's function from remaining on the stored function value,
  // which is used again for the next event.
  callback->ClearException();
}
