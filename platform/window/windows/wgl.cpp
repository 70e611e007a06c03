/*
 * Gives a window's device context an exact RGBA8, depth 24, stencil 8 double-buffered pixel format
 * and then an OpenGL context, with a scope guard for making contexts current. The pixel format
 * must be set before create_context, as a WGL context takes the device context's format.
 * create_context makes a legacy context current only long enough to look up the attribute-context
 * entry point, then tries 3.2 core, then 3.0, then keeps the legacy one, pairing each with a GLSL
 * dialect.
 */
#include "platform/window/windows/wgl.hpp"

#include <GL/gl.h>
#include <GL/wglext.h>

namespace tonvera::window::wgl {

namespace {

// Bit counts must match exactly, not merely be at least as wide.
bool fits(const PIXELFORMATDESCRIPTOR& format) {
    constexpr DWORD NEEDED = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    return (format.dwFlags & NEEDED) == NEEDED && format.iPixelType == PFD_TYPE_RGBA &&
           format.cRedBits == 8 && format.cGreenBits == 8 && format.cBlueBits == 8 &&
           format.cAlphaBits == 8 && format.cDepthBits == 24 && format.cStencilBits == 8;
}

// Higher is better: a driver's own format over Windows' software one, and nothing wider than
// asked for.
int rank(const PIXELFORMATDESCRIPTOR& format) {
    // A driver format with no accumulation and no aux buffers scores 7; with accumulation bits it
    // scores 4 or 5, still above any generic format, which scores at most 3.
    int rank = 0;
    if ((format.dwFlags & PFD_GENERIC_FORMAT) == 0) rank += 4;
    if (format.cAccumBits == 0) rank += 2;
    if (format.cAuxBuffers == 0) rank += 1;
    return rank;
}

}  // namespace

bool set_pixel_format(HDC dc) {
    PIXELFORMATDESCRIPTOR format{};
    // Called with no descriptor it returns the number of formats; indices start at 1.
    const int count = DescribePixelFormat(dc, 1, sizeof(format), nullptr);
    int best = 0;
    int best_rank = -1;
    for (int index = 1; index <= count; ++index) {
        if (DescribePixelFormat(dc, index, sizeof(format), &format) == 0 || !fits(format)) {
            continue;
        }
        // The strict comparison keeps the lowest index among equally ranked formats.
        if (rank(format) > best_rank) {
            best = index;
            best_rank = rank(format);
        }
    }
    // The descriptor still holds the last format looked at, so the best one is described again.
    if (best == 0 || DescribePixelFormat(dc, best, sizeof(format), &format) == 0) return false;
    return SetPixelFormat(dc, best, &format) != FALSE;
}

std::optional<GlContext> create_context(HDC dc) {
    // Attribute contexts are reached through a context of the old kind made current first.
    HGLRC legacy = wglCreateContext(dc);
    if (legacy == nullptr) return std::nullopt;
    PFNWGLCREATECONTEXTATTRIBSARBPROC create_with_attributes = nullptr;
    {
        // wglGetProcAddress gives extension entry points only while a context is current; the
        // guard puts back the previous context before anything is created.
        const CurrentContext current(dc, legacy);
        if (current.ok()) {
            create_with_attributes = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
                reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
        }
    }
    if (create_with_attributes != nullptr) {
        const int core[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                            3,
                            WGL_CONTEXT_MINOR_VERSION_ARB,
                            2,
                            WGL_CONTEXT_PROFILE_MASK_ARB,
                            WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                            0};
        if (HGLRC context = create_with_attributes(dc, nullptr, core)) {
            // The legacy context served only the lookup.
            wglDeleteContext(legacy);
            return GlContext{context, "#version 150"};
        }
        // No profile mask here: an older 3.0 request.
        const int compatible[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 3, WGL_CONTEXT_MINOR_VERSION_ARB,
                                  0, 0};
        if (HGLRC context = create_with_attributes(dc, nullptr, compatible)) {
            wglDeleteContext(legacy);
            return GlContext{context, "#version 130"};
        }
    }
    // A driver without attribute contexts may still give 3.x through the old call; the GUI
    // renderer checks the version it gets.
    return GlContext{legacy, "#version 130"};
}

CurrentContext::CurrentContext(HDC dc, HGLRC context)
    : previous_dc_(wglGetCurrentDC()),
      previous_context_(wglGetCurrentContext()),
      ok_(wglMakeCurrent(dc, context) != FALSE) {}

CurrentContext::~CurrentContext() {
    // A half-set previous state (context or device context missing) is not restored; nothing is
    // made current then.
    if (previous_context_ != nullptr && previous_dc_ != nullptr) {
        wglMakeCurrent(previous_dc_, previous_context_);
    } else {
        wglMakeCurrent(nullptr, nullptr);
    }
}

}  // namespace tonvera::window::wgl
