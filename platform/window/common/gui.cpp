#include "platform/window/common/gui.hpp"

#include "platform/window/common/fonts.hpp"
#include "platform/window/common/system_fonts.hpp"

#include <backends/imgui_impl_opengl3.h>

#ifdef _WIN32
#include <windows.h>  // before GL/gl.h, which needs its calling conventions
#endif
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace tonvera::window {

namespace {

// ImGui refuses a frame time of zero; two frames in the same clock tick still advance.
constexpr float MIN_FRAME_SECONDS = 1.0e-4F;
// Its first frame has no predecessor to measure from.
constexpr float FIRST_FRAME_SECONDS = 1.0F / 60.0F;
// Glyphs are baked at most this many pixels a point and magnified beyond it: the atlas grows
// with the square of the density (about 17 MB at 4, 270 MB at 16).
constexpr float MAX_FONT_DENSITY = 4.0F;

}  // namespace

ContextScope::ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
}

ContextScope::~ContextScope() { ImGui::SetCurrentContext(previous_); }

void begin_root_window(ImVec2 display_size) {
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(display_size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0F, 0.0F));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(3);
}

std::expected<std::unique_ptr<Gui>, WindowError> Gui::create(const char* glsl_version,
                                                             std::vector<FontRequest> fonts,
                                                             float pixels_per_point) {
    std::unique_ptr<Gui> gui(new Gui());
    // ImGui leaves a new context current when none was, and would keep it current after
    // this window is gone: the scope puts back what the caller had, no context included.
    ContextScope scope(nullptr);
    gui->context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(gui->context_);
    ImGuiIO& io = ImGui::GetIO();
    // Nothing of the window's state is written to the host's working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "tonvera";
    // Key numbers are ImGui's own key names (see WindowFrame).
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;

    if (!ImGui_ImplOpenGL3_Init(glsl_version)) {
        return std::unexpected(WindowError{WindowError::Kind::GuiSetupFailed});
    }
    gui->renderer_ready_ = true;

    gui->fonts_.requests = std::move(fonts);
    gui->extra_ = std::make_unique<ExtraGlyphs>(
        gui->fonts_.requests.empty() || gui->fonts_.requests.front().family != FontFamily::Monospace
            ? dejavu_sans()
            : dejavu_sans_mono(),
        &system_font_for);
    if (!gui->bake(pixels_per_point)) {
        return std::unexpected(WindowError{WindowError::Kind::GuiSetupFailed});
    }
    return gui;
}

Gui::~Gui() {
    ImGuiContext* const previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    if (renderer_ready_) ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context_);
    // Never the destroyed context: ImGui's allocations count themselves into the current
    // context, and would write into freed memory.
    ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
}

bool Gui::bake(float pixels_per_point) {
    ContextScope scope(context_);
    ImGuiIO& io = ImGui::GetIO();
    const float density = std::min(pixels_per_point, MAX_FONT_DENSITY);
    std::vector<ImFont*> fonts = bake_fonts(*io.Fonts, fonts_.requests, density, extra_.get());
    if (fonts.empty() && extra_ && !extra_->sources().empty()) {
        // An installed font the atlas could not read: the characters it gave are left to the
        // placeholder.
        extra_->drop_sources();
        fonts = bake_fonts(*io.Fonts, fonts_.requests, density, extra_.get());
    }
    if (fonts.empty()) {
        // The atlas was cleared: put the previous density back, which built before.
        fonts = bake_fonts(*io.Fonts, fonts_.requests, font_density_, extra_.get());
        if (fonts.empty()) {
            // A frame without fonts would fail ImGui's checks and end the process.
            broken_ = true;
            return false;
        }
    } else {
        font_density_ = density;
    }
    pixels_per_point_ = pixels_per_point;
    fonts_.fonts = std::move(fonts);
    io.FontDefault = fonts_.fonts.front();
    // Glyphs are baked in pixels and drawn in points.
    io.FontGlobalScale = 1.0F / font_density_;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    return ImGui_ImplOpenGL3_CreateFontsTexture();
}

bool Gui::take_text(std::string_view text) {
    if (broken_ || !extra_ || !extra_->use(text)) return false;
    return bake(pixels_per_point_);
}

FrameOutcome Gui::frame(InputQueue& input, PixelSize pixels, double scale, float zoom,
                        std::chrono::duration<double> elapsed,
                        const std::function<void(WindowFrame&)>& closure) {
    FrameOutcome outcome;
    if (broken_ || pixels.width == 0 || pixels.height == 0) return outcome;
    ContextScope scope(context_);
    ImGuiIO& io = ImGui::GetIO();

    const double seconds = elapsed.count();
    io.DeltaTime = ImGui::GetFrameCount() == 0 ? FIRST_FRAME_SECONDS
                   : std::isfinite(seconds)
                       ? std::max(static_cast<float>(seconds), MIN_FRAME_SECONDS)
                       : MIN_FRAME_SECONDS;
    io.DisplaySize = ImVec2(static_cast<float>(pixels.width) / pixels_per_point_,
                            static_cast<float>(pixels.height) / pixels_per_point_);
    io.DisplayFramebufferScale = ImVec2(pixels_per_point_, pixels_per_point_);
    outcome.input_left = input.feed(io);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    begin_root_window(io.DisplaySize);

    WindowFrame window_frame(scale, zoom, input.presses(), fonts_);
    try {
        if (closure) closure(window_frame);
    } catch (...) {
        broken_ = true;
        return outcome;
    }
    input.clear_presses();
    ImGui::End();
    ImGui::Render();

    const ImVec4 clear = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    glViewport(0, 0, static_cast<GLsizei>(pixels.width), static_cast<GLsizei>(pixels.height));
    glClearColor(clear.x, clear.y, clear.z, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    outcome.drawn = true;
    outcome.zoom = window_frame.requested_zoom();
    outcome.redraw = window_frame.requested_redraw();
    // Characters the fonts lacked drew as the placeholder: the next frame, at once, has them.
    if (take_text(window_frame.drawn_text())) outcome.redraw = std::chrono::milliseconds(0);
    return outcome;
}

}  // namespace tonvera::window
