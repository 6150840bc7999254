#include "platform/wayland/selection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace platform::wayland {

namespace {

constexpr size_t kReadCap = 100 * 1024 * 1024;

struct Ops;

}  // namespace

// The connection and what it knows of the selection. Event handlers run with `mu` held: the dispatch
// thread holds it while it dispatches, and Connect while it makes its first round trips.
struct SelectionWatch::Impl {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    const Ops* ops = nullptr;
    int stopFd = -1;
    std::thread dispatcher;

    mutable std::mutex mu;
    std::map<wl_proxy*, std::vector<std::string>> offers;  // guarded by mu; announced, not yet dropped
    wl_proxy* current = nullptr;                           // guarded by mu; the selection's offer
    uint32_t sequence = 0;                                 // guarded by mu
    bool gone = false;                                     // guarded by mu; connection or device ended

    ~Impl();
    void dispatchLoop();
    void dropOffer(wl_proxy* offer);
};

namespace {

// What differs between the two protocols: their generated functions behind one set of entries.
struct Ops {
    const wl_interface* managerInterface;
    uint32_t managerVersion;
    wl_proxy* (*getDevice)(wl_proxy* manager, wl_seat* seat);
    void (*listenDevice)(wl_proxy* device, SelectionWatch::Impl* impl);
    void (*listenOffer)(wl_proxy* offer, SelectionWatch::Impl* impl);
    void (*receive)(wl_proxy* offer, const char* mime, int fd);
    void (*destroyOffer)(wl_proxy* offer);
    void (*destroyDevice)(wl_proxy* device);
    void (*destroyManager)(wl_proxy* manager);
};

void onOffer(SelectionWatch::Impl* impl, wl_proxy* offer, const char* mime) {
    const auto found = impl->offers.find(offer);
    if (found != impl->offers.end()) found->second.emplace_back(mime);
}

void onDataOffer(SelectionWatch::Impl* impl, wl_proxy* offer) {
    impl->offers[offer];
    impl->ops->listenOffer(offer, impl);
}

void onSelection(SelectionWatch::Impl* impl, wl_proxy* offer) {
    if (impl->current != nullptr && impl->current != offer) impl->dropOffer(impl->current);
    impl->current = offer;
    if (++impl->sequence == 0) impl->sequence = 1;
}

// The primary selection (middle-click paste) is not the clipboard: its offers are dropped at once.
void onPrimarySelection(SelectionWatch::Impl* impl, wl_proxy* offer) {
    if (offer != nullptr && offer != impl->current) impl->dropOffer(offer);
}

void onFinished(SelectionWatch::Impl* impl) {
    impl->gone = true;
}

template <typename Offer, typename Device, typename OfferListener, typename DeviceListener>
struct Listeners {
    static inline const OfferListener offer = {
        .offer =
            [](void* data, Offer* o, const char* mime) {
                onOffer(static_cast<SelectionWatch::Impl*>(data), reinterpret_cast<wl_proxy*>(o), mime);
            },
    };
    static inline const DeviceListener device = {
        .data_offer =
            [](void* data, Device*, Offer* o) {
                onDataOffer(static_cast<SelectionWatch::Impl*>(data), reinterpret_cast<wl_proxy*>(o));
            },
        .selection =
            [](void* data, Device*, Offer* o) {
                onSelection(static_cast<SelectionWatch::Impl*>(data), reinterpret_cast<wl_proxy*>(o));
            },
        .finished = [](void* data, Device*) { onFinished(static_cast<SelectionWatch::Impl*>(data)); },
        .primary_selection =
            [](void* data, Device*, Offer* o) {
                onPrimarySelection(static_cast<SelectionWatch::Impl*>(data), reinterpret_cast<wl_proxy*>(o));
            },
    };
};

using ExtListeners = Listeners<ext_data_control_offer_v1, ext_data_control_device_v1,
                               ext_data_control_offer_v1_listener, ext_data_control_device_v1_listener>;
using WlrListeners = Listeners<zwlr_data_control_offer_v1, zwlr_data_control_device_v1,
                               zwlr_data_control_offer_v1_listener, zwlr_data_control_device_v1_listener>;

template <typename T>
T* as(wl_proxy* proxy) {
    return reinterpret_cast<T*>(proxy);
}

const Ops kExt{
    .managerInterface = &ext_data_control_manager_v1_interface,
    .managerVersion = 1,
    .getDevice =
        [](wl_proxy* m, wl_seat* seat) {
            return reinterpret_cast<wl_proxy*>(
                ext_data_control_manager_v1_get_data_device(as<ext_data_control_manager_v1>(m), seat));
        },
    .listenDevice =
        [](wl_proxy* d, SelectionWatch::Impl* impl) {
            ext_data_control_device_v1_add_listener(as<ext_data_control_device_v1>(d), &ExtListeners::device,
                                                    impl);
        },
    .listenOffer =
        [](wl_proxy* o, SelectionWatch::Impl* impl) {
            ext_data_control_offer_v1_add_listener(as<ext_data_control_offer_v1>(o), &ExtListeners::offer,
                                                   impl);
        },
    .receive = [](wl_proxy* o, const char* mime,
                  int fd) { ext_data_control_offer_v1_receive(as<ext_data_control_offer_v1>(o), mime, fd); },
    .destroyOffer = [](wl_proxy* o) { ext_data_control_offer_v1_destroy(as<ext_data_control_offer_v1>(o)); },
    .destroyDevice =
        [](wl_proxy* d) { ext_data_control_device_v1_destroy(as<ext_data_control_device_v1>(d)); },
    .destroyManager =
        [](wl_proxy* m) { ext_data_control_manager_v1_destroy(as<ext_data_control_manager_v1>(m)); },
};

// Version 1: the primary selection's events came with version 2 and are not wanted.
const Ops kWlr{
    .managerInterface = &zwlr_data_control_manager_v1_interface,
    .managerVersion = 1,
    .getDevice =
        [](wl_proxy* m, wl_seat* seat) {
            return reinterpret_cast<wl_proxy*>(
                zwlr_data_control_manager_v1_get_data_device(as<zwlr_data_control_manager_v1>(m), seat));
        },
    .listenDevice =
        [](wl_proxy* d, SelectionWatch::Impl* impl) {
            zwlr_data_control_device_v1_add_listener(as<zwlr_data_control_device_v1>(d),
                                                     &WlrListeners::device, impl);
        },
    .listenOffer =
        [](wl_proxy* o, SelectionWatch::Impl* impl) {
            zwlr_data_control_offer_v1_add_listener(as<zwlr_data_control_offer_v1>(o), &WlrListeners::offer,
                                                    impl);
        },
    .receive =
        [](wl_proxy* o, const char* mime, int fd) {
            zwlr_data_control_offer_v1_receive(as<zwlr_data_control_offer_v1>(o), mime, fd);
        },
    .destroyOffer =
        [](wl_proxy* o) { zwlr_data_control_offer_v1_destroy(as<zwlr_data_control_offer_v1>(o)); },
    .destroyDevice =
        [](wl_proxy* d) { zwlr_data_control_device_v1_destroy(as<zwlr_data_control_device_v1>(d)); },
    .destroyManager =
        [](wl_proxy* m) { zwlr_data_control_manager_v1_destroy(as<zwlr_data_control_manager_v1>(m)); },
};

// The globals found on the registry: the first seat and the preferred data-control manager.
struct Globals {
    wl_registry* registry = nullptr;
    uint32_t seat = 0, ext = 0, wlr = 0;
};

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    const std::string_view which = interface;
    if (which == wl_seat_interface.name && globals.seat == 0) globals.seat = name;
    if (which == ext_data_control_manager_v1_interface.name) globals.ext = name;
    if (which == zwlr_data_control_manager_v1_interface.name) globals.wlr = name;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{.global = onGlobal, .global_remove = onGlobalRemove};

// Waits for `fd` to be readable until `deadline`; false when it passed first.
bool awaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

}  // namespace

