/*
 * Implements the CLAP side of the test host: ClapSide finds and initialises the module's entry,
 * and ClapInstance creates the factory's plug-in with a host record whose callbacks find the
 * instance again through host_data. Parameter changes wait in queued_ until with_queued_events
 * hands them to either process or params.flush, while events the plug-in sends back are recorded
 * as text in edits_. Timers and descriptors the plug-in registers become HostLoop entries, so they
 * are refused until open_editor has set loop_. The idle callback added there serves requested
 * flushes and main-thread callbacks. Teardown runs close_editor, then deactivate, then the
 * plug-in's destroy.
 */
#include "tests/host/clap_host.hpp"

#include "format/clap/posix_fd_support.h"

#include <clap/process.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tonvera::testing {

namespace {

// Presents a borrowed vector of value events as a clap_input_events_t; the vector must outlive
// every call the plug-in makes through the list.
struct EventList {
    const std::vector<clap_event_param_value_t>* events;

    // The const_cast is needed only because the CLAP record's ctx is a non-const void pointer;
    // size and get only read through it.
    clap_input_events_t input() const { return {const_cast<EventList*>(this), &size, &get}; }

    static uint32_t CLAP_ABI size(const clap_input_events_t* list) {
        return static_cast<uint32_t>(static_cast<const EventList*>(list->ctx)->events->size());
    }
    static const clap_event_header_t* CLAP_ABI get(const clap_input_events_t* list,
                                                   uint32_t index) {
        const auto& events = *static_cast<const EventList*>(list->ctx)->events;
        // An index past the end gives null rather than reading beyond the vector.
        return index < events.size() ? &events[index].header : nullptr;
    }
};

// Streams that move at most `chunk` bytes per call.
struct InStream {
    std::string_view data;
    std::size_t chunk;

    // Copies at most the smallest of the request, chunk and what is left, so a chunk of 64 splits
    // a 200-byte state into reads of 64, 64, 64 and 8; once the data is used up it returns 0,
    // which CLAP reads as end of stream.
    static int64_t CLAP_ABI read(const clap_istream_t* stream, void* buffer, uint64_t size) {
        auto& self = *static_cast<InStream*>(stream->ctx);
        const std::size_t n =
            std::min({static_cast<std::size_t>(size), self.chunk, self.data.size()});
        std::memcpy(buffer, self.data.data(), n);
        self.data.remove_prefix(n);
        return static_cast<int64_t>(n);
    }
};

struct OutStream {
    std::string data;
    std::size_t chunk;

    // Accepts at most chunk bytes and reports that count, so a 200-byte write with chunk 64
    // returns 64 and the plug-in must call again for the rest.
    static int64_t CLAP_ABI write(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
        auto& self = *static_cast<OutStream*>(stream->ctx);
        const std::size_t n = std::min(static_cast<std::size_t>(size), self.chunk);
        self.data.append(static_cast<const char*>(buffer), n);
        return static_cast<int64_t>(n);
    }
};

// No-op host callbacks; host_request also serves as both request_restart and request_process in
// the host record.
void CLAP_ABI host_request(const clap_host_t*) {}
void CLAP_ABI resize_hints_changed(const clap_host_t*) {}
// Serves both request_show and request_hide, and agrees to either.
bool CLAP_ABI request_show_or_hide(const clap_host_t*) { return true; }
void CLAP_ABI gui_closed(const clap_host_t*, bool) {}
void CLAP_ABI params_rescan(const clap_host_t*, clap_param_rescan_flags) {}
void CLAP_ABI params_clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}

}  // namespace

// --- Side --------------------------------------------------------------------------------

ClapSide::ClapSide(const ModuleLibrary& module, const std::string& path) {
    entry_ = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
    // deinit in the destructor depends on this flag, so a module whose init fails is never
    // deinitialised.
    if (entry_ != nullptr) initialized_ = entry_->init(path.c_str());
}

ClapSide::~ClapSide() {
    if (initialized_) entry_->deinit();
}

const void* ClapSide::get_factory(const char* id) const {
    return entry_ != nullptr ? entry_->get_factory(id) : nullptr;
}

const clap_plugin_factory_t* ClapSide::factory() const {
    return static_cast<const clap_plugin_factory_t*>(get_factory(CLAP_PLUGIN_FACTORY_ID));
}

