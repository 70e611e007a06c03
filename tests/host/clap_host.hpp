// The CLAP half of the test host.
#pragma once

#include "tests/host/test_host.hpp"

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/host.h>
#include <clap/plugin-factory.h>

#include <memory>
#include <vector>

namespace tonvera::testing {

class ClapInstance;

class ClapSide {
public:
    ClapSide(void* module_handle, const std::string& path);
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

    const clap_plugin_t* plugin() const { return plugin_; }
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

    clap_host_t host_;
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    std::vector<clap_event_param_value_t> queued_;
};

}  // namespace tonvera::testing
