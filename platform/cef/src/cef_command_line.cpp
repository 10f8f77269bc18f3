// cef_command_line.cpp: CefCommandLine.
#include "platform/cef/include/cef_command_line.h"

#include <map>
#include <string>

namespace {

// Splits an argument vector into the program name, a map of switches and the remaining plain
// arguments. InitFromArgv replaces all three, while the append methods touch only the switches. A
// switch given again overwrites its earlier value.
class CommandLineImpl : public CefCommandLine {
 public:
  CommandLineImpl() = default;

  void InitFromArgv(int argc, const char* const* argv) override {
    program_.clear();
    switches_.clear();
    arguments_.clear();
    if (argc <= 0 || argv == nullptr) return;
    program_ = argv[0] ? argv[0] : "";
    bool switches_done = false;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i] ? argv[i] : "";
      // A bare "--" is stored nowhere and ends the switches: after it even "--type=x" is a plain
      // argument.
      if (!switches_done && arg == "--") {
        switches_done = true;
      } else if (!switches_done && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        size_t eq = arg.find('=');
        if (eq == std::string::npos) {
          // GetSwitchValue returns an empty string for this and for an absent switch; only
          // HasSwitch tells them apart.
          switches_[arg.substr(2)] = "";
        } else {
          // Only the first '=' splits, so "--a=b=c" gives the switch "a" the value "b=c".
          switches_[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
        }
      } else {
        arguments_.emplace_back(arg);
      }
    }
  }
  CefString GetProgram() override { return program_; }
  bool HasSwitches() override { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) override { return switches_.count(name.ToString()) != 0; }
  CefString GetSwitchValue(const CefString& name) override {
    auto it = switches_.find(name.ToString());
    return it == switches_.end() ? CefString() : CefString(it->second);
  }
  void GetArguments(std::vector<CefString>& arguments) override { arguments = arguments_; }
  void AppendSwitch(const CefString& name) override { switches_[name.ToString()] = ""; }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    switches_[name.ToString()] = value.ToString();
  }

 private:
  std::string program_;
  std::map<std::string, std::string> switches_;
  std::vector<CefString> arguments_;
  IMPLEMENT_REFCOUNTING(CommandLineImpl);
  DISALLOW_COPY_AND_ASSIGN(CommandLineImpl);
};

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CommandLineImpl(); }
