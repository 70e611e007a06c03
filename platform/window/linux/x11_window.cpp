// The X11 window of the shell: a child window on a display connection of its own, with a GLX
// context, fed by the host's timer and by the connection's file descriptor.
#include "platform/window/common/geometry.hpp"
#include "platform/window/common/native_window.hpp"
#include "platform/window/common/shell_core.hpp"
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

namespace tonvera::window {

namespace {

using Clock = FramePacer::Clock;

constexpr long WINDOW_EVENTS = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                               ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                               EnterWindowMask | LeaveWindowMask | FocusChangeMask |
                               PropertyChangeMask;

constexpr unsigned int BUTTONS_HELD = Button1Mask | Button2Mask | Button3Mask;

std::unexpected<WindowError> error(WindowError::Kind kind) {
    return std::unexpected(WindowError{kind});
}

class X11Window final : public NativeWindow {
public:
    explicit X11Window(ShellCore& core) : core_(core) {}
    ~X11Window() override;

    std::expected<double, WindowError> connect(std::uintptr_t parent) override;
    std::expected<const char*, WindowError> open(PixelSize size, const char* title) override;
    void attach(ImGuiIO& io) override;
    bool alive() const override { return window_alive; }
    int connection_fd() const override { return ConnectionNumber(display); }
    double read_scale() const override;
    bool viewable() const override;
    // The connection reports every change of the windows above ours.
    bool polls_viewable() const override { return false; }
    void resize(PixelSize size) override;
    void show(bool visible) override;
    bool make_current() override;
    void release_current() override { current.reset(); }
    void swap() override;
    void pump() override;
    // The host watches the connection and runs its timer: no wake-up of our own.
    void schedule(std::optional<Clock::time_point>) override {}
    void settle() override;

private:
    void dispatch(XEvent& event);
    void on_button(const XButtonEvent& event);
    void on_key(XKeyEvent& event);
    void on_focus(bool focused);
    std::string key_text(XKeyEvent& event, KeySym& symbol);

    // The windows above ours are watched for being mapped, unmapped and moved to other
    // parents: whether ours shows depends on them all.
    void watch_ancestors();
    bool is_ancestor(Window other) const;

    static const char* get_clipboard(void* user);
    static void set_clipboard(void* user, const char* text);

    ShellCore& core_;
    Display* display = nullptr;
    std::optional<x11::ErrorTrap> trap;
    Window root = None;
    Window parent_window = None;
    Window window = None;
    bool window_alive = false;
    Colormap colormap = None;
    GLXContext gl = nullptr;
    std::optional<x11::CurrentContext> current;
    XIM input_method = nullptr;
    XIC input_context = nullptr;
    std::optional<x11::Clipboard> clipboard;
    std::string clipboard_text;
    Atom resource_manager = None;

    // From the parent up to, not including, the root.
    std::vector<Window> ancestors;
    // The key each held key code pressed, plus one (0: none): the release must reach the
    // same key even when the modifiers changed its symbol meanwhile.
    std::array<int, 256> held_keys{};
    Time last_time = CurrentTime;
};

X11Window::~X11Window() {
    if (display == nullptr) return;
    current.reset();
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

void X11Window::settle() {
    if (display == nullptr || !window_alive) return;
    // The host may have destroyed our parent, and so our window, a moment ago.
    XSync(display, False);
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, DestroyNotify, &event)) window_alive = false;
}

bool X11Window::make_current() {
    // A context of OpenGL 3 may be made current without a drawable once the window is gone.
    current.emplace(display, window_alive ? window : None, gl);
    return current->ok();
}

std::expected<double, WindowError> X11Window::connect(std::uintptr_t parent) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return error(WindowError::Kind::NoDisplay);
    trap.emplace(display);
    root = RootWindow(display, DefaultScreen(display));
    parent_window = static_cast<Window>(parent);
    // Xft.dpi lives in the root window's resource database; watch it for changes.
    resource_manager = XInternAtom(display, "RESOURCE_MANAGER", False);
    XSelectInput(display, root, PropertyChangeMask);
    return read_scale();
}

