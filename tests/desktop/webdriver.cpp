#include "tests/desktop/webdriver.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "app/utils/core/encoding.h"

extern char** environ;

namespace webdriver {
namespace {

// The member name under which the WebDriver standard returns an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr std::chrono::seconds kStartLimit{20};
// At 25 ms between attempts, the 20 second limit allows at most about 800 of them.
constexpr std::chrono::milliseconds kStartRetry{25};

// A port that was free a moment ago; the driver binds it right after.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    // The port stays 0 from the zero initialization, which lets the kernel pick a free one at
    // bind; getsockname then reads the choice back in network byte order. Closing the socket gives
    // the port up for the driver.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// libcurl may call this several times for one response, so the data is appended. Returning a
// number other than the size received would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Answer {
    long status = 0;
    std::string body;
};

// One HTTP exchange with the driver; the answer, or the transport's error.
Result<Answer> exchange(const std::string& method, const std::string& url, const std::string* body) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("curl_easy_init failed");
    Answer answer;
    std::unique_ptr<curl_slist, HeaderDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    // Turns off proxies for all hosts, so that a proxy set in the environment does not catch the
    // loopback requests.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // Limits the whole exchange to 120 seconds, including the time the driver spends on a script
    // before it answers.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
    if (body != nullptr) {
        // libcurl keeps the pointer without copying, so the body has to live until the transfer is
        // over.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode rc = curl_easy_perform(curl.get());
    // This covers transport failures alone. An HTTP status such as 404 counts as a completed
    // exchange here and is judged by Driver::request.
    if (rc != CURLE_OK) return std::unexpected(std::string("webdriver: ") + curl_easy_strerror(rc));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

}  // namespace

Result<std::unique_ptr<Driver>> Driver::Start(const std::string& program) {
    const int port = freePort();
    if (port < 0) return std::unexpected("no free port for the driver");
    const std::string portArg = "--port=" + std::to_string(port);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(portArg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return std::unexpected("cannot start " + program);
    // From here on the Driver owns the process, so an early return below also stops and reaps it
    // through the destructor.
    std::unique_ptr<Driver> driver(new Driver(pid, port));

    // The driver prints nothing when it is ready: ask until it answers (or has died).
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (true) {
        // A refused connection is the normal result while the program is still starting, so an
        // error here leads to another attempt.
        if (auto status = driver->request("GET", "/status", nullptr); status) return driver;
        int wstatus = 0;
        // WNOHANG gives 0 while the child is running. Once it returns the pid, the child has been
        // reaped and the number may be reused, so pid_ is set to -1 to keep the destructor from
        // signalling it.
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            driver->pid_ = -1;
            return std::unexpected(program + " exited at start");
        }
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected(program + " did not answer");
        std::this_thread::sleep_for(kStartRetry);
    }
}

Driver::Driver(pid_t pid, int port) : pid_(pid), port_(port) {}

// The session is deleted while the driver can still answer, and the result is dropped because a
// destructor has nobody to report to. Waiting after SIGTERM reaps the child, so no zombie remains.
Driver::~Driver() {
    (void)DeleteSession();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Sends one command and unwraps the "value" member in which WebDriver puts each result; a reply
// without it gives null. Failures come out as "error: message", for instance "no such element:
// ..." for a 404 reply, and DeleteSession relies on the error code standing first.
Result<Json> Driver::request(const std::string& method, const std::string& path, const Json* body) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    const std::string text = body != nullptr ? body->dump() : std::string();
    Result<Answer> answer = exchange(method, url, body != nullptr ? &text : nullptr);
    if (!answer) return std::unexpected(answer.error());
    // Parsing runs without exceptions, so malformed text gives a discarded value that is tested
    // next.
    Json reply = Json::parse(answer->body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return std::unexpected("webdriver: not JSON: " + answer->body);
    Json value = reply.value("value", Json());
    // Errors come with a failure status; a script's own result may well have an "error" member.
    if (answer->status >= 400) {
        if (!value.is_object()) return std::unexpected("webdriver: HTTP " + std::to_string(answer->status));
        return std::unexpected(value.value("error", std::string()) + ": " +
                               value.value("message", std::string()));
    }
    return value;
}

// Puts the session in front of the path: with session "abc", "/url" becomes "/session/abc/url".
// Without a session it fails before anything is sent.
Result<Json> Driver::sessionRequest(const std::string& method, const std::string& path, const Json* body) {
    if (session_.empty()) return std::unexpected("webdriver: no session");
    return request(method, "/session/" + session_ + path, body);
}

Result<void> Driver::NewSession(const SessionOptions& options) {
    const Json caps = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", options.binary}, {"args", options.args}}},
            {"timeouts",
             {{"implicit", options.implicitWait.count()}, {"script", options.scriptLimit.count()}}}}}}}};
    Result<Json> created = request("POST", "/session", &caps);
    if (!created) return std::unexpected(created.error());
    session_ = created->value("sessionId", std::string());
    if (session_.empty()) return std::unexpected("webdriver: no session id in " + created->dump());
    return {};
}

