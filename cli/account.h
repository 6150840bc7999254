#pragma once

#include <string>

// The commands about the account and the task list: `korvex login`, `logout`, `status`, `links`. They
// read and write the same session file and task database as the window.
namespace cli {

struct LoginOptions {
    std::string username;
    std::string email;  // sign in with a code sent to this address instead of a password
    bool passwordStdin = false;
    bool remember = true;
    bool view = false;  // show the captcha in the desktop's image viewer as well
};
int RunLogin(const LoginOptions& options);
int RunLogout();

struct StatusOptions {
    bool json = false;
};
int RunStatus(const StatusOptions& options);

struct LinksOptions {
    bool failed = false;  // failed tasks with their errors instead of links
    bool all = false;     // every task with its status
    std::string format;   // as for upload; "" = the setting's default
    bool json = false;
    int64_t limit = 500;  // the newest this many (after repeats of a file are left out); 0 = every one
};
int RunLinks(const LinksOptions& options);

}  // namespace cli
