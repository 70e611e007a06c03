// The window system's part of the plug-in window: a child window with an OpenGL context, its
// events turned into the shell core's input, and nothing of the window's state beyond what the
// system itself holds. One implementation per system (X11, Win32); the core decides the rest.
#pragma once

#include "platform/window/common/pacing.hpp"
#include "platform/window/window.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace tonvera::window {

class ShellCore;

class NativeWindow {
public:
    virtual ~NativeWindow() = default;

    // Reaches the window system and checks the parent; answers the scale the window's first
    // size is made with.
    virtual std::expected<double, WindowError> connect(std::uintptr_t parent) = 0;
    // Makes the child window at size, shown, with its OpenGL context; answers the GUI
    // renderer's shader dialect for that context.
    virtual std::expected<const char*, WindowError> open(PixelSize size, const char* title) = 0;
    // Hands the GUI context what it needs of the system (clipboard, input method window);
    // runs with that context current.
    virtual void attach(ImGuiIO& io) = 0;

    // Whether the window still exists (the host may destroy it with its parent).
    virtual bool alive() const = 0;
    virtual int connection_fd() const = 0;
    // Physical pixels per logical point where the window is, within the shell's limits.
    virtual double read_scale() const = 0;
    // Whether the window and every window above it are shown, as far as the system tells.
    virtual bool viewable() const = 0;
    // True where the system announces no change of that (it is asked before each frame).
    virtual bool polls_viewable() const = 0;

    virtual void resize(PixelSize size) = 0;
    virtual void show(bool visible) = 0;
    // The window's OpenGL context current on this thread until release_current(), which puts
    // back what was current before; false when it could not be made current.
    virtual bool make_current() = 0;
    virtual void release_current() = 0;
    virtual void swap() = 0;
    // Handles the events the system queued for the window, where the shell reads them itself.
    virtual void pump() = 0;
    // The next frame is due then (none: no frame is wanted), where the system needs a wake-up
    // of its own to draw it.
    virtual void schedule(std::optional<FramePacer::Clock::time_point> due) = 0;
    // Learns, before the teardown, whether the host already destroyed the window.
    virtual void settle() = 0;
};

// The window system's own, made for the core it reports to.
std::unique_ptr<NativeWindow> make_native_window(ShellCore& core);

}  // namespace tonvera::window
