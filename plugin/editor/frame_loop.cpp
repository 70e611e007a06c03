/*
 * Runs one editor frame and the helpers it needs. update_at first works out the frame time, drains
 * the captured peak into the meter and takes one EditorView snapshot. It then lends the note to
 * the UI, draws the panel while a TabOrder records stops, and lets that TabOrder move the focus.
 * The queued actions then run through dispatch in queue order, and the next redraw is scheduled.
 * Before an address goes to the browser it must pass openable_url, and before it goes to the log
 * it passes through loggable_url.
 */
#include "plugin/editor/frame_loop.hpp"

#include "platform/system.hpp"
#include "platform/window/window.hpp"
#include "plugin/editor/editor_state.hpp"
#include "plugin/editor/focus.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/style.hpp"
#include "plugin/editor/widgets.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/logfile/logfile.hpp"
#include "util/format.hpp"
#include "util/overloaded.hpp"
#include "util/unicode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace tonvera::editor {

namespace {

using Clock = std::chrono::steady_clock;

using util::Overloaded;

// The C0 range, DEL and the C1 range all count as control characters.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The character at text[i] of valid UTF-8; i moves past it.
char32_t next_char(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length and continuation bytes are not checked, so the text
    // must already be valid UTF-8.
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The lead keeps its low bits: for two bytes 0x7F >> 2 = 0x1F, for three 0x0F, for four 0x07.
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        // Each continuation byte adds six bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    return c;
}

void open_url(std::string_view url) {
    // A refused address is logged without its query or fragment, and nothing is opened.
    if (!openable_url(url)) {
        logfile::log("WARN", util::format("Refused to open an address: {}", loggable_url(url)));
        return;
    }
    // A failure to open is only logged; the UI is not told.
    if (const auto opened = platform::open_url(url); !opened) {
        logfile::log("WARN",
                     util::format("Could not open {}: {}", loggable_url(url), opened.error()));
    }
}

void send_logs(EditorState& state, const std::string& note) {
    logfile::log("INFO", "Send logs");
    const std::string api_url = state.account->credentials().api_url;
    std::optional<std::string> token;
    // An empty stored token is sent as no token rather than as an empty string.
    if (std::string stored = state.account->credentials().token; !stored.empty()) {
        token = std::move(stored);
    }
    // The request goes with the note's text and the tail of the log file.
    logs::send_logs(state.send_logs, api_url, std::move(token), note,
                    logfile::read_tail(logfile::LOG_TAIL_BYTES));
}

// The host saves these settings with its project but does not see them change.
void saved_setting_changed(EditorState& state) {
    // Without a host context nothing is marked, but the setting has already been stored.
    if (state.gui_context) state.gui_context->mark_state_changed();
}

}  // namespace

float frame_seconds(std::optional<Clock::time_point> last, Clock::time_point now) {
    // There is no previous frame, or the clock did not advance: 0.
    if (!last || now <= *last) return 0.0F;
    const auto elapsed = now - *last;
    // Whole seconds and the nanosecond rest are converted separately: 1.5 s gives 1 + 500000000 /
    // 1e9 = 1.5.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    const float seconds =
        static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1.0e9F;
    // After a long pause the meter falls at most 0.25 s worth, which is 6 dB, in one frame.
    return std::min(seconds, MAX_FRAME_DT_S);
}

float level_db(float peak) {
    // The negated comparison also sends NaN to the floor.
    if (!(peak > 0.0F)) return METER_FLOOR_DB;
    // A peak of 0.5 gives about -6.02 dB, while 0.0001 gives -80, which is raised to -60.
    return std::max(20.0F * std::log10(peak), METER_FLOOR_DB);
}

