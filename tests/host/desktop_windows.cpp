/*
 * Implements the Windows desktop for the test host with the system's own windows. Host frames are
 * borderless popups of one registered class, and the user's pointer, keyboard and text input are
 * posted straight to the target window as messages, after which the loop runs so they are
 * delivered before the call returns. Pixels are read back from the editor's OpenGL back buffer
 * through a context owned by System. The DPI cannot be set, and screenshots are not taken.
 */
#include "tests/host/desktop.hpp"

#include "platform/windows/utf16.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <GL/gl.h>

#include <string>
#include <string_view>

namespace tonvera::testing {

namespace {

constexpr wchar_t PARENT_CLASS[] = L"TonveraTestHostFrame";

// The host's editor frame does nothing of its own.
ATOM parent_class() {
    // Registered once for the whole process; a failed registration leaves 0, which ok and
    // make_parent report.
    static const ATOM atom = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        description.lpfnWndProc = DefWindowProcW;
        description.hInstance = GetModuleHandleW(nullptr);
        description.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        description.lpszClassName = PARENT_CLASS;
        return RegisterClassExW(&description);
    }();
    return atom;
}

HWND handle(NativeWindow window) { return reinterpret_cast<HWND>(window); }

// Each coordinate goes through SHORT before WORD so negative values keep their 16-bit
// two's-complement form, e.g. x = -5 becomes 0xFFFB.
LPARAM point(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(x)),
                      static_cast<WORD>(static_cast<SHORT>(y)));
}

}  // namespace

struct Desktop::System {
    // Reads the editors' pictures.
    HGLRC reader = nullptr;
    // The lazily created reading context is the only resource System owns.
    ~System() {
        if (reader != nullptr) wglDeleteContext(reader);
    }
};

Desktop::Desktop(HostLoop& loop) : loop_(loop), system_(std::make_unique<System>()) {}
Desktop::~Desktop() = default;

bool Desktop::ok() const { return parent_class() != 0; }

NativeWindow Desktop::make_parent(std::uint32_t width, std::uint32_t height) {
    if (parent_class() == 0) return 0;
    // A popup has no frame, so its client area is exactly width by height; creation failure gives
    // 0.
    HWND parent =
        CreateWindowExW(0, PARENT_CLASS, L"Test host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                        0, static_cast<int>(width), static_cast<int>(height), nullptr, nullptr,
                        GetModuleHandleW(nullptr), nullptr);
    // One loop round lets the creation messages be handled before the window is used.
    loop_.run_once();
    return reinterpret_cast<NativeWindow>(parent);
}

void Desktop::destroy(NativeWindow window) {
    DestroyWindow(handle(window));
    loop_.run_once();
}

NativeWindow Desktop::first_child(NativeWindow parent) const {
    // A handle that is not a window gives 0 instead of being queried.
    if (IsWindow(handle(parent)) == FALSE) return 0;
    return reinterpret_cast<NativeWindow>(GetWindow(handle(parent), GW_CHILD));
}

