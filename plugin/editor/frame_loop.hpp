// The editor's work per frame: the level meter's fall and held peak, one snapshot of all the
// window shows (EditorView), the UI drawn from it while it queues the user's actions, the
// actions run after the UI in queue order, and the delay before the next frame.
#pragma once

#include "plugin/account/account.hpp"
#include "plugin/account/send_logs.hpp"
#include "plugin/account/update.hpp"
#include "plugin/streamer/streamer.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tonvera {

struct EditorState;
class WindowFrame;

inline constexpr float METER_FLOOR_DB = -60.0F;
inline constexpr float METER_FALL_DB_PER_S = 24.0F;
inline constexpr float PEAK_HOLD_S = 1.0F;
inline constexpr float MAX_FRAME_DT_S = 0.25F;
inline constexpr std::chrono::milliseconds REDRAW_ACTIVE_MS{40};
inline constexpr std::chrono::milliseconds REDRAW_IDLE_MS{100};

struct StreamStats {
    std::uint64_t packets_sent = 0;
    std::uint64_t send_failures = 0;
    std::uint64_t packets_lost = 0;
    std::uint64_t frames_dropped = 0;
    std::uint32_t rtt_ms = 0;
    friend bool operator==(const StreamStats&, const StreamStats&) = default;
};

// One frame's snapshot; every part of the UI draws from it and nothing else.
struct EditorView {
    std::optional<std::string> update_required_url;
    std::optional<UpdateOffer> update_offer;
    SendLogsState send_logs;
    LinkStatus link;
    StreamStatus stream;
    std::chrono::steady_clock::time_point now;
    StreamStats stats;
    float meter_db = METER_FLOOR_DB;
    float held_db = METER_FLOOR_DB;
    float ui_zoom = 1.0F;
    float send_level_db = -6.0F;
    bool mute_output = true;
    bool bypass = false;
};

// A user action, queued by the UI during a frame and run after it.
struct EditorAction {
    struct StartLink {
        friend bool operator==(const StartLink&, const StartLink&) = default;
    };
    struct CancelLink {
        friend bool operator==(const CancelLink&, const CancelLink&) = default;
    };
    struct Unlink {
        friend bool operator==(const Unlink&, const Unlink&) = default;
    };
    struct Connect {
        friend bool operator==(const Connect&, const Connect&) = default;
    };
    struct Disconnect {
        friend bool operator==(const Disconnect&, const Disconnect&) = default;
    };
    struct SetUiZoom {
        float zoom = 1.0F;
        friend bool operator==(const SetUiZoom&, const SetUiZoom&) = default;
    };
    struct SetMuteOutput {
        bool on = false;
        friend bool operator==(const SetMuteOutput&, const SetMuteOutput&) = default;
    };
    struct SetSendLevel {
        float db = 0.0F;
        friend bool operator==(const SetSendLevel&, const SetSendLevel&) = default;
    };
    struct SetBypass {
        bool on = false;
        friend bool operator==(const SetBypass&, const SetBypass&) = default;
    };
    struct SendLogs {
        friend bool operator==(const SendLogs&, const SendLogs&) = default;
    };
    struct OpenLogFolder {
        friend bool operator==(const OpenLogFolder&, const OpenLogFolder&) = default;
    };
    struct OpenUrl {
        std::string url;
        friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
    };
    struct DismissUpdate {
        friend bool operator==(const DismissUpdate&, const DismissUpdate&) = default;
    };
    using Value =
        std::variant<StartLink, CancelLink, Unlink, Connect, Disconnect, SetUiZoom, SetMuteOutput,
                     SetSendLevel, SetBypass, SendLogs, OpenLogFolder, OpenUrl, DismissUpdate>;
    Value value;
    friend bool operator==(const EditorAction&, const EditorAction&) = default;
};

using Actions = std::vector<EditorAction>;

namespace editor {

struct AccessRequest;

// The meter's part of the editor state.
struct MeterState {
    float meter_db = METER_FLOOR_DB;
    float held_db = METER_FLOOR_DB;
    float hold_timer = 0.0F;
};

// The frame time in seconds from the previous frame (0 for the first), at most
// MAX_FRAME_DT_S.
float frame_seconds(std::optional<std::chrono::steady_clock::time_point> last,
                    std::chrono::steady_clock::time_point now);
// The level in dB of a linear peak: the floor for silence, for 0 or less and for NaN.
float level_db(float peak);
// One frame of the meter's fall and the held peak.
void advance_meter(MeterState& meter, float level, float dt);
// REDRAW_ACTIVE_MS while either value is above the floor, REDRAW_IDLE_MS otherwise.
std::chrono::milliseconds redraw_delay(float meter_db, float held_db);

// The whole frame: called by the frame closure with the state locked, inside the window's
// root area.
void update(EditorState& state, WindowFrame& frame);
// The same at a given clock reading, with the frame's accessibility requests.
void update_at(EditorState& state, WindowFrame& frame, std::chrono::steady_clock::time_point now,
               std::span<const AccessRequest> access);

// The snapshot, in the order and under the locks the frame takes them.
EditorView take_view(const EditorState& state, std::chrono::steady_clock::time_point now);

// Runs one action (after the UI, on the GUI thread). note is the text the UI left.
void dispatch(EditorState& state, WindowFrame& frame, const std::string& note,
              const EditorAction& action);

// Whether an address may be handed to the system's browser: it begins with "https://" and
// holds no control character.
bool openable_url(std::string_view url);
// An address as the log may show it: up to its query or fragment, control characters
// replaced.
std::string loggable_url(std::string_view url);

}  // namespace editor

}  // namespace tonvera
