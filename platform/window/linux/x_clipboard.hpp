// The X11 CLIPBOARD selection for one window: ImGui's copy makes the window its owner and
// answers other clients' requests; ImGui's paste asks the current owner and waits a short
// while for the answer.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tonvera::window::x11 {

class Clipboard {
public:
    // Longest wait for another owner's answer: the GUI thread is the host's.
    static constexpr std::chrono::milliseconds READ_DEADLINE{300};

    Clipboard(Display* display, Window window);
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Takes ownership of CLIPBOARD with the text (UTF-8).
    void set_text(std::string_view text, Time time);
    // Our own text while we own CLIPBOARD, or that of another window of this process that owns
    // it (it could not answer while this thread waits); else the owner's as UTF-8
    // (UTF8_STRING, or STRING when the owner offers no UTF-8); none without an owner, a
    // refusal or an answer in time. Answers larger than one request (INCR transfers) are not
    // read.
    std::optional<std::string> text(Time time);

    // Handles SelectionRequest and SelectionClear for our window; false for other events.
    bool handle(const XEvent& event);

private:
    void answer(const XSelectionRequestEvent& request);
    std::optional<std::string> convert(Atom target, Time time);

    Display* display_;
    Window window_;
    Atom clipboard_;
    Atom targets_;
    Atom utf8_string_;
    Atom property_;
    bool owned_ = false;
    std::string text_;
};

}  // namespace tonvera::window::x11
