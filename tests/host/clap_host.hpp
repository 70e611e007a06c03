// The CLAP half of the test host.
#pragma once

#include "tests/host/host_loop.hpp"
#include "tests/host/test_host.hpp"

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tonvera::testing {

class ClapInstance;

class ClapSide {
public:
    ClapSide(const ModuleLibrary& module, const std::string& path);
    ~ClapSide();

    // The module's clap_entry record; null when the module has none.
    const clap_plugin_entry_t* entry() const { return entry_; }
    bool initialized() const { return initialized_; }
    const void* get_factory(const char* id) const;
    const clap_plugin_factory_t* factory() const;
    // An instance of the factory's first plug-in, initialised unless asked not to; null when
    // any step fails.
    std::unique_ptr<ClapInstance> create(bool initialize = true) const;

private:
    const clap_plugin_entry_t* entry_ = nullptr;
    bool initialized_ = false;
};

class ClapInstance final : public Instance {
public:
    // The plug-in that the factory creates with this host; runs its init unless asked not to.
    static std::unique_ptr<ClapInstance> create(const clap_plugin_factory_t* factory,
                                                const char* plugin_id, bool initialize = true);
    ~ClapInstance() override;

    bool activate(double sample_rate, std::uint32_t max_frames) override;
    void deactivate() override;
    bool process(Block& block) override;
    void queue_bypass(bool on) override;
    bool bypass() override;
    std::optional<std::string> save_state(std::size_t chunk) override;
    bool load_state(std::string_view state, std::size_t chunk) override;
    void destroy_abruptly() override;
    bool open_editor(std::uintptr_t parent, HostLoop& loop) override;
    void close_editor() override;
    std::optional<EditorPixels> editor_size() override;
    std::optional<EditorPixels> requested_size() const override { return requested_size_; }
    std::vector<ResizeAnswer> resize_answers() const override { return resize_answers_; }
    // CLAP's gui.show and gui.hide; false when the plug-in refused.
    bool show_editor(bool shown);
    std::vector<std::string> edits() const override { return edits_; }
    int unsaved_marks() const override { return unsaved_marks_; }
    void fire_stale_timers() override;

    const clap_plugin_t* plugin() const { return plugin_; }
    const clap_plugin_gui_t* gui() const;
    // The descriptors the plug-in asked the host to watch.
    std::size_t watched_fds() const { return fds_.size(); }
    const clap_plugin_params_t* params() const;
    const clap_plugin_audio_ports_t* audio_ports() const;
    // The id of the parameter flagged as the host's bypass; CLAP_INVALID_ID when none.
    clap_id bypass_id() const;
    // The plug-in's process call with the given status as is.
    clap_process_status process_status(Block& block);
    // Delivers the queued parameter changes through params.flush, as hosts do while the
    // plug-in is not processing.
    void flush();

private:
    ClapInstance();
    const clap_plugin_state_t* state() const;
    // Hands the queued parameter changes to deliver(in_events, out_events) and clears them.
    template <class Deliver>
    auto with_queued_events(Deliver deliver);

    // The host's extensions for the editor; each finds this instance through host_data.
    static ClapInstance& of(const clap_host_t* host);
    static const void* CLAP_ABI get_extension(const clap_host_t* host, const char* id);
    static bool CLAP_ABI request_resize(const clap_host_t* host, uint32_t width, uint32_t height);
    static bool CLAP_ABI register_timer(const clap_host_t* host, uint32_t period_ms,
                                        clap_id* timer_id);
    static bool CLAP_ABI unregister_timer(const clap_host_t* host, clap_id timer_id);
    static bool CLAP_ABI register_fd(const clap_host_t* host, int fd, uint32_t flags);
    static bool CLAP_ABI modify_fd(const clap_host_t* host, int fd, uint32_t flags);
    static bool CLAP_ABI unregister_fd(const clap_host_t* host, int fd);
    static void CLAP_ABI request_flush(const clap_host_t* host);
    static void CLAP_ABI request_callback(const clap_host_t* host);
    static void CLAP_ABI mark_dirty(const clap_host_t* host);
    static bool CLAP_ABI push_event(const clap_output_events_t* list,
                                    const clap_event_header_t* event);

    clap_host_t host_;
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    std::vector<clap_event_param_value_t> queued_;

    HostLoop* loop_ = nullptr;
    bool gui_created_ = false;
    std::optional<HostLoop::Handle> flusher_;
    bool flush_requested_ = false;
    bool callback_requested_ = false;
    std::map<clap_id, HostLoop::Handle> timers_;
    std::vector<clap_id> all_timers_;
    std::map<int, HostLoop::Handle> fds_;
    std::optional<EditorPixels> requested_size_;
    std::vector<ResizeAnswer> resize_answers_;
    std::vector<std::string> edits_;
    int unsaved_marks_ = 0;
};

}  // namespace tonvera::testing