std::unique_ptr<ClapInstance> ClapSide::create(bool initialize) const {
    const clap_plugin_factory_t* factory = this->factory();
    // Only the factory's first plug-in is used, and an empty factory gives null.
    if (factory == nullptr || factory->get_plugin_count(factory) == 0) return nullptr;
    const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
    if (descriptor == nullptr) return nullptr;
    return ClapInstance::create(factory, descriptor->id, initialize);
}

// --- Instance ----------------------------------------------------------------------------

ClapInstance::ClapInstance()
    : host_{CLAP_VERSION, this,           "Tonvera test host", "Tonvera",     "https://tonvera.io",
            "1.0",        &get_extension, &host_request,       &host_request, &request_callback} {}

// host_data is set to the instance in the constructor, so every static callback reaches its own
// instance this way.
ClapInstance& ClapInstance::of(const clap_host_t* host) {
    return *static_cast<ClapInstance*>(host->host_data);
}

// The tables are shared by every instance, because each function in them resolves its instance
// through the host pointer it receives; an unknown or null id gives null.
const void* ClapInstance::get_extension(const clap_host_t*, const char* id) {
    static const clap_host_gui_t GUI = {&resize_hints_changed, &request_resize,
                                        &request_show_or_hide, &request_show_or_hide, &gui_closed};
    static const clap_host_timer_support_t TIMERS = {&register_timer, &unregister_timer};
    static const clap_host_posix_fd_support_t FDS = {&register_fd, &modify_fd, &unregister_fd};
    static const clap_host_params_t PARAMS = {&params_rescan, &params_clear, &request_flush};
    static const clap_host_state_t STATE = {&mark_dirty};
    if (id == nullptr) return nullptr;
    const std::string_view wanted = id;
    if (wanted == CLAP_EXT_GUI) return &GUI;
    if (wanted == CLAP_EXT_TIMER_SUPPORT) return &TIMERS;
    if (wanted == CLAP_EXT_POSIX_FD_SUPPORT) return &FDS;
    if (wanted == CLAP_EXT_PARAMS) return &PARAMS;
    if (wanted == CLAP_EXT_STATE) return &STATE;
    return nullptr;
}

// Records the request, then reads the editor's current size into answer.told and applies the new
// size; without a gui extension, or when get_size fails, the answer stays unaccepted and false is
// returned.
bool ClapInstance::request_resize(const clap_host_t* host, uint32_t width, uint32_t height) {
    ClapInstance& self = of(host);
    self.requested_size_ = EditorPixels{width, height};
    // As a host that resizes at once: its frame takes the size, then tells the editor.
    const clap_plugin_gui_t* gui = self.gui();
    ResizeAnswer answer{{width, height}, {}, false};
    if (gui != nullptr && gui->get_size(self.plugin_, &answer.told.width, &answer.told.height)) {
        answer.accepted = gui->set_size(self.plugin_, width, height);
    }
    self.resize_answers_.push_back(answer);
    return answer.accepted;
}

