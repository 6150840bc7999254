/*
 * Keeps the injected faults and the log of received requests, and turns a fault into an HTTP
 * reply. A fault enters through FaultTable::add, is handed out by take one serving at a time, and
 * is then given to ServeFaultReply, which holds no state. The table and the log each have their
 * own mutex, and both return copies, so callers work on the results without a lock.
 */
#include "tools/devsite/faults.h"

#include "tools/devsite/connections.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

// The fault's query is a subset test: "/api?mod=file" matches a request for /api with mod=file and
// act=rename, but not one with mod=folder. Without a question mark the path alone decides.
bool faultMatches(const Server::Fault& fault, std::string_view path, const Params& query) {
    const std::string_view want = fault.path;
    const size_t mark = want.find('?');
    if (want.substr(0, mark) != path) return false;
    if (mark == std::string_view::npos) return true;
    for (const auto& [key, value] : ParseQuery(want.substr(mark + 1))) {
        auto it = query.find(key);
        if (it == query.end() || it->second != value) return false;
    }
    return true;
}

std::string defaultErrorPage(int status) {
    std::string page = "<!DOCTYPE html>\n<html>\n<head><title>" + std::to_string(status) +
                       " Bad Gateway</title></head>\n<body>\n<center><h1>" + std::to_string(status) +
                       " Bad Gateway</h1></center>\n<hr><center>nginx</center>\n";
    // Real proxies pad their error pages so that browsers show them instead of their own.
    for (int i = 0; i < 40; ++i)
        page += "<!-- a padding to disable MSIE and Chrome friendly error page -->\n";
    return page + "</body>\n</html>\n";
}

}  // namespace

void FaultTable::add(Server::Fault fault) {
    if (fault.count <= 0) return;
    std::lock_guard lock(mu_);
    faults_.push_back(std::move(fault));
}

void FaultTable::clear() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

std::optional<Server::Fault> FaultTable::take(std::string_view path, const Params& query) {
    std::lock_guard lock(mu_);
    // The oldest matching fault wins, so a broad one added first hides a narrower one until it is
    // used up.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!faultMatches(*it, path, query)) continue;
        // The copy must come before the erase, which destroys the entry. A fault with count 2 is
        // served, drops to 1, is served again and then leaves the table.
        Server::Fault fault = *it;
        if (--it->count <= 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void ServeFaultReply(const Server::Fault& fault, const httplib::Request& req, httplib::Response& res) {
    using Kind = Server::Fault::Kind;
    switch (fault.kind) {
        case Kind::Drop:
            // A connection that could not be found says so, instead of an empty 500 that hides it.
            if (DropConnection(req))
                res.status = 500;
            else
                ReplyText(res, 500, "the Drop fault could not find the connection to close");
            return;
        case Kind::HtmlPage: {
            const int status = fault.status != 0 ? fault.status : 502;
            ReplyHTML(res, status, fault.body.empty() ? defaultErrorPage(status) : fault.body);
            return;
        }
        case Kind::NotJson:
            // Without a status of its own this fault answers 200, so the client sees success and
            // fails only when it parses the body.
            ReplyText(res, fault.status != 0 ? fault.status : 200,
                      fault.body.empty() ? "this is not json" : fault.body);
            return;
        case Kind::Status:
        case Kind::Delay:
            break;
    }
    const int status = fault.status != 0 ? fault.status : 500;
    if (!fault.body.empty()) {
        res.status = status;
        res.set_content(fault.body, "application/json; charset=utf-8");
        return;
    }
    ReplyJSON(res, status, Envelope(false, status == 401 ? "unauthorized" : "simulated failure", 0, nullptr));
}

void RequestLog::add(Server::Seen seen) {
    // The body is cut before the lock is taken. The log then grows by one entry at a time, so
    // dropping a single oldest entry is enough to hold the limit.
    if (seen.body.size() > kMaxBody) seen.body.resize(kMaxBody);
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(seen));
    if (seen_.size() > kMaxEntries) seen_.pop_front();
}

std::vector<Server::Seen> RequestLog::all() const {
    std::lock_guard lock(mu_);
    return {seen_.begin(), seen_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
}

}  // namespace devsite