EditorPixels Desktop::size_of(NativeWindow window) const {
    RECT client{};
    // An unreadable window reports a size of zero by zero.
    if (GetClientRect(handle(window), &client) == FALSE) return {};
    return {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
}

Rgb Desktop::pixel(NativeWindow window, int x, int y) const {
    const std::vector<Rgb> read = pixels(window, x, y, 1, 1);
    return read.empty() ? Rgb{999, 999, 999} : read.front();
}

std::vector<Rgb> Desktop::pixels(NativeWindow window, int x, int y, int width, int height) const {
    const EditorPixels size = size_of(window);
    // The rectangle must lie wholly inside the client area: with a client 900 wide, x 890 and
    // width 20 fails because 910 exceeds 900.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 ||
        static_cast<std::uint32_t>(x + width) > size.width ||
        static_cast<std::uint32_t>(y + height) > size.height) {
        return {};
    }
    // The last frame the editor drew, from its window's OpenGL buffers through a context of
    // our own (any context of the same pixel format may read them): Wine draws a child
    // window's OpenGL picture off screen, so neither the screen nor the window's device
    // context shows it. Wine's software OpenGL keeps the frame in the back buffer after the
    // swap; a real Windows driver need not (its back buffer is undefined after a swap), so
    // these reads are for Wine.
    const HDC dc = GetDC(handle(window));
    if (dc == nullptr) return {};
    // Created from the first window read and reused for every later read.
    if (system_->reader == nullptr) system_->reader = wglCreateContext(dc);
    std::vector<Rgb> result;
    const HDC previous_dc = wglGetCurrentDC();
    const HGLRC previous = wglGetCurrentContext();
    if (system_->reader != nullptr && wglMakeCurrent(dc, system_->reader) != FALSE) {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
        glReadBuffer(GL_BACK);
        // Packing alignment 1 keeps each row exactly width*3 bytes with no padding, which the
        // indexing below relies on.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // OpenGL counts rows from the bottom.
        glReadPixels(x, static_cast<GLint>(size.height) - y - height, width, height, GL_RGB,
                     GL_UNSIGNED_BYTE, rgb.data());
        if (glGetError() == GL_NO_ERROR) {
            result.reserve(static_cast<std::size_t>(width) * height);
            // Rows are walked from last to first to turn OpenGL's bottom-up order into the
            // top-down order callers expect.
            for (int row = height - 1; row >= 0; --row) {
                const unsigned char* at = rgb.data() + static_cast<std::size_t>(row) * width * 3;
                for (int column = 0; column < width; ++column, at += 3) {
                    result.push_back({at[0], at[1], at[2]});
                }
            }
        }
    }
    // Restores whatever context the calling thread had before, so an editor's own context is not
    // left displaced.
    wglMakeCurrent(previous_dc, previous);
    ReleaseDC(handle(window), dc);
    return result;
}

void Desktop::set_dpi(std::optional<double> dpi) {
    EXPECT_FALSE(dpi.has_value()) << "the system's DPI belongs to the session";
}

void Desktop::set_shown(NativeWindow window, bool shown) {
    // SW_SHOWNA shows the window without activating it.
    ShowWindow(handle(window), shown ? SW_SHOWNA : SW_HIDE);
    loop_.run_once();
}

void Desktop::focus(NativeWindow window) {
    SetFocus(handle(window));
    loop_.run_once();
}

void Desktop::move(NativeWindow window, int x, int y) {
    PostMessageW(handle(window), WM_MOUSEMOVE, 0, point(x, y));
    loop_.run_once();
}

void Desktop::click(NativeWindow window, int x, int y) {
    PostMessageW(handle(window), WM_MOUSEMOVE, 0, point(x, y));
    PostMessageW(handle(window), WM_LBUTTONDOWN, MK_LBUTTON, point(x, y));
    PostMessageW(handle(window), WM_LBUTTONUP, 0, point(x, y));
    loop_.run_once();
}

void Desktop::drag(NativeWindow window, int x, int y, int dx, int dy,
                   const std::function<void()>& while_held) {
    PostMessageW(handle(window), WM_MOUSEMOVE, 0, point(x, y));
    PostMessageW(handle(window), WM_LBUTTONDOWN, MK_LBUTTON, point(x, y));
    // Ten rounds let the press be handled before while_held runs and before the held move is
    // posted.
    loop_.run_rounds(10);
    if (while_held) while_held();
    // MK_LBUTTON in the move tells the window the button is still down.
    PostMessageW(handle(window), WM_MOUSEMOVE, MK_LBUTTON, point(x + dx, y + dy));
    loop_.run_rounds(10);
    PostMessageW(handle(window), WM_LBUTTONUP, 0, point(x + dx, y + dy));
    loop_.run_once();
}

