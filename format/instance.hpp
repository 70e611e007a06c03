// One plug-in instance as both standards drive it: the plug-in object, its parameter map
// and its editor, the activation state, the process step around the plug-in's own, and the
// saved state. The VST3 and CLAP layers are thin adapters over this object.
#pragma once

#include "format/params.hpp"
#include "format/plugin.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera {

class PluginInstance {
public:
    // Builds the plug-in and runs its creation hooks: constructor, parameter map, editor.
    // Throws what the plug-in's constructor throws (the ABI layers catch it).
    PluginInstance();
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // The parameter map, and the numeric id both standards use for each entry.
    std::span<const ParamEntry> params() const noexcept { return params_; }
    std::uint32_t param_id(std::size_t index) const noexcept { return param_ids_[index]; }
    // The parameter with the given numeric id, or null. No allocation: safe on the audio thread.
    BoolParam* find_param(std::uint32_t id) const noexcept;
    // The numeric id of one of the map's parameters; none for a parameter not in the map.
    std::optional<std::uint32_t> param_id_of(const BoolParam& param) const noexcept;

    // Each activation calls the plug-in's initialize() again. A host must deactivate between
    // two activations: a second one is refused (false) and the first stays.
    bool activate(double sample_rate);
    void deactivate() noexcept;
    bool active() const noexcept { return active_.load(std::memory_order_acquire); }

    // Audio thread. Makes the output hold the input (copying when the host gave separate
    // buffers; output channels without an input are silenced) and lets the plug-in process
    // the output in place. Before activation the audio only passes through.
    void process(const float* const* inputs, std::size_t input_channels, float* const* outputs,
                 std::size_t output_channels, std::size_t frames) noexcept;

    std::string save_state() const;
    // Applies a saved state when all of it reads (see format::read_state); otherwise
    // changes nothing and returns false.
    bool load_state(std::string_view text);
    // Whether load_state would take the text; changes nothing.
    bool state_reads(std::string_view text) const;

    // The editor object, for the host's editor interfaces; null when the plug-in gave none.
    FormatEditor* editor() const noexcept { return editor_.get(); }

private:
    std::unique_ptr<FormatPlugin> plugin_;
    std::shared_ptr<FormatParams> param_object_;
    std::vector<ParamEntry> params_;
    std::vector<std::uint32_t> param_ids_;
    std::unique_ptr<FormatEditor> editor_;
    std::atomic<bool> active_{false};
};

}  // namespace tonvera
