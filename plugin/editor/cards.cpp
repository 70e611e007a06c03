/*
 * Draws the editor's cards with ImGui: linking the Discord account, the stream status with its
 * controls, update offers, and the troubleshooting section with stats and log sending. Each
 * function draws from a read-only EditorView and appends the user's clicks to Actions as
 * EditorAction values instead of acting on them, so the caller applies them after drawing. Rows
 * are built with Row, and right-hand buttons are placed first so the left-hand label can be
 * clipped to the width that remains. Between frames, the file keeps the send-logs state last
 * revealed, in the window's ImGui storage.
 */
#include "plugin/editor/cards.hpp"

#include "format/identity.hpp"
#include "plugin/editor/meter.hpp"
#include "util/overloaded.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace tonvera::editor {

namespace {

using Clock = std::chrono::steady_clock;

using util::Overloaded;

// Inset of the code text and its copy button inside the filled code box.
constexpr float CODE_BOX_MARGIN_X = 12.0F;
constexpr float CODE_BOX_MARGIN_Y = 8.0F;
constexpr float STREAM_BUTTON_HEIGHT = 40.0F;
// Gap between the stats grid's label column and value column.
constexpr float GRID_SPACING_X = 16.0F;
// Gap between the stats grid's rows.
constexpr float GRID_SPACING_Y = 4.0F;
// The toolkit's default width of an interactive item, the grid's least column width.
constexpr float GRID_MIN_COLUMN_WIDTH = 40.0F;

constexpr const char* MUTE_TEXT = "Mute output here while streaming";

// Wraps any action alternative in an EditorAction and queues it for the caller.
void push(Actions& actions, EditorAction::Value action) {
    actions.push_back(EditorAction{std::move(action)});
}

// A button placed at the row's right end; true when clicked.
bool right_button(const Ui& ui, Row& row, std::string_view text, const ButtonLook& look = {},
                  bool enabled = true) {
    // Placed before it is drawn, so that button() lands at the slot Row reserved.
    row.place_right(button_size(ui, text));
    return button(ui, text, look, ImVec2(0.0F, 0.0F), enabled);
}

void cancel_button(const Ui& ui, Row& row, Actions& actions) {
    if (right_button(ui, row, "Cancel")) push(actions, EditorAction::CancelLink{});
}

// Disabled while a session is active; the hover text, drawn straight after the button so it
// belongs to it, says what to do first.
void unlink_button(const Ui& ui, Row& row, bool session_active, Actions& actions) {
    const bool clicked = right_button(ui, row, "Unlink", {}, !session_active);
    hover_text("Disconnect first.", true);
    if (clicked) push(actions, EditorAction::Unlink{});
}

// Copies to the system clipboard through ImGui directly; no action is queued.
void copy_code_button(const Ui& ui, Row& row, const std::string& code) {
    const PrimaryButton copy = primary_button("Copy code");
    row.place_right(button_size(ui, copy.text));
    if (copy.show(ui)) ImGui::SetClipboardText(code.c_str());
}

// The spinner, then a label, at the row's left end.
void working(const Ui& ui, Row& row, std::string_view text, ImU32 colour) {
    row.place_left(ImVec2(SPINNER_SIZE, SPINNER_SIZE));
    spinner(ui, SPINNER_SIZE, MUTED_COLOUR);
    row.place_left(ImVec2(0.0F, line_height(ui, TextStyle::Body)));
    clipped_label(ui, text, row.free_width(), colour);
}

// Formats minutes:seconds with two-digit seconds and unpadded minutes. For example, 125 gives
// 2:05, 600 gives 10:00 and 59 gives 0:59.
std::string seconds_text(std::uint64_t seconds) {
    return std::to_string(seconds / 60) + (seconds % 60 < 10 ? ":0" : ":") +
           std::to_string(seconds % 60);
}

}  // namespace

// The identity's vendor address with the link help page's path appended.
std::string help_url() { return std::string(identity::VENDOR_URL) + "/help/link"; }

// --- DISCORD ---

