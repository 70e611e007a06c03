#include "format/vst3/view.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace tonvera::format::vst3 {

namespace {

class View;

#ifndef _WIN32
// A descriptor the view makes readable itself: the host's run loop then calls the view back
// outside its timer callback, where the view may change the host's timers.
class WakePipe {
public:
    WakePipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~WakePipe() {
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int fd() const noexcept { return read_; }
    void signal() noexcept {
        const char byte = 1;
        if (write_ >= 0) static_cast<void>(!::write(write_, &byte, 1));
    }
    void drain() noexcept {
        char bytes[64];
        while (read_ >= 0 && ::read(read_, bytes, sizeof bytes) > 0) {
        }
    }

private:
    int read_ = -1;
    int write_ = -1;
};
#endif

// An interface pointer handed to the host points at one of these: the interface's table,
// then the view that serves it.
struct ViewSlot {
    const void* table;
    View* view;
};

View& view_of(void* self) noexcept { return *static_cast<ViewSlot*>(self)->view; }

void* query(void* object, const v3_tuid iid) noexcept {
    auto** unknown = static_cast<v3_funknown**>(object);
    void* out = nullptr;
    if ((*unknown)->query_interface(object, iid, &out) != V3_OK) return nullptr;
    return out;
}

std::int32_t to_int32(std::uint32_t value) noexcept {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, INT32_MAX));
}

