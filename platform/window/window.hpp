// The plug-in window: a child window with an OpenGL context inside the host's window, and one
// Dear ImGui context that draws into it. The editor lays everything out in logical points;
// the shell turns points into pixels with the window's scale (pixels per point of the
// desktop) times the GUI zoom factor, so a zoom or scale change never moves the layout.
//
// The shell runs no loop of its own: the host's timer calls tick() and the host's watch on
// connection_fd() calls handle_events(). Everything runs on the host's GUI thread.
#pragma once

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera {

enum class FontFamily : std::uint8_t { Proportional, Monospace };

// One font the editor draws with: a family at a size in logical points.
struct FontRequest {
    FontFamily family = FontFamily::Proportional;
    float size = 15.0F;
    friend bool operator==(const FontRequest&, const FontRequest&) = default;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct WindowError {
    enum class Kind : std::uint8_t {
        NoDisplay,            // the display could not be opened
        BadParent,            // the host's window does not exist or refused a child
        NoFramebufferConfig,  // no RGBA8 / depth 24 / stencil 8 window configuration
        NoGlContext,          // no OpenGL 3 context could be made
        GuiSetupFailed,       // the GUI toolkit, its renderer or its fonts failed to start
    };
    Kind kind;

    std::string_view text() const;
    friend bool operator==(const WindowError&, const WindowError&) = default;
};

// What one frame of the editor sees of the window, and what it may ask of it. Valid only
// inside the frame closure.
class WindowFrame {
public:
    // ImGuiKey_* values, and these for the modifiers.
    static constexpr int KEY_CTRL = ImGuiKey_COUNT;
    static constexpr int KEY_SHIFT = ImGuiKey_COUNT + 1;
    static constexpr int KEY_ALT = ImGuiKey_COUNT + 2;
    static constexpr int KEY_SUPER = ImGuiKey_COUNT + 3;
    static constexpr int KEY_COUNT = ImGuiKey_COUNT + 4;
    using KeyPresses = std::array<int, KEY_COUNT>;

    struct Fonts {
        std::vector<FontRequest> requests;
        std::vector<ImFont*> fonts;  // one per request, same order
    };

    WindowFrame(double scale, float zoom, const KeyPresses& presses, const Fonts& fonts);

    // Physical pixels per logical point of the desktop, without the GUI zoom.
    double scale() const { return scale_; }
    // The GUI zoom factor the frame is drawn with.
    float zoom() const { return zoom_; }

    // Presses of a key that arrived since the previous frame, auto-repeats included; the
    // toolkit itself sees at most one press of a key per frame.
    int key_presses(int key) const;

    // The font baked for a request given at open; the default font when none matches. Fonts
    // are baked anew on a zoom or scale change, so look them up every frame.
    ImFont* font(FontFamily family, float size) const;

    // A new GUI zoom factor, applied after this frame: fonts are baked anew, the window takes
    // its new size and the host is asked to follow.
    void set_zoom(float zoom) { requested_zoom_ = zoom; }
    // Draws the next frame after the delay at the latest (input draws sooner). The shortest
    // request of a frame counts; without one the next frame waits for input.
    void redraw_after(std::chrono::milliseconds delay);
    // Text the frame draws: the fonts are baked ahead for the common scripts only, and take in
    // its other characters after the frame (from an installed font where the embedded ones
    // lack them), so that the next frame draws them.
    void draws_text(std::string_view text) { drawn_text_.append(text); }

    std::optional<float> requested_zoom() const { return requested_zoom_; }
    std::optional<std::chrono::milliseconds> requested_redraw() const { return redraw_; }
    const std::string& drawn_text() const { return drawn_text_; }

private:
    double scale_;
    float zoom_;
    const KeyPresses& presses_;
    const Fonts& fonts_;
    std::optional<float> requested_zoom_;
    std::optional<std::chrono::milliseconds> redraw_;
    std::string drawn_text_;
};

struct WindowOptions {
    const char* title = "Tonvera";
    // The window's size in logical points, before zoom and scale.
    double width_points = 520.0;
    double height_points = 540.0;
    float zoom = 1.0F;
    // The size the host was told for the window, if it asked: a window that opens at another
    // size (the desktop's scale changed meanwhile) asks the host for its own.
    std::optional<PixelSize> host_size;
    // The fonts to bake; the first is the toolkit's default font.
    std::vector<FontRequest> fonts = {FontRequest{}};
};

struct WindowCallbacks {
    // Runs once, after the window and its GUI context exist and the zoom is applied, with the
    // GUI context current (the place to set the style).
    std::function<void()> build;
    // Runs once per drawn frame inside a window that covers the whole client area (the root
    // UI area, no padding).
    std::function<void(WindowFrame&)> frame;
    // Asks the host to give the window a new size in pixels, after a zoom or scale change.
    std::function<void(PixelSize)> request_resize;
    // The window's scale (physical pixels per logical point, without the zoom) from now on:
    // once when the window opens, and on every change before the host is asked for the new
    // size, since a host may ask the editor's size at once.
    std::function<void(double)> scale_changed;
    // Whether the window shows changed without anyone asking it (a host hid or showed the
    // window the editor sits in): see showing().
    std::function<void()> showing_changed;
};

class WindowShell {
public:
    // Opens a child window of parent (an X11 window id; a window handle on Windows) sized
    // width_points x height_points x zoom x the window's scale.
    static std::expected<WindowShell, WindowError> create(std::uintptr_t parent,
                                                          WindowOptions options,
                                                          WindowCallbacks callbacks);

    WindowShell(WindowShell&&) noexcept;
    WindowShell& operator=(WindowShell&&) noexcept;
    // Tears down the GUI context, the OpenGL context and the window, in that order. Safe when
    // the host has already destroyed the parent window.
    ~WindowShell();
    // The same teardown ahead of time; every later call finds no window and does nothing.
    void close();

    // The display connection's file descriptor to watch for input, or -1 where the system has
    // none (or the window is closed).
    int connection_fd() const;
    // The fd watch's call and the host timer's: each handles the pending window events, then
    // draws a frame when one is due (input and exposures make one due at once, at most every
    // few milliseconds; otherwise the delay the last frame asked for).
    void handle_events();
    void tick();

    // Shows or hides the window inside its parent; a hidden window draws no frames.
    void set_visible(bool visible);
    // Whether the window is on screen: shown, inside windows that are all shown. A window
    // that is not draws nothing; it learns that it shows again from its own events (the
    // display connection's, or its messages on Windows), so the host's timer may rest.
    bool showing() const;

    // The desktop's scale without a window: Xft.dpi / 96 within the shell's scale limits, 1
    // when the desktop sets none or no display can be reached.
    static double system_scale();

    // The window's current size in pixels, and whether it still exists (the host may have
    // destroyed it with its parent).
    PixelSize size() const;
    bool is_open() const;
    double scale() const;
    float zoom() const;

    struct Impl;

private:
    explicit WindowShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tonvera
