/*
 * PluginInstance owns the plug-in object, its shared parameter object and its editor, and caches
 * the parameter map with each entry's hashed id in two vectors kept index for index. find_param
 * and param_id_of scan those vectors without allocating. activate converts the host's rate, runs
 * the plug-in's initialize and only then sets active_ with release ordering, so a process call
 * that reads true through active() also sees what initialize did. Saving and loading state hand
 * the cached map to the format/state functions.
 */
#include "format/instance.hpp"

#include "format/diagnostics.hpp"
#include "format/state.hpp"
#include "util/check.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace tonvera {

// param_object_ can use plugin_ here only because plugin_ is declared first among the members, so
// it is built first.
PluginInstance::PluginInstance() : plugin_(format::new_plugin()), param_object_(plugin_->params()) {
    params_ = param_object_->param_map();
    // Two text ids with the same hash would give equal numbers; find_param then returns the
    // earlier entry.
    for (const ParamEntry& entry : params_) param_ids_.push_back(format::param_hash(entry.id));
    editor_ = plugin_->editor();
}

PluginInstance::~PluginInstance() {
    // The plug-in's teardown runs first; the editor may still hold what the plug-in shared
    // with it, and goes after.
    plugin_.reset();
    editor_.reset();
    param_object_.reset();
}

BoolParam* PluginInstance::find_param(std::uint32_t id) const noexcept {
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (param_ids_[i] == id) return params_[i].param;
    }
    return nullptr;
}

std::optional<std::uint32_t> PluginInstance::param_id_of(const BoolParam& param) const noexcept {
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (params_[i].param == &param) return param_ids_[i];
    }
    return std::nullopt;
}

bool PluginInstance::activate(double sample_rate) {
    // Initialising again could race the audio thread, which may be processing right now.
    const bool inactive = TONVERA_CHECK(!active(), "activated again without a deactivation");
    // Runs before the refusal below, so the failed check of a second activation is printed at
    // once.
    format::report_failed_checks();
    if (!inactive) return false;
    // A double beyond the float range has no float to convert to: it becomes an infinity.
    constexpr float INF = std::numeric_limits<float>::infinity();
    // For example 48000.0 becomes 48000.0f, 1e39 becomes +INF, -1e39 becomes -INF, and a NaN
    // passes through the cast as a NaN.
    const float rate =
        std::abs(sample_rate) <= std::numeric_limits<float>::max() || std::isnan(sample_rate)
            ? static_cast<float>(sample_rate)
            : (sample_rate < 0 ? -INF : INF);
    plugin_->initialize(rate);
    active_.store(true, std::memory_order_release);
    return true;
}

void PluginInstance::deactivate() noexcept {
    active_.store(false, std::memory_order_release);
    format::report_failed_checks();
}

void PluginInstance::process(const float* const* inputs, std::size_t input_channels,
                             float* const* outputs, std::size_t output_channels,
                             std::size_t frames) noexcept {
    // Returns before writing anything, so a single null output pointer leaves every channel
    // untouched.
    if (outputs == nullptr || output_channels == 0 || frames == 0) return;
    for (std::size_t ch = 0; ch < output_channels; ++ch) {
        if (outputs[ch] == nullptr) return;
    }
    for (std::size_t ch = 0; ch < output_channels; ++ch) {
        // Input channels beyond the output count are ignored.
        const float* in = inputs != nullptr && ch < input_channels ? inputs[ch] : nullptr;
        if (in == nullptr) {
            std::memset(outputs[ch], 0, frames * sizeof(float));
        } else if (in != outputs[ch]) {
            // memmove: a host may hand overlapping buffers.
            std::memmove(outputs[ch], in, frames * sizeof(float));
        }
    }
    // The copy above has already run, so an inactive instance passes audio through unchanged.
    if (!active()) return;
    plugin_->process(AudioBlock{std::span<float* const>(outputs, output_channels), frames});
}

std::string PluginInstance::save_state() const {
    format::report_failed_checks();
    return format::encode_state(params_, param_object_->serialize_fields());
}

bool PluginInstance::load_state(std::string_view text) {
    return format::load_state(text, params_, *param_object_);
}

bool PluginInstance::state_reads(std::string_view text) const {
    return format::read_state(text, params_).has_value();
}

}  // namespace tonvera
