// QnApp's handler inside a running renderer: argument-count rules and
// unknown names (which the QnApp wrappers never produce, so a probe extension
// calls the handler directly), where forwarded messages go, and the client
// HMAC of page texts checked against OpenSSL over their UTF-8 bytes.
#include "render-host/QnCefV8QnAppHandler.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "render-host/ClientHmacReference.h"
#include "render-host/cClientRenderApp.h"
#include "tests/support/renderer_harness.h"

#ifndef VELARD_CLIENT_HMAC_KEY
#error "this test recomputes the client HMAC and needs VELARD_CLIENT_HMAC_KEY from the build"
#endif

namespace {

using json = nlohmann::json;

// ProbeHandler serves QnAppProbe.call(name, args...): it runs a QnApp
// handler's Execute with that name and argument list and answers
// [handled, retval or null, exception text].
class ProbeHandler : public CefV8Handler {
 public:
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    if (name != "probe" || arguments.empty() || !arguments[0]->IsString()) return false;
    const CefV8ValueList rest(arguments.begin() + 1, arguments.end());
    CefRefPtr<CefV8Value> result;
    CefString thrown;
    const bool handled =
        qnapp_->Execute(arguments[0]->GetStringValue(), object, rest, result, thrown);
    (void)exception;
    retval = CefV8Value::CreateArray(3);
    retval->SetValue(0, CefV8Value::CreateBool(handled));
    retval->SetValue(1, result ? result : CefV8Value::CreateNull());
    retval->SetValue(2, CefV8Value::CreateString(thrown));
    return true;
  }

 private:
  CefRefPtr<QnCefV8QnAppHandler> qnapp_ = new QnCefV8QnAppHandler();
  IMPLEMENT_REFCOUNTING(ProbeHandler);
};

// The render host's application object plus the probe extension.
class ProbeApp : public cClientRenderApp {
 public:
  void OnWebKitInitialized() override {
    cClientRenderApp::OnWebKitInitialized();
    EXPECT_TRUE(CefRegisterExtension(
        "v8/qnapp-probe",
        "var QnAppProbe = {};(function() { native function probe(); QnAppProbe.call = probe; })();",
        new ProbeHandler()));
  }
};

class QnAppRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is process-wide: start each test from the empty state.
    for (const char* word : {"GetVersion", "GetClientSN"}) {
      shell_.Request({{"op", "message"}, {"name", "msg_from_browser"}, {"args", {word, ""}}});
    }
    json loaded = shell_.Load("var loaded = true;");
    ASSERT_EQ(loaded.value("ok", false), true) << loaded.dump();
  }
  void TearDown() override { EXPECT_EQ(shell_.Close(), 0); }

  RendererHarness shell_{new ProbeApp()};
};

json ResultObject(const char* retval, const char* errorcode, const char* errormsg) {
  return {{"retval", retval}, {"errorcode", errorcode}, {"errormsg", errormsg}};
}