void advance_meter(MeterState& meter, float level, float dt) {
    // The bar falls 24 dB per second down to the floor: from -12 dB, a 0.1 s frame gives -14.4 dB,
    // unless the new level is higher.
    const float fall = std::max(meter.meter_db - METER_FALL_DB_PER_S * dt, METER_FLOOR_DB);
    meter.meter_db = std::max(level, fall);
    // A level at or above the held peak replaces it and restarts the one-second hold.
    if (level >= meter.held_db) {
        meter.held_db = level;
        meter.hold_timer = PEAK_HOLD_S;
    } else {
        // Once the hold is spent, the held mark drops to the bar and follows it until a new peak
        // arrives.
        meter.hold_timer -= dt;
        if (meter.hold_timer <= 0.0F) {
            meter.hold_timer = 0.0F;
            meter.held_db = meter.meter_db;
        }
    }
}

std::chrono::milliseconds redraw_delay(float meter_db, float held_db) {
    // A held mark at -59 dB still keeps the faster 40 ms rate, so the mark can fall smoothly.
    return meter_db > METER_FLOOR_DB || held_db > METER_FLOOR_DB ? REDRAW_ACTIVE_MS
                                                                 : REDRAW_IDLE_MS;
}

EditorView take_view(const EditorState& state, Clock::time_point now) {
    EditorView view;
    view.now = now;
    view.link = state.account->status();
    view.stream = state.streamer->status();
    const StreamShared& shared = state.streamer->shared();
    // Each counter is loaded separately and relaxed, so the counters need not come from one
    // instant.
    view.stats.packets_sent = shared.packets_sent.load(std::memory_order_relaxed);
    view.stats.send_failures = shared.send_failures.load(std::memory_order_relaxed);
    view.stats.rtt_ms = shared.rtt_ms.load(std::memory_order_relaxed);
    view.stats.packets_lost = shared.packets_lost.load(std::memory_order_relaxed);
    view.stats.frames_dropped = shared.capture->dropped_frames.load(std::memory_order_relaxed);
    {
        const PluginParams& params = *state.params;
        // Held until the last copy below, as the other locks of the snapshot are taken.
        const auto zoom = params.ui_zoom.read();
        view.ui_zoom = *zoom;
        view.mute_output = params.mute_output->load(std::memory_order_relaxed);
        view.send_level_db = params.send_level_db->load(std::memory_order_relaxed);
        view.bypass = params.bypass.value();
        view.update_required_url = state.account->update_url();
        view.update_offer = update::offer();
        // A dismissal hides only that version; an offer with a different version shows again.
        if (view.update_offer && state.dismissed_update &&
            *state.dismissed_update == view.update_offer->version) {
            view.update_offer.reset();
        }
        view.send_logs = state.send_logs->load();
    }
    // These are the meter values advanced earlier in this frame.
    view.meter_db = state.meter.meter_db;
    view.held_db = state.meter.held_db;
    return view;
}

void dispatch(EditorState& state, WindowFrame& frame, const std::string& note,
              const EditorAction& action) {
    std::visit(
        Overloaded{
            [&](const EditorAction::StartLink&) { state.account->start_link(); },
            [&](const EditorAction::CancelLink&) { state.account->cancel_link(); },
            [&](const EditorAction::Unlink&) { state.account->unlink(); },
            [&](const EditorAction::Connect&) {
                // Connect always targets the account.
                state.streamer->connect(ConnectTarget{ConnectTarget::Account{state.account}});
            },
            [&](const EditorAction::Disconnect&) { state.streamer->disconnect(); },
            [&](const EditorAction::SetUiZoom& zoom) {
                // The zoom is stored, applied to the window at once, and reported to the host as a
                // saved setting.
                state.params->ui_zoom.store(zoom.zoom);
                frame.set_zoom(zoom.zoom);
                saved_setting_changed(state);
            },
            [&](const EditorAction::SetMuteOutput& mute) {
                state.params->mute_output->store(mute.on, std::memory_order_relaxed);
                saved_setting_changed(state);
            },
            [&](const EditorAction::SetSendLevel& level) {
                // A non-finite level falls back to the default, and a finite one is clamped into
                // the allowed range.
                const float db = std::isfinite(level.db)
                                     ? std::clamp(level.db, SEND_LEVEL_MIN_DB, SEND_LEVEL_MAX_DB)
                                     : PluginParams::DEFAULT_SEND_LEVEL_DB;
                state.params->send_level_db->store(db, std::memory_order_relaxed);
                saved_setting_changed(state);
            },
            [&](const EditorAction::SetBypass& bypass) {
                // Bypass is a host parameter and goes through the host's begin, set and end calls;
                // without a context the request is dropped.
                if (!state.gui_context) return;
                const BoolParam& param = state.params->bypass;
                state.gui_context->begin_set_parameter(param);
                state.gui_context->set_parameter_normalized(param, bypass.on ? 1.0 : 0.0);
                state.gui_context->end_set_parameter(param);
            },
            [&](const EditorAction::SendLogs&) { send_logs(state, note); },
            [&](const EditorAction::OpenLogFolder&) { logfile::open_log_folder(); },
            [&](const EditorAction::OpenUrl& url) { open_url(url.url); },
            [&](const EditorAction::DismissUpdate&) {
                // The offer is read again here; if there is no offer now, any earlier dismissal is
                // cleared.
                const auto offer = update::offer();
                state.dismissed_update =
                    offer ? std::optional<std::string>(offer->version) : std::nullopt;
            },
        },
        action.value);
}

