// A live plug-in for the streaming tests and the streaming benchmark: a host audio thread
// that feeds an in-process StreamPlugin through its real process step, paced by the clock,
// and the reading of what arrives at the test node (datagram fields, decoded Opus).
#pragma once

#include "plugin/lib/stream_plugin.hpp"

#include <opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tonvera::testing {

// What the host plays: fills one block whose first frame has the given index.
using Signal = std::function<void(std::uint64_t first_frame, float rate, std::span<float> left,
                                  std::span<float> right)>;

inline Signal sine(double frequency, float amplitude = 0.5f) {
    return [=](std::uint64_t first, float rate, std::span<float> left, std::span<float> right) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double t = static_cast<double>(first + i) / (rate > 0 ? rate : 48000.0f);
            left[i] = right[i] =
                amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * t));
        }
    };
}

// The host's audio thread: blocks of `block_ms` of the signal at the current rate, each
// handed to StreamPlugin::process when its time has come. A rate change is an activation
// made on this thread between two blocks, as a host reactivates a plug-in.
class HostAudio {
public:
    using BlockObserver = std::function<void(std::uint64_t first_frame, std::size_t frames,
                                             std::chrono::steady_clock::time_point entered)>;

    HostAudio(StreamPlugin& plugin, float rate, Signal signal,
              std::chrono::microseconds block = std::chrono::milliseconds(10),
              BlockObserver observer = {})
        : plugin_(plugin),
          signal_(std::move(signal)),
          block_(block),
          observer_(std::move(observer)),
          wanted_rate_(rate) {
        thread_ = std::thread([this] { loop(); });
    }
    ~HostAudio() {
        stop_.store(true);
        thread_.join();
    }
    HostAudio(const HostAudio&) = delete;
    HostAudio& operator=(const HostAudio&) = delete;

    void set_rate(float rate) { wanted_rate_.store(rate); }
    // Blocks processed at the rate last asked for.
    std::uint64_t blocks_at_wanted_rate() const { return blocks_at_rate_.load(); }

private:
    void loop() {
        float rate = -1.0f;
        std::uint64_t frame = 0;
        std::vector<float> left, right;
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            if (const float wanted = wanted_rate_.load(); wanted != rate) {
                rate = wanted;
                plugin_.initialize(rate);
                blocks_at_rate_.store(0);
            }
            const double seconds = std::chrono::duration<double>(block_).count();
            const auto frames =
                static_cast<std::size_t>(std::lround((rate > 0 ? rate : 48000.0f) * seconds));
            left.resize(frames);
            right.resize(frames);
            signal_(frame, rate, left, right);
            float* channels[] = {left.data(), right.data()};
            const auto entered = std::chrono::steady_clock::now();
            plugin_.process(AudioBlock{channels, frames});
            if (observer_) observer_(frame, frames, entered);
            frame += frames;
            blocks_at_rate_.fetch_add(1);
            next += block_;
            std::this_thread::sleep_until(next);
        }
    }

    StreamPlugin& plugin_;
    Signal signal_;
    std::chrono::microseconds block_;
    BlockObserver observer_;
    std::atomic<float> wanted_rate_;
    std::atomic<std::uint64_t> blocks_at_rate_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct AudioPacket {
    std::uint8_t kind = 0;
    std::uint32_t sequence = 0;
    std::uint64_t sample_position = 0;
    std::span<const std::uint8_t> payload;
};

inline AudioPacket parse_datagram(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 13) throw std::runtime_error("datagram shorter than its header");
    AudioPacket packet;
    packet.kind = bytes[0];
    for (std::size_t i = 1; i < 5; ++i) packet.sequence = packet.sequence << 8 | bytes[i];
    for (std::size_t i = 5; i < 13; ++i) {
        packet.sample_position = packet.sample_position << 8 | bytes[i];
    }
    packet.payload = bytes.subspan(13);
    return packet;
}

// libopus's decoder at 48 kHz stereo, as the far side runs it.
class Decoder {
public:
    Decoder() {
        int error = 0;
        decoder_ = opus_decoder_create(48000, 2, &error);
        if (error != OPUS_OK) throw std::runtime_error("opus_decoder_create failed");
    }
    ~Decoder() { opus_decoder_destroy(decoder_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Appends the packet's interleaved samples to out; false when it does not decode.
    bool decode(std::span<const std::uint8_t> payload, std::vector<float>& out) {
        float pcm[5760 * 2];
        const int frames = opus_decode_float(decoder_, payload.data(),
                                             static_cast<opus_int32>(payload.size()), pcm, 5760, 0);
        if (frames <= 0) return false;
        out.insert(out.end(), pcm, pcm + frames * 2);
        return true;
    }

private:
    OpusDecoder* decoder_ = nullptr;
};

}  // namespace tonvera::testing
