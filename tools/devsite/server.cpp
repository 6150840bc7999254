#include "tools/devsite/server.h"

#include <atomic>
#include <exception>
#include <thread>

#include "tools/devsite/connections.h"
#include "tools/devsite/pki.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

// Enough workers that idle kept-alive connections of several clients never starve a new one.
constexpr size_t kWorkers = 32;

std::string hostForURL(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Media types ignore case, hence the lowering; the prefix test also accepts a trailing ";
// charset=utf-8". The cast to unsigned char matters because tolower is undefined for negative
// values.
bool isFormBody(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type.starts_with("application/x-www-form-urlencoded");
}

// A request may carry several Cookie headers. merge keeps entries already present, so the earlier
// header wins when a name repeats.
Params cookiesOf(const httplib::Request& req) {
    Params cookies;
    const size_t n = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < n; ++i)
        cookies.merge(ParseCookies(req.get_header_value("Cookie", i)));
    return cookies;
}

Server::Seen seenOf(const httplib::Request& req) {
    Server::Seen seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.query = QueryOf(req.target);
    seen.contentType = req.get_header_value("Content-Type");
    seen.body = req.body;
    seen.bodySize = req.body.size();
    seen.cookies = cookiesOf(req);
    return seen;
}

}  // namespace

struct Server::Impl {
    Options options;
    Site site;
    std::unique_ptr<TestPKI> pki;
    std::unique_ptr<httplib::Server> http;
    std::thread thread;
    // Set by the listening thread once its accept loop has returned, so that run() does not wait
    // forever for a loop that ended at once.
    std::atomic<bool> finished{false};
    int port = 0;
    std::optional<utils::Error> error;

    explicit Impl(Options o) : options(std::move(o)) {
        AddAuthRoutes(site.router);
        AddAccountRoutes(site.router);
        AddPageRoutes(site.router);
        AddControlRoutes(site.router);
        AddFilesRoutes(site.router);
        AddStatsRoutes(site.router);
        AddVariantRoutes(site.router);
        AddUploadRoutes(site.router);
        AddUpdateRoutes(site.router);
        if (auto made = makeServer(); !made) {
            // Stays set for the object's whole life: listenAgain returns it without trying to
            // listen.
            error = made.error();
            http.reset();
            return;
        }
        run();
    }

    ~Impl() {
        // Raised before the join so that a Delay fault gives up its wait and answers 503. A plain
        // stop() does not raise it, so there the delays run out.
        site.stop.raise();
        stopListening();
    }

    // The order matters: stop() ends the accept loop, the join waits for the thread that is still
    // using `http`, and only then is the object destroyed. A second call finds nothing to do.
    void stopListening() {
        if (http) http->stop();
        if (thread.joinable()) thread.join();
        http.reset();
    }

    utils::Status listenAgain() {
        if (error) return std::unexpected(*error);
        stopListening();
        const int fixed = port;
        // With port 0 the system chose the number. If it chose 50123, that becomes the requested
        // port, so makeServer binds 50123 again and not another free one.
        options.port = fixed;
        // The previous loop left this true, and run() would then return before the new loop is
        // running.
        finished = false;
        if (auto made = makeServer(); !made) {
            http.reset();
            port = fixed;  // a later restart tries the same port again
            return made;
        }
        run();
        return {};
    }

    utils::Status makeServer() {
        if (options.tls) {
            if (!pki) {
                auto made = TestPKI::Make();
                if (!made) return std::unexpected(made.error());
                pki = std::move(*made);
            }
            http = std::make_unique<httplib::SSLServer>(pki->serverCert(), pki->serverKey());
        } else {
            http = MakePlainServer();
        }
        if (!http->is_valid()) return utils::Fail("cannot set up the server");
        http->set_tcp_nodelay(true);
        ListenAlone(*http);
        http->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            dispatch(req, res);
        };
        http->Get(".*", handler).Post(".*", handler).Put(".*", handler);
        http->Patch(".*", handler).Delete(".*", handler).Options(".*", handler);
        http->set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
                std::string what = "internal error";
                try {
                    if (ep) std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    what += std::string(": ") + e.what();
                } catch (...) {
                }
                ReplyJSON(res, 500, Envelope(false, what, 500, nullptr));
            });
        port = options.port == 0 ? http->bind_to_any_port(options.host)
                                 : (http->bind_to_port(options.host, options.port) ? options.port : -1);
        if (port <= 0)
            return utils::Fail("cannot listen on " + options.host + ":" + std::to_string(options.port));
        site.baseURL = std::string(options.tls ? "https://" : "http://") + hostForURL(options.host) + ":" +
                       std::to_string(port);
        return {};
    }

    void run() {
        thread = std::thread([this] {
            PrepareServerThread();
            http->listen_after_bind();
            finished = true;
        });
        // The socket already accepts connections; wait until stop() can reach the accept loop.
        while (!http->is_running() && !finished)
            std::this_thread::yield();
    }

    void dispatch(const httplib::Request& req, httplib::Response& res) {
        Params query = ParseQuery(QueryOf(req.target));
        if (!req.path.starts_with("/__dev/")) {
            // Recorded before the faults are consulted, so a request that is dropped or answered
            // by a fault still shows in requests(). Control requests skip both steps and so never
            // use up a fault.
            site.log.add(seenOf(req));
            if (replacedByFault(req, res, query)) return;
        }
        route(req, res, std::move(query));
    }

    // True means the reply is settled and route() must not run. A Delay with status 0 waits and
    // returns false, so the normal handler answers late; with delayMs 200 and status 503 it waits
    // 200 ms, then serves the fault.
    bool replacedByFault(const httplib::Request& req, httplib::Response& res, const Params& query) {
        auto fault = site.faults.take(req.path, query);
        if (!fault) return false;
        if (fault->kind == Fault::Kind::Delay) {
            if (!site.stop.waitFor(fault->delayMs)) {
                ReplyText(res, 503, "server stopping");
                return true;
            }
            if (fault->status == 0) return false;
        }
        ServeFaultReply(*fault, req, res);
        return true;
    }

    // The endpoint is looked up before the session, so an unknown one answers 404 even to a
    // visitor who is not signed in. A userID of 0 means no session; handlers that need no sign-in
    // still receive the id when the cookie gives one.
    void route(const httplib::Request& req, httplib::Response& res, Params query) {
        Call call{site, req, res, std::move(query), {}, cookiesOf(req), 0};
        const Route* route = site.router.find(req.method, req.path, call.query);
        if (route == nullptr) return ReplyFail(call, kCodeNotFound, "unknown endpoint", 404);
        if (isFormBody(req)) call.form = ParseQuery(req.body);
        if (auto it = call.cookies.find(kSessionCookie); it != call.cookies.end()) {
            call.userID = site.accounts.sessionUser(it->second);
        }
        if (route->signedIn && call.userID == 0) {
            return ReplyFail(call, kCodeUnauthorized, "unauthorized", 401);
        }
        route->handler(call);
    }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Server::~Server() = default;

