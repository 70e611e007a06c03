#include "format/clap/gui.hpp"

#include "format/diagnostics.hpp"

#include <clap/ext/state.h>

#include <string_view>
#include <utility>
#include <vector>

namespace tonvera::format::clap {

namespace {

// The one window API the editor embeds into: this system's own.
#ifdef _WIN32
constexpr std::string_view NATIVE_API = CLAP_WINDOW_API_WIN32;
std::uintptr_t native_handle(const clap_window_t& window) {
    return reinterpret_cast<std::uintptr_t>(window.win32);
}
#else
constexpr std::string_view NATIVE_API = CLAP_WINDOW_API_X11;
std::uintptr_t native_handle(const clap_window_t& window) {
    return static_cast<std::uintptr_t>(window.x11);
}
#endif

template <class Extension>
const Extension* host_extension(const clap_host_t* host, const char* id) noexcept {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    return static_cast<const Extension*>(host->get_extension(host, id));
}

// The gestures of one editor action are collected on the GUI thread and handed over whole
// when the action ends; the host then asks for them through process or flush.
class ClapHostContext final : public HostContext {
public:
    ClapHostContext(const clap_host_t* host, const PluginInstance& instance,
                    std::shared_ptr<ParamEventQueue> events)
        : host_(host), instance_(instance), events_(std::move(events)) {}

    void begin_set_parameter(const BoolParam& param) override {
        const auto id = instance_.param_id_of(param);
        if (!id) return;
        pending_.push_back({ParamEvent::Kind::GestureBegin, *id, 0.0});
        ++open_gestures_;
    }

    void set_parameter_normalized(const BoolParam& param, double normalized) override {
        const auto id = instance_.param_id_of(param);
        if (!id) return;
        // The plug-in owns its values under CLAP: it changes the value and tells the host.
        if (BoolParam* target = instance_.find_param(*id)) target->set_normalized(normalized);
        pending_.push_back({ParamEvent::Kind::Value, *id, normalized});
        if (open_gestures_ == 0) hand_over();
    }

    void end_set_parameter(const BoolParam& param) override {
        const auto id = instance_.param_id_of(param);
        if (!id || open_gestures_ == 0) return;
        pending_.push_back({ParamEvent::Kind::GestureEnd, *id, 0.0});
        if (--open_gestures_ == 0) hand_over();
    }

    void mark_state_changed() override {
        if (const auto* state = host_extension<clap_host_state_t>(host_, CLAP_EXT_STATE);
            state != nullptr && state->mark_dirty != nullptr) {
            state->mark_dirty(host_);
        }
    }

private:
    void hand_over() {
        // A full queue means the host has taken no events for a long while; the value itself
        // has changed already and the host reads it back through the params extension.
        if (!events_->push_all(pending_)) debug("CLAP: parameter gesture dropped, queue full");
        pending_.clear();
        if (const auto* params = host_extension<clap_host_params_t>(host_, CLAP_EXT_PARAMS);
            params != nullptr && params->request_flush != nullptr) {
            params->request_flush(host_);
        }
    }