bool InWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

SelectionWatch::Impl::~Impl() {
    if (dispatcher.joinable()) {
        const uint64_t one = 1;
        (void)::write(stopFd, &one, sizeof(one));
        dispatcher.join();
    }
    if (stopFd >= 0) ::close(stopFd);
    if (display == nullptr) return;
    for (const auto& [offer, types] : offers)
        ops->destroyOffer(offer);
    if (device != nullptr) ops->destroyDevice(device);
    if (manager != nullptr) ops->destroyManager(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    wl_display_disconnect(display);
}

void SelectionWatch::Impl::dropOffer(wl_proxy* offer) {
    ops->destroyOffer(offer);
    offers.erase(offer);
}

// Reads and dispatches the compositor's events until stopFd is written or the connection ends.
void SelectionWatch::Impl::dispatchLoop() {
    const int fd = wl_display_get_fd(display);
    while (true) {
        while (wl_display_prepare_read(display) != 0) {
            std::lock_guard lock(mu);
            wl_display_dispatch_pending(display);
        }
        wl_display_flush(display);
        pollfd p[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                       {.fd = stopFd, .events = POLLIN, .revents = 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) p[1].revents = POLLIN;
        if ((p[1].revents & POLLIN) != 0 || (p[0].revents & (POLLERR | POLLHUP)) != 0) {
            wl_display_cancel_read(display);
            std::lock_guard lock(mu);
            gone = gone || (p[1].revents & POLLIN) == 0;
            return;
        }
        const int read = (p[0].revents & POLLIN) != 0 ? wl_display_read_events(display)
                                                      : (wl_display_cancel_read(display), 0);
        std::lock_guard lock(mu);
        if (read < 0 || wl_display_dispatch_pending(display) < 0) {
            gone = true;
            return;
        }
    }
}

std::expected<std::unique_ptr<SelectionWatch>, std::string> SelectionWatch::Connect() {
    if (!InWaylandSession()) return std::unexpected("not a Wayland session (WAYLAND_DISPLAY is not set)");
    auto impl = std::make_unique<Impl>();
    impl->display = wl_display_connect(nullptr);
    if (impl->display == nullptr)
        return std::unexpected(std::string("cannot connect to the Wayland compositor ") +
                               std::getenv("WAYLAND_DISPLAY"));
    std::unique_lock lock(impl->mu);
    Globals globals;
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &kRegistryListener, &globals);
    if (wl_display_roundtrip(impl->display) < 0)
        return std::unexpected("the Wayland compositor did not answer");
    if (globals.ext == 0 && globals.wlr == 0)
        return std::unexpected("the compositor offers no clipboard access to other programs (data-control)");
    if (globals.seat == 0) return std::unexpected("the compositor has no seat");
    impl->ops = globals.ext != 0 ? &kExt : &kWlr;
    impl->seat = static_cast<wl_seat*>(wl_registry_bind(impl->registry, globals.seat, &wl_seat_interface, 1));
    impl->manager =
        static_cast<wl_proxy*>(wl_registry_bind(impl->registry, globals.ext != 0 ? globals.ext : globals.wlr,
                                                impl->ops->managerInterface, impl->ops->managerVersion));
    impl->device = impl->ops->getDevice(impl->manager, impl->seat);
    impl->ops->listenDevice(impl->device, impl.get());
    // The device announces the current selection right away; an empty clipboard is announced too.
    if (wl_display_roundtrip(impl->display) < 0)
        return std::unexpected("the Wayland compositor did not answer");
    if (impl->sequence == 0) impl->sequence = 1;
    lock.unlock();
    impl->stopFd = eventfd(0, EFD_CLOEXEC);
    if (impl->stopFd < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
    impl->dispatcher = std::thread([raw = impl.get()] { raw->dispatchLoop(); });
    return std::make_unique<SelectionWatch>(std::move(impl));
}

SelectionWatch::SelectionWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SelectionWatch::~SelectionWatch() = default;

uint32_t SelectionWatch::Sequence() const {
    std::lock_guard lock(impl_->mu);
    return impl_->gone ? 0 : impl_->sequence;
}

std::vector<std::string> SelectionWatch::MimeTypes() const {
    std::lock_guard lock(impl_->mu);
    if (impl_->current == nullptr) return {};
    const auto found = impl_->offers.find(impl_->current);
    return found == impl_->offers.end() ? std::vector<std::string>{} : found->second;
}

std::expected<std::string, std::string> SelectionWatch::Read(const std::string& mime,
                                                             std::chrono::milliseconds limit) const {
    int fds[2];
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->gone) return std::unexpected("the Wayland compositor has gone");
        if (impl_->current == nullptr) return std::unexpected("nothing is copied");
        if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
        impl_->ops->receive(impl_->current, mime.c_str(), fds[1]);
        wl_display_flush(impl_->display);
    }
    // The compositor has passed our end on to the owner; ours must go, or the end is never seen.
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string bytes;
    char buf[65536];
    std::expected<std::string, std::string> result;
    while (true) {
        if (!awaitReadable(fds[0], deadline)) {
            result = std::unexpected("the clipboard owner did not send " + mime + " in time");
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = std::unexpected("reading " + mime + ": " + std::strerror(errno));
            break;
        }
        if (n == 0) {
            result = std::move(bytes);
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > kReadCap) {
            result = std::unexpected("the clipboard's " + mime + " is larger than 100 MiB");
            break;
        }
    }
    ::close(fds[0]);
    return result;
}

}  // namespace platform::wayland