class View {
public:
    explicit View(ViewOwner& owner) noexcept : owner_(owner) { owner_.ref_owner(); }
    ~View() {
        close();
        set_frame(nullptr);
        owner_.unref_owner();
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    v3_plugin_view** interface() noexcept { return reinterpret_cast<v3_plugin_view**>(&view_); }

    static const v3_plugin_view_cpp VIEW;
    static const v3_plugin_view_content_scale_cpp SCALE;
    static const v3_timer_handler_cpp TIMER;
    static const v3_event_handler_cpp EVENTS;

private:
    // FUnknown, shared by every interface of the view.
    static v3_result V3_API s_query_interface(void* self, const v3_tuid iid, void** out) {
        return view_of(self).query_interface(iid, out);
    }
    static std::uint32_t V3_API s_ref(void* self) {
        return view_of(self).refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    static std::uint32_t V3_API s_unref(void* self) {
        View& view = view_of(self);
        const std::uint32_t left = view.refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete &view;
        return left;
    }

    // IPlugView.
    static v3_result V3_API is_platform_type_supported(void*, const char* type) {
        return is_native_type(type) ? V3_TRUE : V3_FALSE;
    }
    static v3_result V3_API attached(void* self, void* parent, const char* type) {
        return view_of(self).attach(parent, type);
    }
    static v3_result V3_API removed(void* self) {
        view_of(self).close();
        return V3_OK;
    }
    static v3_result V3_API on_wheel(void*, float) { return V3_FALSE; }
    static v3_result V3_API on_key_down(void*, int16_t, int16_t, int16_t) { return V3_FALSE; }
    static v3_result V3_API on_key_up(void*, int16_t, int16_t, int16_t) { return V3_FALSE; }
    static v3_result V3_API get_size(void* self, v3_view_rect* rect) {
        return view_of(self).own_rect(rect) ? V3_OK : V3_FALSE;
    }
    static v3_result V3_API on_size(void* self, v3_view_rect* rect);
    static v3_result V3_API on_focus(void*, v3_bool) { return V3_OK; }
    static v3_result V3_API set_frame(void* self, v3_plugin_frame** frame) {
        view_of(self).set_frame(frame);
        return V3_OK;
    }
    // The size follows the zoom chosen in the editor, not the host's dragging.
    static v3_result V3_API can_resize(void*) { return V3_FALSE; }
    static v3_result V3_API check_size_constraint(void* self, v3_view_rect* rect) {
        return view_of(self).own_rect(rect) ? V3_OK : V3_FALSE;
    }

    // IPlugViewContentScaleSupport. The window takes its scale from the desktop (Xft.dpi, or
    // the system's DPI on Windows), as under every host; answering false tells the host that its
    // figure is not applied.
    static v3_result V3_API set_content_scale_factor(void*, float) { return V3_FALSE; }

    // The run loop's callbacks. A host may keep its timers in a list that it walks while it
    // calls them: a timer registered or dropped from inside the callback would change that
    // list under the host's feet, so a change the frame brings (the window was hidden) waits
    // until the callback has returned.
    static void V3_API on_timer(void* self) {
        View& view = view_of(self);
        if (!view.window_) return;
        view.in_timer_ = true;
        view.window_->tick();
        view.in_timer_ = false;
    }
    static void V3_API on_fd_is_set(void* self, int fd) {
        View& view = view_of(self);
#ifndef _WIN32
        if (view.wake_ && fd == view.wake_->fd()) {
            view.wake_->drain();
            view.update_timer();
            return;
        }
#endif
        if (view.window_ && fd == view.watched_fd_) view.window_->handle_events();
        view.update_timer();
    }

    v3_result query_interface(const v3_tuid iid, void** out) noexcept;
    v3_result attach(void* parent, const char* type) noexcept;
    void close() noexcept;
    void set_frame(v3_plugin_frame** frame) noexcept;
    bool own_rect(v3_view_rect* rect) noexcept;
    void request_resize(EditorSize size) noexcept;
    // Registers the run loop's timer while the window needs it (format::wants_timer), and
    // drops it otherwise: an editor the host hid keeps the GUI thread asleep.
    void update_timer() noexcept;

    ViewSlot view_{&VIEW, this};
    ViewSlot scale_{&SCALE, this};
    ViewSlot timer_{&TIMER, this};
    ViewSlot events_{&EVENTS, this};
    ViewSlot wake_events_{&EVENTS, this};
    std::atomic<std::uint32_t> refs_{1};
    ViewOwner& owner_;
    v3_plugin_frame** frame_ = nullptr;
    v3_run_loop** run_loop_ = nullptr;
    std::unique_ptr<EditorWindow> window_;
    int watched_fd_ = -1;
    bool timer_registered_ = false;
    bool in_timer_ = false;  // inside the host's timer callback
#ifndef _WIN32
    std::optional<WakePipe> wake_;  // registered with the run loop while it is watched
#endif
};

const v3_plugin_view_cpp View::VIEW = {
    {&s_query_interface, &s_ref, &s_unref},
    {&is_platform_type_supported, &attached, &removed, &on_wheel, &on_key_down, &on_key_up,
     &get_size, &on_size, &on_focus, &set_frame, &can_resize, &check_size_constraint},
};
const v3_plugin_view_content_scale_cpp View::SCALE = {
    {&s_query_interface, &s_ref, &s_unref},
    {&set_content_scale_factor},
};
const v3_timer_handler_cpp View::TIMER = {
    {&s_query_interface, &s_ref, &s_unref},
    {&on_timer},
};
const v3_event_handler_cpp View::EVENTS = {
    {&s_query_interface, &s_ref, &s_unref},
    {&on_fd_is_set},
};

v3_result View::query_interface(const v3_tuid iid, void** out) noexcept {
    if (out == nullptr) return V3_INVALID_ARG;
    *out = nullptr;
    if (iid == nullptr) return V3_NO_INTERFACE;
    ViewSlot* slot = nullptr;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid)) {
        slot = &view_;
    } else if (v3_tuid_match(iid, v3_plugin_view_content_scale_iid)) {
        slot = &scale_;
    } else if (v3_tuid_match(iid, v3_timer_handler_iid)) {
        slot = &timer_;
    } else if (v3_tuid_match(iid, v3_event_handler_iid)) {
        slot = &events_;
    } else {
        return V3_NO_INTERFACE;
    }
    s_ref(slot);
    *out = slot;
    return V3_OK;
}

v3_result View::on_size(void* self, v3_view_rect* rect) {
    if (rect == nullptr) return V3_INVALID_ARG;
    v3_view_rect own{};
    if (!view_of(self).own_rect(&own)) return V3_FALSE;
    const bool same =
        rect->right - rect->left == own.right && rect->bottom - rect->top == own.bottom;
    return same ? V3_OK : V3_FALSE;
}

