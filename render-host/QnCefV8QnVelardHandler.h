// QnCefV8QnVelardHandler.h: the native side of the QnVelard script object
// (secure password input). One instance serves every page of the render
// process.
//
// QnVelard.initinput(id, options) makes an input object whose 17 methods
// are native functions of this handler; every method finds its input by the
// receiver's "id". Every operation on an input goes through the VelardWrap
// facade; the one other engine helper it calls is CGlobalUtil::parseNumber,
// which reads numeric arguments given as text. It also delivers the degree event {event: {length,
// degree}} to the function a page gave to OnDegree: deferred (posted as a FireEventTask) after a
// key press changed length or degree, at once inside clear().
//
// Input ids are read within the origin of the calling document
// (InputOrigin.h). A call that does not come from a live document of a
// known origin acts as on an input without protector, and where the answer
// would be a script object (an input object, a result object) it answers
// nothing: no object is made outside a document's own context.
//
// Render thread only; the tables and the change detectors take no lock.
#ifndef RENDER_HOST_QNCEFV8QNVELARDHANDLER_H
#define RENDER_HOST_QNCEFV8QNVELARDHANDLER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/include/cef_v8.h"
#include "render-host/FireEventTask.h"
#include "render-host/ScriptResult.h"
#include "render-host/VelardWrapFacade.h"

// The longest texts a page may hand the engine, in UTF-8 bytes: a pattern
// ("accept-regexp", "dictionary-filter") and any other text (input ids,
// option values, the setters' values, key types and key values). A longer
// one is refused with an exception naming it, and nothing changes.
constexpr size_t kVelardPatternLimit = 4096;
constexpr size_t kVelardTextLimit = 65536;

class QnCefV8QnVelardHandler : public CefV8Handler, public DegreeEventTarget {
 public:
  QnCefV8QnVelardHandler() = default;
  ~QnCefV8QnVelardHandler() override = default;

  // Execute serves "initinput" and the input-object methods "uninst",
  // "setFocus", "killFocus", "setPublicKey", "setAntiReplayFactor",
  // "setAlgorithm", "setAccount", "setSalt", "clear", "verify", "getLength",
  // "getDegree", "getValue", "getMeasureValue", "OnDegree",
  // "getSoftKeyboard" and "setInputPosition". Returns false (the call yields
  // undefined) for any other name and for an argument count the function
  // does not accept; otherwise true with retval, exception or neither set.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

  // FireEvent calls the OnDegree function of input id (UTF-8) with
  // {event: {length, degree}} in the context it was given in. Does nothing
  // off the render thread, without a subscription, or when that context is
  // gone. The function's result and exception are dropped.
  void FireEvent(const std::string& id, int32_t length, const std::string& degree) override;

 private:
  // The 18 functions in dispatch order.
  static const ScriptFunction<QnCefV8QnVelardHandler> kFunctions[18];

  bool initinput(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool uninst(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
              CefRefPtr<CefV8Value>& retval, CefString& exception);
  // setFocus and killFocus: reset the receiver's change detector.
  bool resetDegreeDetector(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                           CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool setPublicKey(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                    CefRefPtr<CefV8Value>& retval, CefString& exception);
  // setAntiReplayFactor, setAlgorithm, setAccount and setSalt: SetText sets
  // property kName of the receiver's input to the first argument when it is a
  // string, to "" otherwise, and answers nothing.
  template <const char* kName>
  bool SetText(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool clear(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
             CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool verify(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
              CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool getLength(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool getDegree(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool getValue(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool getMeasureValue(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool OnDegree(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool getSoftKeyboard(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                       CefRefPtr<CefV8Value>& retval, CefString& exception);
  bool setInputPosition(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                        CefRefPtr<CefV8Value>& retval, CefString& exception);

  // FlushWarnings writes the warnings of this call (m_warnings) with the
  // calling document's console.warn, then forgets them.
  void FlushWarnings();

  // NewInputObject returns the input object of id; null when the script
  // engine cannot create objects.
  CefRefPtr<CefV8Value> NewInputObject(const CefString& id);
  // OfferDegree runs the change detector of input id: when length or degree
  // differs from the last event posted for that input, it remembers them and
  // posts the event.
  void OfferDegree(const std::string& id, int32_t length, const std::string& degree);

  // The change detector of one input: the last event posted for it (none
  // yet: 0 and "").
  struct LastDegree {
    int32_t length = 0;
    std::string degree;
  };
  // One detector per input id, so that what one input posts tells nothing
  // of another (of another origin, say) in between. An input without entry
  // is at its start state.
  std::map<CefString, LastDegree> m_detectors;
  // OnDegree subscriptions by input id.
  std::map<CefString, CefRefPtr<CefV8Value>> m_callbacks;
  std::map<CefString, CefRefPtr<CefV8Context>> m_contexts;
  VelardWrap m_velard;
  // Warnings for the page about the call being served: an option that is
  // not a string, a word the engine does not know, a call that cannot do
  // what it was asked. The answers stay as documented; the warnings only
  // tell the page author why at once.
  std::vector<std::string> m_warnings;

  IMPLEMENT_REFCOUNTING(QnCefV8QnVelardHandler);
  DISALLOW_COPY_AND_ASSIGN(QnCefV8QnVelardHandler);
};

#endif  // RENDER_HOST_QNCEFV8QNVELARDHANDLER_H
