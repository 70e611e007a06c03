// One Dear ImGui context with its OpenGL 3 renderer and fonts: the part of a window that does
// not depend on the window system. Every call needs the window's OpenGL context current.
#pragma once

#include "platform/window/common/glyphs.hpp"
#include "platform/window/common/input.hpp"
#include "platform/window/window.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tonvera::window {

// Makes a GUI context current for a scope and puts the previous one back: each window has its
// own context, and other code of the module may have one current.
class ContextScope {
public:
    explicit ContextScope(ImGuiContext* context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    ImGuiContext* previous_;
};

// Begins the window that covers the whole display (no padding, border, rounding or
// decoration) in which the frame closure runs; ImGui::End() closes it.
void begin_root_window(ImVec2 display_size);

// What a frame asked for.
struct FrameOutcome {
    bool drawn = false;
    bool input_left = false;  // queued input waits for the next frame
    std::optional<float> zoom;
    std::optional<std::chrono::milliseconds> redraw;
};

class Gui {
public:
    // glsl_version: the renderer's shader dialect for the context ("#version 150").
    static std::expected<std::unique_ptr<Gui>, WindowError> create(const char* glsl_version,
                                                                   std::vector<FontRequest> fonts,
                                                                   float pixels_per_point);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    ImGuiContext* context() const { return context_; }

    // Sets a new pixel density and bakes the fonts for it; should the atlas fail to build,
    // the previous fonts stay (and when even they fail, the GUI draws no more).
    bool bake(float pixels_per_point);

    // Takes in the characters of text drawn: when the fonts lack some, they are baked anew
    // with them (between frames, as for a new density). True when they were.
    bool take_text(std::string_view text);

    // One frame into a framebuffer of the given size: input fed, the frame closure run inside
    // the root window, the draw data rendered (the caller presents it). Nothing is drawn for
    // an empty size, or ever again after the closure threw (ImGui cannot end a frame whose
    // window stack was left unbalanced) or the fonts could not be baked.
    FrameOutcome frame(InputQueue& input, PixelSize pixels, double scale, float zoom,
                       std::chrono::duration<double> elapsed,
                       const std::function<void(WindowFrame&)>& closure);

    bool broken() const { return broken_; }

private:
    Gui() = default;

    ImGuiContext* context_ = nullptr;
    bool renderer_ready_ = false;
    bool broken_ = false;
    float pixels_per_point_ = 1.0F;
    float font_density_ = 1.0F;
    WindowFrame::Fonts fonts_;
    std::unique_ptr<ExtraGlyphs> extra_;
};

}  // namespace tonvera::window
