// The window shell's state and steps, the same on every system: options and callbacks, the GUI
// context, visibility, scale and zoom, the size negotiated with the host, the input queue and
// the frame pacing. The native window reports its events here and does what the core decides.
#pragma once

#include "platform/window/common/gui.hpp"
#include "platform/window/common/input.hpp"
#include "platform/window/common/native_window.hpp"
#include "platform/window/common/pacing.hpp"
#include "platform/window/window.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace tonvera::window {

class ShellCore {
public:
    using Clock = FramePacer::Clock;

    ShellCore(WindowOptions options, WindowCallbacks callbacks);
    // Tears down the GUI context with the window's OpenGL context current, then the window.
    ~ShellCore();
    ShellCore(const ShellCore&) = delete;
    ShellCore& operator=(const ShellCore&) = delete;

    std::expected<void, WindowError> open(std::uintptr_t parent);

    // The host's calls: the events the shell reads itself, then a frame when one is due.
    void pump();
    void set_visible(bool visible);
    bool showing() const;
    bool is_open() const;
    int connection_fd() const;

    // What the native window reports.
    void request_soon();
    void resized(PixelSize new_size);
    // The system may have a new scale for the window: it takes effect between frames.
    void scale_announced(double new_scale);
    // Asks the native window whether it shows, and reacts to a change.
    void check_viewable();
    // The window is about to go (the host destroyed it): the GUI goes first, while its OpenGL
    // context can still be made current.
    void release_gui();

    float pixels_per_point() const { return static_cast<float>(scale_ * zoom_); }
    InputQueue& input() { return input_; }
    PixelSize size() const { return size_; }
    double scale() const { return scale_; }
    float zoom() const { return zoom_; }

private:
    void schedule();
    void draw(Clock::time_point now);
    std::optional<PixelSize> apply_view(double new_scale, float new_zoom);
    PixelSize wanted_size() const;

    WindowOptions options_;
    WindowCallbacks callbacks_;
    std::unique_ptr<NativeWindow> native_;
    std::unique_ptr<Gui> gui_;

    bool visible_ = true;
    bool viewable_ = true;
    double scale_ = 1.0;
    float zoom_ = 1.0F;
    std::optional<double> pending_scale_;
    PixelSize size_;
    // The window opened at another size than the host was told: the first frame asks for it.
    bool announce_size_ = false;

    InputQueue input_;
    FramePacer pacer_;
};

}  // namespace tonvera::window
