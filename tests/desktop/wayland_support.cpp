#include "tests/desktop/wayland_support.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "tests/desktop/input_support.h"

extern char** environ;

namespace waylandtest {
namespace fs = std::filesystem;

namespace {

// The user sway runs as: it refuses to run as root.
constexpr const char* kSwayUser = "nobody";

std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('=')))) out.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty()) out.push_back(name + "=" + value);
    }
    return out;
}

// Whether `fd` has something to read before `deadline`.
bool awaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto msLeft = [&] {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    };
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = 0;
    do {
        ready = poll(&p, 1, msLeft());
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Waits until a file named `name` appears in `dir` (inotify, watched before the first look).
bool awaitFile(const fs::path& dir, const std::string& name, std::chrono::milliseconds limit) {
    const int fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool seen = fs::exists(dir / name);
    alignas(inotify_event) char buf[4096];
    while (!seen && awaitReadable(fd, deadline)) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->len > 0 && name == event->name) seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(fd);
    return seen;
}

void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* params, gpointer data) {
    const gchar* owner = nullptr;
    g_variant_get_child(params, 2, "&s", &owner);
    if (*owner != '\0') *static_cast<bool*>(data) = true;
}

// Waits until `name` has an owner on the session bus.
bool awaitBusName(const char* name, std::chrono::milliseconds limit) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GMainContext* context = g_main_context_new();
    bool owned = false;
    g_main_context_push_thread_default(context);
    const guint id = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        name, G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, &owned, nullptr);
    g_main_context_pop_thread_default(context);
    GVariant* has = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (has != nullptr) {
        gboolean yes = FALSE;
        g_variant_get(has, "(b)", &yes);
        owned = owned || yes;
        g_variant_unref(has);
    }
    bool late = false;
    GSource* timeout = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timeout, context);
    while (!owned && !late)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_dbus_connection_signal_unsubscribe(bus, id);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    g_object_unref(bus);
    return owned;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const fs::path& log) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = environment(env);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        close(in[1]);
        close(out[0]);
        return;
    }
    in_ = in[1];
    out_ = out[0];
}

Process::~Process() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

void Process::Signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

std::optional<std::string> Process::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (const size_t nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0 || !awaitReadable(out_, deadline)) return std::nullopt;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof(buf));
        if (n <= 0) return std::nullopt;
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

void Process::Write(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
}

bool Copy(const std::string& type, const fs::path& file) {
    if (inputtest::RunProgram({"sh", "-c", "exec wl-copy --type \"$0\" < \"$1\"", type, file.string()}) != 0)
        return false;
    // Nothing tells another program when wl-copy's selection is in place: each wl-paste asks the
    // compositor afresh.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string types;
        if (inputtest::RunProgram({"wl-paste", "--list-types"}, &types) == 0 &&
            types.find(type) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

Compositor::Compositor(Kind kind) {
    kind == Kind::Sway ? startSway() : startWeston();
}

Compositor::~Compositor() = default;

// As its own user, with a runtime directory of that user's; the test's clients (root) reach its socket
// all the same. It says it is ready by running the configuration's exec line.
void Compositor::startSway() {
    const passwd* user = getpwnam(kSwayUser);
    if (user == nullptr) {
        error_ = std::string("no user ") + kSwayUser + " to run sway as";
        return;
    }
    // Its own user writes the ready mark into our directory and reads the configuration there.
    const fs::path run = dir_.path() / "run";
    fs::create_directories(run);
    chmod(dir_.path().c_str(), 0777);
    if (chown(run.c_str(), user->pw_uid, user->pw_gid) != 0) {
        error_ = "cannot give sway its runtime directory";
        return;
    }
    chmod(run.c_str(), 0700);
    const fs::path ready = dir_.path() / "ready";
    std::ofstream(dir_.path() / "config") << "exec touch " << ready.string() << "\n";
    chmod((dir_.path() / "config").c_str(), 0644);
    process_.emplace(std::vector<std::string>{"setpriv", "--reuid=" + std::string(kSwayUser),
                                              "--regid=" + std::to_string(user->pw_gid), "--clear-groups",
                                              "sway", "-c", (dir_.path() / "config").string()},
                     std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run.string()},
                                                        {"WLR_BACKENDS", "headless"},
                                                        {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                        {"WLR_RENDERER", "pixman"},
                                                        {"WAYLAND_DISPLAY", ""},
                                                        {"DISPLAY", ""},
                                                        {"HOME", dir_.path().string()}},
                     dir_.path() / "sway.log");
    if (!process_->started() || !awaitFile(dir_.path(), "ready", 20s)) {
        error_ = "sway did not start (see its log in a kept run)";
        return;
    }
    for (const auto& entry : fs::directory_iterator(run)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket_ = entry.path().string();
    }
    if (socket_.empty()) error_ = "sway made no Wayland socket";
}

void Compositor::startWeston() {
    const fs::path run = dir_.path() / "run";
    fs::create_directories(run);
    chmod(run.c_str(), 0700);
    process_.emplace(std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                                              "--socket=wayland-test", "--idle-time=0"},
                     std::map<std::string, std::string>{
                         {"XDG_RUNTIME_DIR", run.string()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}},
                     dir_.path() / "weston.log");
    if (!process_->started() || !awaitFile(run, "wayland-test", 20s)) {
        error_ = "weston did not start";
        return;
    }
    socket_ = (run / "wayland-test").string();
}

// xdg-desktop-portal finds its backends in XDG_DESKTOP_PORTAL_DIR and takes the ones whose UseIn names
// the desktop of XDG_CURRENT_DESKTOP.
Portal::Portal(Answer answer, const std::string& trigger) {
    std::ofstream(dir_.path() / "korvextest.portal")
        << "[portal]\n"
           "DBusName=org.freedesktop.impl.portal.desktop.korvextest\n"
           "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
           "UseIn=korvextest\n";
    std::vector<std::string> args = {KORVEX_SHORTCUTS_BACKEND, "--trigger", trigger};
    if (answer == Answer::Decline) args.emplace_back("--decline");
    if (answer == Answer::Never) args.emplace_back("--never");
    backend_.emplace(args, std::map<std::string, std::string>{}, dir_.path() / "backend.log");
    if (backend_->ReadLine() != "ready") {
        error_ = "the shortcuts backend did not start";
        return;
    }
    frontend_.emplace(std::vector<std::string>{"/usr/libexec/xdg-desktop-portal"},
                      std::map<std::string, std::string>{{"XDG_DESKTOP_PORTAL_DIR", dir_.path().string()},
                                                         {"XDG_CURRENT_DESKTOP", "korvextest"}},
                      dir_.path() / "portal.log");
    if (!frontend_->started() || !awaitBusName("org.freedesktop.portal.Desktop", 20s))
        error_ = "xdg-desktop-portal did not start";
}

}  // namespace waylandtest