namespace {

struct Key {
    UINT virtual_key;
    bool shift;
};

Key key_named(std::string_view name) {
    const bool shift = name.starts_with("shift+");
    // Six is the length of "shift+".
    if (shift) name.remove_prefix(6);
    // A name not listed here leaves key 0.
    UINT key = 0;
    if (name == "Tab") key = VK_TAB;
    if (name == "Up") key = VK_UP;
    if (name == "Down") key = VK_DOWN;
    if (name == "Left") key = VK_LEFT;
    if (name == "Right") key = VK_RIGHT;
    if (name == "space") key = VK_SPACE;
    if (name == "Return") key = VK_RETURN;
    if (name == "Escape") key = VK_ESCAPE;
    return {key, shift};
}

// A key message's flags: one press, the key's scan code, and the extended bit of the keys
// beside the main block.
LPARAM key_flags(UINT virtual_key, bool down) {
    const UINT scan = MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC);
    const bool extended = virtual_key == VK_UP || virtual_key == VK_DOWN ||
                          virtual_key == VK_LEFT || virtual_key == VK_RIGHT;
    // Bit 0 is a repeat count of one, bits 16 to 23 hold the scan code, and bit 24 marks the arrow
    // keys as extended.
    LPARAM flags = 1 | (static_cast<LPARAM>(scan) << 16) | (extended ? (1 << 24) : 0);
    // Bits 30 and 31 mark a release: the key was down and is now going up.
    if (!down) flags |= (static_cast<LPARAM>(1) << 30) | (static_cast<LPARAM>(1) << 31);
    return flags;
}

}  // namespace

void Desktop::keys(NativeWindow window, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const Key key = key_named(name);
        // Shift is pressed before the key and released after it, so the key message arrives while
        // shift is held.
        if (key.shift)
            PostMessageW(handle(window), WM_KEYDOWN, VK_SHIFT, key_flags(VK_SHIFT, true));
        PostMessageW(handle(window), WM_KEYDOWN, key.virtual_key, key_flags(key.virtual_key, true));
        PostMessageW(handle(window), WM_KEYUP, key.virtual_key, key_flags(key.virtual_key, false));
        if (key.shift) PostMessageW(handle(window), WM_KEYUP, VK_SHIFT, key_flags(VK_SHIFT, false));
        loop_.run_rounds(3);
    }
}

void Desktop::wheel(NativeWindow window, int x, int y, int notches) {
    PostMessageW(handle(window), WM_MOUSEMOVE, 0, point(x, y));
    // The wheel's messages carry the pointer in screen coordinates.
    POINT at{x, y};
    ClientToScreen(handle(window), &at);
    // Each notch posts one message of WHEEL_DELTA (120), negated when turning toward the user:
    // notches = -3 posts three messages of -120.
    const int step = notches < 0 ? -WHEEL_DELTA : WHEEL_DELTA;
    for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
        PostMessageW(handle(window), WM_MOUSEWHEEL,
                     MAKEWPARAM(0, static_cast<WORD>(static_cast<SHORT>(step))), point(at.x, at.y));
    }
    loop_.run_once();
}

void Desktop::type(NativeWindow window, std::string_view text) {
    for (const wchar_t unit : platform::windows::to_utf16(text)) {
        // One message per UTF-16 unit, so a character outside the basic plane arrives as two
        // surrogate messages; lParam 1 is a repeat count of one.
        PostMessageW(handle(window), WM_CHAR, unit, 1);
    }
    loop_.run_once();
}

std::optional<std::string> Desktop::clipboard_text() {
    // No text when the clipboard cannot be opened or holds no Unicode text.
    if (OpenClipboard(nullptr) == FALSE) return std::nullopt;
    std::optional<std::string> text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = platform::windows::to_utf8(wide);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Always gives an empty path, so callers see that no picture was kept.
std::string Desktop::screenshot(NativeWindow, const std::string&) { return {}; }

}  // namespace tonvera::testing
