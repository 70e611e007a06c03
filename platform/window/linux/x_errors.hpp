// Xlib's default error handler ends the process, which would take the host with it. While any
// of our display connections is open, a handler of ours counts the errors of our connections
// and hands every other connection's errors to the handler that was installed before.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace tonvera::window::x11 {

class ErrorTrap {
public:
    // Registers the display; the first registration installs the handler.
    explicit ErrorTrap(Display* display);
    // The last one puts the previous handler back (unless another handler replaced ours in
    // the meantime, which then stays).
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Errors the server reported for the display so far. Errors arrive asynchronously:
    // XSync first to see those of the requests made.
    std::uint64_t errors() const;

private:
    Display* display_;
};

}  // namespace tonvera::window::x11
