// The X11 form of the window shell: a child window on a display connection of its own, with a
// GLX context, fed by the host's timer and by the connection's file descriptor.
#include "platform/window/common/fonts.hpp"
#include "platform/window/common/frame_end.hpp"
#include "platform/window/common/geometry.hpp"
#include "platform/window/common/gui.hpp"
#include "platform/window/common/pacing.hpp"
#include "platform/window/linux/glx.hpp"
#include "platform/window/linux/x_clipboard.hpp"
#include "platform/window/linux/x_errors.hpp"
#include "platform/window/linux/x_keys.hpp"
#include "platform/window/window.hpp"

#include <imgui_internal.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <string>
#include <vector>

namespace tonvera {

namespace {

using Clock = window::FramePacer::Clock;

constexpr long WINDOW_EVENTS = ExposureMask | StructureNotifyMask | KeyPressMask |
                               KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                               PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                               FocusChangeMask | PropertyChangeMask;

constexpr unsigned int BUTTONS_HELD = Button1Mask | Button2Mask | Button3Mask;

WindowError error(WindowError::Kind kind) { return WindowError{kind}; }

}  // namespace

struct WindowShell::Impl {
    ~Impl();

    std::expected<void, WindowError> open(Window parent);
    void pump();

    // Events.
    void process_events();
    void dispatch(XEvent& event);
    void on_button(const XButtonEvent& event);
    void on_key(XKeyEvent& event);
    void on_focus(bool focused);
    std::string key_text(XKeyEvent& event, KeySym& symbol);
    double read_scale() const;

    // Whether the windows above the window are all mapped (it shows unless we hid it). They
    // are watched for being mapped, unmapped and moved to other parents.
    void watch_ancestors();
    bool is_ancestor(Window other) const;
    void check_viewable();

    // Frames.
    void request_soon() { pacer.request_soon(); }
    void draw(Clock::time_point now);
    std::optional<PixelSize> apply_view(double new_scale, float new_zoom);
    float pixels_per_point() const { return static_cast<float>(scale * zoom); }

    static const char* get_clipboard(void* user);
    static void set_clipboard(void* user, const char* text);

    WindowOptions options;
    WindowCallbacks callbacks;

    Display* display = nullptr;
    std::optional<window::x11::ErrorTrap> trap;
    Window root = None;
    Window window = None;
    bool window_alive = false;
    Colormap colormap = None;
    GLXContext gl = nullptr;
    XIM input_method = nullptr;
    XIC input_context = nullptr;
    std::unique_ptr<window::Gui> gui;
    std::optional<window::x11::Clipboard> clipboard;
    std::string clipboard_text;
    Atom resource_manager = None;

    bool visible = true;
    bool viewable = true;
    // From the parent up to, not including, the root.
    std::vector<Window> ancestors;
    double scale = 1.0;
    float zoom = 1.0F;
    std::optional<double> pending_scale;
    PixelSize size;

    window::InputQueue input;
    // The key each held key code pressed, plus one (0: none): the release must reach the
    // same key even when the modifiers changed its symbol meanwhile.
    std::array<int, 256> held_keys{};
    Time last_time = CurrentTime;

    window::FramePacer pacer;
};

WindowShell::Impl::~Impl() {
    if (display == nullptr) return;
    if (window_alive) {
        // The host may have destroyed our parent, and so our window, a moment ago.
        XSync(display, False);
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, DestroyNotify, &event)) window_alive = false;
    }
    if (gui) {
        // A context of OpenGL 3 may be made current without a drawable once the window is gone.
        const window::x11::CurrentContext current(display, window_alive ? window : None, gl);
        gui.reset();
    }
    if (gl != nullptr) glXDestroyContext(display, gl);
    if (input_context != nullptr) XDestroyIC(input_context);
    if (input_method != nullptr) XCloseIM(input_method);
    if (window_alive) XDestroyWindow(display, window);
    if (colormap != None) XFreeColormap(display, colormap);
    XSync(display, False);
    // Closing may still report errors: the trap stays until the connection is gone.
    XCloseDisplay(display);
    trap.reset();
}