void discord_card(const Ui& ui, std::string_view title, const EditorView& view, bool session_active,
                  Actions& actions) {
    // One branch per link state. Only buttons and the help link queue actions, and Unlinked and
    // Failed both start a new link.
    section_title(ui, title);
    std::visit(
        Overloaded{
            [&](const LinkStatus::Unlinked&) {
                wrapped_label(ui,
                              "Link your account once on this computer. Tonvera streams into "
                              "whichever voice channel you're in.");
                if (primary_button("Link Discord").show(ui)) {
                    push(actions, EditorAction::StartLink{});
                }
            },
            [&](const LinkStatus::Linking&) { getting_code_row(ui, actions); },
            [&](const LinkStatus::Code& code) {
                wrapped_label(ui,
                              "In Discord, use the /link command on the Tonvera bot, then paste "
                              "this code.");
                if (hyperlink(ui, "Here's how to do that")) {
                    push(actions, EditorAction::OpenUrl{help_url()});
                }
                code_box(ui, code.code);
                waiting_row(ui, code.expires_at, view, actions);
            },
            [&](const LinkStatus::Linked& linked) {
                linked_row(ui, linked.username, session_active, actions);
            },
            [&](const LinkStatus::Failed& failed) {
                wrapped_label(ui, failed.message, RED);
                if (primary_button("Try again").show(ui)) push(actions, EditorAction::StartLink{});
            },
        },
        view.link.value);
}

// Cancel is placed first at the right end, so the spinner's label is clipped to the space left
// over.
void getting_code_row(const Ui& ui, Actions& actions) {
    Row row(ImGui::GetContentRegionAvail().x, line_height(ui, TextStyle::Body));
    cancel_button(ui, row, actions);
    working(ui, row, "Getting a code\u2026", TEXT_COLOUR);
}

void waiting_row(const Ui& ui, Clock::time_point expires_at, const EditorView& view,
                 Actions& actions) {
    Row row(ImGui::GetContentRegionAvail().x, line_height(ui, TextStyle::Body));
    cancel_button(ui, row, actions);
    // The countdown is computed from view.now, not from the clock, so it follows the view's time.
    working(ui, row, countdown_text(expires_at, view.now), MUTED_COLOUR);
}

void linked_row(const Ui& ui, const std::string& username, bool session_active, Actions& actions) {
    Row row(ImGui::GetContentRegionAvail().x, line_height(ui, TextStyle::Body));
    unlink_button(ui, row, session_active, actions);
    row.place_left(ImVec2(0.0F, row.height()));
    // Adds @ and the name when a username is known; otherwise it shows just Linked.
    dot_label(ui, GREEN, username.empty() ? "Linked" : "Linked as @" + username, TEXT_COLOUR,
              row.free_width());
}

// Paints the filled box, moves the cursor inside the margins to draw the row, then returns to the
// box's corner and emits one Dummy of the whole size, so layout continues below as if the box were
// a single item. For example, a row height of 30 gives a box 46 high.
void code_box(const Ui& ui, const std::string& code) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const float code_height = line_height(ui, TextStyle::Code);
    const float row_height = std::max(code_height, INTERACT_HEIGHT);
    const ImVec2 size(width, row_height + 2.0F * CODE_BOX_MARGIN_Y);
    ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                                              WELL_FILL, WIDGET_ROUNDING);

    ImGui::SetCursorScreenPos(ImVec2(origin.x + CODE_BOX_MARGIN_X, origin.y + CODE_BOX_MARGIN_Y));
    {
        Row row(width - 2.0F * CODE_BOX_MARGIN_X, code_height);
        copy_code_button(ui, row, code);
        row.place_left(ImVec2(0.0F, code_height));
        clipped_label(ui, code, row.free_width(), TEXT_COLOUR, TextStyle::Code);
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
}

