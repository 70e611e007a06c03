#include "tests/host/desktop.hpp"

#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <optional>

namespace tonvera::testing {

struct Desktop::System {
    Display* display = nullptr;
};

namespace {

// Runs a helper program while the host keeps serving its editors; its exit status.
int run(HostLoop& loop, std::vector<std::string> argv) {
    ChildProcess child(std::move(argv));
    std::optional<int> status;
    EXPECT_TRUE(loop.run_until([&] { return (status = child.poll()).has_value(); }));
    return status.value_or(-1);
}

std::vector<std::string> move_to(NativeWindow window, int x, int y) {
    return {"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)};
}

void xdotool(HostLoop& loop, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    EXPECT_EQ(run(loop, std::move(arguments)), 0);
}

}  // namespace

Desktop::Desktop(HostLoop& loop) : loop_(loop), system_(std::make_unique<System>()) {
    system_->display = XOpenDisplay(nullptr);
}

Desktop::~Desktop() {
    if (system_->display != nullptr) XCloseDisplay(system_->display);
}

bool Desktop::ok() const { return system_->display != nullptr; }

NativeWindow Desktop::make_parent(std::uint32_t width, std::uint32_t height) {
    Display* display = system_->display;
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    return parent;
}

void Desktop::destroy(NativeWindow window) {
    XDestroyWindow(system_->display, window);
    XSync(system_->display, False);
}

NativeWindow Desktop::first_child(NativeWindow parent) const {
    return testing::first_child(system_->display, parent);
}

EditorPixels Desktop::size_of(NativeWindow window) const {
    const auto [width, height] = window_size(system_->display, window);
    return {width, height};
}

Rgb Desktop::pixel(NativeWindow window, int x, int y) const {
    return read_pixel(system_->display, window, x, y);
}

std::vector<Rgb> Desktop::pixels(NativeWindow window, int x, int y, int width, int height) const {
    return read_pixels(system_->display, window, x, y, width, height);
}

void Desktop::set_dpi(std::optional<double> dpi) { set_xft_dpi(dpi); }

void Desktop::set_shown(NativeWindow window, bool shown) {
    Display* display = system_->display;
    if (shown) {
        XMapWindow(display, window);
    } else {
        XUnmapWindow(display, window);
    }
    XSync(display, False);
}

void Desktop::focus(NativeWindow window) {
    XSetInputFocus(system_->display, window, RevertToParent, CurrentTime);
    XSync(system_->display, False);
}

void Desktop::move(NativeWindow window, int x, int y) { xdotool(loop_, move_to(window, x, y)); }

void Desktop::click(NativeWindow window, int x, int y) {
    std::vector<std::string> arguments = move_to(window, x, y);
    arguments.insert(arguments.end(), {"click", "1"});
    xdotool(loop_, std::move(arguments));
}

void Desktop::drag(NativeWindow window, int x, int y, int dx, int dy,
                   const std::function<void()>& while_held) {
    std::vector<std::string> press = move_to(window, x, y);
    press.insert(press.end(), {"mousedown", "1"});
    xdotool(loop_, std::move(press));
    // The editor takes the press before anything else happens.
    loop_.run_rounds(10);
    if (while_held) while_held();
    std::vector<std::string> release = move_to(window, x + dx, y + dy);
    release.insert(release.end(), {"mouseup", "1"});
    xdotool(loop_, std::move(release));
}

void Desktop::keys(NativeWindow, const std::vector<std::string>& names) {
    std::vector<std::string> arguments = {"key", "--delay", "20"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    xdotool(loop_, std::move(arguments));
}

void Desktop::wheel(NativeWindow window, int x, int y, int notches) {
    std::vector<std::string> arguments = move_to(window, x, y);
    // Buttons 4 and 5 are the wheel's notches up and down.
    arguments.insert(arguments.end(),
                     {"click", "--repeat", std::to_string(notches < 0 ? -notches : notches),
                      "--delay", "1", notches < 0 ? "5" : "4"});
    xdotool(loop_, std::move(arguments));
}

void Desktop::type(NativeWindow, std::string_view text) {
    // A character beyond the keyboard's map is typed through a key xdotool maps for it and
    // maps back after the delay: the window must have read the key by then.
    std::size_t start = 0;
    while (start < text.size()) {
        const bool ascii = static_cast<unsigned char>(text[start]) < 0x80;
        std::size_t end = start;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii) ++end;
        xdotool(loop_, {"type", "--delay", ascii ? "1" : "60",
                        std::string(text.substr(start, end - start))});
        start = end;
    }
}

std::optional<std::string> Desktop::clipboard_text() {
    ChildProcess child({"xclip", "-selection", "clipboard", "-o"});
    std::optional<int> status;
    EXPECT_TRUE(loop_.run_until([&] { return (status = child.poll()).has_value(); }));
    if (status != 0) return std::nullopt;
    return child.output();
}

std::string Desktop::screenshot(NativeWindow window, const std::string& name) {
    const auto folder = std::filesystem::current_path() / "artefacts";
    std::filesystem::create_directories(folder);
    const auto file = folder / (name + ".png");
    EXPECT_EQ(run(loop_, {"import", "-window", std::to_string(window), file.string()}), 0);
    return file.string();
}

}  // namespace tonvera::testing
