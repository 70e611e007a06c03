// The Windows window of the shell: a child window of the host's window with a WGL context,
// fed by the window's own messages. There is no descriptor for the host to watch; a timer of
// the window's own brings the next frame when it is due, so the shell draws whenever the
// host's message loop runs, with or without the host's timer.
#include "platform/window/common/geometry.hpp"
#include "platform/window/common/native_window.hpp"
#include "platform/window/common/shell_core.hpp"
#include "platform/window/windows/wgl.hpp"
#include "platform/window/windows/win_keys.hpp"
#include "platform/window/window.hpp"
#include "platform/windows/utf16.hpp"

#include <backends/imgui_impl_win32.h>

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cfloat>

namespace tonvera::window {

namespace {

using Clock = FramePacer::Clock;

constexpr UINT_PTR FRAME_TIMER = 1;
constexpr wchar_t CLASS_NAME[] = L"TonveraEditorWindow";
// Sent to child windows after a DPI change of their parent (Windows 10 1703 on; the headers
// declare it only for builds aimed at that version).
constexpr UINT DPI_CHANGED_AFTER_PARENT = 0x02E3;

std::unexpected<WindowError> error(WindowError::Kind kind) {
    return std::unexpected(WindowError{kind});
}

// The module this code is linked into: the window class belongs to it, not to the host.
HINSTANCE own_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&own_module), &module);
    return module;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

// The window class, registered once per module and unregistered when the module unloads (a
// class left behind would point into unloaded code).
class WindowClass {
public:
    static const WindowClass& get() {
        static const WindowClass registered;
        return registered;
    }
    ~WindowClass() {
        if (atom_ != 0) UnregisterClassW(CLASS_NAME, module_);
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;

    ATOM atom() const { return atom_; }
    HINSTANCE module() const { return module_; }

private:
    WindowClass() : module_(own_module()) {
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        // OpenGL wants the same device context for the window's whole life.
        description.style = CS_OWNDC;
        description.lpfnWndProc = window_procedure;
        description.hInstance = module_;
        description.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        description.lpszClassName = CLASS_NAME;
        atom_ = RegisterClassExW(&description);
    }

    HINSTANCE module_;
    ATOM atom_ = 0;
};

class Win32Window final : public NativeWindow {
public:
    explicit Win32Window(ShellCore& core) : core_(core) {}
    ~Win32Window() override;

    std::expected<double, WindowError> connect(std::uintptr_t parent) override;
    std::expected<const char*, WindowError> open(PixelSize size, const char* title) override;
    void attach(ImGuiIO& io) override;
    bool alive() const override { return window != nullptr; }
    int connection_fd() const override { return -1; }
    double read_scale() const override;
    bool viewable() const override { return window != nullptr && IsWindowVisible(window) != FALSE; }
    // Windows tells a child nothing when its parent is hidden: a due frame finds out, and the
    // window is painted again when it shows.
    bool polls_viewable() const override { return true; }
    void resize(PixelSize size) override;
    void show(bool visible) override;
    bool make_current() override;
    void release_current() override { current.reset(); }
    void swap() override { SwapBuffers(dc); }
    // The host's message loop hands the window its messages.
    void pump() override {}
    void schedule(std::optional<Clock::time_point> due) override;
    void settle() override {}

    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    HWND window = nullptr;

private:
    // Destroys the OpenGL context while the window (and so its device context) still exists.
    void release_graphics();

    void on_button(int button, bool down, LPARAM l);
    void on_key(WPARAM w, LPARAM l, bool down);
    void on_character(wchar_t unit);
    void on_focus(bool focused);
    void move_pointer(LPARAM l);