std::expected<void, WindowError> WindowShell::Impl::open(Window parent) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::unexpected(error(WindowError::Kind::NoDisplay));
    trap.emplace(display);
    const int screen = DefaultScreen(display);
    root = RootWindow(display, screen);

    // Xft.dpi lives in the root window's resource database; watch it for changes.
    resource_manager = XInternAtom(display, "RESOURCE_MANAGER", False);
    XSelectInput(display, root, PropertyChangeMask);
    scale = read_scale();
    zoom = window::sanitize_zoom(options.zoom);
    size = window::window_pixels(options.width_points, options.height_points, zoom, scale);

    const auto framebuffer = window::x11::choose_framebuffer(display, screen);
    if (!framebuffer) return std::unexpected(error(WindowError::Kind::NoFramebufferConfig));
    // The visual may differ from the parent's: the window then needs its own colormap and
    // border pixel, or the server refuses it.
    colormap = XCreateColormap(display, root, framebuffer->visual.visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    attributes.event_mask = WINDOW_EVENTS;
    const std::uint64_t errors_before = trap->errors();
    window = XCreateWindow(display, parent, 0, 0, size.width, size.height, 0,
                           framebuffer->visual.depth, InputOutput, framebuffer->visual.visual,
                           CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    XSync(display, False);
    if (trap->errors() != errors_before) {
        window = None;
        return std::unexpected(error(WindowError::Kind::BadParent));
    }
    window_alive = true;
    XStoreName(display, window, options.title);
    // Held keys then repeat as presses alone, without a release between them.
    XkbSetDetectableAutoRepeat(display, True, nullptr);

    // Text comes through the input method where one opens (dead keys, compose, any script);
    // without one, the key symbols' Latin-1 text.
    input_method = XOpenIM(display, nullptr, nullptr, nullptr);
    if (input_method != nullptr) {
        input_context = XCreateIC(input_method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                  XNClientWindow, window, XNFocusWindow, window, nullptr);
        long filter_events = 0;
        if (input_context != nullptr &&
            XGetICValues(input_context, XNFilterEvents, &filter_events, nullptr) == nullptr) {
            XSelectInput(display, window, WINDOW_EVENTS | filter_events);
        }
    }

    const auto context = window::x11::create_context(display, framebuffer->config, *trap);
    if (!context) return std::unexpected(error(WindowError::Kind::NoGlContext));
    gl = context->context;
    clipboard.emplace(display, window);
    XMapWindow(display, window);
    watch_ancestors();
    check_viewable();

    const window::x11::CurrentContext current(display, window, gl);
    if (!current.ok()) return std::unexpected(error(WindowError::Kind::NoGlContext));
    auto created = window::Gui::create(context->glsl_version, options.fonts, pixels_per_point());
    if (!created) return std::unexpected(created.error());
    gui = std::move(*created);

    const window::ContextScope scope(gui->context());
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
    try {
        if (callbacks.build) callbacks.build();
    } catch (...) {
        return std::unexpected(error(WindowError::Kind::GuiSetupFailed));
    }
    window::report_scale(callbacks, scale);
    pacer.request_at(Clock::now());
    return {};
}

void WindowShell::Impl::watch_ancestors() {
    for (const Window above : ancestors) XSelectInput(display, above, NoEventMask);
    ancestors.clear();
    Window current = window;
    for (;;) {
        Window root_of = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root_of, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        if (parent == None || parent == root) break;
        ancestors.push_back(parent);
        current = parent;
    }
    // Our connection's own selection on the host's windows: the host's is its own.
    for (const Window above : ancestors) XSelectInput(display, above, StructureNotifyMask);
}

bool WindowShell::Impl::is_ancestor(Window other) const {
    return std::find(ancestors.begin(), ancestors.end(), other) != ancestors.end();
}

void WindowShell::Impl::check_viewable() {
    // Mapped inside a window that is not (IsUnviewable), or gone. A window we unmapped
    // ourselves (IsUnmapped) is no concern of this: `visible` says so.
    XWindowAttributes attributes{};
    const bool now = XGetWindowAttributes(display, window, &attributes) != 0 &&
                     attributes.map_state != IsUnviewable;
    if (window::update_viewable(now, viewable, input, callbacks) && viewable) request_soon();
}

double WindowShell::Impl::read_scale() const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    std::string resources;
    if (XGetWindowProperty(display, root, resource_manager, 0, LONG_MAX / 4, False, XA_STRING,
                           &type, &format, &count, &bytes_after, &data) == Success &&
        data != nullptr) {
        if (format == 8) resources.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return window::scale_from_resources(resources);
}

void WindowShell::Impl::pump() {
    process_events();
    if (!window_alive || !visible || !viewable || !gui || gui->broken()) return;
    const auto now = Clock::now();
    if (pacer.is_due(now)) draw(now);
}

void WindowShell::Impl::process_events() {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // The input method takes the key events of a compose sequence.
        if (XFilterEvent(&event, None) == True) continue;
        dispatch(event);
    }
}