std::expected<const char*, WindowError> X11Window::open(PixelSize size, const char* title) {
    const int screen = DefaultScreen(display);
    const auto framebuffer = x11::choose_framebuffer(display, screen);
    if (!framebuffer) return error(WindowError::Kind::NoFramebufferConfig);
    // The visual may differ from the parent's: the window then needs its own colormap and
    // border pixel, or the server refuses it.
    colormap = XCreateColormap(display, root, framebuffer->visual.visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = colormap;
    attributes.border_pixel = 0;
    attributes.background_pixmap = None;
    attributes.event_mask = WINDOW_EVENTS;
    const std::uint64_t errors_before = trap->errors();
    window = XCreateWindow(display, parent_window, 0, 0, size.width, size.height, 0,
                           framebuffer->visual.depth, InputOutput, framebuffer->visual.visual,
                           CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
    XSync(display, False);
    if (trap->errors() != errors_before) {
        window = None;
        return error(WindowError::Kind::BadParent);
    }
    window_alive = true;
    XStoreName(display, window, title);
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

    const auto context = x11::create_context(display, framebuffer->config, *trap);
    if (!context) return error(WindowError::Kind::NoGlContext);
    gl = context->context;
    clipboard.emplace(display, window);
    XMapWindow(display, window);
    watch_ancestors();
    return context->glsl_version;
}

void X11Window::attach(ImGuiIO& io) {
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
}

void X11Window::watch_ancestors() {
    for (const Window above : ancestors) XSelectInput(display, above, NoEventMask);
    ancestors.clear();
    Window current_window = window;
    for (;;) {
        Window root_of = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current_window, &root_of, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        if (parent == None || parent == root) break;
        ancestors.push_back(parent);
        current_window = parent;
    }
    // Our connection's own selection on the host's windows: the host's is its own.
    for (const Window above : ancestors) XSelectInput(display, above, StructureNotifyMask);
}

bool X11Window::is_ancestor(Window other) const {
    return std::find(ancestors.begin(), ancestors.end(), other) != ancestors.end();
}

bool X11Window::viewable() const {
    // Mapped inside a window that is not (IsUnviewable), or gone. A window we unmapped
    // ourselves (IsUnmapped) counts as viewable: the core knows it hid it.
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state != IsUnviewable;
}

double X11Window::read_scale() const {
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
    return scale_from_resources(resources);
}

void X11Window::pump() {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // The input method takes the key events of a compose sequence.
        if (XFilterEvent(&event, None) == True) continue;
        dispatch(event);
    }
}

void X11Window::resize(PixelSize size) {
    XResizeWindow(display, window, size.width, size.height);
    XFlush(display);
}

void X11Window::show(bool visible) {
    if (visible) {
        XMapWindow(display, window);
    } else {
        XUnmapWindow(display, window);
    }
    XFlush(display);
}

void X11Window::swap() {
    glXSwapBuffers(display, window);
    // The new picture may sit in the connection's buffer until the next request.
    XFlush(display);
}

void X11Window::dispatch(XEvent& event) {
    if (clipboard && clipboard->handle(event)) return;
    const float ppp = core_.pixels_per_point();
    switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) core_.request_soon();
            break;
        case ConfigureNotify:
            if (event.xconfigure.window == window) {
                core_.resized(
                    PixelSize{static_cast<std::uint32_t>(std::max(event.xconfigure.width, 0)),
                              static_cast<std::uint32_t>(std::max(event.xconfigure.height, 0))});
            }
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == window) window_alive = false;
            break;
        case MapNotify:
        case UnmapNotify:
            if (event.xany.window == window || is_ancestor(event.xany.window))
                core_.check_viewable();
            break;
        case ReparentNotify:
            // A window manager puts the host's window into a frame of its own: new ancestors.
            if (event.xreparent.window == window || is_ancestor(event.xreparent.window)) {
                watch_ancestors();
                core_.check_viewable();
            }
            break;
        case MotionNotify:
            last_time = event.xmotion.time;
            core_.input().move(static_cast<float>(event.xmotion.x) / ppp,
                               static_cast<float>(event.xmotion.y) / ppp);
            core_.request_soon();
            break;
        case EnterNotify:
            core_.input().move(static_cast<float>(event.xcrossing.x) / ppp,
                               static_cast<float>(event.xcrossing.y) / ppp);
            core_.request_soon();
            break;
        case LeaveNotify:
            if (event.xcrossing.mode != NotifyNormal) {
                // Another client's grab took the pointer, or ours ended: no press of ours
                // continues.
                core_.input().release_buttons();
                core_.input().move(-FLT_MAX, -FLT_MAX);
                core_.request_soon();
            } else if ((event.xcrossing.state & BUTTONS_HELD) == 0) {
                // While a button is held the pointer still belongs to us (a drag).
                core_.input().move(-FLT_MAX, -FLT_MAX);
                core_.request_soon();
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
                core_.scale_announced(read_scale());
            }
            break;
        case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); break;
        default: break;
    }
}

