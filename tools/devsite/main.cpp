// korvex-devsite [--port N] [--tls] [--host 127.0.0.1]: runs the site simulator until asked to stop
// (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break or the console closing).
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/devsite/server.h"
#include "tools/devsite/stop_request.h"

namespace {

// Gives back exit status 2, so that main can end with `return usage(...)` and bad options stay
// distinct from status 1, a server that could not start.
int usage(const char* why) {
    std::fprintf(stderr, "korvex-devsite: %s\nusage: korvex-devsite [--port N] [--tls] [--host 127.0.0.1]\n",
                 why);
    return 2;
}

bool isLoopback(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

int main(int argc, char** argv) {
    devsite::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tls") {
            options.tls = true;
        } else if ((arg == "--port" || arg == "--host") && i + 1 < argc) {
            // The bound on i + 1 above makes this read possible; a trailing "--port" falls to the
            // last branch and is reported as incomplete.
            const std::string_view value = argv[++i];
            if (arg == "--host") {
                options.host = value;
                continue;
            }
            // Parsing stops at the first character that is no digit, so "80x" stores 80 but leaves
            // `end` short of the text's end and is refused. A number too large for an int sets
            // `ec`.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 ||
                options.port > 65535) {
                return usage("--port needs a number from 0 to 65535");
            }
        } else {
            return usage(("unknown or incomplete option " + std::string(arg)).c_str());
        }
    }
    if (!isLoopback(options.host)) {
        std::fprintf(stderr,
                     "korvex-devsite: warning: the /__dev/ controls (captcha answers, e-mail codes, every "
                     "request body) are open to anyone who can reach %s\n",
                     options.host.c_str());
    }

    devsite::HoldStopRequests();
    devsite::Server server(options);
    if (server.startError()) {
        std::fprintf(stderr, "korvex-devsite: %s\n", server.startError()->message().c_str());
        return 1;
    }
    std::printf("korvex-devsite listening on %s\n", server.baseURL().c_str());
    if (options.tls) std::printf("ca: %s\n", server.caFile().c_str());
    // A piped stdout is usually buffered, and main now blocks: without the flush, a parent process
    // would wait for the address.
    std::fflush(stdout);

    devsite::WaitForStopRequest();
    return 0;
}
