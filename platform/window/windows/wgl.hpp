// The window's OpenGL side on Windows: a pixel format of RGBA8, depth 24, stencil 8, double
// buffered (a hardware one where offered), and a context (3.2 core where the driver offers
// attribute contexts, else the newest it gives).
#pragma once

#include <windows.h>

#include <optional>

namespace tonvera::window::wgl {

// Sets the pixel format on the window's device context; false when none fits.
bool set_pixel_format(HDC dc);

struct GlContext {
    HGLRC context = nullptr;
    // The shader dialect the GUI renderer should use with this context.
    const char* glsl_version = nullptr;
};

std::optional<GlContext> create_context(HDC dc);

// Makes a context current on a device context for a scope, then puts back whatever was
// current before (the host may draw with OpenGL on the same thread), or nothing.
class CurrentContext {
public:
    CurrentContext(HDC dc, HGLRC context);
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

    bool ok() const { return ok_; }

private:
    HDC previous_dc_;
    HGLRC previous_context_;
    bool ok_;
};

}  // namespace tonvera::window::wgl
