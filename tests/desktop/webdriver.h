#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A small W3C WebDriver client for WebKitWebDriver (Debian package webkit2gtk-driver): it starts the
// driver, opens a session on a WebKitGTK program (the desktop client built with automation) and
// drives its page. Every operation answers the driver's error text on failure.
namespace webdriver {

using Json = nlohmann::json;
template <typename T>
using Result = std::expected<T, std::string>;

struct SessionOptions {
    std::string binary;             // the WebKitGTK program the driver launches
    std::vector<std::string> args;  // its arguments ("--automation" for the desktop client)
    // How long element look-ups wait for a match, and scripts for their answer.
    std::chrono::milliseconds implicitWait{10000};
    std::chrono::milliseconds scriptLimit{30000};
};

class Driver {
  public:
    // Starts WebKitWebDriver on a free loopback port (inheriting this process's environment) and
    // waits until it answers.
    static Result<std::unique_ptr<Driver>> Start(const std::string& program = "WebKitWebDriver");
    ~Driver();  // deletes the session, stops the driver
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Result<void> NewSession(const SessionOptions& options);
    Result<void> DeleteSession();

    // The element id of the first match of a CSS selector (waiting up to the implicit wait).
    Result<std::string> FindElement(const std::string& css);
    Result<void> Click(const std::string& element);
    Result<void> SendKeys(const std::string& element, const std::string& text);
    // Presses the keys of `chord` in order through the keyboard actions (to whatever has the focus) and
    // lets them go in the reverse order: {"\uE009", "o"} is Ctrl+O. A key is one character or one of
    // WebDriver's key codes ("\uE004" Tab, "\uE007" Enter).
    Result<void> PressKeys(const std::vector<std::string>& chord);
    Result<std::string> Text(const std::string& element);
    Result<std::string> CurrentURL();

    // Runs a function body in the page with `args` (a JSON array) and answers its return value.
    Result<Json> ExecuteScript(const std::string& body, const Json& args = Json::array());
    // As ExecuteScript; the body calls its last argument with the value when done.
    Result<Json> ExecuteAsyncScript(const std::string& body, const Json& args = Json::array());

    // A PNG of the page's viewport.
    Result<std::string> Screenshot();

    // The driver's process: the program under test runs as its child.
    pid_t pid() const { return pid_; }

  private:
    Driver(pid_t pid, int port);
    Result<Json> request(const std::string& method, const std::string& path, const Json* body);
    Result<Json> sessionRequest(const std::string& method, const std::string& path, const Json* body);

    pid_t pid_;
    int port_;
    std::string session_;
};

}  // namespace webdriver
