#include <openssl/ssl.h>

#include <httplib.h>

#include "tools/devsite/connections.h"

namespace devsite {
namespace {

// The connection the calling worker serves: a worker runs one connection from its accept to its
// close, and every request of that connection on its own thread.
thread_local SOCKET tServing = INVALID_SOCKET;

// The plain server, noting each connection for the worker that serves it: its requests carry no
// socket, and Windows keeps no list of a process's sockets to search for the request's endpoints.
class PlainServer : public httplib::Server {
  private:
    // httplib's own processing of a connection (Server::process_and_close_socket), inside the note.
    bool process_and_close_socket(socket_t sock) override {
        tServing = sock;
        const bool ok = httplib::detail::process_server_socket(
            svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_,
            read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
            [this](httplib::Stream& strm, bool closeConnection, bool& connectionClosed) {
                return process_request(strm, closeConnection, connectionClosed, nullptr);
            });
        tServing = INVALID_SOCKET;
        httplib::detail::shutdown_socket(sock);
        httplib::detail::close_socket(sock);
        return ok;
    }
};

}  // namespace

std::unique_ptr<httplib::Server> MakePlainServer() {
    return std::make_unique<PlainServer>();
}

// Windows lets SO_REUSEADDR take over a port another socket listens on; exclusive use refuses that.
void ListenAlone(httplib::Server& server) {
    server.set_socket_options([](socket_t sock) {
        BOOL yes = TRUE;
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
    });
}

// Windows has no SIGPIPE: a send to a closed connection just fails.
void PrepareServerThread() {}

bool DropConnection(const httplib::Request& req) {
    // OpenSSL hands the socket back as an int; Windows' socket handles are small enough for one.
    const SOCKET sock = req.ssl != nullptr ? static_cast<SOCKET>(SSL_get_fd(req.ssl)) : tServing;
    return sock != INVALID_SOCKET && shutdown(sock, SD_BOTH) == 0;
}

}  // namespace devsite