void X11Window::on_button(const XButtonEvent& event) {
    last_time = event.time;
    const bool down = event.type == ButtonPress;
    const float ppp = core_.pixels_per_point();
    core_.input().move(static_cast<float>(event.x) / ppp, static_cast<float>(event.y) / ppp);
    switch (event.button) {
        case Button1: core_.input().button(0, down); break;
        case Button2: core_.input().button(2, down); break;
        case Button3: core_.input().button(1, down); break;
        // Wheel notches come as presses of buttons 4 to 7.
        case Button4:
            if (down) core_.input().wheel(0.0F, 1.0F);
            break;
        case Button5:
            if (down) core_.input().wheel(0.0F, -1.0F);
            break;
        case 6:
            if (down) core_.input().wheel(1.0F, 0.0F);
            break;
        case 7:
            if (down) core_.input().wheel(-1.0F, 0.0F);
            break;
        default: break;
    }
    // A child window gets no keyboard focus unless it takes it: a click is the user's ask.
    if (down && event.button <= Button3) {
        XSetInputFocus(display, window, RevertToParent, event.time);
    }
    core_.request_soon();
}

void X11Window::on_key(XKeyEvent& event) {
    last_time = event.time;
    const unsigned int code = event.keycode;
    if (code >= held_keys.size()) return;
    if (event.type == KeyPress) {
        KeySym symbol = NoSymbol;
        const std::string text = key_text(event, symbol);
        if (const auto key = window::x11::key_of(symbol)) {
            held_keys[code] = *key + 1;
            core_.input().key(*key, true);
        }
        const char* at = text.data();
        const char* const end = at + text.size();
        while (at < end) {
            unsigned int character = 0;
            at += std::max(ImTextCharFromUtf8(&character, at, end), 1);
            core_.input().text(character);
        }
    } else if (held_keys[code] != 0) {
        core_.input().key(held_keys[code] - 1, false);
        held_keys[code] = 0;
    }
    core_.request_soon();
}

std::string X11Window::key_text(XKeyEvent& event, KeySym& symbol) {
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
            length =
                Xutf8LookupString(input_context, &event, text.data(), length, &ignored, &status);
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

void X11Window::on_focus(bool focused) {
    if (input_context != nullptr) {
        if (focused) {
            XSetICFocus(input_context);
        } else {
            XUnsetICFocus(input_context);
        }
    }
    if (!focused) held_keys.fill(0);
    core_.input().focus(focused);
    core_.request_soon();
}

const char* X11Window::get_clipboard(void* user) {
    X11Window& self = *static_cast<X11Window*>(user);
    self.clipboard_text = self.clipboard->text(self.last_time).value_or(std::string());
    return self.clipboard_text.c_str();
}

void X11Window::set_clipboard(void* user, const char* text) {
    X11Window& self = *static_cast<X11Window*>(user);
    self.clipboard->set_text(text != nullptr ? text : "", self.last_time);
}

}  // namespace

std::unique_ptr<NativeWindow> make_native_window(ShellCore& core) {
    return std::make_unique<X11Window>(core);
}

}  // namespace tonvera::window

namespace tonvera {

double WindowShell::system_scale() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1.0;
    // The resource database as the server held it when the connection opened.
    const char* resources = XResourceManagerString(display);
    const double scale = window::scale_from_resources(resources != nullptr ? resources : "");
    XCloseDisplay(display);
    return scale;
}

}  // namespace tonvera