// Calling it without a session succeeds and does nothing, which makes an explicit call followed by
// the destructor fine.
Result<void> Driver::DeleteSession() {
    if (session_.empty()) return {};
    Result<Json> deleted = sessionRequest("DELETE", "", nullptr);
    // Cleared after the request, which still needs the id for its path, and cleared even when the
    // request failed, so the deletion is not tried again.
    session_.clear();
    // "no such window" when the program has already closed its window: the session is gone anyway.
    if (!deleted && !deleted.error().starts_with("no such window")) return std::unexpected(deleted.error());
    return {};
}

Result<std::string> Driver::FindElement(const std::string& css) {
    const Json body = {{"using", "css selector"}, {"value", css}};
    Result<Json> found = sessionRequest("POST", "/element", &body);
    if (!found) return std::unexpected(found.error());
    // Checked before the lookup, because operator[] on a missing key would insert a null and get()
    // would then throw.
    if (!found->is_object() || !found->contains(kElementKey)) return std::unexpected("no element for " + css);
    return (*found)[kElementKey].get<std::string>();
}

Result<void> Driver::Click(const std::string& element) {
    // The command needs a JSON object as its body even without parameters; a default-constructed
    // Json would be sent as null.
    const Json body = Json::object();
    Result<Json> clicked = sessionRequest("POST", "/element/" + element + "/click", &body);
    if (!clicked) return std::unexpected(clicked.error());
    return {};
}

Result<void> Driver::SendKeys(const std::string& element, const std::string& text) {
    const Json body = {{"text", text}};
    Result<Json> sent = sessionRequest("POST", "/element/" + element + "/value", &body);
    if (!sent) return std::unexpected(sent.error());
    return {};
}

Result<void> Driver::PressKeys(const std::vector<std::string>& chord) {
    Json actions = Json::array();
    for (const std::string& key : chord)
        actions.push_back({{"type", "keyDown"}, {"value", key}});
    for (auto key = chord.rbegin(); key != chord.rend(); ++key)
        actions.push_back({{"type", "keyUp"}, {"value", *key}});
    const Json body = {
        {"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
    Result<Json> pressed = sessionRequest("POST", "/actions", &body);
    if (!pressed) return std::unexpected(pressed.error());
    return {};
}

Result<std::string> Driver::Text(const std::string& element) {
    Result<Json> text = sessionRequest("GET", "/element/" + element + "/text", nullptr);
    if (!text) return std::unexpected(text.error());
    // get() throws when the type does not match, so the type is checked first and reported as an
    // ordinary error.
    if (!text->is_string()) return std::unexpected("webdriver: text is not a string");
    return text->get<std::string>();
}

Result<std::string> Driver::CurrentURL() {
    Result<Json> url = sessionRequest("GET", "/url", nullptr);
    if (!url) return std::unexpected(url.error());
    if (!url->is_string()) return std::unexpected("webdriver: url is not a string");
    return url->get<std::string>();
}

// The script is run as a function body: it reads args through arguments and hands its result back
// with return.
Result<Json> Driver::ExecuteScript(const std::string& body, const Json& args) {
    const Json request = {{"script", body}, {"args", args}};
    return sessionRequest("POST", "/execute/sync", &request);
}

// The driver adds a callback as the last argument, and the script's result is what it passes to
// that callback. The wait is bounded by the script timeout sent in NewSession.
Result<Json> Driver::ExecuteAsyncScript(const std::string& body, const Json& args) {
    const Json request = {{"script", body}, {"args", args}};
    return sessionRequest("POST", "/execute/async", &request);
}

// The image arrives as Base64 text and is returned as raw bytes, which may contain zeros, so use
// the string's size rather than its C string.
Result<std::string> Driver::Screenshot() {
    Result<Json> shot = sessionRequest("GET", "/screenshot", nullptr);
    if (!shot) return std::unexpected(shot.error());
    if (!shot->is_string()) return std::unexpected("webdriver: screenshot is not a string");
    utils::Result<std::string> png = utils::Base64Decode(shot->get<std::string>());
    if (!png) return std::unexpected("webdriver: screenshot: " + png.error().message());
    return *png;
}

}  // namespace webdriver
