// The plug-in's one host parameter, "bypass", and the three settings that travel in the
// host's saved state without being host parameters.
#pragma once

#include "format/params.hpp"
#include "util/rw_lock.hpp"

#include <atomic>
#include <memory>
#include <vector>

namespace tonvera {

// The send level's range: the knob's ends, and the clamp of every level the process step uses.
inline constexpr float SEND_LEVEL_MIN_DB = -30.0f;
inline constexpr float SEND_LEVEL_MAX_DB = 6.0f;

class PluginParams final : public FormatParams {
public:
    static constexpr bool DEFAULT_MUTE_OUTPUT = true;
    static constexpr float DEFAULT_SEND_LEVEL_DB = -6.0f;
    static constexpr float DEFAULT_UI_ZOOM = 1.0f;

    PluginParams();

    // Host automation and the host's bypass; read by the audio thread.
    BoolParam bypass;
    // Mute the track's own output while a stream is live.
    const std::shared_ptr<std::atomic<bool>> mute_output;
    // Level of the audio sent to Discord in dB; stored as given, clamped where it is used.
    const std::shared_ptr<std::atomic<float>> send_level_db;
    // The editor's zoom factor.
    util::RwLock<float> ui_zoom;

    std::vector<ParamEntry> param_map() override;
    // "mute-output", "send-level-db", "ui-zoom" -> JSON texts.
    SerializedFields serialize_fields() const override;
    // Applies every entry that reads; an entry that does not leaves its setting as it was.
    // Unknown keys are ignored, with one diagnostic line that counts them.
    void deserialize_fields(const SerializedFields& fields) override;
};

}  // namespace tonvera