v3_result View::attach(void* parent, const char* type) noexcept {
    FormatEditor* editor = owner_.editor();
    if (!is_native_type(type) || parent == nullptr || editor == nullptr) return V3_INVALID_ARG;
    if (window_ || !owner_.take_window()) return V3_FALSE;
    WindowExtras extras;
    extras.request_resize = [this](EditorSize size) { request_resize(size); };
    extras.showing_changed = [this] { update_timer(); };
    window_ = open_editor_window(
        *editor, reinterpret_cast<std::uintptr_t>(parent), [this] { return owner_.host_context(); },
        std::move(extras), "VST3");
    if (!window_) {
        owner_.give_window_back();
        return V3_FALSE;
    }

    // Without the host's run loop the window still opens; it then draws only when the host
    // happens to call us, which is the host's choice.
    if (void* loop = frame_ != nullptr ? query(frame_, v3_run_loop_iid) : nullptr) {
        run_loop_ = static_cast<v3_run_loop**>(loop);
        const int fd = window_->connection_fd();
        if (fd >= 0 &&
            v3_cpp_obj(run_loop_)->register_event_handler(
                run_loop_, reinterpret_cast<v3_event_handler**>(&events_), fd) == V3_OK) {
            watched_fd_ = fd;
#ifndef _WIN32
            // Only a watched window drops its timer while hidden, which the timer's own
            // frame may notice.
            wake_.emplace();
            if (wake_->fd() < 0 ||
                v3_cpp_obj(run_loop_)->register_event_handler(
                    run_loop_, reinterpret_cast<v3_event_handler**>(&wake_events_), wake_->fd()) !=
                    V3_OK) {
                wake_.reset();
            }
#endif
        }
        update_timer();
    }
    // The first frame at once, and whatever the display already queued: queued events do
    // not make the descriptor readable again.
    window_->handle_events();
    return V3_OK;
}

void View::update_timer() noexcept {
    const bool wanted =
        window_ && run_loop_ != nullptr && format::wants_timer(*window_, true, watched_fd_ >= 0);
    if (wanted == timer_registered_) return;
    if (in_timer_) {
        // Applied once the host's callback has returned: the wake descriptor (or the
        // window's own, at its next event) brings the view back.
#ifndef _WIN32
        if (wake_) wake_->signal();
#endif
        return;
    }
    auto** handler = reinterpret_cast<v3_timer_handler**>(&timer_);
    if (wanted) {
        timer_registered_ =
            v3_cpp_obj(run_loop_)->register_timer(run_loop_, handler, TIMER_PERIOD_MS) == V3_OK;
    } else {
        v3_cpp_obj(run_loop_)->unregister_timer(run_loop_, handler);
        timer_registered_ = false;
    }
}

void View::close() noexcept {
    if (run_loop_ != nullptr) {
        if (timer_registered_) {
            v3_cpp_obj(run_loop_)->unregister_timer(run_loop_,
                                                    reinterpret_cast<v3_timer_handler**>(&timer_));
        }
        if (watched_fd_ >= 0) {
            v3_cpp_obj(run_loop_)->unregister_event_handler(
                run_loop_, reinterpret_cast<v3_event_handler**>(&events_));
        }
#ifndef _WIN32
        if (wake_) {
            v3_cpp_obj(run_loop_)->unregister_event_handler(
                run_loop_, reinterpret_cast<v3_event_handler**>(&wake_events_));
        }
#endif
        v3_cpp_obj_unref(run_loop_);
        run_loop_ = nullptr;
    }
    timer_registered_ = false;
    watched_fd_ = -1;
#ifndef _WIN32
    wake_.reset();
#endif
    if (window_) {
        window_.reset();
        owner_.give_window_back();
    }
}

void View::set_frame(v3_plugin_frame** frame) noexcept {
    if (frame != nullptr) v3_cpp_obj_ref(frame);
    if (frame_ != nullptr) v3_cpp_obj_unref(frame_);
    frame_ = frame;
}

bool View::own_rect(v3_view_rect* rect) noexcept {
    FormatEditor* editor = owner_.editor();
    if (rect == nullptr || editor == nullptr) return false;
    try {
        const EditorSize size = editor->size();
        *rect = {0, 0, to_int32(size.width), to_int32(size.height)};
        return true;
    } catch (...) {
        return false;
    }
}

void View::request_resize(EditorSize size) noexcept {
    if (frame_ == nullptr) return;
    v3_view_rect rect{0, 0, to_int32(size.width), to_int32(size.height)};
    v3_cpp_obj(frame_)->resize_view(frame_, interface(), &rect);
}

}  // namespace

bool is_native_type(const char* platform_type) noexcept {
    return platform_type != nullptr &&
           std::strcmp(platform_type, V3_VIEW_PLATFORM_TYPE_NATIVE) == 0;
}

v3_plugin_view** create_view(ViewOwner& owner) noexcept {
    auto* view = new (std::nothrow) View(owner);
    return view != nullptr ? view->interface() : nullptr;
}

}  // namespace tonvera::format::vst3