    const clap_host_t* host_;
    const PluginInstance& instance_;
    std::shared_ptr<ParamEventQueue> events_;
    std::vector<ParamEvent> pending_;
    int open_gestures_ = 0;
};

bool push_event(const clap_output_events_t* out, const ParamEvent& event) noexcept {
    if (event.kind == ParamEvent::Kind::Value) {
        clap_event_param_value_t value{};
        value.header = {sizeof value, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        value.param_id = event.param_id;
        value.cookie = nullptr;
        value.note_id = -1;
        value.port_index = -1;
        value.channel = -1;
        value.key = -1;
        value.value = event.value;
        return out->try_push(out, &value.header);
    }
    clap_event_param_gesture_t gesture{};
    const std::uint16_t type = event.kind == ParamEvent::Kind::GestureBegin
                                   ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                   : CLAP_EVENT_PARAM_GESTURE_END;
    gesture.header = {sizeof gesture, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    gesture.param_id = event.param_id;
    return out->try_push(out, &gesture.header);
}

}  // namespace

Gui::Gui(const clap_host_t* host, PluginInstance& instance) : host_(host), instance_(instance) {}

Gui::~Gui() { destroy(); }

bool Gui::is_api_supported(const char* api, bool is_floating) const noexcept {
    return instance_.editor() != nullptr && api != nullptr && !is_floating &&
           std::string_view(api) == NATIVE_API;
}

bool Gui::get_preferred_api(const char** api, bool* is_floating) const noexcept {
    if (instance_.editor() == nullptr) return false;
    if (api != nullptr) *api = NATIVE_API.data();
    if (is_floating != nullptr) *is_floating = false;
    return true;
}

bool Gui::create(const char* api, bool is_floating) noexcept {
    if (created_ || !is_api_supported(api, is_floating)) return false;
    created_ = true;
    visible_ = true;
    return true;
}

void Gui::destroy() noexcept {
    close_window();
    created_ = false;
}

// The window takes its scale from the desktop (Xft.dpi, or the system's DPI on Windows), as it does
// under every host; a host's own figure is not applied, which CLAP lets a plug-in say by answering
// false.
bool Gui::set_scale(double) noexcept { return false; }

bool Gui::get_size(std::uint32_t* width, std::uint32_t* height) noexcept {
    FormatEditor* editor = instance_.editor();
    if (editor == nullptr || width == nullptr || height == nullptr) return false;
    try {
        const EditorSize size = editor->size();
        *width = size.width;
        *height = size.height;
        return true;
    } catch (...) {
        return false;
    }
}

// The size follows the zoom chosen in the editor; a host cannot drag it to another.
bool Gui::adjust_size(std::uint32_t*, std::uint32_t*) noexcept { return false; }

bool Gui::set_size(std::uint32_t width, std::uint32_t height) noexcept {
    std::uint32_t own_width = 0;
    std::uint32_t own_height = 0;
    return get_size(&own_width, &own_height) && width == own_width && height == own_height;
}

bool Gui::set_parent(const clap_window_t* window) noexcept {
    FormatEditor* editor = instance_.editor();
    if (!created_ || window_ || editor == nullptr || window == nullptr || window->api == nullptr ||
        std::string_view(window->api) != NATIVE_API) {
        return false;
    }
    WindowExtras extras;
    const clap_host_t* host = host_;
    extras.request_resize = [host](EditorSize size) {
        const auto* gui = host_extension<clap_host_gui_t>(host, CLAP_EXT_GUI);
        if (gui != nullptr && gui->request_resize != nullptr) {
            gui->request_resize(host, size.width, size.height);
        }
    };
    extras.showing_changed = [this] { update_timer(); };
    window_ = open_editor_window(
        *editor, native_handle(*window),
        [&] { return std::make_shared<ClapHostContext>(host_, instance_, events_); },
        std::move(extras), "CLAP");
    if (!window_) return false;
    if (!visible_) window_->set_visible(false);

    // Without the host's watch and timer the window still opens; it then draws only when
    // the host happens to call us, which is the host's choice.
    const int fd = window_->connection_fd();
    if (const auto* fds =
            host_extension<clap_host_posix_fd_support_t>(host_, CLAP_EXT_POSIX_FD_SUPPORT);
        fd >= 0 && fds != nullptr && fds->register_fd != nullptr &&
        fds->register_fd(host_, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR)) {
        watched_fd_ = fd;
    }
    update_timer();
    // The first frame at once, and whatever the display already queued: queued events do
    // not make the descriptor readable again.
    window_->handle_events();
    return true;
}

bool Gui::show() noexcept {
    if (!created_) return false;
    visible_ = true;
    if (window_) window_->set_visible(true);
    update_timer();
    return true;
}

bool Gui::hide() noexcept {
    if (!created_) return false;
    visible_ = false;
    if (window_) window_->set_visible(false);
    update_timer();
    return true;
}

void Gui::on_timer(clap_id timer_id) noexcept {
    // A host may still fire a timer it was told to drop, or one of another window.
    if (!window_ || timer_ != timer_id) return;
    in_timer_ = true;
    window_->tick();
    in_timer_ = false;
}

void Gui::on_fd(int fd) noexcept {
    if (!window_ || fd != watched_fd_) return;
    window_->handle_events();
}

void Gui::on_main_thread() noexcept { update_timer(); }

bool Gui::get_resize_hints(clap_gui_resize_hints_t* hints) const noexcept {
    if (hints == nullptr || instance_.editor() == nullptr) return false;
    // The size follows the editor's zoom alone, and keeps the window's 520 x 540 points.
    hints->can_resize_horizontally = false;
    hints->can_resize_vertically = false;
    hints->preserve_aspect_ratio = true;
    hints->aspect_ratio_width = 520;
    hints->aspect_ratio_height = 540;
    return true;
}

void Gui::deliver_events(const clap_output_events_t* out) noexcept {
    if (out == nullptr || out->try_push == nullptr) return;
    events_->drain([out](const ParamEvent& event) { return push_event(out, event); });
}

void Gui::update_timer() noexcept {
    const bool wanted = window_ && format::wants_timer(*window_, visible_, watched_fd_ >= 0);
    if (wanted == timer_.has_value()) return;
    if (in_timer_) {
        // A host may keep its timers in a list that it walks while it calls them: the change
        // waits for the host's call on the main thread, after the timer callback returned.
        if (host_ != nullptr && host_->request_callback != nullptr) host_->request_callback(host_);
        return;
    }
    const auto* timers = host_extension<clap_host_timer_support_t>(host_, CLAP_EXT_TIMER_SUPPORT);
    if (wanted) {
        clap_id id = CLAP_INVALID_ID;
        if (timers != nullptr && timers->register_timer != nullptr &&
            timers->register_timer(host_, TIMER_PERIOD_MS, &id)) {
            timer_ = id;
        }
    } else {
        if (timers != nullptr && timers->unregister_timer != nullptr) {
            timers->unregister_timer(host_, *timer_);
        }
        timer_.reset();
    }
}

void Gui::close_window() noexcept {
    // The host lets go of the timer and the descriptor before the window, and the display
    // connection behind the descriptor, goes.
    const std::unique_ptr<EditorWindow> window = std::move(window_);
    update_timer();
    if (watched_fd_ >= 0) {
        if (const auto* fds =
                host_extension<clap_host_posix_fd_support_t>(host_, CLAP_EXT_POSIX_FD_SUPPORT);
            fds != nullptr && fds->unregister_fd != nullptr) {
            fds->unregister_fd(host_, watched_fd_);
        }
        watched_fd_ = -1;
    }
}

}  // namespace tonvera::format::clap
