// LoginPage.h: the login page built into the program (page/login.html,
// compiled in by the build).
#ifndef LOGIN_SERVER_LOGINPAGE_H
#define LOGIN_SERVER_LOGINPAGE_H

#include <string>

namespace login {

// builtInLoginPage is the text of page/login.html.
[[nodiscard]] std::string builtInLoginPage();

}  // namespace login

#endif  // LOGIN_SERVER_LOGINPAGE_H
