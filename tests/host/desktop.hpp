// The desktop a test host's editors live on: the host's own top-level windows, the plug-in's
// child windows in them, what those show, and a user's pointer and keyboard. On Linux a
// private X server (the program registers an XvfbEnvironment) with xdotool for the user; on
// Windows the system's own windows with the user's input posted as window messages.
#pragma once

#include "tests/host/host_loop.hpp"
#include "tests/host/test_host.hpp"
#include "tests/support/rgb.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::testing {

// An X window id, or a window handle on Windows; 0 for none.
using NativeWindow = std::uintptr_t;

class Desktop {
public:
    // Input is delivered while the loop serves the editors.
    explicit Desktop(HostLoop& loop);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const;

    // A shown top-level window of the host's, at the desktop's top left.
    NativeWindow make_parent(std::uint32_t width = 900, std::uint32_t height = 900);
    void destroy(NativeWindow window);
    // A window's first child; 0 for none.
    NativeWindow first_child(NativeWindow parent) const;
    EditorPixels size_of(NativeWindow window) const;
    // What the screen shows of a window ({999, 999, 999} when it cannot be read).
    Rgb pixel(NativeWindow window, int x, int y) const;
    // A rectangle of it, row by row (empty when it cannot be read or is not wholly inside).
    std::vector<Rgb> pixels(NativeWindow window, int x, int y, int width, int height) const;

    // The desktop's DPI (none: the default, 96), as a desktop's settings daemon sets it on
    // Linux. On Windows it belongs to the session (96 under Wine): can_set_dpi() is false
    // there, and only none may be asked for.
    static constexpr bool can_set_dpi();
    void set_dpi(std::optional<double> dpi);

    // Shows or hides a window, as a host shows or hides the window an editor sits in.
    void set_shown(NativeWindow window, bool shown);
    // Gives a window the keyboard focus, as a host or window manager does.
    void focus(NativeWindow window);

    // The user, at a pixel of a window; each returns once the input was delivered.
    void move(NativeWindow window, int x, int y);
    void click(NativeWindow window, int x, int y);
    // Presses the left button at (x, y), moves the pointer by (dx, dy) with the button held,
    // and releases it there; while_held runs once the press has been delivered.
    void drag(NativeWindow window, int x, int y, int dx, int dy,
              const std::function<void()>& while_held = {});
    // Keys pressed and released in turn (X key symbol names: "Tab", "shift+Tab", "Up",
    // "space", "Return"), to the window that has the keyboard.
    void keys(NativeWindow window, const std::vector<std::string>& names);
    // Notches of the wheel at the pixel; positive turns away from the user (up).
    void wheel(NativeWindow window, int x, int y, int notches);
    // Typed into the window that has the keyboard.
    void type(NativeWindow window, std::string_view text);

    // The text on the system's clipboard; none when it holds no text.
    std::optional<std::string> clipboard_text();

    // Keeps a picture of the window in the test's artefacts folder; its path, or empty when
    // the system has no way to take one.
    std::string screenshot(NativeWindow window, const std::string& name);

    struct System;

private:
    HostLoop& loop_;
    std::unique_ptr<System> system_;
};

#ifdef _WIN32
constexpr bool Desktop::can_set_dpi() { return false; }
#else
constexpr bool Desktop::can_set_dpi() { return true; }
#endif

}  // namespace tonvera::testing