// Ids count up from 0 as all_timers_ grows and are never reused, because all_timers_ keeps every
// id ever given, even after unregistering; fails until open_editor has set loop_.
bool ClapInstance::register_timer(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id) {
    ClapInstance& self = of(host);
    if (self.loop_ == nullptr || timer_id == nullptr) return false;
    const clap_id id = static_cast<clap_id>(self.all_timers_.size());
    self.all_timers_.push_back(id);
    const clap_plugin_t* plugin = self.plugin_;
    // The callback captures the plug-in pointer rather than the instance and looks the extension
    // up on each tick, so a plug-in without timer support is skipped.
    self.timers_[id] = self.loop_->add_timer(std::chrono::milliseconds(period_ms), [plugin, id] {
        const auto* ext = static_cast<const clap_plugin_timer_support_t*>(
            plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
        if (ext != nullptr) ext->on_timer(plugin, id);
    });
    *timer_id = id;
    return true;
}

// An id that was never given out, or was already removed, gives false.
bool ClapInstance::unregister_timer(const clap_host_t* host, clap_id timer_id) {
    ClapInstance& self = of(host);
    const auto found = self.timers_.find(timer_id);
    if (found == self.timers_.end()) return false;
    self.loop_->remove(found->second);
    self.timers_.erase(found);
    return true;
}

// Refuses when there is no loop yet, when the descriptor is already watched, or when reading is
// not among the flags; the loop callback always reports a read event.
bool ClapInstance::register_fd(const clap_host_t* host, int fd, uint32_t flags) {
    ClapInstance& self = of(host);
    if (self.loop_ == nullptr || self.fds_.contains(fd) || (flags & CLAP_POSIX_FD_READ) == 0) {
        return false;
    }
    const clap_plugin_t* plugin = self.plugin_;
    self.fds_[fd] = self.loop_->add_fd(fd, [plugin, fd] {
        const auto* ext = static_cast<const clap_plugin_posix_fd_support_t*>(
            plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
        if (ext != nullptr) ext->on_fd(plugin, fd, CLAP_POSIX_FD_READ);
    });
    return true;
}

// The new flags are ignored; this only confirms that the descriptor is watched.
bool ClapInstance::modify_fd(const clap_host_t* host, int fd, uint32_t) {
    return of(host).fds_.contains(fd);
}

bool ClapInstance::unregister_fd(const clap_host_t* host, int fd) {
    ClapInstance& self = of(host);
    const auto found = self.fds_.find(fd);
    if (found == self.fds_.end()) return false;
    self.loop_->remove(found->second);
    self.fds_.erase(found);
    return true;
}

void ClapInstance::request_flush(const clap_host_t* host) { of(host).flush_requested_ = true; }

// Acted on in the editor's idle callback, not here.
void ClapInstance::request_callback(const clap_host_t* host) {
    of(host).callback_requested_ = true;
}

void ClapInstance::mark_dirty(const clap_host_t* host) { ++of(host).unsaved_marks_; }

// Events outside the core space are refused; any other core event type is accepted but not
// recorded. Values are recorded as "value <id> <text>" and gestures as "begin <id>" or "end <id>".
bool ClapInstance::push_event(const clap_output_events_t* list, const clap_event_header_t* event) {
    ClapInstance& self = *static_cast<ClapInstance*>(list->ctx);
    if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
    if (event->type == CLAP_EVENT_PARAM_VALUE) {
        const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
        self.edits_.push_back("value " + std::to_string(value->param_id) + " " +
                              edit_value_text(value->value));
    } else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
               event->type == CLAP_EVENT_PARAM_GESTURE_END) {
        const auto* gesture = reinterpret_cast<const clap_event_param_gesture_t*>(event);
        self.edits_.push_back((event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "begin " : "end ") +
                              std::to_string(gesture->param_id));
    }
    return true;
}

const clap_plugin_gui_t* ClapInstance::gui() const {
    return static_cast<const clap_plugin_gui_t*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
}

namespace {

// Hosts embed editors in windows of the system's own kind.
#ifdef _WIN32
constexpr const char* NATIVE_API = CLAP_WINDOW_API_WIN32;
void set_handle(clap_window_t& window, std::uintptr_t parent) {
    window.win32 = reinterpret_cast<clap_hwnd>(parent);
}
#else
constexpr const char* NATIVE_API = CLAP_WINDOW_API_X11;
void set_handle(clap_window_t& window, std::uintptr_t parent) {
    window.x11 = static_cast<clap_xwnd>(parent);
}
#endif

}  // namespace

// Only one editor at a time, and only when the plug-in has a gui extension. loop_ is set before
// create so the plug-in can register timers and descriptors while it builds its editor.
bool ClapInstance::open_editor(std::uintptr_t parent, HostLoop& loop) {
    const clap_plugin_gui_t* ext = gui();
    if (ext == nullptr || gui_created_) return false;
    loop_ = &loop;
    // Parameter changes the editor asks to flush go out while the instance is not
    // processing, as hosts do it.
    flusher_ = loop.add_idle([this] {
        // A flush request waits while the instance is active and is served on the first idle round
        // after deactivate.
        if (flush_requested_ && !active_) {
            flush_requested_ = false;
            flush();
        }
        // The main-thread call the plug-in asked for, after the callbacks of this round.
        if (callback_requested_) {
            callback_requested_ = false;
            plugin_->on_main_thread(plugin_);
        }
    });
    // Every failure path goes through close_editor, which removes the idle callback and destroys
    // the editor only if create succeeded.
    if (!ext->is_api_supported(plugin_, NATIVE_API, false) ||
        !ext->create(plugin_, NATIVE_API, false)) {
        close_editor();
        return false;
    }
    gui_created_ = true;
    // The scale is fixed at 1 and its result is ignored.
    ext->set_scale(plugin_, 1.0);
    uint32_t width = 0;
    uint32_t height = 0;
    clap_window_t window{};
    window.api = NATIVE_API;
    set_handle(window, parent);
    // The size is fetched before set_parent, and a failure in any of the three steps closes the
    // editor.
    if (!ext->get_size(plugin_, &width, &height) || !ext->set_parent(plugin_, &window) ||
        !ext->show(plugin_)) {
        close_editor();
        return false;
    }
    return true;
}

// Safe to call repeatedly: each part is undone only when it is present. loop_ stays set, so
// registered timers and descriptors remain in the loop.
void ClapInstance::close_editor() {
    if (gui_created_) {
        gui()->destroy(plugin_);
        gui_created_ = false;
    }
    if (flusher_ && loop_ != nullptr) loop_->remove(*flusher_);
    flusher_.reset();
}

// When no editor exists, one is created only for the query and destroyed again, leaving
// gui_created_ as it was.
std::optional<EditorPixels> ClapInstance::editor_size() {
    const clap_plugin_gui_t* ext = gui();
    if (ext == nullptr) return std::nullopt;
    // Hosts ask for the size of a created editor.
    const bool created_here = !gui_created_;
    if (created_here && !ext->create(plugin_, NATIVE_API, false)) return std::nullopt;
    uint32_t width = 0;
    uint32_t height = 0;
    const bool ok = ext->get_size(plugin_, &width, &height);
    if (created_here) ext->destroy(plugin_);
    if (!ok) return std::nullopt;
    return EditorPixels{width, height};
}

bool ClapInstance::show_editor(bool shown) {
    const clap_plugin_gui_t* ext = gui();
    if (ext == nullptr || !gui_created_) return false;
    return shown ? ext->show(plugin_) : ext->hide(plugin_);
}

// Fires on_timer for every id ever handed out, including ones since unregistered.
void ClapInstance::fire_stale_timers() {
    if (plugin_ == nullptr) return;
    const auto* ext = static_cast<const clap_plugin_timer_support_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
    if (ext == nullptr) return;
    for (const clap_id id : all_timers_) ext->on_timer(plugin_, id);
}

std::unique_ptr<ClapInstance> ClapInstance::create(const clap_plugin_factory_t* factory,
                                                   const char* plugin_id, bool initialize) {
    // The constructor is private, so the instance is built here. When create_plugin gives null the
    // instance is dropped; when init fails, the destructor still destroys the created plug-in.
    std::unique_ptr<ClapInstance> instance(new ClapInstance());
    instance->plugin_ = factory->create_plugin(factory, &instance->host_, plugin_id);
    if (instance->plugin_ == nullptr) return nullptr;
    if (initialize && !instance->plugin_->init(instance->plugin_)) return nullptr;
    return instance;
}

// A plug-in already destroyed through destroy_abruptly is skipped.
ClapInstance::~ClapInstance() {
    if (plugin_ == nullptr) return;
    close_editor();
    deactivate();
    plugin_->destroy(plugin_);
}

// Destroys the plug-in without destroying its editor or deactivating it first; clearing plugin_
// keeps the destructor from touching it again.
void ClapInstance::destroy_abruptly() {
    if (plugin_ == nullptr) return;
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    gui_created_ = false;
    if (flusher_ && loop_ != nullptr) loop_->remove(*flusher_);
    flusher_.reset();
}

const clap_plugin_params_t* ClapInstance::params() const {
    return static_cast<const clap_plugin_params_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
}

const clap_plugin_state_t* ClapInstance::state() const {
    return static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
}

const clap_plugin_audio_ports_t* ClapInstance::audio_ports() const {
    return static_cast<const clap_plugin_audio_ports_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
}

clap_id ClapInstance::bypass_id() const {
    const clap_plugin_params_t* ext = params();
    if (ext == nullptr) return CLAP_INVALID_ID;
    // The first parameter flagged as bypass wins.
    for (uint32_t i = 0; i < ext->count(plugin_); ++i) {
        clap_param_info_t info{};
        if (ext->get_info(plugin_, i, &info) && (info.flags & CLAP_PARAM_IS_BYPASS) != 0) {
            return info.id;
        }
    }
    return CLAP_INVALID_ID;
}

bool ClapInstance::activate(double sample_rate, std::uint32_t max_frames) {
    // Minimum frame count is 1. active_ is set before start_processing so deactivate still undoes
    // the activation when starting fails.
    if (!plugin_->activate(plugin_, sample_rate, 1, max_frames)) return false;
    active_ = true;
    return plugin_->start_processing(plugin_);
}

void ClapInstance::deactivate() {
    if (!active_) return;
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
}

template <class Deliver>
auto ClapInstance::with_queued_events(Deliver deliver) {
    // The queue is moved out and then cleared, because a moved-from vector is left in an
    // unspecified state; changes queued during delivery therefore wait for the next call.
    const std::vector<clap_event_param_value_t> events = std::move(queued_);
    queued_.clear();
    const EventList list{&events};
    const clap_input_events_t in_events = list.input();
    const clap_output_events_t out_events{this, &push_event};
    return deliver(&in_events, &out_events);
}

clap_process_status ClapInstance::process_status(Block& block) {
    std::vector<float*> inputs;
    for (auto& channel : block.input) inputs.push_back(channel.data());
    std::vector<float*> outputs;
    for (auto& channel : block.result()) outputs.push_back(channel.data());
    // One input port and one output port, each with as many channels as the block holds; null
    // data64 means only 32-bit buffers are offered.
    clap_audio_buffer_t in{inputs.data(), nullptr, static_cast<uint32_t>(inputs.size()), 0, 0};
    clap_audio_buffer_t out{outputs.data(), nullptr, static_cast<uint32_t>(outputs.size()), 0, 0};
    return with_queued_events(
        [&](const clap_input_events_t* in_events, const clap_output_events_t* out_events) {
            clap_process_t process{};
            // -1 tells the plug-in that no steady sample time is known.
            process.steady_time = -1;
            process.frames_count = static_cast<uint32_t>(block.frames());
            process.audio_inputs = &in;
            process.audio_outputs = &out;
            process.audio_inputs_count = 1;
            process.audio_outputs_count = 1;
            process.in_events = in_events;
            process.out_events = out_events;
            return observed([&] { return plugin_->process(plugin_, &process); });
        });
}

bool ClapInstance::process(Block& block) { return process_status(block) == CLAP_PROCESS_CONTINUE; }

void ClapInstance::queue_bypass(bool on) {
    clap_event_param_value_t event{};
    event.header.size = sizeof event;
    // Each queued change sits one sample after the one before: three queued changes get times 0, 1
    // and 2.
    event.header.time = static_cast<uint32_t>(queued_.size());
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_VALUE;
    // Looked up again for each event; with no bypass parameter the event carries CLAP_INVALID_ID.
    event.param_id = bypass_id();
    // The -1 values leave the change unbound to any note, port, channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = on ? 1.0 : 0.0;
    queued_.push_back(event);
}

void ClapInstance::flush() {
    with_queued_events([&](const clap_input_events_t* in, const clap_output_events_t* out) {
        params()->flush(plugin_, in, out);
    });
}

bool ClapInstance::bypass() {
    double value = 0.0;
    // A value of 0.5 or more counts as bypassed; a failed read counts as not bypassed.
    return params()->get_value(plugin_, bypass_id(), &value) && value >= 0.5;
}

std::optional<std::string> ClapInstance::save_state(std::size_t chunk) {
    OutStream out{"", chunk};
    const clap_ostream_t stream{&out, &OutStream::write};
    // Whatever was written before a failed save is discarded.
    if (!state()->save(plugin_, &stream)) return std::nullopt;
    return out.data;
}

bool ClapInstance::load_state(std::string_view data, std::size_t chunk) {
    InStream in{data, chunk};
    const clap_istream_t stream{&in, &InStream::read};
    return state()->load(plugin_, &stream);
}

}  // namespace tonvera::testing
