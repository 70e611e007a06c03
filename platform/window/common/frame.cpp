/*
 * Implements the view of one frame that the editor's drawing code receives, and the text of window
 * errors. WindowFrame answers key presses and fonts from what it is given at construction, and
 * keeps the shortest redraw delay asked for during the frame.
 */
#include "platform/window/window.hpp"

#include <algorithm>

namespace tonvera {

WindowFrame::WindowFrame(double scale, float zoom, const KeyPresses& presses, const Fonts& fonts)
    : scale_(scale), zoom_(zoom), presses_(presses), fonts_(fonts) {}

int WindowFrame::key_presses(int key) const {
    // Key numbers outside 0 ... KEY_COUNT - 1 report no presses rather than index past the table.
    if (key < 0 || key >= KEY_COUNT) return 0;
    return presses_[key];
}

ImFont* WindowFrame::font(FontFamily family, float size) const {
    // Only indexes both lists reach are compared, so a bake that produced fewer fonts than
    // requests is never read past its end.
    for (std::size_t i = 0; i < fonts_.requests.size() && i < fonts_.fonts.size(); ++i) {
        if (fonts_.requests[i] == FontRequest{family, size}) return fonts_.fonts[i];
    }
    // A family and size never requested get the first font, the default; null only when nothing
    // was baked.
    return fonts_.fonts.empty() ? nullptr : fonts_.fonts.front();
}

void WindowFrame::redraw_after(std::chrono::milliseconds delay) {
    // A negative delay counts as 0, and of several calls in one frame the shortest wins: 50 ms
    // then 20 ms keeps 20 ms.
    delay = std::max(delay, std::chrono::milliseconds(0));
    if (!redraw_ || delay < *redraw_) redraw_ = delay;
}

std::string_view WindowError::text() const {
    switch (kind) {
        case Kind::NoDisplay: return "The display could not be opened.";
        case Kind::BadParent: return "The host's window could not take the plug-in window.";
        case Kind::NoFramebufferConfig: return "The display offers no suitable OpenGL window.";
        case Kind::NoGlContext: return "No OpenGL 3 context could be created.";
        case Kind::GuiSetupFailed: return "The plug-in window's drawing could not be set up.";
    }
    return "The plug-in window could not be opened.";
}

}  // namespace tonvera
