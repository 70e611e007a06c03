#include "platform/window/linux/x_errors.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tonvera::window::x11 {

namespace {

struct Registered {
    Display* display;
    std::uint64_t errors;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registered> displays;
    XErrorHandler previous = nullptr;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

int handle_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        const auto it = std::find_if(r.displays.begin(), r.displays.end(),
                                     [&](const Registered& d) { return d.display == display; });
        if (it != r.displays.end()) {
            ++it->errors;
            return 0;
        }
        previous = r.previous;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (r.displays.empty()) {
        // Ours may still be installed from an earlier window, behind a handler that replaced
        // it then and has since been removed: it must not become its own predecessor.
        const XErrorHandler previous = XSetErrorHandler(handle_error);
        if (previous != handle_error) r.previous = previous;
    }
    r.displays.push_back({display, 0});
}

ErrorTrap::~ErrorTrap() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    std::erase_if(r.displays, [&](const Registered& d) { return d.display == display_; });
    if (!r.displays.empty()) return;
    const XErrorHandler current = XSetErrorHandler(r.previous);
    // Whoever installed a handler after ours keeps it; ours, left in its chain, passes on.
    if (current != handle_error) XSetErrorHandler(current);
}

std::uint64_t ErrorTrap::errors() const {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    for (const Registered& d : r.displays) {
        if (d.display == display_) return d.errors;
    }
    return 0;
}

}  // namespace tonvera::window::x11