std::string countdown_text(Clock::time_point expires_at, Clock::time_point now) {
    // Signed ticks and a whole-second numerator are what make the unsigned subtraction and the
    // division by den below correct.
    static_assert(std::is_signed_v<Clock::rep> && Clock::period::num == 1);
    std::uint64_t seconds = 0;
    if (expires_at > now) {
        // The difference of two readings far apart may not fit the clock's own type; as
        // unsigned it always does.
        const std::uint64_t ticks =
            static_cast<std::uint64_t>(expires_at.time_since_epoch().count()) -
            static_cast<std::uint64_t>(now.time_since_epoch().count());
        // For example, with nanosecond ticks and 90.5 s left, ticks is 90500000000 and seconds is
        // 90, shown as 1:30. An expiry already past shows 0:00.
        seconds = ticks / static_cast<std::uint64_t>(Clock::period::den);
    }
    return "Waiting for Discord\u2026 expires in " + seconds_text(seconds);
}

// --- STREAM ---

StatusLine status_line(const StreamStatus& status, const StreamStats& stats, bool linked,
                       bool bypass) {
    // Maps each stream status to a title, its dot colour, and an optional detail line with its own
    // colour. While streaming, the bypass text takes priority over the dropped-frames warning.
    return std::visit(
        Overloaded{
            [&](const StreamStatus::Idle&) {
                return StatusLine{"Not connected", MUTED_COLOUR,
                                  linked ? "Connect joins the voice channel you're in on "
                                           "Discord."
                                         : "Link your Discord account to connect.",
                                  MUTED_COLOUR};
            },
            [&](const StreamStatus::Starting&) {
                return StatusLine{"Starting the session\u2026", AMBER,
                                  "The bot is joining your voice channel.", MUTED_COLOUR};
            },
            [&](const StreamStatus::Connecting&) {
                return StatusLine{"Connecting\u2026", AMBER, std::nullopt, MUTED_COLOUR};
            },
            [&](const StreamStatus::Streaming&) {
                if (bypass) {
                    return StatusLine{"Bypassed", AMBER,
                                      "Nothing is sent to Discord; you hear this track here.",
                                      MUTED_COLOUR};
                }
                // Any dropped frame turns the detail amber; for example, 3 gives "3 frames
                // dropped: ...".
                if (stats.frames_dropped > 0) {
                    return StatusLine{"Streaming to Discord", GREEN,
                                      std::to_string(stats.frames_dropped) +
                                          " frames dropped: this computer couldn't keep up.",
                                      AMBER};
                }
                return StatusLine{"Streaming to Discord", GREEN, std::nullopt, MUTED_COLOUR};
            },
            [&](const StreamStatus::Reconnecting& reconnecting) {
                return StatusLine{
                    "Reconnecting\u2026 (attempt " + std::to_string(reconnecting.attempt) + ")",
                    AMBER, reconnecting.message, MUTED_COLOUR};
            },
            [&](const StreamStatus::Ended& ended) {
                // Only a linked user is told to connect again, because Connect stays disabled
                // otherwise.
                return StatusLine{
                    "Session ended", AMBER,
                    linked ? ended.reason + " Connect to start a new one." : ended.reason,
                    MUTED_COLOUR};
            },
            [&](const StreamStatus::Failed& failed) {
                return StatusLine{"Couldn't stream", RED, failed.message, RED};
            },
        },
        status.value);
}

void stream_card(const Ui& ui, std::string_view title, const EditorView& view, bool linked,
                 bool session_active, Actions& actions) {
    section_title(ui, title);
    // The status line comes first, then the level row, the mute checkbox, and the connect or
    // disconnect button at full width.
    const StatusLine line = status_line(view.stream, view.stats, linked, view.bypass);
    dot_label(ui, line.title_colour, line.title);
    if (line.detail) wrapped_label(ui, *line.detail, line.detail_colour);
    space(2.0F);
    level_row(ui, view, actions);

    bool mute = view.mute_output;
    // Disabled while bypassed; the second hover text describes that state.
    if (checkbox(ui, MUTE_TEXT, mute, !view.bypass)) {
        push(actions, EditorAction::SetMuteOutput{mute});
    }
    hover_text(
        "Hear this track only through Discord, not twice. Your DAW plays it normally "
        "whenever it isn't streaming.");
    hover_text("Bypassed: you hear this track here, Discord doesn't.", true);
    space(4.0F);

    const ImVec2 size(ImGui::GetContentRegionAvail().x, STREAM_BUTTON_HEIGHT);
    // Disconnect is shown whenever a session is active, whatever the stream status. Otherwise
    // Connect is shown, enabled only once linked.
    if (session_active) {
        if (button(ui, "Disconnect", ButtonLook{RED, ON_RED_TEXT}, size)) {
            push(actions, EditorAction::Disconnect{});
        }
    } else {
        const bool clicked = button(ui, "Connect", ButtonLook{ACCENT, WHITE}, size, linked);
        hover_text("Link your Discord account first.", true);
        if (clicked) push(actions, EditorAction::Connect{});
    }
}