void WindowShell::Impl::dispatch(XEvent& event) {
    if (clipboard && clipboard->handle(event)) return;
    const float ppp = pixels_per_point();
    switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) request_soon();
            break;
        case ConfigureNotify:
            if (event.xconfigure.window == window) {
                size = PixelSize{static_cast<std::uint32_t>(std::max(event.xconfigure.width, 0)),
                                 static_cast<std::uint32_t>(std::max(event.xconfigure.height, 0))};
                request_soon();
            }
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == window) window_alive = false;
            break;
        case MapNotify:
        case UnmapNotify:
            if (event.xany.window == window || is_ancestor(event.xany.window)) check_viewable();
            break;
        case ReparentNotify:
            // A window manager puts the host's window into a frame of its own: new ancestors.
            if (event.xreparent.window == window || is_ancestor(event.xreparent.window)) {
                watch_ancestors();
                check_viewable();
            }
            break;
        case MotionNotify:
            last_time = event.xmotion.time;
            input.move(static_cast<float>(event.xmotion.x) / ppp,
                       static_cast<float>(event.xmotion.y) / ppp);
            request_soon();
            break;
        case EnterNotify:
            input.move(static_cast<float>(event.xcrossing.x) / ppp,
                       static_cast<float>(event.xcrossing.y) / ppp);
            request_soon();
            break;
        case LeaveNotify:
            if (event.xcrossing.mode != NotifyNormal) {
                // Another client's grab took the pointer, or ours ended: no press of ours
                // continues.
                input.release_buttons();
                input.move(-FLT_MAX, -FLT_MAX);
                request_soon();
            } else if ((event.xcrossing.state & BUTTONS_HELD) == 0) {
                // While a button is held the pointer still belongs to us (a drag).
                input.move(-FLT_MAX, -FLT_MAX);
                request_soon();
            }
            break;
        case ButtonPress:
        case ButtonRelease: on_button(event.xbutton); break;
        case KeyPress:
        case KeyRelease: on_key(event.xkey); break;
        case FocusIn:
        case FocusOut:
            // Grabs by the host or the window manager move no focus of ours. Nor do the
            // changes that only concern the window under the pointer (detail NotifyPointer):
            // a click that takes the focus from the host's window first reports losing the
            // focus the pointer lent us, then gaining it for real.
            if (event.xfocus.window == window && event.xfocus.mode != NotifyGrab &&
                event.xfocus.mode != NotifyUngrab && event.xfocus.detail != NotifyPointer) {
                on_focus(event.type == FocusIn);
            }
            break;
        case PropertyNotify:
            if (event.xproperty.window == root && event.xproperty.atom == resource_manager) {
                const double new_scale = read_scale();
                if (new_scale != scale) {
                    pending_scale = new_scale;
                    request_soon();
                }
            }
            break;
        case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); break;
        default: break;
    }
}

void WindowShell::Impl::on_button(const XButtonEvent& event) {
    last_time = event.time;
    const bool down = event.type == ButtonPress;
    const float ppp = pixels_per_point();
    input.move(static_cast<float>(event.x) / ppp, static_cast<float>(event.y) / ppp);
    switch (event.button) {
        case Button1: input.button(0, down); break;
        case Button2: input.button(2, down); break;
        case Button3: input.button(1, down); break;
        // Wheel notches come as presses of buttons 4 to 7.
        case Button4:
            if (down) input.wheel(0.0F, 1.0F);
            break;
        case Button5:
            if (down) input.wheel(0.0F, -1.0F);
            break;
        case 6:
            if (down) input.wheel(1.0F, 0.0F);
            break;
        case 7:
            if (down) input.wheel(-1.0F, 0.0F);
            break;
        default: break;
    }
    // A child window gets no keyboard focus unless it takes it: a click is the user's ask.
    if (down && event.button <= Button3) {
        XSetInputFocus(display, window, RevertToParent, event.time);
    }
    request_soon();
}

void WindowShell::Impl::on_key(XKeyEvent& event) {
    last_time = event.time;
    const unsigned int code = event.keycode;
    if (code >= held_keys.size()) return;
    if (event.type == KeyPress) {
        KeySym symbol = NoSymbol;
        const std::string text = key_text(event, symbol);
        if (const auto key = window::x11::key_of(symbol)) {
            held_keys[code] = *key + 1;
            input.key(*key, true);
        }
        const char* at = text.data();
        const char* const end = at + text.size();
        while (at < end) {
            unsigned int character = 0;
            at += std::max(ImTextCharFromUtf8(&character, at, end), 1);
            input.text(character);
        }
    } else if (held_keys[code] != 0) {
        input.key(held_keys[code] - 1, false);
        held_keys[code] = 0;
    }
    request_soon();
}

