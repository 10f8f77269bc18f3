// cClientRenderApp.h: the application object of render-host. In a renderer
// it adds the QnApp, QnMarqel and QnVelard script objects to every page and
// takes the values the browser process pushes.
#ifndef RENDER_HOST_CCLIENTRENDERAPP_H
#define RENDER_HOST_CCLIENTRENDERAPP_H

#include <string>

#include "platform/cef/include/cef_app.h"
#include "render-host/QnCefV8QnAppHandler.h"
#include "render-host/QnCefV8QnMarqelHandler.h"
#include "render-host/QnCefV8QnVelardHandler.h"

// Names of the two process messages.
extern const char kMsgFromBrowser[];  // "msg_from_browser"
extern const char kMsgFromRender[];   // "msg_from_render"

// What the browser process pushed with "msg_from_browser", as UTF-8: the
// main program's version ("GetVersion") and the client's serial number
// ("GetClientSN"). Empty until pushed; render thread only.
extern std::string g_strMainVer;
extern std::string g_strSN;

class cClientRenderApp : public CefApp, public CefRenderProcessHandler {
 public:
  // Creates the QnApp, QnMarqel and QnVelard handlers, in that order.
  cClientRenderApp();
  // Drops the QnApp and QnMarqel handlers, then the QnVelard handler.
  ~cClientRenderApp() override;

  // CefApp: the object itself is the render process handler.
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

  // Registers "v8/QnApp", "v8/QnMarqel" and "v8/QnVelard", in that order.
  void OnWebKitInitialized() override;

  // Takes "msg_from_browser": argument 0 "GetVersion" or "GetClientSN"
  // replaces g_strMainVer or g_strSN with argument 1 (as UTF-8; "" when
  // missing or not a string); other words change nothing. Returns true for
  // every "msg_from_browser", false for any other name.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // The extension sources, one line each, as registered.
  static std::string QnAppExtensionSource();
  static std::string QnMarqelExtensionSource();
  static std::string QnVelardExtensionSource();

 private:
  CefRefPtr<QnCefV8QnAppHandler> m_QnAppHandler;
  CefRefPtr<QnCefV8QnMarqelHandler> m_QnMarqelHandler;
  CefRefPtr<QnCefV8QnVelardHandler> m_QnVelardHandler;

  IMPLEMENT_REFCOUNTING(cClientRenderApp);
  DISALLOW_COPY_AND_ASSIGN(cClientRenderApp);
};

#endif  // RENDER_HOST_CCLIENTRENDERAPP_H