// --- Updates ---

void update_required_card(const Ui& ui, const std::string& url, Actions& actions) {
    dot_label(ui, AMBER, "Update required");
    wrapped_label(ui,
                  "This version of Tonvera is out of date. Install the latest, then restart "
                  "your DAW.",
                  MUTED_COLOUR);
    // The click is read before hover_text so that the tooltip attaches to this button, the last
    // item drawn.
    const bool clicked = primary_button("Download the update").show(ui);
    hover_text(url);
    if (clicked) push(actions, EditorAction::OpenUrl{url});
}

void update_banner(const Ui& ui, const UpdateOffer& offer, Actions& actions) {
    Row row(ImGui::GetContentRegionAvail().x, line_height(ui, TextStyle::Body));
    // Buttons are placed first from the right, so the version label gets the remaining width.
    update_buttons(ui, row, offer, actions);
    row.place_left(ImVec2(0.0F, row.height()));
    dot_label(ui, ACCENT, "Tonvera " + offer.version + " is out", TEXT_COLOUR, row.free_width());
}

void update_buttons(const Ui& ui, Row& row, const UpdateOffer& offer, Actions& actions) {
    // Not now is placed at the right end first, then Download beside it.
    if (right_button(ui, row, "Not now")) push(actions, EditorAction::DismissUpdate{});
    const PrimaryButton download = primary_button("Download");
    row.place_right(button_size(ui, download.text));
    const bool clicked = download.show(ui);
    hover_text(offer.url);
    if (clicked) push(actions, EditorAction::OpenUrl{offer.url});
}

// --- Advanced ---

void troubleshooting(const Ui& ui, const EditorView& view, Note& note, Actions& actions) {
    // Stats, the note, the logs buttons, then at most one result line for the send-logs state.
    stats_grid(ui, std::holds_alternative<StreamStatus::Streaming>(view.stream.value), view.stats);
    space(8.0F);
    wrapped_label(ui, "Having trouble? Send your logs to the Tonvera team.", MUTED_COLOUR);
    note_box(ui, note);
    send_logs_row(ui, view, actions);
    std::visit(
        Overloaded{
            [](const SendLogsState::Idle&) {},
            [&](const SendLogsState::Sending&) { sending_row(ui); },
            [&](const SendLogsState::Sent&) {
                wrapped_label(ui, "Sent. Thanks, we'll take a look.", GREEN);
            },
            [&](const SendLogsState::Failed& failed) { wrapped_label(ui, failed.message, RED); },
        },
        view.send_logs.value);
    // Must directly follow the result line, because it scrolls to the last item drawn.
    reveal_send_logs_result(view.send_logs);
}

// Scrolls only when the state's alternative changes, not on every frame. The alternative's index
// is remembered under a fixed key, with -1 meaning nothing recorded yet. For example, going from
// Idle to Sending scrolls once, later frames in Sending do nothing, and a return to Idle is only
// recorded.
void reveal_send_logs_result(const SendLogsState& state) {
    // The toolkit's memory of the window holds the state last shown.
    ImGuiStorage& shown = *ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##send-logs-shown");
    const int now = static_cast<int>(state.value.index());
    if (shown.GetInt(key, -1) == now) return;
    shown.SetInt(key, now);
    if (!std::holds_alternative<SendLogsState::Idle>(state.value)) {
        // The result, and below it the rest of the card with its edge and the column's margin.
        ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // For example, a plain card margin of 8 pulls the target 16 below the result line.
        rect.Max.y += 2.0F * card_frame(CardKind::Plain).margin.y;
        ImGui::ScrollToRect(ImGui::GetCurrentWindow(), rect, ImGuiScrollFlags_KeepVisibleEdgeY);
    }
}

