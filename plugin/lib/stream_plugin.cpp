#include "plugin/lib/stream_plugin.hpp"

#include "plugin/account/account.hpp"
#include "plugin/editor/plugin_editor.hpp"
#include "plugin/logfile/logfile.hpp"
#include "plugin/output/ramp.hpp"
#include "plugin/resample/resampler.hpp"
#include "tonvera/build_config.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

namespace tonvera {

std::atomic<std::uint32_t> INSTANCE_COUNTER{1};

namespace {

// The linear gain of a send level in dB, as the capture applies it.
float send_gain(float db) noexcept {
    const float used = std::isfinite(db) ? std::clamp(db, SEND_LEVEL_MIN_DB, SEND_LEVEL_MAX_DB)
                                         : SEND_LEVEL_FALLBACK_DB;
    const float linear = std::pow(10.0f, used / 20.0f);
    return std::isfinite(linear) ? std::max(linear, 0.0f) : 1.0f;
}

// output::ramp takes the channels as spans, and the audio thread cannot allocate room for a
// host's every channel; so they go in groups, each ramped from the same starting gain. The
// channels of a block are equally long, so every group ends at the same gain.
void ramp_output(float& gain, const AudioBlock& block, bool muted, float rate) noexcept {
    constexpr std::size_t GROUP = 8;
    const float start = gain;
    std::array<std::span<float>, GROUP> group;
    for (std::size_t first = 0; first < block.channels.size(); first += GROUP) {
        const std::size_t count = std::min(GROUP, block.channels.size() - first);
        for (std::size_t i = 0; i < count; ++i) group[i] = block.channel(first + i);
        gain = start;
        output::ramp(gain, std::span(group).first(count), muted, rate);
    }
}

}  // namespace

StreamPlugin::StreamPlugin() {
    // Built in this order, which is not the fields' order: later steps share what earlier
    // ones built, and the editor state, which shares the most, comes last.
    logfile::init(logfile::log_dir());
    params_ = std::make_shared<PluginParams>();
    const auto capture_shared = std::make_shared<CaptureShared>();
    auto [writer, reader] = capture::channel(capture::CAPTURE_FRAMES, capture_shared);
    sample_rate_ = std::make_shared<SharedSampleRate>();
    instance_number_ = INSTANCE_COUNTER.fetch_add(1, std::memory_order_relaxed);
    streamer_ = std::make_shared<Streamer>(std::make_shared<StreamShared>(
        capture_shared, sample_rate_, std::move(reader), instance_number_));
    auto account = Account::create(account::account_path(), build::API_BASE_URL, POLL_INTERVAL);
    editor_state_.emplace(params_, streamer_, std::move(account));
    capture_.emplace(std::move(writer));
}

StreamPlugin::~StreamPlugin() {
    // Nothing is released before streaming has stopped; then the fields in their declared
    // order, which is not the reverse order C++ would use. The ring goes with whichever of
    // its halves is released last: the reader parked in the streaming side's record, which
    // the editor may keep alive.
    streamer_->disconnect();
    params_.reset();
    capture_.reset();
    sample_rate_.reset();
    streamer_.reset();
    editor_state_.reset();
}

std::shared_ptr<FormatParams> StreamPlugin::params() { return params_; }

std::unique_ptr<FormatEditor> StreamPlugin::editor() {
    if (!editor_state_) return nullptr;
    EditorState state = std::move(*editor_state_);
    editor_state_.reset();
    return std::make_unique<PluginEditor>(params_, std::move(state));
}

void StreamPlugin::initialize(float rate) {
    sample_rate_->store_host_rate(rate);
    capture_->rate = rate > 1.0f ? rate : 1.0f;  // NaN too: the fade steps stay finite
    // Here, where the host expects work to be done, rather than on the streaming thread,
    // which makes its converter the moment it sees the new rate.
    Resampler::prepare(sample_rate_->load());
}

void StreamPlugin::process(AudioBlock block) noexcept {
    CaptureWriter& writer = *capture_;
    CaptureShared& shared = writer.shared();
    const bool bypassed = params_->bypass.value();
    const float db = params_->send_level_db->load(std::memory_order_relaxed);

    // Written so that a NaN on either side counts as a change.
    if (!(db == last_send_level_db_)) {
        last_send_level_db_ = db;
        const float gain = send_gain(db);
        if (gain != writer.target_gain) {
            writer.target_gain = gain;
            if (shared.streaming.load(std::memory_order_relaxed)) {
                // The far side hears a level change as a 10 ms ramp, not a click.
                writer.gain_step =
                    std::abs(gain - writer.gain) / std::max(writer.rate * capture::FADE_S, 1.0f);
            } else {
                writer.gain = gain;
            }
        }
    }

    // There is no mono capture path: a one-channel block is not sent.
    if (block.channels.size() >= 2) writer.push(block.channel(0), block.channel(1), bypassed);

    // Read again after the push, so the mute follows the streaming flag at least as freshly
    // as the capture did.
    const bool muted = !bypassed && params_->mute_output->load(std::memory_order_relaxed) &&
                       shared.streaming.load(std::memory_order_relaxed);
    ramp_output(output_gain_, block, muted, static_cast<float>(sample_rate_->load()));
}

}  // namespace tonvera