    ShellCore& core_;
    HWND parent_window = nullptr;
    HDC dc = nullptr;
    HGLRC gl = nullptr;
    std::optional<wgl::CurrentContext> current;
    bool tracking_leave = false;
    bool timer_set = false;
    // The key each held virtual key pressed, plus one (0: none).
    std::array<int, 256> held_keys{};
    // The first half of a character beyond the Basic Multilingual Plane.
    wchar_t high_surrogate = 0;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(l);
        auto* created = static_cast<Win32Window*>(creation->lpCreateParams);
        // Messages of the creation itself (the first size among them) reach the shell too.
        created->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* native = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (native == nullptr || native->window != window) {
        return DefWindowProcW(window, message, w, l);
    }
    try {
        return native->handle(message, w, l);
    } catch (...) {
        // Nothing may reach the host's message loop.
        return DefWindowProcW(window, message, w, l);
    }
}

Win32Window::~Win32Window() {
    if (window == nullptr) return;
    release_graphics();
    // Nothing of ours answers the window's last messages.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

void Win32Window::release_graphics() {
    current.reset();
    if (gl != nullptr) wglDeleteContext(gl);
    gl = nullptr;
    if (dc != nullptr) ReleaseDC(window, dc);
    dc = nullptr;
}

std::expected<double, WindowError> Win32Window::connect(std::uintptr_t parent) {
    if (WindowClass::get().atom() == 0) return error(WindowError::Kind::NoDisplay);
    parent_window = reinterpret_cast<HWND>(parent);
    if (parent_window == nullptr || IsWindow(parent_window) == FALSE) {
        return error(WindowError::Kind::BadParent);
    }
    // The parent's scale decides the first size; the window then follows its own.
    return sanitize_scale(ImGui_ImplWin32_GetDpiScaleForHwnd(parent_window));
}

std::expected<const char*, WindowError> Win32Window::open(PixelSize size, const char* title) {
    const std::wstring wide_title = platform::windows::to_utf16(title);
    window = CreateWindowExW(0, CLASS_NAME, wide_title.c_str(),
                             WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                             static_cast<int>(size.width), static_cast<int>(size.height),
                             parent_window, nullptr, WindowClass::get().module(), this);
    if (window == nullptr) return error(WindowError::Kind::BadParent);
    dc = GetDC(window);
    if (dc == nullptr || !wgl::set_pixel_format(dc)) {
        return error(WindowError::Kind::NoFramebufferConfig);
    }
    const auto context = wgl::create_context(dc);
    if (!context) return error(WindowError::Kind::NoGlContext);
    gl = context->context;
    return context->glsl_version;
}

void Win32Window::attach(ImGuiIO& io) {
    // The toolkit's own clipboard functions on Windows stay in place; its input method
    // window is ours.
    io.ImeWindowHandle = window;
}

bool Win32Window::make_current() {
    current.emplace(dc, gl);
    return current->ok();
}

double Win32Window::read_scale() const {
    return sanitize_scale(ImGui_ImplWin32_GetDpiScaleForHwnd(window));
}

void Win32Window::resize(PixelSize size) {
    SetWindowPos(window, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::show(bool visible) { ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE); }

void Win32Window::schedule(std::optional<Clock::time_point> due) {
    if (window == nullptr) return;
    if (!due) {
        if (timer_set) KillTimer(window, FRAME_TIMER);
        timer_set = false;
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    // Windows holds a timer to at least USER_TIMER_MINIMUM; setting it again replaces it.
    const auto milliseconds = static_cast<UINT>(
        std::clamp<std::int64_t>(wait.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    timer_set = SetTimer(window, FRAME_TIMER, milliseconds, nullptr) != 0;
}

LRESULT Win32Window::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_TIMER:
            if (w != FRAME_TIMER) break;
            timer_set = false;
            KillTimer(window, FRAME_TIMER);
            core_.pump();
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            core_.check_viewable();
            core_.request_soon();
            return 0;
        }
        case WM_ERASEBKGND: return 1;  // every frame covers the whole window
        case WM_SIZE: core_.resized(PixelSize{LOWORD(l), HIWORD(l)}); return 0;
        case WM_MOUSEMOVE:
            if (!tracking_leave) {
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
                tracking_leave = TrackMouseEvent(&track) != FALSE;
            }
            move_pointer(l);
            core_.request_soon();
            return 0;
        case WM_MOUSELEAVE:
            tracking_leave = false;
            // While a button is held the pointer is captured and still ours (a drag).
            if (GetCapture() != window) {
                core_.input().move(-FLT_MAX, -FLT_MAX);
                core_.request_soon();
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: on_button(0, true, l); return 0;
        case WM_LBUTTONUP: on_button(0, false, l); return 0;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK: on_button(1, true, l); return 0;
        case WM_RBUTTONUP: on_button(1, false, l); return 0;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK: on_button(2, true, l); return 0;
        case WM_MBUTTONUP: on_button(2, false, l); return 0;
        case WM_MOUSEWHEEL:
            core_.input().wheel(0.0F, static_cast<float>(GET_WHEEL_DELTA_WPARAM(w)) / WHEEL_DELTA);
            core_.request_soon();
            return 0;
        case WM_MOUSEHWHEEL:
            // Windows counts a turn to the right as positive, the toolkit one to the left.
            core_.input().wheel(-static_cast<float>(GET_WHEEL_DELTA_WPARAM(w)) / WHEEL_DELTA, 0.0F);
            core_.request_soon();
            return 0;
        case WM_CAPTURECHANGED:
            if (reinterpret_cast<HWND>(l) == window) return 0;
            // Another window took the pointer: no button of ours is held any more. (Losing the
            // keyboard focus ends no press: a host may take the focus back to its own window
            // while the user still drags here.)
            core_.input().release_buttons();
            core_.request_soon();
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            on_key(w, l, message == WM_KEYDOWN || message == WM_SYSKEYDOWN);
            // Alt's system keys still reach the host's menu handling.
            if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) break;
            return 0;
        case WM_CHAR: on_character(static_cast<wchar_t>(w)); return 0;
        case WM_SETFOCUS: on_focus(true); return 0;
        case WM_KILLFOCUS: on_focus(false); return 0;
        case WM_GETDLGCODE:
            // Tab, arrows and Enter belong to the editor, not to a host's dialog navigation.
            return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
        case WM_DPICHANGED:
        case DPI_CHANGED_AFTER_PARENT:
        case WM_SETTINGCHANGE:
        case WM_DISPLAYCHANGE: core_.scale_announced(read_scale()); break;
        case WM_DESTROY:
            // The host destroyed our parent, and so this window, ahead of close(): its device
            // context is still valid now, and never again.
            core_.release_gui();
            release_graphics();
            window = nullptr;
            return 0;
        default: break;
    }
    return DefWindowProcW(window, message, w, l);
}

void Win32Window::move_pointer(LPARAM l) {
    const float ppp = core_.pixels_per_point();
    core_.input().move(static_cast<float>(GET_X_LPARAM(l)) / ppp,
                       static_cast<float>(GET_Y_LPARAM(l)) / ppp);
}

void Win32Window::on_button(int button, bool down, LPARAM l) {
    move_pointer(l);
    core_.input().button(button, down);
    if (down) {
        // A child window gets no keyboard focus unless it takes it: a click is the user's
        // ask. The pointer stays ours until the last button is released (a drag).
        SetFocus(window);
        if (GetCapture() != window) SetCapture(window);
    } else if ((GetKeyState(VK_LBUTTON) & 0x8000) == 0 && (GetKeyState(VK_RBUTTON) & 0x8000) == 0 &&
               (GetKeyState(VK_MBUTTON) & 0x8000) == 0 && GetCapture() == window) {
        ReleaseCapture();
    }
    core_.request_soon();
}

void Win32Window::on_key(WPARAM w, LPARAM l, bool down) {
    const auto virtual_key = static_cast<unsigned int>(w);
    if (virtual_key >= held_keys.size()) return;
    if (down) {
        const bool extended = (HIWORD(l) & KF_EXTENDED) != 0;
        if (const auto key = window::win32::key_of(virtual_key, extended)) {
            held_keys[virtual_key] = *key + 1;
            core_.input().key(*key, true);
        }
    } else if (held_keys[virtual_key] != 0) {
        core_.input().key(held_keys[virtual_key] - 1, false);
        held_keys[virtual_key] = 0;
    }
    core_.request_soon();
}

void Win32Window::on_character(wchar_t unit) {
    if (unit >= 0xD800 && unit < 0xDC00) {
        high_surrogate = unit;
        return;
    }
    char32_t character = unit;
    if (unit >= 0xDC00 && unit < 0xE000) {
        if (high_surrogate == 0) return;
        character = 0x10000 + ((static_cast<char32_t>(high_surrogate) - 0xD800) << 10) +
                    (static_cast<char32_t>(unit) - 0xDC00);
    }
    high_surrogate = 0;
    core_.input().text(character);
    core_.request_soon();
}

void Win32Window::on_focus(bool focused) {
    if (!focused) {
        held_keys.fill(0);
        high_surrogate = 0;
    }
    core_.input().focus(focused);
    core_.request_soon();
}

}  // namespace

std::unique_ptr<NativeWindow> make_native_window(ShellCore& core) {
    return std::make_unique<Win32Window>(core);
}

}  // namespace tonvera::window

namespace tonvera {

double WindowShell::system_scale() {
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 1.0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return window::sanitize_scale(dpi / window::BASE_DPI);
}

}  // namespace tonvera