std::string WindowShell::Impl::key_text(XKeyEvent& event, KeySym& symbol) {
    // The symbol as the modifiers make it (Shift, Num Lock), whatever the input method does.
    char latin1[8];
    XLookupString(&event, latin1, sizeof(latin1), &symbol, nullptr);
    if (input_context != nullptr) {
        std::string text(32, '\0');
        KeySym ignored = NoSymbol;
        Status status = 0;
        int length = Xutf8LookupString(input_context, &event, text.data(),
                                       static_cast<int>(text.size()), &ignored, &status);
        if (status == XBufferOverflow) {
            text.resize(static_cast<std::size_t>(length));
            length = Xutf8LookupString(input_context, &event, text.data(), length, &ignored,
                                       &status);
        }
        if ((status == XLookupChars || status == XLookupBoth) && length > 0) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
    }
    // The input method converts only what the host's locale can spell (nothing beyond ASCII
    // in the C locale): otherwise the symbol's own character, unless Ctrl makes it a shortcut.
    if ((event.state & ControlMask) != 0) return {};
    char utf8[8] = {};
    if (xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(symbol), utf8, sizeof(utf8)) <= 0) return {};
    return utf8;
}

void WindowShell::Impl::on_focus(bool focused) {
    if (input_context != nullptr) {
        if (focused) {
            XSetICFocus(input_context);
        } else {
            XUnsetICFocus(input_context);
        }
    }
    if (!focused) held_keys.fill(0);
    input.focus(focused);
    request_soon();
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
    XResizeWindow(display, window, wanted.width, wanted.height);
    XFlush(display);
    size = wanted;
    return wanted;
}

void WindowShell::Impl::draw(Clock::time_point now) {
    std::optional<PixelSize> resized;
    {
        const window::x11::CurrentContext current(display, window, gl);
        if (!current.ok()) return;
        const auto elapsed = pacer.begin_frame(now);
        const window::FrameOutcome outcome =
            gui->frame(input, size, scale, zoom, elapsed, callbacks.frame);
        if (outcome.drawn) {
            glXSwapBuffers(display, window);
            // The new picture may sit in the connection's buffer until the next request.
            XFlush(display);
        }
        // A new size takes effect between frames: the driver learns the window's size when
        // the context is made current for the next one.
        resized = window::end_frame(outcome, now, scale, zoom, pending_scale, pacer,
                                    [this](double new_scale, float new_zoom) {
                                        return apply_view(new_scale, new_zoom);
                                    });
    }
    window::request_resize(callbacks, resized);
}

const char* WindowShell::Impl::get_clipboard(void* user) {
    Impl& self = *static_cast<Impl*>(user);
    self.clipboard_text = self.clipboard->text(self.last_time).value_or(std::string());
    return self.clipboard_text.c_str();
}

void WindowShell::Impl::set_clipboard(void* user, const char* text) {
    Impl& self = *static_cast<Impl*>(user);
    self.clipboard->set_text(text != nullptr ? text : "", self.last_time);
}

std::expected<WindowShell, WindowError> WindowShell::create(std::uintptr_t parent,
                                                            WindowOptions options,
                                                            WindowCallbacks callbacks) {
    try {
        auto impl = std::make_unique<Impl>();
        options.fonts = window::usable_fonts(std::move(options.fonts));
        impl->options = std::move(options);
        impl->callbacks = std::move(callbacks);
        if (auto opened = impl->open(static_cast<Window>(parent)); !opened) {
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

int WindowShell::connection_fd() const {
    return impl_ ? ConnectionNumber(impl_->display) : -1;
}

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
    if (!impl_ || !impl_->window_alive || impl_->visible == visible) return;
    impl_->visible = visible;
    if (visible) {
        XMapWindow(impl_->display, impl_->window);
        impl_->check_viewable();
        impl_->request_soon();
    } else {
        XUnmapWindow(impl_->display, impl_->window);
        impl_->input.release_buttons();
    }
    XFlush(impl_->display);
}

bool WindowShell::showing() const {
    return impl_ && impl_->window_alive && impl_->visible && impl_->viewable;
}

double WindowShell::system_scale() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1.0;
    // The resource database as the server held it when the connection opened.
    const char* resources = XResourceManagerString(display);
    const double scale = window::scale_from_resources(resources != nullptr ? resources : "");
    XCloseDisplay(display);
    return scale;
}

PixelSize WindowShell::size() const { return impl_ ? impl_->size : PixelSize{}; }
bool WindowShell::is_open() const { return impl_ && impl_->window_alive; }
double WindowShell::scale() const { return impl_ ? impl_->scale : 1.0; }
float WindowShell::zoom() const { return impl_ ? impl_->zoom : 1.0F; }

}  // namespace tonvera
