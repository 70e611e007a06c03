/*
 * Picks a GLX framebuffer configuration, creates an OpenGL context for it, and lets a scope make
 * that context current and then put back the previous one. choose_framebuffer runs a pass that
 * requires sRGB capability, then one without it, and ranks what each pass returns. create_context
 * tries a 3.2 core context, then a 3.0 context through glXCreateContextAttribsARB, then the older
 * call, and uses the caller's ErrorTrap to reject any attempt that raised an X error.
 */
#include "platform/window/linux/glx.hpp"

#include <GL/glxext.h>

#include <array>
#include <cstring>
#include <vector>

namespace tonvera::window::x11 {

namespace {

// The query's status is ignored: a failed query leaves the value at 0.
int attribute(Display* display, GLXFBConfig config, int name) {
    int value = 0;
    glXGetFBConfigAttrib(display, config, name, &value);
    return value;
}

// Holds only for exactly 8 bits per channel, 24 for depth and 8 for stencil, the sizes the request
// asks for as minimums.
bool exact_sizes(Display* display, GLXFBConfig config) {
    return attribute(display, config, GLX_RED_SIZE) == 8 &&
           attribute(display, config, GLX_GREEN_SIZE) == 8 &&
           attribute(display, config, GLX_BLUE_SIZE) == 8 &&
           attribute(display, config, GLX_ALPHA_SIZE) == 8 &&
           attribute(display, config, GLX_DEPTH_SIZE) == 24 &&
           attribute(display, config, GLX_STENCIL_SIZE) == 8;
}

}  // namespace

std::optional<FramebufferChoice> choose_framebuffer(Display* display, int screen) {
    // The first pass that yields a qualifying configuration wins; the pass without sRGB runs only
    // when the first yields none.
    for (const bool srgb : {true, false}) {
        std::vector<int> wanted = {GLX_X_RENDERABLE,  True,
                                   GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                                   GLX_RENDER_TYPE,   GLX_RGBA_BIT,
                                   GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                                   GLX_RED_SIZE,      8,
                                   GLX_GREEN_SIZE,    8,
                                   GLX_BLUE_SIZE,     8,
                                   GLX_ALPHA_SIZE,    8,
                                   GLX_DEPTH_SIZE,    24,
                                   GLX_STENCIL_SIZE,  8,
                                   GLX_DOUBLEBUFFER,  True};
        if (srgb) wanted.insert(wanted.end(), {GLX_FRAMEBUFFER_SRGB_CAPABLE_ARB, True});
        // None ends the attribute list, so the sRGB pair has to go in before it.
        wanted.push_back(None);

        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted.data(), &count);
        if (configs == nullptr) continue;
        // The sizes asked for are minimums: prefer the exact ones, and a visual of the
        // screen's own depth (an ARGB visual would let a compositor see through the window).
        // Multisampled configurations never qualify.
        std::optional<FramebufferChoice> best;
        int best_rank = -1;
        for (int i = 0; i < count; ++i) {
            if (attribute(display, configs[i], GLX_SAMPLE_BUFFERS) != 0) continue;
            XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[i]);
            if (visual == nullptr) continue;
            // Exact sizes weigh more than depth. Exact sizes at the screen's depth rank 3, exact
            // sizes at a 32-bit ARGB depth rank 2, and larger sizes at the screen's depth rank 1.
            // The strict comparison keeps the first of equal rank, in glXChooseFBConfig's order.
            const int rank = (exact_sizes(display, configs[i]) ? 2 : 0) +
                             (visual->depth == DefaultDepth(display, screen) ? 1 : 0);
            if (rank > best_rank) {
                // The visual info is copied by value before XFree releases it.
                best = FramebufferChoice{configs[i], *visual};
                best_rank = rank;
            }
            XFree(visual);
        }
        XFree(configs);
        if (best) return best;
    }
    return std::nullopt;
}

std::optional<GlContext> create_context(Display* display, GLXFBConfig config,
                                        const ErrorTrap& trap) {
    const auto create_with_attributes = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));

    // XSync waits for the server's reply, so an asynchronous error from the attempt is counted
    // before the check. A context returned despite an error is destroyed, and the attempt counts
    // as failed.
    const auto attempt = [&](auto&& make) -> GLXContext {
        const std::uint64_t before = trap.errors();
        GLXContext context = make();
        XSync(display, False);
        if (context != nullptr && trap.errors() != before) {
            glXDestroyContext(display, context);
            return nullptr;
        }
        return context;
    };

    if (create_with_attributes != nullptr) {
        const int core[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                            3,
                            GLX_CONTEXT_MINOR_VERSION_ARB,
                            2,
                            GLX_CONTEXT_PROFILE_MASK_ARB,
                            GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                            None};
        // No shared context, and True asks for direct rendering.
        if (GLXContext context = attempt(
                [&] { return create_with_attributes(display, config, nullptr, True, core); })) {
            return GlContext{context, "#version 150"};
        }
        // Without a profile mask, this asks for a 3.0 context.
        const int compatible[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB,
                                  0, None};
        if (GLXContext context = attempt([&] {
                return create_with_attributes(display, config, nullptr, True, compatible);
            })) {
            return GlContext{context, "#version 130"};
        }
    }
    // A driver without attribute contexts may still give 3.x through the old call; the GUI
    // renderer checks the version it gets.
    if (GLXContext context = attempt(
            [&] { return glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True); })) {
        return GlContext{context, "#version 130"};
    }
    return std::nullopt;
}

// ok_ comes last in the member order, so the previous binding is read before glXMakeCurrent
// replaces it.
CurrentContext::CurrentContext(Display* display, GLXDrawable drawable, GLXContext context)
    : display_(display),
      previous_display_(glXGetCurrentDisplay()),
      previous_draw_(glXGetCurrentDrawable()),
      previous_read_(glXGetCurrentReadDrawable()),
      previous_context_(glXGetCurrentContext()),
      ok_(glXMakeCurrent(display, drawable, context) == True) {}

CurrentContext::~CurrentContext() {
    // The destructor puts back the earlier binding only if a context was current on some display,
    // and otherwise unbinds on this display. It does so whether or not ok_ holds.
    if (previous_context_ != nullptr && previous_display_ != nullptr) {
        glXMakeContextCurrent(previous_display_, previous_draw_, previous_read_, previous_context_);
    } else {
        glXMakeCurrent(display_, None, nullptr);
    }
}

}  // namespace tonvera::window::x11
