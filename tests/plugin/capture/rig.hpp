// A capture ring with both halves in one place, for single-threaded tests.
#pragma once

#include "plugin/capture/ring.hpp"

#include <bit>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tonvera::testing {

struct Frame {
    float left;
    float right;
};

// shared is initialised by its member initializer before the constructor body runs, so channel()
// can take it. The two halves sit in optionals because they are built from the pair channel
// returns. Tests can also reset a half to drop it early.
struct CaptureRig {
    explicit CaptureRig(std::uint64_t frames, bool streaming = true) {
        auto [w, r] = capture::channel(frames, shared);
        writer.emplace(std::move(w));
        reader.emplace(std::move(r));
        shared->streaming = streaming;
    }

    void push(const std::vector<float>& left, const std::vector<float>& right, bool bypassed) {
        writer->push(left, right, bypassed);
    }
    // n frames of value on both sides.
    void push(std::size_t n, float value, bool bypassed = false) {
        // The same vector feeds both channels, so left and right carry equal samples.
        const std::vector<float> samples(n, value);
        writer->push(samples, samples, bypassed);
    }

    // Everything readable, as frames, committed.
    std::vector<Frame> drain() {
        const std::uint64_t n = reader->readable();
        auto chunk = reader->read_chunk(n);
        std::vector<float> slots(chunk->first().begin(), chunk->first().end());
        slots.insert(slots.end(), chunk->second().begin(), chunk->second().end());
        chunk->commit();
        std::vector<Frame> frames;
        for (std::size_t i = 0; i + 1 < slots.size(); i += 2) {
            frames.push_back({slots[i], slots[i + 1]});
        }
        return frames;
    }

    // The peak is kept in an integer atomic as the bit pattern of a float.
    float peak() const { return std::bit_cast<float>(shared->peak.load()); }
    std::uint64_t dropped() const { return shared->dropped_frames.load(); }

    std::shared_ptr<CaptureShared> shared = std::make_shared<CaptureShared>();
    std::optional<CaptureWriter> writer;
    std::optional<CaptureReader> reader;
};

}  // namespace tonvera::testing
