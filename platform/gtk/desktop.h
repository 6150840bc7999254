#pragma once

#include "platform/desktop.h"

// The desktop shell on GTK: one frameless GTK window holding a WebKitGTK view of the embedded web UI,
// served from the app's own URI scheme, with the bridge between the page and the backend.
namespace platform::gtk {

// The page's origin; the bridge answers only pages of this origin.
inline constexpr const char* kAppScheme = "korvex";
inline constexpr const char* kAppOrigin = "korvex://app";
inline constexpr const char* kStartURL = "korvex://app/index.html";

using desktop::Hooks;
using desktop::MessageHandler;
using desktop::WindowOptions;

}  // namespace platform::gtk