const std::optional<utils::Error>& Server::startError() const {
    return impl_->error;
}
void Server::stop() {
    impl_->stopListening();
}
utils::Status Server::restart() {
    return impl_->listenAgain();
}
std::string Server::baseURL() const {
    // Only a start error blanks the address; after stop() it still names the port that restart()
    // will bind.
    return impl_->error ? "" : impl_->site.baseURL;
}
int Server::port() const {
    return impl_->error ? 0 : impl_->port;
}
std::string Server::caFile() const {
    return impl_->pki ? impl_->pki->caFile() : "";
}

std::string Server::captchaAnswer() const {
    return impl_->site.accounts.captchaAnswer("");
}
std::string Server::captchaAnswer(const std::string& key) const {
    return key.empty() ? "" : impl_->site.accounts.captchaAnswer(key);
}
std::string Server::emailCode(const std::string& email) const {
    return impl_->site.accounts.emailCode(email);
}

void Server::injectFault(Fault fault) {
    impl_->site.faults.add(std::move(fault));
}
void Server::clearFaults() {
    impl_->site.faults.clear();
}
std::vector<Server::Seen> Server::requests() const {
    return impl_->site.log.all();
}
void Server::clearRequests() {
    impl_->site.log.clear();
}

void Server::setVIP(const VIPRecord& vip, const std::string& username) {
    impl_->site.accounts.update(username, [&](Account& a) { a.vip = vip; });
}
void Server::setStorage(const StorageFigures& figures, const std::string& username) {
    impl_->site.accounts.update(username, [&](Account& a) { a.storage = figures; });
}
void Server::setNotificationCounts(const NoticeCounts& counts, const std::string& username) {
    impl_->site.accounts.update(username, [&](Account& a) { a.notices = counts; });
}
void Server::setCatalog(const CatalogRecord& catalog, const std::string& username) {
    impl_->site.accounts.update(username, [&](Account& a) { a.catalog = catalog; });
}
int64_t Server::addUser(const std::string& username, const std::string& password, const std::string& email) {
    return impl_->site.accounts.addUser(username, password, email);
}
void Server::setUnauthorized(bool on) {
    impl_->site.accounts.setUnauthorized(on);
}
void Server::expireSessions() {
    impl_->site.accounts.expireSessions();
}

namespace {

// Uses update() just to read the id out; if it does not run the function, userID stays 0. The demo
// flag comes from the name alone and tells the Library whose shelf to seed.
Owner ownerNamed(Accounts& accounts, const std::string& username) {
    Owner owner;
    accounts.update(username, [&](Account& a) { owner.userID = a.id; });
    owner.demo = username == kDemoUsername;
    return owner;
}

}  // namespace

std::vector<LibraryFolder> Server::libraryFolders(const std::string& username) {
    return impl_->site.library.folders(ownerNamed(impl_->site.accounts, username));
}
std::vector<LibraryFile> Server::libraryFiles(const std::string& username) {
    return impl_->site.library.allFiles(ownerNamed(impl_->site.accounts, username));
}

// This and the next three accessors return references into the Site: they stay valid across stop()
// and restart() but not beyond the Server.
Uploads& Server::uploads() {
    return impl_->site.uploads;
}

Statistics& Server::statistics() {
    return impl_->site.statistics;
}

VariantStore& Server::variants() {
    return impl_->site.variants;
}

Updates& Server::updates() {
    return impl_->site.updates;
}

// Acts on the Site alone; the listening thread, the port and the test CA stay as they are.
void Server::reset() {
    ResetSite(impl_->site);
}

}  // namespace devsite
