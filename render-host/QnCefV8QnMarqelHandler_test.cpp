// QnMarqel's handler called directly, with the argument counts the
// extension wrappers never produce.
#include "render-host/QnCefV8QnMarqelHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills the list with n undefined values, since only the count matters to the handler; n = 0 gives
// an empty list.
CefV8ValueList Args(size_t n) {
  CefV8ValueList args;
  for (size_t i = 0; i < n; ++i) args.push_back(CefV8Value::CreateUndefined());
  return args;
}

struct Outcome {
  bool handled;
  CefRefPtr<CefV8Value> retval;
  CefString exception;
};

Outcome Call(CefRefPtr<CefV8Handler> handler, const char* name, size_t argc) {
  // A fresh Outcome starts with a null retval and an empty exception, so a test can tell that a
  // refused call wrote neither.
  Outcome o;
  o.handled = handler->Execute(name, CefV8Value::CreateObject(nullptr, nullptr), Args(argc),
                               o.retval, o.exception);
  return o;
}

// A failed ASSERT returns from this helper only, not from the test that called it; here the
// ASSERTs guard the dereferences and the key indexing that follow them.
void ExpectNotImplemented(const Outcome& o, const std::string& what) {
  ASSERT_TRUE(o.handled) << what;
  ASSERT_TRUE(o.retval && o.retval->IsObject()) << what;
  EXPECT_TRUE(o.exception.empty()) << what;
  std::vector<CefString> keys;
  ASSERT_TRUE(o.retval->GetKeys(keys));
  ASSERT_EQ(keys.size(), 3u) << what;
  // Keys are listed in insertion order, so these checks also pin the order in which the result's
  // members are set.
  EXPECT_EQ(keys[0], "retval");
  EXPECT_EQ(keys[1], "errorcode");
  EXPECT_EQ(keys[2], "errormsg");
  EXPECT_EQ(o.retval->GetValue("retval")->GetStringValue(), "") << what;
  // Comparing with "" does not prove the type, so it is checked separately.
  EXPECT_TRUE(o.retval->GetValue("retval")->IsString());
  EXPECT_EQ(o.retval->GetValue("errorcode")->GetStringValue(), "E:10") << what;
  EXPECT_EQ(o.retval->GetValue("errormsg")->GetStringValue(), "ERROR_NO_IMPLEMENT") << what;
}

TEST(QnCefV8QnMarqelHandlerTest, CountRules) {
  CefRefPtr<CefV8Handler> handler = new QnCefV8QnMarqelHandler();
  struct Case {
    const char* name;
    std::vector<size_t> accepted;
    std::vector<size_t> refused;
  } cases[] = {
      {"getCertList", {0, 1, 2, 3, 9}, {}},
      {"selectCert", {1}, {0, 2}},
      {"getSignCertInfo", {0, 1, 5}, {}},
      {"getSignCert", {0, 2}, {}},
      {"sign", {4}, {0, 3, 5}},
      {"createX509ReqData", {6}, {0, 5, 7}},
      {"importCertData", {2}, {0, 1, 3}},
  };
  // For "sign", 4 must be answered and 0, 3 and 5 refused, which covers both sides of an exact
  // count.
  for (const Case& c : cases) {
    for (size_t n : c.accepted) {
      ExpectNotImplemented(Call(handler, c.name, n), std::string(c.name) + "/" + std::to_string(n));
    }
    for (size_t n : c.refused) {
      SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(n));
      Outcome o = Call(handler, c.name, n);
      EXPECT_FALSE(o.handled);
      EXPECT_FALSE(o.retval);
      EXPECT_TRUE(o.exception.empty());
    }
  }
}

TEST(QnCefV8QnMarqelHandlerTest, UnknownNamesAreNotHandled) {
  CefRefPtr<CefV8Handler> handler = new QnCefV8QnMarqelHandler();
  // Four arguments fit the row of "sign", so "Sign", "SIGN" and "sign " can fail only by name:
  // matching is exact in case and blanks.
  for (const char* name : {"", "Sign", "SIGN", "sign ", "getcertlist", "initinput", "Exit"}) {
    Outcome o = Call(handler, name, 4);
    EXPECT_FALSE(o.handled) << name;
    EXPECT_FALSE(o.retval) << name;
  }
}

TEST(QnCefV8QnMarqelHandlerTest, EveryCallMakesAFreshObject) {
  CefRefPtr<CefV8Handler> handler = new QnCefV8QnMarqelHandler();
  Outcome first = Call(handler, "getSignCert", 0);
  // If both calls shared one object, this change would show up in the second result.
  first.retval->SetValue("errorcode", CefV8Value::CreateString("changed"),
                         V8_PROPERTY_ATTRIBUTE_NONE);
  Outcome second = Call(handler, "getSignCert", 0);
  EXPECT_FALSE(first.retval->IsSame(second.retval));
  ExpectNotImplemented(second, "second call");
}

}  // namespace
