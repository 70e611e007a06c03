#include "tests/host/desktop.hpp"

#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::testing {

struct Desktop::System {
    Display* display = nullptr;
    // Key codes that had no symbol, given to characters beyond the keyboard's map for as long
    // as the desktop lives.
    std::map<KeySym, KeyCode> bound;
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
    Display* display = system_->display;
    if (display == nullptr) return;
    for (const auto& [symbol, code] : system_->bound) {
        KeySym none[] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, code, 2, none, 1);
    }
    XCloseDisplay(display);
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

namespace {

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> points;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
            point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        points.push_back(point);
        at += length;
    }
    return points;
}

// A key code whose every symbol is NoSymbol and that the desktop has not given out; 0 for none.
KeyCode spare_key_code(Display* display, const std::map<KeySym, KeyCode>& bound) {
    int low = 0;
    int high = 0;
    XDisplayKeycodes(display, &low, &high);
    int per_code = 0;
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
    if (map == nullptr) return 0;
    KeyCode spare = 0;
    for (int code = high; code >= low && spare == 0; --code) {
        const KeySym* symbols = map + static_cast<std::ptrdiff_t>(code - low) * per_code;
        const bool unused = std::all_of(symbols, symbols + per_code,
                                        [](KeySym symbol) { return symbol == NoSymbol; });
        const bool given = std::any_of(bound.begin(), bound.end(),
                                       [&](const auto& entry) { return entry.second == code; });
        if (unused && !given) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    return spare;
}

}  // namespace

void Desktop::type(NativeWindow, std::string_view text) {
    // xdotool types a character beyond the keyboard's map through a key code that it maps for
    // the character and maps back after its delay, while a window translates a key into text
    // when it reads the press: a window that reads late (a busy machine) finds the key code
    // mapped back, and the character is lost. Such characters get key codes of their own here
    // that stay theirs while the desktop lives, and are pressed by their symbols.
    Display* display = system_->display;
    std::size_t start = 0;
    while (start < text.size()) {
        const bool ascii = static_cast<unsigned char>(text[start]) < 0x80;
        std::size_t end = start;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii) ++end;
        const std::string_view run = text.substr(start, end - start);
        start = end;
        if (ascii) {
            xdotool(loop_, {"type", "--delay", "1", std::string(run)});
            continue;
        }
        std::vector<std::string> arguments = {"key", "--delay", "20"};
        for (const char32_t point : code_points(run)) {
            // The symbol of a character: Latin-1's own below U+0100, else 0x01000000 + U.
            const KeySym symbol = point < 0x100 ? point : 0x01000000 + point;
            if (!system_->bound.contains(symbol)) {
                const KeyCode code = spare_key_code(display, system_->bound);
                ASSERT_NE(code, 0)
                    << "no key code left for U+" << std::hex << static_cast<unsigned long>(point);
                KeySym both[] = {symbol, symbol};  // with and without Shift
                XChangeKeyboardMapping(display, code, 2, both, 1);
                XSync(display, False);
                system_->bound.emplace(symbol, code);
            }
            const char* name = XKeysymToString(symbol);
            ASSERT_NE(name, nullptr) << "U+" << std::hex << static_cast<unsigned long>(point);
            arguments.emplace_back(name);
        }
        xdotool(loop_, std::move(arguments));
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
