// A probe module: the real format layer binding the real StreamPlugin, as the Tonvera module
// does, plus exports that play the streaming side's part for the newest instance (raise or
// lower the streaming flag, drain the ring as the stream loop does) and one that does on
// purpose, inside a module, everything the audio thread must not.
#include "format/plugin.hpp"
#include "plugin/lib/stream_plugin.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tonvera {
namespace {

std::atomic<StreamPlugin*> newest{nullptr};

std::unique_ptr<FormatPlugin> make_stream_plugin() {
    auto plugin = std::make_unique<StreamPlugin>();
    newest.store(plugin.get());
    return plugin;
}

const format::PluginBinding binding(&make_stream_plugin);

std::mutex misbehaviour_lock;
int* volatile misbehaviour_sink = nullptr;

}  // namespace
}  // namespace tonvera

#define TONVERA_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

TONVERA_PROBE_EXPORT void tonvera_probe_set_streaming(bool on) {
    tonvera::newest.load()->capture().shared().streaming.store(on);
}

// Gives every readable frame back, as the stream loop's drain does; the frames taken.
TONVERA_PROBE_EXPORT std::uint64_t tonvera_probe_drain() {
    // The reader is taken from its slot and parked again, as a stream run does.
    tonvera::StreamShared& shared = tonvera::newest.load()->stream_shared();
    auto reader = shared.take_reader();
    if (!reader) return 0;
    std::uint64_t frames = 0;
    if (const std::uint64_t slots = reader->readable(); slots != 0) {
        if (auto chunk = reader->read_chunk(slots)) {
            chunk->commit();
            frames = slots / 2;
        }
    }
    shared.put_reader(std::move(*reader));
    return frames;
}

TONVERA_PROBE_EXPORT std::uint64_t tonvera_probe_dropped_frames() {
    return tonvera::newest.load()->capture().shared().dropped_frames.load();
}

// One lock, one allocation and one system call (the process id it returns).
TONVERA_PROBE_EXPORT long tonvera_probe_misbehave() {
    const std::lock_guard lock(tonvera::misbehaviour_lock);
    tonvera::misbehaviour_sink = new int(1);
    delete tonvera::misbehaviour_sink;
    return getpid();
}
