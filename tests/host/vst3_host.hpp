// The VST3 half of the test host.
#pragma once

#include "tests/host/host_loop.hpp"
#include "tests/host/test_host.hpp"

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/view.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::testing {

class Vst3Instance;
class Vst3EditorHost;

// A class id as this platform's VST3 hosts print it (32 upper-case hex digits). Windows hosts
// read the 16 bytes as a COM GUID, whose first field is a little-endian 32-bit word and next
// two little-endian 16-bit words; hosts elsewhere print the bytes in order.
std::string class_id_text(const v3_tuid id);

// One factory object from GetPluginFactory, released when this goes.
class Vst3Factory {
public:
    explicit Vst3Factory(v3_plugin_factory** factory);
    ~Vst3Factory();
    Vst3Factory(const Vst3Factory&) = delete;
    Vst3Factory& operator=(const Vst3Factory&) = delete;

    v3_plugin_factory** get() const { return factory_; }
    v3_result query(const v3_tuid iid, void** out) const;

    v3_result info(v3_factory_info& out) const;
    int32_t class_count() const;
    v3_result class_info(int32_t index, v3_class_info& out) const;
    // Through the factory 2 and factory 3 interfaces (asked for with query_interface).
    v3_result class_info_2(int32_t index, v3_class_info_2& out) const;
    v3_result class_info_3(int32_t index, v3_class_info_3& out) const;

    // The factory's create call as is.
    v3_result create_raw(const uint8_t* class_id, const uint8_t* iid, void** out) const;
    // The factory's first class as a component, with its audio processor and edit
    // controller, initialised unless asked not to; null when any step fails.
    std::unique_ptr<Vst3Instance> create(bool initialize = true) const;

private:
    v3_plugin_factory** factory_;
};

class Vst3Side {
public:
    explicit Vst3Side(const ModuleLibrary& module);
    ~Vst3Side();

    // A new factory object per call, as GetPluginFactory hands them out.
    std::unique_ptr<Vst3Factory> factory() const;
    // One instance of the factory's first class (through a factory that lives as long).
    std::unique_ptr<Vst3Instance> create(bool initialize = true) const;

private:
    using GetFactory = void* (*)();
    using ModuleExit = bool (*)();
    GetFactory get_factory_ = nullptr;
    ModuleExit module_exit_ = nullptr;
};

class Vst3Instance final : public Instance {
public:
    // Takes over one reference to each interface; initialises the component when asked.
    Vst3Instance(v3_component** component, v3_audio_processor** processor,
                 v3_edit_controller** controller, bool initialize);
    ~Vst3Instance() override;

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
    std::optional<EditorPixels> requested_size() const override;
    std::vector<ResizeAnswer> resize_answers() const override;
    std::vector<std::string> edits() const override;
    int unsaved_marks() const override;
    void fire_stale_timers() override;

    v3_component** component() const { return component_; }
    // The editor's view while one is open.
    v3_plugin_view** view() const { return view_; }
    v3_audio_processor** processor() const { return processor_; }
    v3_edit_controller** controller() const { return controller_; }
    // The id of the parameter flagged as the host's bypass; 0 when there is none.
    v3_param_id bypass_id();
    // The edit controller's setComponentState with the given state, as hosts call it after
    // the component's setState (load_state does) or with what the component's getState gave.
    v3_result give_controller_component_state(std::string_view state,
                                              std::size_t chunk = STREAM_CHUNK);
    // Its answer during the last load_state.
    v3_result last_component_state_result() const { return last_component_state_result_; }
    // Processing with a sample size other than 32 bits, to see it refused.
    v3_result process_with_sample_size(Block& block, int32_t symbolic_sample_size);

private:
    v3_result run_process(Block& block, int32_t symbolic_sample_size);
    void release();

    v3_component** component_;
    v3_audio_processor** processor_;
    v3_edit_controller** controller_;
    bool active_ = false;
    std::vector<double> queued_bypass_;
    // The component handler, the editor's IPlugFrame and IRunLoop.
    std::unique_ptr<Vst3EditorHost> editor_host_;
    v3_plugin_view** view_ = nullptr;
    v3_result last_component_state_result_ = V3_OK;
};

}  // namespace tonvera::testing