// Round trip reads "-" when not streaming; the counters are shown in every state.
std::array<StatRow, 5> stat_rows(bool streaming, const StreamStats& stats) {
    return {{
        {"Round trip", streaming ? std::to_string(stats.rtt_ms) + " ms" : "-"},
        {"Packets sent", std::to_string(stats.packets_sent)},
        {"Packets lost", std::to_string(stats.packets_lost)},
        {"Send errors", std::to_string(stats.send_failures)},
        {"Frames dropped", std::to_string(stats.frames_dropped)},
    }};
}

// The label column is as wide as the widest label in the body font, and at least
// GRID_MIN_COLUMN_WIDTH. Values get the rest, clamped at zero. Each row is INTERACT_HEIGHT tall,
// with both texts centred vertically.
void stats_grid(const Ui& ui, bool streaming, const StreamStats& stats) {
    const std::array<StatRow, 5> rows = stat_rows(streaming, stats);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    float label_width = GRID_MIN_COLUMN_WIDTH;
    // Pushed so CalcTextSize measures in the same font the labels are drawn with.
    ImGui::PushFont(ui.font(TextStyle::Body));
    for (const StatRow& row : rows) {
        label_width =
            std::max(label_width,
                     ImGui::CalcTextSize(row.label.data(), row.label.data() + row.label.size()).x);
    }
    ImGui::PopFont();
    const float value_left = origin.x + label_width + GRID_SPACING_X;
    const float value_width = std::max(origin.x + width - value_left, 0.0F);
    const float label_height = line_height(ui, TextStyle::Body);
    const float value_height = line_height(ui, TextStyle::Monospace);

    float y = origin.y;
    for (const StatRow& row : rows) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x, y + (INTERACT_HEIGHT - label_height) / 2.0F));
        clipped_label(ui, row.label, label_width, MUTED_COLOUR);
        ImGui::SetCursorScreenPos(ImVec2(value_left, y + (INTERACT_HEIGHT - value_height) / 2.0F));
        clipped_label(ui, row.value, value_width, TEXT_COLOUR, TextStyle::Monospace);
        y += INTERACT_HEIGHT + GRID_SPACING_Y;
    }
    ImGui::SetCursorScreenPos(origin);
    // Reserves every row but not the gap after the last one; for example, 5 rows of height h
    // reserve 5h + 16.
    ImGui::Dummy(ImVec2(width, y - GRID_SPACING_Y - origin.y));
}

void send_logs_row(const Ui& ui, const EditorView& view, Actions& actions) {
    // Send logs is disabled while a send is under way, so a second one cannot be queued.
    const bool sending = std::holds_alternative<SendLogsState::Sending>(view.send_logs.value);
    Row row(ImGui::GetContentRegionAvail().x, 0.0F);
    row.place_left(button_size(ui, "Send logs"));
    const bool send = button(ui, "Send logs", {}, ImVec2(0.0F, 0.0F), !sending);
    hover_text("Sends this computer's Tonvera log (no passwords or codes) and your note.");
    if (send) push(actions, EditorAction::SendLogs{});
    row.place_left(button_size(ui, "Open log folder"));
    const bool open = button(ui, "Open log folder");
    hover_text("tonvera.log, to attach to a report yourself.");
    if (open) push(actions, EditorAction::OpenLogFolder{});
}

void sending_row(const Ui& ui) {
    Row row(ImGui::GetContentRegionAvail().x, line_height(ui, TextStyle::Body));
    // Only a spinner and its label; there is no cancel button here.
    working(ui, row, "Sending\u2026", MUTED_COLOUR);
}

}  // namespace tonvera::editor
