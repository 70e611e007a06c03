#include "plugin/lib/stream_plugin.hpp"

#include "plugin/editor/plugin_editor.hpp"

#include <utility>

namespace tonvera {

std::atomic<std::uint32_t> INSTANCE_COUNTER{1};

StreamPlugin::StreamPlugin() {
    // Built in this order, which is not the fields' order: later steps share what earlier
    // ones built, and the editor state, which shares the most, comes last.
    params_ = std::make_shared<PluginParams>();
    instance_number_ = INSTANCE_COUNTER.fetch_add(1, std::memory_order_relaxed);
    editor_state_.emplace(params_);
}

StreamPlugin::~StreamPlugin() {
    // Nothing is released before streaming has stopped; then the fields in their declared
    // order, which is not the reverse order C++ would use.
    params_.reset();
    editor_state_.reset();
}

std::shared_ptr<FormatParams> StreamPlugin::params() { return params_; }

std::unique_ptr<FormatEditor> StreamPlugin::editor() {
    if (!editor_state_) return nullptr;
    EditorState state = std::move(*editor_state_);
    editor_state_.reset();
    return std::make_unique<PluginEditor>(params_, std::move(state));
}

// Nothing streams yet, so there is no rate to keep and the track's audio passes untouched,
// which is what the plug-in does whenever no stream is live.
void StreamPlugin::initialize(float) {}

void StreamPlugin::process(AudioBlock) noexcept {}

}  // namespace tonvera
