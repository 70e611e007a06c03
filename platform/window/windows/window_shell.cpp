// The Windows form of the window shell: a child window of the host's window with a WGL
// context, fed by the window's own messages. There is no descriptor for the host to watch;
// a timer of the window's own brings the next frame when it is due, so the shell draws
// whenever the host's message loop runs, with or without the host's timer.
#include "platform/window/common/fonts.hpp"
#include "platform/window/common/frame_end.hpp"
#include "platform/window/common/geometry.hpp"
#include "platform/window/common/gui.hpp"
#include "platform/window/common/pacing.hpp"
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

namespace tonvera {

namespace {

using Clock = window::FramePacer::Clock;

constexpr UINT_PTR FRAME_TIMER = 1;
constexpr wchar_t CLASS_NAME[] = L"TonveraEditorWindow";
// Sent to child windows after a DPI change of their parent (Windows 10 1703 on; the headers
// declare it only for builds aimed at that version).
constexpr UINT DPI_CHANGED_AFTER_PARENT = 0x02E3;

WindowError error(WindowError::Kind kind) { return WindowError{kind}; }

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

}  // namespace

struct WindowShell::Impl {
    ~Impl();

    std::expected<void, WindowError> open(HWND parent);
    void pump();
    // Destroys the GUI and the OpenGL context while the window (and so its device context)
    // still exists.
    void release_graphics();

    // Messages.
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void on_button(int button, bool down, LPARAM l);
    void on_key(WPARAM w, LPARAM l, bool down);
    void on_character(wchar_t unit);
    void on_focus(bool focused);
    void move_pointer(LPARAM l);
    double read_scale() const;
    // Whether the window is visible on screen: it and every window above it shown. Windows
    // tells a child nothing when its parent is hidden; a due frame finds out, and the window
    // is painted again when it shows.
    void check_viewable();

    // Frames.
    void request_soon();
    void request_at(Clock::time_point when);
    void schedule();
    void draw(Clock::time_point now);
    std::optional<PixelSize> apply_view(double new_scale, float new_zoom);
    float pixels_per_point() const { return static_cast<float>(scale * zoom); }

    WindowOptions options;
    WindowCallbacks callbacks;

    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC gl = nullptr;
    std::unique_ptr<window::Gui> gui;

    bool visible = true;
    bool viewable = true;
    bool tracking_leave = false;
    double scale = 1.0;
    float zoom = 1.0F;
    std::optional<double> pending_scale;
    PixelSize size;

    window::InputQueue input;
    // The key each held virtual key pressed, plus one (0: none).
    std::array<int, 256> held_keys{};
    // The first half of a character beyond the Basic Multilingual Plane.
    wchar_t high_surrogate = 0;

