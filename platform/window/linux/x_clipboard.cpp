/*
 * Keeps the CLIPBOARD selection of one X window, both as owner and as reader. set_text stores the
 * text and claims ownership, and handle must see every event of the window's connection so that
 * requests from other clients reach answer and a lost ownership clears owned_. text returns the
 * stored text while owned, reads another Clipboard of the process directly when its window owns
 * the selection, and otherwise asks the owner through convert, trying UTF8_STRING first and then
 * STRING. A process-wide registry under a mutex lists every live Clipboard for that direct read.
 */
#include "platform/window/linux/x_clipboard.hpp"

#include "util/unicode.hpp"

#include <imgui_internal.h>

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

namespace tonvera::window::x11 {

namespace {

// STRING is ISO 8859-1; what it cannot hold becomes '?'.
std::string to_latin1(std::string_view utf8) {
    std::string out;
    const char* at = utf8.data();
    const char* const end = at + utf8.size();
    // ImTextCharFromUtf8 is given the end so it never reads past it, and std::max forces at least
    // one byte of progress even on a malformed sequence. U+00E9 becomes the single byte 0xE9,
    // while U+20AC becomes '?'.
    while (at < end) {
        unsigned int c = 0;
        at += std::max(ImTextCharFromUtf8(&c, at, end), 1);
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return out;
}

std::string from_latin1(std::string_view latin1) {
    std::string out;
    // Each byte is one code point, so bytes from 0x80 up take two UTF-8 bytes: 0xE9 becomes C3 A9.
    for (const char byte : latin1) {
        char buffer[5];
        out += ImTextCharToUtf8(buffer, static_cast<unsigned char>(byte));
    }
    return out;
}

// The largest property value one ChangeProperty request can carry, in bytes.
std::size_t max_property_bytes(Display* display) {
    long units = XExtendedMaxRequestSize(display);
    // XExtendedMaxRequestSize is 0 when the server lacks BIG-REQUESTS; the basic limit then
    // applies. With 65535 units, the result is 65535 * 4 - 64 = 262076 bytes.
    if (units == 0) units = XMaxRequestSize(display);
    // Four bytes a unit, less the request's own header.
    return static_cast<std::size_t>(units) * 4 - 64;
}

// Every clipboard of the process, by window.
struct Registry {
    std::mutex mutex;
    std::vector<const Clipboard*> clipboards;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

Clipboard::Clipboard(Display* display, Window window)
    : display_(display),
      window_(window),
      clipboard_(XInternAtom(display, "CLIPBOARD", False)),
      targets_(XInternAtom(display, "TARGETS", False)),
      utf8_string_(XInternAtom(display, "UTF8_STRING", False)),
      property_(XInternAtom(display, "TONVERA_SELECTION", False)) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // The registry holds raw pointers, so the destructor must erase this entry before the object
    // goes away.
    r.clipboards.push_back(this);
}

Clipboard::~Clipboard() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    std::erase(r.clipboards, this);
}

void Clipboard::set_text(std::string_view text, Time time) {
    text_ = text;
    XSetSelectionOwner(display_, clipboard_, window_, time);
    // XSetSelectionOwner reports no failure, for example when the time is older than the last
    // ownership change, so ownership is read back from the server.
    owned_ = XGetSelectionOwner(display_, clipboard_) == window_;
}

std::optional<std::string> Clipboard::text(Time time) {
    if (owned_) return text_;
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) return std::nullopt;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        for (const Clipboard* other : r.clipboards) {
            // The text is taken without a conversion round trip through the server.
            if (other->window_ == owner && other->owned_) return other->text_;
        }
    }
    if (auto utf8 = convert(utf8_string_, time)) return utf8;
    return convert(XA_STRING, time);
}

std::optional<std::string> Clipboard::convert(Atom target, Time time) {
    // A value left over from an earlier conversion would otherwise be read as the answer.
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, target, property_, window_, time);
    XFlush(display_);

    const auto deadline = std::chrono::steady_clock::now() + READ_DEADLINE;
    XEvent event;
    while (!XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Past READ_DEADLINE the owner is taken as not answering and the read gives nothing.
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // The remainder was truncated to whole milliseconds; the extra millisecond keeps the poll
        // from ending just short of the deadline.
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
    const XSelectionEvent& answer = event.xselection;
    if (answer.property == None) return std::nullopt;

    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so LONG_MAX / 4 keeps the byte count within a long. Passing
    // True deletes the property once it is read.
    const int status =
        XGetWindowProperty(display_, window_, answer.property, 0, LONG_MAX / 4, True,
                           AnyPropertyType, &type, &format, &count, &bytes_after, &data);
    if (status != Success) return std::nullopt;
    std::optional<std::string> text;
    // Only 8-bit text of the two targets asked for is accepted; any other type gives nothing.
    if (data != nullptr && format == 8 && (type == utf8_string_ || type == XA_STRING)) {
        const std::string_view bytes(reinterpret_cast<const char*>(data), count);
        text = type == XA_STRING ? from_latin1(bytes) : util::to_utf8_lossy(bytes);
    }
    if (data != nullptr) XFree(data);
    return text;
}

bool Clipboard::handle(const XEvent& event) {
    if (event.type == SelectionClear && event.xselectionclear.window == window_) {
        if (event.xselectionclear.selection == clipboard_) owned_ = false;
        // The event is consumed even for another selection, though ownership ends only for
        // CLIPBOARD.
        return true;
    }
    if (event.type == SelectionRequest && event.xselectionrequest.owner == window_) {
        answer(event.xselectionrequest);
        return true;
    }
    return false;
}

void Clipboard::answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // A property of None in the reply tells the requestor its request was refused; it stays so
    // unless a branch below stores the data.
    reply.xselection.property = None;

    // Clients older than ICCCM 2 name no property: the target then serves as one.
    const Atom property = request.property != None ? request.property : request.target;
    if (owned_ && request.selection == clipboard_) {
        if (request.target == targets_) {
            // TARGETS lists the offered targets as 32-bit atoms, TARGETS itself included.
            const Atom offered[] = {targets_, utf8_string_, XA_STRING};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
            reply.xselection.property = property;
        } else if (request.target == utf8_string_ || request.target == XA_STRING) {
            const std::string bytes = request.target == XA_STRING ? to_latin1(text_) : text_;
            // A text beyond one request would need an INCR transfer; it is refused instead.
            if (bytes.size() <= max_property_bytes(display_)) {
                XChangeProperty(display_, request.requestor, property, request.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
                reply.xselection.property = property;
            }
        }
    }
    // The reply goes out in every case, so a requestor is never left waiting for an answer.
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
}

}  // namespace tonvera::window::x11
