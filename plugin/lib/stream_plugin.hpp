// The plug-in object: one per plug-in instance, built when the host creates the instance.
#pragma once

#include "format/plugin.hpp"
#include "plugin/capture/ring.hpp"
#include "plugin/editor/editor_state.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/sample_rate.hpp"
#include "plugin/streamer/streamer.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace tonvera {

// The next instance number of this process; the first instance is 1, and numbers are never
// given back.
extern std::atomic<std::uint32_t> INSTANCE_COUNTER;

// The send level as the process step uses it: clamped to its range, and a level that is not
// a number or infinite taken as the default.
inline constexpr float SEND_LEVEL_FALLBACK_DB = PluginParams::DEFAULT_SEND_LEVEL_DB;

class StreamPlugin final : public FormatPlugin {
public:
    StreamPlugin();
    ~StreamPlugin() override;
    StreamPlugin(const StreamPlugin&) = delete;
    StreamPlugin& operator=(const StreamPlugin&) = delete;

    std::shared_ptr<FormatParams> params() override;
    // The editor object the first time; none afterwards.
    std::unique_ptr<FormatEditor> editor() override;
    // Activation: the host rate reaches the process step and the streaming side.
    void initialize(float sample_rate) override;
    // Sets the send gain, captures the first two channels while a stream is live and ramps
    // the track's own output toward silence while the local mute is in force. Audio thread:
    // no lock, allocation, system call or log line.
    void process(AudioBlock block) noexcept override;

    std::uint32_t instance_number() const noexcept { return instance_number_; }
    // The capture ring's writer: its rate and gain state, and the counters and streaming
    // flag it shares.
    const CaptureWriter& capture() const noexcept { return *capture_; }
    const SharedSampleRate& sample_rate() const noexcept { return *sample_rate_; }
    // The streaming side: its handle, and the record that parks the ring's consumer half
    // while no stream runs (tests and benchmarks take it to play the stream loop's part).
    Streamer& streamer() noexcept { return *streamer_; }
    StreamShared& stream_shared() noexcept { return streamer_->shared(); }

private:
    // Released in this order by the destructor.
    std::shared_ptr<PluginParams> params_;
    std::optional<CaptureWriter> capture_;  // present from construction to teardown
    std::shared_ptr<SharedSampleRate> sample_rate_;
    std::shared_ptr<Streamer> streamer_;
    std::optional<EditorState> editor_state_;
    // Gain of the local output mute ramp, carried from block to block.
    float output_gain_ = 1.0f;
    // The send level the previous block saw; NaN makes the first block compute the gain.
    float last_send_level_db_ = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t instance_number_ = 0;
};

}  // namespace tonvera
