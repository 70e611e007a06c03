// The plug-in object: one per plug-in instance, built when the host creates the instance.
#pragma once

#include "format/plugin.hpp"
#include "plugin/editor/editor_state.hpp"
#include "plugin/lib/params.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tonvera {

// The next instance number of this process; the first instance is 1, and numbers are never
// given back.
extern std::atomic<std::uint32_t> INSTANCE_COUNTER;

class StreamPlugin final : public FormatPlugin {
public:
    StreamPlugin();
    ~StreamPlugin() override;
    StreamPlugin(const StreamPlugin&) = delete;
    StreamPlugin& operator=(const StreamPlugin&) = delete;

    std::shared_ptr<FormatParams> params() override;
    // The editor object the first time; none afterwards.
    std::unique_ptr<FormatEditor> editor() override;
    void initialize(float sample_rate) override;
    void process(AudioBlock block) noexcept override;

    std::uint32_t instance_number() const noexcept { return instance_number_; }

private:
    // Released in this order by the destructor.
    std::shared_ptr<PluginParams> params_;
    std::optional<EditorState> editor_state_;
    std::uint32_t instance_number_ = 0;
};

}  // namespace tonvera
