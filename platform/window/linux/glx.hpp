// The window's OpenGL side: a framebuffer configuration (RGBA8, depth 24, stencil 8, double
// buffered, no multisampling, sRGB-capable where offered) and a context (3.2 core, else the
// newest 3.x compatibility context the driver gives).
#pragma once

#include "platform/window/linux/x_errors.hpp"

#include <GL/glx.h>

#include <optional>

namespace tonvera::window::x11 {

struct FramebufferChoice {
    GLXFBConfig config = nullptr;
    XVisualInfo visual{};
};

std::optional<FramebufferChoice> choose_framebuffer(Display* display, int screen);

struct GlContext {
    GLXContext context = nullptr;
    // The shader dialect the GUI renderer should use with this context.
    const char* glsl_version = nullptr;
};

// Context creation failures arrive as X errors, which the trap turns into a failed attempt.
std::optional<GlContext> create_context(Display* display, GLXFBConfig config,
                                        const ErrorTrap& trap);

// Makes a context current on a drawable for a scope, then puts back whatever was current
// before (the host may draw with OpenGL on the same thread), or nothing.
class CurrentContext {
public:
    CurrentContext(Display* display, GLXDrawable drawable, GLXContext context);
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

    bool ok() const { return ok_; }

private:
    Display* display_;
    Display* previous_display_;
    GLXDrawable previous_draw_;
    GLXDrawable previous_read_;
    GLXContext previous_context_;
    bool ok_;
};

}  // namespace tonvera::window::x11