    window::FramePacer pacer;
    bool timer_set = false;
};

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(l);
        auto* created = static_cast<WindowShell::Impl*>(creation->lpCreateParams);
        // Messages of the creation itself (the first size among them) reach the shell too.
        created->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* impl = reinterpret_cast<WindowShell::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (impl == nullptr || impl->window != window) {
        return DefWindowProcW(window, message, w, l);
    }
    try {
        return impl->handle(message, w, l);
    } catch (...) {
        // Nothing may reach the host's message loop.
        return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace

WindowShell::Impl::~Impl() {
    if (window == nullptr) return;
    release_graphics();
    // Nothing of ours answers the window's last messages.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

void WindowShell::Impl::release_graphics() {
    if (gui) {
        const window::wgl::CurrentContext current(dc, gl);
        gui.reset();
    }
    if (gl != nullptr) wglDeleteContext(gl);
    gl = nullptr;
    if (dc != nullptr) ReleaseDC(window, dc);
    dc = nullptr;
}

std::expected<void, WindowError> WindowShell::Impl::open(HWND parent) {
    const WindowClass& window_class = WindowClass::get();
    if (window_class.atom() == 0) return std::unexpected(error(WindowError::Kind::NoDisplay));
    if (parent == nullptr || IsWindow(parent) == FALSE) {
        return std::unexpected(error(WindowError::Kind::BadParent));
    }
    zoom = window::sanitize_zoom(options.zoom);
    // The parent's scale decides the first size; the window then follows its own.
    scale = window::sanitize_scale(ImGui_ImplWin32_GetDpiScaleForHwnd(parent));
    size = window::window_pixels(options.width_points, options.height_points, zoom, scale);

    const std::wstring title = platform::windows::to_utf16(options.title);
    window = CreateWindowExW(0, CLASS_NAME, title.c_str(),
                             WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                             static_cast<int>(size.width), static_cast<int>(size.height),
                             parent, nullptr, window_class.module(), this);
    if (window == nullptr) return std::unexpected(error(WindowError::Kind::BadParent));
    scale = read_scale();

    dc = GetDC(window);
    if (dc == nullptr || !window::wgl::set_pixel_format(dc)) {
        return std::unexpected(error(WindowError::Kind::NoFramebufferConfig));
    }
    const auto context = window::wgl::create_context(dc);
    if (!context) return std::unexpected(error(WindowError::Kind::NoGlContext));
    gl = context->context;

    const window::wgl::CurrentContext current(dc, gl);
    if (!current.ok()) return std::unexpected(error(WindowError::Kind::NoGlContext));
    auto created = window::Gui::create(context->glsl_version, options.fonts, pixels_per_point());
    if (!created) return std::unexpected(created.error());
    gui = std::move(*created);

    const window::ContextScope scope(gui->context());
    // The toolkit's own clipboard functions on Windows stay in place; its input method
    // window is ours.
    ImGui::GetIO().ImeWindowHandle = window;
    try {
        if (callbacks.build) callbacks.build();
    } catch (...) {
        return std::unexpected(error(WindowError::Kind::GuiSetupFailed));
    }
    // The window may have a scale other than the parent's it was first sized with.
    const PixelSize wanted =
        window::window_pixels(options.width_points, options.height_points, zoom, scale);
    if (wanted != size) {
        gui->bake(pixels_per_point());
        SetWindowPos(window, nullptr, 0, 0, static_cast<int>(wanted.width),
                     static_cast<int>(wanted.height),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        size = wanted;
    }
    window::report_scale(callbacks, scale);
    viewable = IsWindowVisible(window) != FALSE;
    pacer.request_at(Clock::now());
    return {};
}

void WindowShell::Impl::check_viewable() {
    const bool now = window != nullptr && IsWindowVisible(window) != FALSE;
    if (!window::update_viewable(now, viewable, input, callbacks)) return;
    if (viewable) {
        request_soon();
    } else {
        schedule();
    }
}

double WindowShell::Impl::read_scale() const {
    return window::sanitize_scale(ImGui_ImplWin32_GetDpiScaleForHwnd(window));
}

void WindowShell::Impl::pump() {
    if (window == nullptr || !visible || !gui || gui->broken()) return;
    const auto now = Clock::now();
    if (pacer.is_due(now)) {
        check_viewable();
        if (viewable) draw(now);
    }
    schedule();
}

LRESULT WindowShell::Impl::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_TIMER:
            if (w != FRAME_TIMER) break;
            timer_set = false;
            KillTimer(window, FRAME_TIMER);
            pump();
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            check_viewable();
            request_soon();
            return 0;
        }
        case WM_ERASEBKGND: return 1;  // every frame covers the whole window
        case WM_SIZE:
            size = PixelSize{LOWORD(l), HIWORD(l)};
            request_soon();
            return 0;
        case WM_MOUSEMOVE:
            if (!tracking_leave) {
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
                tracking_leave = TrackMouseEvent(&track) != FALSE;
            }
            move_pointer(l);
            request_soon();
            return 0;
        case WM_MOUSELEAVE:
            tracking_leave = false;
            // While a button is held the pointer is captured and still ours (a drag).
            if (GetCapture() != window) {
                input.move(-FLT_MAX, -FLT_MAX);
                request_soon();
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
            input.wheel(0.0F, static_cast<float>(GET_WHEEL_DELTA_WPARAM(w)) / WHEEL_DELTA);
            request_soon();
            return 0;
        case WM_MOUSEHWHEEL:
            // Windows counts a turn to the right as positive, the toolkit one to the left.
            input.wheel(-static_cast<float>(GET_WHEEL_DELTA_WPARAM(w)) / WHEEL_DELTA, 0.0F);
            request_soon();
            return 0;
        case WM_CAPTURECHANGED:
            if (reinterpret_cast<HWND>(l) == window) return 0;
            // Another window took the pointer: no button of ours is held any more. (Losing the
            // keyboard focus ends no press: a host may take the focus back to its own window
            // while the user still drags here.)
            input.release_buttons();
            request_soon();
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP:
            on_key(w, l, message == WM_KEYDOWN || message == WM_SYSKEYDOWN);
            // Alt's system keys still reach the host's menu handling.
            if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) break;
            return 0;
        case WM_CHAR:
            on_character(static_cast<wchar_t>(w));
            return 0;
        case WM_SETFOCUS: on_focus(true); return 0;
        case WM_KILLFOCUS: on_focus(false); return 0;
        case WM_GETDLGCODE:
            // Tab, arrows and Enter belong to the editor, not to a host's dialog navigation.
            return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
        case WM_DPICHANGED:
        case DPI_CHANGED_AFTER_PARENT:
        case WM_SETTINGCHANGE:
        case WM_DISPLAYCHANGE: {
            const double new_scale = read_scale();
            if (new_scale != scale) {
                pending_scale = new_scale;
                request_soon();
            }
            break;
        }
        case WM_DESTROY:
            // The host destroyed our parent, and so this window, ahead of close(): its device
            // context is still valid now, and never again.
            release_graphics();
            window = nullptr;
            return 0;
        default: break;
    }
    return DefWindowProcW(window, message, w, l);
}

void WindowShell::Impl::move_pointer(LPARAM l) {
    const float ppp = pixels_per_point();
    input.move(static_cast<float>(GET_X_LPARAM(l)) / ppp,
               static_cast<float>(GET_Y_LPARAM(l)) / ppp);
}

void WindowShell::Impl::on_button(int button, bool down, LPARAM l) {
    move_pointer(l);
    input.button(button, down);
    if (down) {
        // A child window gets no keyboard focus unless it takes it: a click is the user's
        // ask. The pointer stays ours until the last button is released (a drag).
        SetFocus(window);
        if (GetCapture() != window) SetCapture(window);
    } else if ((GetKeyState(VK_LBUTTON) & 0x8000) == 0 && (GetKeyState(VK_RBUTTON) & 0x8000) == 0 &&
               (GetKeyState(VK_MBUTTON) & 0x8000) == 0 && GetCapture() == window) {
        ReleaseCapture();
    }
    request_soon();
}

void WindowShell::Impl::on_key(WPARAM w, LPARAM l, bool down) {
    const auto virtual_key = static_cast<unsigned int>(w);
    if (virtual_key >= held_keys.size()) return;
    if (down) {
        const bool extended = (HIWORD(l) & KF_EXTENDED) != 0;
        if (const auto key = window::win32::key_of(virtual_key, extended)) {
            held_keys[virtual_key] = *key + 1;
            input.key(*key, true);
        }
    } else if (held_keys[virtual_key] != 0) {
        input.key(held_keys[virtual_key] - 1, false);
        held_keys[virtual_key] = 0;
    }
    request_soon();
}

void WindowShell::Impl::on_character(wchar_t unit) {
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
    input.text(character);
    request_soon();
}

void WindowShell::Impl::on_focus(bool focused) {
    if (!focused) {
        held_keys.fill(0);
        high_surrogate = 0;
    }
    input.focus(focused);
    request_soon();
}

void WindowShell::Impl::request_soon() {
    pacer.request_soon();
    schedule();
}

void WindowShell::Impl::request_at(Clock::time_point when) {
    pacer.request_at(when);
    schedule();
}

void WindowShell::Impl::schedule() {
    if (window == nullptr) return;
    const auto due = pacer.due();
    if (!due || !visible || !viewable) {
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

std::optional<PixelSize> WindowShell::Impl::apply_view(double new_scale, float new_zoom) {
    if (new_scale == scale && new_zoom == zoom) return std::nullopt;
    if (new_scale != scale) window::report_scale(callbacks, new_scale);
    scale = new_scale;
    zoom = new_zoom;
    gui->bake(pixels_per_point());
    const PixelSize wanted =
        window::window_pixels(options.width_points, options.height_points, zoom, scale);
    if (wanted == size) return std::nullopt;
    size = wanted;
    SetWindowPos(window, nullptr, 0, 0, static_cast<int>(wanted.width),
                 static_cast<int>(wanted.height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return wanted;
}

void WindowShell::Impl::draw(Clock::time_point now) {
    std::optional<PixelSize> resized;
    {
        const window::wgl::CurrentContext current(dc, gl);
        if (!current.ok()) return;
        const auto elapsed = pacer.begin_frame(now);
        const window::FrameOutcome outcome =
            gui->frame(input, size, scale, zoom, elapsed, callbacks.frame);
        if (outcome.drawn) SwapBuffers(dc);
        resized = window::end_frame(outcome, now, scale, zoom, pending_scale, pacer,
                                    [this](double new_scale, float new_zoom) {
                                        return apply_view(new_scale, new_zoom);
                                    });
    }
    window::request_resize(callbacks, resized);
}

std::expected<WindowShell, WindowError> WindowShell::create(std::uintptr_t parent,
                                                            WindowOptions options,
                                                            WindowCallbacks callbacks) {
    try {
        auto impl = std::make_unique<Impl>();
        options.fonts = window::usable_fonts(std::move(options.fonts));
        impl->options = std::move(options);
        impl->callbacks = std::move(callbacks);
        if (auto opened = impl->open(reinterpret_cast<HWND>(parent)); !opened) {
            return std::unexpected(opened.error());
        }
        return WindowShell(std::move(impl));
    } catch (...) {
        return std::unexpected(error(WindowError::Kind::GuiSetupFailed));
    }
}

WindowShell::WindowShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowShell::WindowShell(WindowShell&&) noexcept = default;
WindowShell& WindowShell::operator=(WindowShell&&) noexcept = default;
WindowShell::~WindowShell() = default;

void WindowShell::close() { impl_.reset(); }

int WindowShell::connection_fd() const { return -1; }

void WindowShell::handle_events() {
    if (!impl_) return;
    try {
        impl_->pump();
    } catch (...) {
        // Nothing may reach the host's event loop; the next call starts afresh.
    }
}

void WindowShell::tick() { handle_events(); }

void WindowShell::set_visible(bool visible) {
    if (!impl_ || impl_->window == nullptr || impl_->visible == visible) return;
    impl_->visible = visible;
    ShowWindow(impl_->window, visible ? SW_SHOWNA : SW_HIDE);
    if (visible) {
        impl_->check_viewable();
        impl_->request_soon();
    } else {
        impl_->input.release_buttons();
    }
    impl_->schedule();
}

bool WindowShell::showing() const {
    return impl_ && impl_->window != nullptr && impl_->visible && impl_->viewable;
}

double WindowShell::system_scale() {
    const HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 1.0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return window::sanitize_scale(dpi / window::BASE_DPI);
}

PixelSize WindowShell::size() const { return impl_ ? impl_->size : PixelSize{}; }
bool WindowShell::is_open() const { return impl_ && impl_->window != nullptr; }
double WindowShell::scale() const { return impl_ ? impl_->scale : 1.0; }
float WindowShell::zoom() const { return impl_ ? impl_->zoom : 1.0F; }

}  // namespace tonvera