TEST_F(QnAppRendererTest, ArgumentCountsAndNames) {
  const json notImplemented = ResultObject("", "E:10", "ERROR_NO_IMPLEMENT");
  struct Case {
    std::string name;
    json args;
    bool handled;
    size_t sends;  // messages the call sends
  } cases[] = {
      // Exact counts; a refused count has no effect at all.
      {"Exit", json::array(), true, 1},
      {"Exit", {1}, false, 0},
      {"ShowMainPage", {true}, false, 0},
      {"TopMost", json::array(), false, 0},
      {"TopMost", {true, true}, false, 0},
      {"RepairItem", json::array(), false, 0},
      {"SetPrint", {"a", "b"}, false, 0},
      {"SetWebVersion", json::array(), false, 0},
      {"GetVersion", {1}, false, 0},
      {"GetClientSN", {""}, false, 0},
      {"OpenIEUrl", json::array(), false, 0},
      {"OpenUkeyMgr", {1, 2}, false, 0},
      {"HMAC", json::array(), false, 0},
      {"HMAC", {"a", "b"}, false, 0},
      {"initutil", {"id"}, false, 0},
      {"initutil", {"id", json::object(), 3}, false, 0},
      // The initutil methods take any count.
      {"setPublicKey", json::array(), true, 0},
      {"setAntiReplayFactor", {1, 2, 3, 4, 5}, true, 0},
      {"getMFM", {"x"}, true, 0},
      // Names are compared exactly, as UTF-16 text.
      {"", json::array(), false, 0},
      {"exit", json::array(), false, 0},
      {"EXIT", json::array(), false, 0},
      {"Exit ", json::array(), false, 0},
      {std::string("Exit\0", 5), json::array(), false, 0},
      {"getmfm", json::array(), false, 0},
      {"Hmac", {"a"}, false, 0},
      {"initinput", {"id", json::object()}, false, 0},
      {"sign", {1, 2, 3, 4}, false, 0},
      {"msg_from_render", json::array(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.name).dump() + " " + c.args.dump());
    const size_t before = shell_.messages.size();
    std::string call = "JSON.stringify(QnAppProbe.call(" + json(c.name).dump();
    for (const json& a : c.args) call += ", " + a.dump();
    call += "))";
    json answer = shell_.EvalValue(call);
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    answer = json::parse(answer.get<std::string>());
    EXPECT_EQ(answer[0], c.handled);
    EXPECT_EQ(answer[2], "");
    if (!c.handled || c.sends) {
      EXPECT_EQ(answer[1], nullptr);
    }
    EXPECT_EQ(shell_.messages.size() - before, c.sends);
  }
  // "Exit\0" above must not match: the only message is the one of Exit().
  ASSERT_EQ(shell_.messages.size(), 1u);
  EXPECT_EQ(shell_.messages[0]["args"], json::array({"Exit"}));
  EXPECT_EQ(shell_.EvalValue("QnAppProbe.call('getMFM', 1, 2)[1]"), notImplemented);
}

TEST_F(QnAppRendererTest, CommandsGoThroughTheCallingPagesBrowser) {
  ASSERT_EQ(shell_.Load("var second = true;", 2).value("ok", false), true);
  shell_.Eval("QnApp.TopMost(false)", 2);
  shell_.Eval("QnApp.SetWebVersion('3.1')", 1);
  shell_.Eval("QnApp.Exit()", 2);
  shell_.Request({{"op", "close"}, {"page", 2}});
  shell_.Eval("QnApp.Minimize()", 1);
  ASSERT_EQ(shell_.messages.size(), 4u);
  const struct {
    int page;
    json args;
  } expected[] = {
      {2, {"TopMost", false}},
      {1, {"SetWebVersion", "3.1"}},
      {2, {"Exit"}},
      {1, {"Minimize"}},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shell_.messages[i]["name"], "msg_from_render") << i;
    EXPECT_EQ(shell_.messages[i]["page"], expected[i].page) << i;
    EXPECT_EQ(shell_.messages[i]["args"], expected[i].args) << i;
  }
}

TEST_F(QnAppRendererTest, HmacIsOverTheUtf8BytesOfThePageText) {
  struct Case {
    const char* name;
    const char* script;  // the text, as a script expression
    std::string utf8;    // the same text as UTF-8 bytes
  } cases[] = {
      {"one character", "'a'", "a"},
      {"ascii", "'serial=QN-0001&ts=1700000000'", "serial=QN-0001&ts=1700000000"},
      {"latin-1 range", "'caf\\u00e9'", "caf\xC3\xA9"},
      {"chinese", "'\\u5bc6\\u7801'", "\xE5\xAF\x86\xE7\xA0\x81"},
      {"outside the BMP", "'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
      {"embedded NUL", "'a\\u0000b'", std::string("a\0b", 3)},
      {"lone surrogate becomes U+FFFD", "'x\\ud800'", "x\xEF\xBF\xBD"},
      {"longer than a block", "new Array(201).join('\\u00e9x')",
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xC3\xA9x";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json got = shell_.EvalValue(std::string("QnApp.HMAC(") + c.script + ")");
    EXPECT_EQ(got, ResultObject(clienttest::ReferenceHmac(c.utf8).c_str(), "", ""));
  }
  EXPECT_TRUE(shell_.messages.empty());
}

}  // namespace
