/*
 * Runs editor frames against a private ImGui context. The constructor remembers whichever context
 * was current, then creates and configures its own with baked fonts and the editor's style; the
 * destructor destroys it and makes the old one current again. The input setters mostly just record
 * state. frame() copies that state into the IO, clears the one-shot parts (typed text, wheel,
 * pressed keys, key counts, a pause), runs the body inside the root window and renders. painted
 * reads the current context's draw data, so it sees the frame rendered last.
 */
#include "tests/plugin/editor/headless.hpp"

#include "platform/window/common/fonts.hpp"
#include "platform/window/common/gui.hpp"
#include "plugin/editor/focus.hpp"
#include "plugin/editor/style.hpp"

#include <algorithm>
#include <cfloat>
#include <stdexcept>

namespace tonvera::testing {

HeadlessGui::HeadlessGui(ImVec2 size, float pixels_per_point)
    : previous_(ImGui::GetCurrentContext()), size_(size), pixels_per_point_(pixels_per_point) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // With no ini or log file, each instance starts from default window state and nothing is
    // written to disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // An identity key map lets the key codes given to press_key and hold_key index KeysDown
    // directly.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    fonts_.requests.assign(editor::FONT_REQUESTS.begin(), editor::FONT_REQUESTS.end());
    fonts_.fonts = window::bake_fonts(*io.Fonts, fonts_.requests, pixels_per_point);
    if (fonts_.fonts.empty()) throw std::runtime_error("the font atlas did not build");
    io.FontDefault = fonts_.fonts.front();
    // Fonts are baked at pixels_per_point times their size. Scaling by the inverse brings them
    // back to points: at 2, a glyph baked twice as large is drawn at half scale.
    io.FontGlobalScale = 1.0F / pixels_per_point;
    io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
    editor::apply_style();
    editor::enable_keyboard();
}

HeadlessGui::~HeadlessGui() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
}

HeadlessGui::Outcome HeadlessGui::frame(const std::function<void(WindowFrame&)>& body) {
    // Made current again on every frame, because another context may have become current since
    // construction.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = next_delta_;
    // A pause covers one frame only; the frames after it run at 60 per second again.
    next_delta_ = 1.0F / 60.0F;
    io.DisplaySize = size_;
    io.MouseDown[0] = down_;
    io.KeyShift = shift_;
    io.AddInputCharactersUTF8(typed_.c_str());
    typed_.clear();
    io.MouseWheel = wheel_;
    wheel_ = 0.0F;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) {
        // A key reads down if it was pressed for this frame or is held.
        io.KeysDown[key] =
            std::find(keys_down_.begin(), keys_down_.end(), key) != keys_down_.end() ||
            std::find(keys_held_.begin(), keys_held_.end(), key) != keys_held_.end();
    }
    // Pressed keys are cleared here, so they read up in the following frame.
    keys_down_.clear();
    ImGui::NewFrame();
    window::begin_root_window(io.DisplaySize);
    WindowFrame window_frame(pixels_per_point_, 1.0F, presses_, fonts_);
    body(window_frame);
    ImGui::End();
    ImGui::Render();
    // Key counts are consumed by the frame that was given them.
    presses_.fill(0);
    return {window_frame.requested_zoom(), window_frame.requested_redraw()};
}

void HeadlessGui::press_key(int key, int times) {
    presses_[static_cast<std::size_t>(key)] += times;
    // The count is kept for any key, but only codes below ImGuiKey_COUNT also show as down in the
    // toolkit.
    if (key >= 0 && key < ImGuiKey_COUNT) keys_down_.push_back(key);
}

void HeadlessGui::hold_key(int key, bool down) {
    // Erasing first keeps a key in the list at most once, so one release undoes any number of
    // holds.
    std::erase(keys_held_, key);
    if (down) keys_held_.push_back(key);
}

void HeadlessGui::click(ImVec2 at, const std::function<void(WindowFrame&)>& body) {
    move(at);
    // Two frames at the point let hover settle; then one frame for the press and one for the
    // release, since the shell changes the button once per frame.
    frame(body);
    frame(body);
    button(true);
    frame(body);
    button(false);
    frame(body);
}

std::optional<ImRect> painted(ImVec2 min, ImVec2 max, ImU32 colour) {
    const ImRect within(min, max);
    // Starts inverted so that, when no vertex matches, Min.x stays above Max.x and the check below
    // returns none.
    ImRect extent(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    const ImDrawData* data = ImGui::GetDrawData();
    // Without draw data, before any frame was rendered, no vertex is read and the result is none.
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
            if (vertex.col == colour && within.Contains(vertex.pos)) extent.Add(vertex.pos);
        }
    }
    if (extent.Min.x > extent.Max.x) return std::nullopt;
    return extent;
}

}  // namespace tonvera::testing