void update(EditorState& state, WindowFrame& frame) {
    // The window shell offers no accessibility bus here, so no requests ever arrive.
    update_at(state, frame, Clock::now(), {});
}

void update_at(EditorState& state, WindowFrame& frame, Clock::time_point now,
               std::span<const AccessRequest> access) {
    // dt is worked out against the previous frame before last_frame is replaced.
    const float dt = frame_seconds(state.last_frame, now);
    state.last_frame = now;
    // Exchanging with 0 takes the peak gathered since the last frame and starts a new one; the
    // atomic holds the bits of a float.
    const std::uint32_t bits =
        state.streamer->shared().capture->peak.exchange(0, std::memory_order_relaxed);
    advance_meter(state.meter, level_db(std::bit_cast<float>(bits)), dt);

    update::check_now();

    const EditorView view = take_view(state, now);
    // The note leaves the state for the frame, so the UI edits it and dispatch sees its final
    // text; it is put back afterwards.
    Note note = std::exchange(state.note, Note{});

    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y),
                                              PANEL_FILL);
    const Ui ui{frame, access};
    const TextUse text_use(frame);
    // The TabOrder must be alive while show() draws, since tab_stop records only into a living
    // one, and finish runs after every control.
    TabOrder tab_order;
    const Actions actions = show(ui, view, note);
    const bool focus_moved = tab_order.finish(
        frame.key_presses(ImGuiKey_Tab), ImGui::GetIO().KeyShift,
        frame.key_presses(ImGuiKey_Enter) + frame.key_presses(ImGuiKey_KeyPadEnter));
    // Actions run after the focus handling, in the order the UI queued them.
    for (const EditorAction& action : actions) dispatch(state, frame, note.text, action);

    state.note = std::move(note);
    frame.redraw_after(redraw_delay(view.meter_db, view.held_db));
    // The focus moved after the controls were drawn: the next frame shows where it went.
    if (focus_moved) frame.redraw_after(std::chrono::milliseconds(0));
}

bool openable_url(std::string_view url) {
    // The UTF-8 check comes first because next_char assumes valid text.
    if (!url.starts_with("https://") || !util::is_valid_utf8(url)) return false;
    for (std::size_t i = 0; i < url.size();) {
        if (is_control(next_char(url, i))) return false;
    }
    return true;
}

std::string loggable_url(std::string_view url) {
    const std::string kept = util::to_utf8_lossy(url.substr(0, url.find_first_of("?#")));
    std::string out;
    for (std::size_t i = 0; i < kept.size();) {
        const std::size_t start = i;
        if (is_control(next_char(kept, i))) {
            // Each control character becomes the UTF-8 replacement character U+FFFD.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(kept, start, i - start);
        }
    }
    return out;
}

}  // namespace tonvera::editor
