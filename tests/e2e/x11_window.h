#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>

// The X server's view of the client's window, kept apart from the tests because Xlib's macros (None,
// Status, Bool) clash with ordinary C++ names.
namespace e2etest {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g);

// Where the X server has the shown top-level window of process `pid`; nullopt when it has none.
std::optional<Geometry> X11WindowGeometry(pid_t pid);

}  // namespace e2etest
