#pragma once

#include <gio/gio.h>

#include <memory>

// Owners of GLib's reference-counted and freed objects, for the platform code that talks D-Bus.
namespace platform::glib {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};

inline void unrefConnection(GDBusConnection* c) {
    g_object_unref(c);
}
inline void unrefVariant(GVariant* v) {
    g_variant_unref(v);
}

using ConnectionPtr = std::unique_ptr<GDBusConnection, Deleter<GDBusConnection, unrefConnection>>;
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, unrefVariant>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;

}  // namespace platform::glib
