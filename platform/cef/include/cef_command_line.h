// cef_command_line.h: switches of a process command line.
#ifndef CEF_INCLUDE_CEF_COMMAND_LINE_H_
#define CEF_INCLUDE_CEF_COMMAND_LINE_H_

#include <vector>

#include "platform/cef/include/cef_base.h"
#include "platform/cef/include/cef_string.h"

// CefCommandLine splits a command line into the program, switches
// ("--name" or "--name=value") and the remaining arguments. A lone "--" ends
// the switches.
class CefCommandLine : public CefBaseRefCounted {
 public:
  // CreateCommandLine returns a new empty command line.
  static CefRefPtr<CefCommandLine> CreateCommandLine();

  virtual void InitFromArgv(int argc, const char* const* argv) = 0;
  virtual CefString GetProgram() = 0;
  virtual bool HasSwitches() = 0;
  virtual bool HasSwitch(const CefString& name) = 0;
  // GetSwitchValue returns the value of the switch, "" when absent or bare.
  virtual CefString GetSwitchValue(const CefString& name) = 0;
  virtual void GetArguments(std::vector<CefString>& arguments) = 0;
  // AppendSwitch and AppendSwitchWithValue add a switch (replacing one of
  // the same name).
  virtual void AppendSwitch(const CefString& name) = 0;
  virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
};

#endif  // CEF_INCLUDE_CEF_COMMAND_LINE_H_
