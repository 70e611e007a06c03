// The cards drawn without a window from views made by hand: what each state shows, what a
// click queues, and that texts from outside stay inside their cards.
#include "plugin/editor/cards.hpp"
#include "plugin/editor/focus.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/meter.hpp"
#include "plugin/editor/widgets.hpp"
#include "tests/plugin/editor/headless.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>

#include <limits>
#include <optional>
#include <stdexcept>

namespace tonvera::editor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = DrawnText::Kind;

const Clock::time_point NOW = Clock::time_point(1000h);
const ImVec2 AWAY(-1000.0F, -1000.0F);

EditorView base_view() {
    EditorView view;
    view.now = NOW;
    return view;
}

EditorView with_link(LinkStatus::Linked linked = {"anna"}) {
    EditorView view = base_view();
    view.link = LinkStatus{std::move(linked)};
    return view;
}

class Cards : public ::testing::Test {
protected:
    // Draws the view in a frame, adding what the UI queued to actions, with the keyboard's
    // focus moved after it as the frame loop moves it; the recording holds this frame only.
    void draw(WindowFrame& frame, const EditorView& view, Actions& actions) {
        text_.clear();
        const Ui ui{frame, {}};
        TabOrder tab_order;
        const Actions queued = editor::show(ui, view, note_);
        tab_order.finish(frame.key_presses(ImGuiKey_Tab), ImGui::GetIO().KeyShift,
                         frame.key_presses(ImGuiKey_Enter));
        actions.insert(actions.end(), queued.begin(), queued.end());
    }

    // What the UI queues in one frame for the view.
    Actions show(const EditorView& view) {
        Actions actions;
        last_ = gui_->frame([&](WindowFrame& frame) { draw(frame, view, actions); });
        return actions;
    }

    // A window of another size, or drawn at another scale, from now on.
    void use_window(ImVec2 size, float pixels_per_point = 1.0F) {
        gui_.reset();
        gui_.emplace(size, pixels_per_point);
    }

    // Rests the pointer on a point for a few frames: the hover texts of the last one.
    std::vector<std::string> hover(const EditorView& view, ImVec2 at) {
        gui_->move(at);
        for (int i = 0; i < 3; ++i) show(view);
        std::vector<std::string> texts = text_.texts(Kind::Hover);
        gui_->move(AWAY);
        show(view);
        return texts;
    }

    // Press and release over a point: the actions of those frames.
    Actions click(const EditorView& view, ImVec2 at) {
        Actions all;
        gui_->click(at, [&](WindowFrame& frame) { draw(frame, view, all); });
        gui_->move(AWAY);
        gui_->pause(1.0F);  // the next click is no double-click
        show(view);
        return all;
    }

    // Shows the view and clicks the item drawn with that text.
    Actions click(const EditorView& view, Kind kind, std::string_view text) {
        show(view);
        return click(view, item(kind, text).centre());
    }

    const DrawnText& item(Kind kind, std::string_view text) {
        const DrawnText* found = text_.find(kind, text);
        if (found == nullptr) throw std::runtime_error("not drawn: " + std::string(text));
        return *found;
    }
    bool drawn(Kind kind, std::string_view text) { return text_.find(kind, text) != nullptr; }

    static std::optional<ImRect> painted(const DrawnText& within, ImU32 colour) {
        return testing::painted(within.min, within.max, colour);
    }

    // The items drawn over the card with that id.
    std::vector<DrawnText> card_items(std::string_view id) {
        const DrawnText& card = item(Kind::Card, id);
        std::vector<DrawnText> inside;
        for (const DrawnText& drawn : text_.items()) {
            const float y = drawn.centre().y;
            if (drawn.kind != Kind::Card && y > card.min.y && y < card.max.y) {
                inside.push_back(drawn);
            }
        }
        return inside;
    }

    void open_advanced(const EditorView& view) {
        show(view);
        click(view, item(Kind::Section, "Advanced").centre());
        show(view);
        ASSERT_TRUE(drawn(Kind::Field, "What happened? (optional)"));
    }

    // Tall enough for the open Advanced card without scrolling.
    std::optional<testing::HeadlessGui> gui_{std::in_place, ImVec2(520.0F, 1000.0F)};
    // What the last frame asked of the window.
    testing::HeadlessGui::Outcome last_;
    TextRecording text_;
    Note note_;
};

TEST(StatusLine, EveryStatusAsTheCardShowsIt) {
    struct Case {
        StreamStatus status;
        std::uint64_t dropped;
        bool linked;
        bool bypass;
        StatusLine line;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {{StreamStatus::Idle{}},
         0,
         true,
         false,
         {"Not connected", MUTED_COLOUR, "Connect joins the voice channel you're in on Discord.",
          MUTED_COLOUR}},
        {{StreamStatus::Idle{}},
         5,
         false,
         true,
         {"Not connected", MUTED_COLOUR, "Link your Discord account to connect.", MUTED_COLOUR}},
        {{StreamStatus::Starting{}},
         0,
         true,
         false,
         {"Starting the session\u2026", AMBER, "The bot is joining your voice channel.",
          MUTED_COLOUR}},
        {{StreamStatus::Connecting{}}, 0, true, false, {"Connecting\u2026", AMBER, none, 0}},
        {{StreamStatus::Streaming{}},
         3,
         true,
         true,
         {"Bypassed", AMBER, "Nothing is sent to Discord; you hear this track here.",
          MUTED_COLOUR}},
        {{StreamStatus::Streaming{}},
         3,
         true,
         false,
         {"Streaming to Discord", GREEN, "3 frames dropped: this computer couldn't keep up.",
          AMBER}},
        {{StreamStatus::Streaming{}}, 0, false, false, {"Streaming to Discord", GREEN, none, 0}},
        {{StreamStatus::Reconnecting{"The node didn't answer.", 2}},
         0,
         true,
         false,
         {"Reconnecting\u2026 (attempt 2)", AMBER, "The node didn't answer.", MUTED_COLOUR}},
        {{StreamStatus::Ended{"The session ended."}},
         0,
         true,
         false,
         {"Session ended", AMBER, "The session ended. Connect to start a new one.", MUTED_COLOUR}},
        {{StreamStatus::Ended{"The session ended."}},
         0,
         false,
         false,
         {"Session ended", AMBER, "The session ended.", MUTED_COLOUR}},
        {{StreamStatus::Failed{"Bad certificate."}},
         7,
         true,
         true,
         {"Couldn't stream", RED, "Bad certificate.", RED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.title + (c.line.detail ? " / " + *c.line.detail : ""));
        StreamStats stats;
        stats.frames_dropped = c.dropped;
        const StatusLine line = status_line(c.status, stats, c.linked, c.bypass);
        EXPECT_EQ(line.title, c.line.title);
        EXPECT_EQ(line.title_colour, c.line.title_colour);
        EXPECT_EQ(line.detail, c.line.detail);
        if (line.detail) {
            EXPECT_EQ(line.detail_colour, c.line.detail_colour);
        }
    }
}

TEST(Countdown, WholeSecondsAsMinutesAndSeconds) {
    struct Case {
        Clock::duration left;
        const char* shown;
    };
    const Case cases[] = {
        {std::chrono::milliseconds(125900), "2:05"},
        {65s, "1:05"},
        {59s, "0:59"},
        {std::chrono::milliseconds(999), "0:00"},
        {0s, "0:00"},
        {-3s, "0:00"},  // already past
        {75min, "75:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countdown_text(NOW + c.left, NOW),
                  std::string("Waiting for Discord\u2026 expires in ") + c.shown);
    }
    // The farthest expiry and the earliest one never overflow.
    EXPECT_EQ(countdown_text(Clock::time_point::max(), Clock::time_point::min()),
              "Waiting for Discord\u2026 expires in 307445734:33");
    EXPECT_EQ(countdown_text(Clock::time_point::min(), Clock::time_point::max()),
              "Waiting for Discord\u2026 expires in 0:00");
}

TEST(StatRows, RoundTripOnlyWhileStreamingAndCountersInFull) {
    StreamStats stats;
    stats.rtt_ms = 42;
    stats.packets_sent = 4294967296ULL;
    stats.packets_lost = std::numeric_limits<std::uint64_t>::max();
    const auto idle = stat_rows(false, stats);
    EXPECT_EQ(idle[0].label, "Round trip");
    EXPECT_EQ(idle[0].value, "-");
    EXPECT_EQ(stat_rows(true, stats)[0].value, "42 ms");
    EXPECT_EQ(stat_rows(true, StreamStats{})[0].value, "0 ms");
    const std::array<std::pair<std::string_view, std::string>, 4> counters = {{
        {"Packets sent", "4294967296"},
        {"Packets lost", "18446744073709551615"},
        {"Send errors", "0"},
        {"Frames dropped", "0"},
    }};
    for (std::size_t i = 0; i < counters.size(); ++i) {
        EXPECT_EQ(idle[i + 1].label, counters[i].first);
        EXPECT_EQ(idle[i + 1].value, counters[i].second);
    }
}

TEST_F(Cards, UnlinkedFailedAndLinkingQueueTheirActions) {
    EditorView view = base_view();
    show(view);
    EXPECT_TRUE(drawn(Kind::Label,
                      "Link your account once on this computer. Tonvera streams "
                      "into whichever voice channel you're in."));
    EXPECT_EQ(item(Kind::Button, "Link Discord").colour, WHITE);
    EXPECT_EQ(click(view, Kind::Button, "Link Discord"), (Actions{{EditorAction::StartLink{}}}));

    view.link = LinkStatus{LinkStatus::Failed{"The code expired."}};
    show(view);
    EXPECT_EQ(item(Kind::Label, "The code expired.").colour, RED);
    EXPECT_EQ(click(view, Kind::Button, "Try again"), (Actions{{EditorAction::StartLink{}}}));

    view.link = LinkStatus{LinkStatus::Linking{}};
    show(view);
    EXPECT_EQ(item(Kind::Label, "Getting a code\u2026").colour, TEXT_COLOUR);
    const auto spinner = text_.find(Kind::Spinner, "");
    ASSERT_NE(spinner, nullptr);
    EXPECT_FLOAT_EQ(spinner->max.x - spinner->min.x, 16.0F);
    // Cancel stands at the card's right end, in the row of the spinner.
    const DrawnText& cancel = item(Kind::Button, "Cancel");
    EXPECT_FLOAT_EQ(cancel.max.x, item(Kind::Card, "##discord").max.x - 16.0F);
    EXPECT_FLOAT_EQ(cancel.centre().y, spinner->centre().y);
    EXPECT_EQ(click(view, Kind::Button, "Cancel"), (Actions{{EditorAction::CancelLink{}}}));
}

TEST_F(Cards, CodeLayoutCopiesOnlyTheCode) {
    EditorView view = base_view();
    view.link = LinkStatus{LinkStatus::Code{"K7Q-2MX", NOW + std::chrono::milliseconds(125900)}};
    show(view);
    EXPECT_TRUE(drawn(Kind::Label,
                      "In Discord, use the /link command on the Tonvera bot, then "
                      "paste this code."));
    EXPECT_EQ(item(Kind::Label, "Waiting for Discord\u2026 expires in 2:05").colour, MUTED_COLOUR);
    const DrawnText& code = item(Kind::Label, "K7Q-2MX");
    EXPECT_FLOAT_EQ(code.max.y - code.min.y, 24.0F);  // the 24-point monospace text
    EXPECT_FLOAT_EQ(item(Kind::Button, "Copy code").centre().y, code.centre().y);

    EXPECT_EQ(click(view, Kind::Link, "Here's how to do that"),
              (Actions{{EditorAction::OpenUrl{"https://tonvera.io/help/link"}}}));
    EXPECT_EQ(click(view, Kind::Button, "Cancel"), (Actions{{EditorAction::CancelLink{}}}));

    ImGui::SetClipboardText("something else");
    EXPECT_TRUE(click(view, Kind::Button, "Copy code").empty());
    EXPECT_STREQ(ImGui::GetClipboardText(), "K7Q-2MX");
}

TEST_F(Cards, UnlinkOnlyWithoutASession) {
    EditorView view = with_link();
    show(view);
    EXPECT_TRUE(drawn(Kind::Label, "Linked as @anna"));
    EXPECT_TRUE(item(Kind::Button, "Unlink").enabled);
    EXPECT_TRUE(hover(view, item(Kind::Button, "Unlink").centre()).empty());
    // Held down, its outline turns muted.
    gui_->move(item(Kind::Button, "Unlink").centre());
    show(view);
    gui_->button(true);
    show(view);
    show(view);
    EXPECT_TRUE(painted(item(Kind::Button, "Unlink"), MUTED_COLOUR));
    gui_->move(AWAY);
    gui_->button(false);
    show(view);
    EXPECT_EQ(click(view, Kind::Button, "Unlink"), (Actions{{EditorAction::Unlink{}}}));

    using Value = StreamStatus::Value;
    for (const Value& live :
         {Value{StreamStatus::Starting{}}, Value{StreamStatus::Connecting{}},
          Value{StreamStatus::Streaming{}}, Value{StreamStatus::Reconnecting{"lost", 1}}}) {
        view.stream = StreamStatus{live};
        show(view);
        EXPECT_FALSE(item(Kind::Button, "Unlink").enabled);
        // Not usable, it has the card's own fill and a muted label.
        EXPECT_TRUE(painted(item(Kind::Button, "Unlink"), CARD_FILL));
        EXPECT_EQ(item(Kind::Button, "Unlink").colour, MUTED_COLOUR);
        EXPECT_EQ(hover(view, item(Kind::Button, "Unlink").centre()),
                  (std::vector<std::string>{"Disconnect first."}));
        EXPECT_TRUE(click(view, Kind::Button, "Unlink").empty());
    }

    show(with_link({""}));
    EXPECT_TRUE(drawn(Kind::Label, "Linked"));
    EXPECT_FALSE(drawn(Kind::Label, "Linked as @"));
}

TEST_F(Cards, ConnectNeedsALinkAndDisconnectSpansTheCard) {
    EditorView view = base_view();
    show(view);
    const DrawnText& connect = item(Kind::Button, "Connect");
    EXPECT_FALSE(connect.enabled);
    // Disabled, it keeps nothing of the enabled look: no ACCENT, a muted label.
    EXPECT_EQ(connect.colour, MUTED_COLOUR);
    EXPECT_TRUE(painted(connect, CARD_FILL));
    EXPECT_FALSE(painted(connect, ACCENT));
    EXPECT_EQ(hover(view, connect.centre()),
              (std::vector<std::string>{"Link your Discord account first."}));
    EXPECT_TRUE(click(view, Kind::Button, "Connect").empty());

    view = with_link();
    show(view);
    EXPECT_TRUE(item(Kind::Button, "Connect").enabled);
    EXPECT_TRUE(hover(view, item(Kind::Button, "Connect").centre()).empty());
    EXPECT_EQ(click(view, Kind::Button, "Connect"), (Actions{{EditorAction::Connect{}}}));

    view.stream = StreamStatus{StreamStatus::Reconnecting{"lost", 3}};
    show(view);
    EXPECT_FALSE(drawn(Kind::Button, "Connect"));
    const DrawnText& disconnect = item(Kind::Button, "Disconnect");
    const DrawnText& card = item(Kind::Card, "##stream");
    EXPECT_FLOAT_EQ(disconnect.min.x, card.min.x + 16.0F);
    EXPECT_FLOAT_EQ(disconnect.max.x, card.max.x - 16.0F);
    EXPECT_FLOAT_EQ(disconnect.max.y - disconnect.min.y, 40.0F);
    EXPECT_EQ(click(view, Kind::Button, "Disconnect"), (Actions{{EditorAction::Disconnect{}}}));
}

namespace {

// WCAG's contrast ratio of two opaque sRGB colours.
double contrast(ImU32 a, ImU32 b) {
    const auto luminance = [](ImU32 colour) {
        const auto linear = [](unsigned channel) {
            const double c = channel / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear((colour >> IM_COL32_R_SHIFT) & 0xFF) +
               0.7152 * linear((colour >> IM_COL32_G_SHIFT) & 0xFF) +
               0.0722 * linear((colour >> IM_COL32_B_SHIFT) & 0xFF);
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Text reads at 4.5:1 at least against what it is drawn on, and the edges of controls at 3:1,
// with the colours the editor draws them in.
TEST_F(Cards, TextAndControlEdgesStandOutFromWhatTheyAreDrawnOn) {
    EditorView view = with_link();
    view.stream = StreamStatus{StreamStatus::Streaming{}};
    show(view);
    const DrawnText& disconnect = item(Kind::Button, "Disconnect");
    EXPECT_TRUE(painted(disconnect, RED));
    EXPECT_GE(contrast(disconnect.colour, RED), 4.5);
    view.stream = StreamStatus{};
    show(view);
    const DrawnText& connect = item(Kind::Button, "Connect");
    EXPECT_TRUE(painted(connect, ACCENT));
    EXPECT_GE(contrast(connect.colour, ACCENT), 4.5);
    EXPECT_GE(contrast(primary_button("Download").look.text.value(),
                       primary_button("Download").look.fill.value()),
              4.5);
    for (const ImU32 text : {TEXT_COLOUR, MUTED_COLOUR}) {
        for (const ImU32 ground : {CARD_FILL, PANEL_FILL, WELL_FILL, WIDGET_FILL}) {
            EXPECT_GE(contrast(text, ground), 4.5) << std::hex << text << " on " << ground;
        }
    }
    // The edges: ordinary buttons and the check box, on the card and the panel.
    EXPECT_TRUE(painted(item(Kind::Checkbox, "Mute output here while streaming"), CONTROL_STROKE));
    EXPECT_TRUE(painted(item(Kind::Button, "Unlink"), CONTROL_STROKE));
    for (const ImU32 ground : {CARD_FILL, PANEL_FILL, WELL_FILL}) {
        EXPECT_GE(contrast(CONTROL_STROKE, ground), 3.0) << std::hex << ground;
    }
}

TEST_F(Cards, MuteSwitchQueuesTheToggleUnlessBypassed) {
    const std::string enabled_hover =
        "Hear this track only through Discord, not twice. Your DAW "
        "plays it normally whenever it isn't streaming.";
    for (const bool mute : {true, false}) {
        EditorView view = base_view();
        view.mute_output = mute;
        show(view);
        const DrawnText& box = item(Kind::Checkbox, "Mute output here while streaming");
        EXPECT_EQ(box.selected, mute);
        // One interactive row tall, the box 16 points at its left end, centred (an
        // anti-aliased fill keeps its opaque part half a point inside its edge).
        EXPECT_FLOAT_EQ(box.max.y - box.min.y, 30.0F);
        const ImRect fill = painted(box, WIDGET_FILL).value_or(ImRect());
        EXPECT_NEAR(fill.Min.x, box.min.x + 0.5F, 0.01F);
        EXPECT_NEAR(fill.GetWidth(), 15.0F, 0.01F);
        EXPECT_NEAR(fill.GetHeight(), 15.0F, 0.01F);
        EXPECT_NEAR(fill.GetCenter().y, box.centre().y, 0.01F);
        EXPECT_EQ(click(view, Kind::Checkbox, "Mute output here while streaming"),
                  (Actions{{EditorAction::SetMuteOutput{!mute}}}));
    }
    EditorView view = base_view();
    show(view);
    EXPECT_EQ(hover(view, item(Kind::Checkbox, "Mute output here while streaming").centre()),
              (std::vector<std::string>{enabled_hover}));

    view.bypass = true;
    view.stream = StreamStatus{StreamStatus::Streaming{}};
    show(view);
    EXPECT_FALSE(item(Kind::Checkbox, "Mute output here while streaming").enabled);
    EXPECT_EQ(hover(view, item(Kind::Checkbox, "Mute output here while streaming").centre()),
              (std::vector<std::string>{"Bypassed: you hear this track here, Discord doesn't."}));
    EXPECT_TRUE(click(view, Kind::Checkbox, "Mute output here while streaming").empty());
}

TEST_F(Cards, UpdateNoticesOpenTheirAddressesAndDismiss) {
    const std::string required = "https://downloads.example/required.exe";
    const UpdateOffer offer{"0.3.0", "https://downloads.example/0.3.0.exe"};
    EditorView view = base_view();
    view.update_offer = offer;
    show(view);
    EXPECT_TRUE(drawn(Kind::Label, "Tonvera 0.3.0 is out"));
    // "Not now" at the right edge, "Download" to its left.
    const DrawnText& not_now = item(Kind::Button, "Not now");
    const DrawnText& download = item(Kind::Button, "Download");
    EXPECT_FLOAT_EQ(not_now.max.x, item(Kind::Card, "##update-banner").max.x - 16.0F);
    EXPECT_FLOAT_EQ(download.max.x, not_now.min.x - ITEM_SPACING);
    EXPECT_EQ(download.colour, WHITE);
    EXPECT_EQ(hover(view, download.centre()), (std::vector<std::string>{offer.url}));
    EXPECT_TRUE(hover(view, item(Kind::Button, "Not now").centre()).empty());
    EXPECT_EQ(click(view, Kind::Button, "Download"), (Actions{{EditorAction::OpenUrl{offer.url}}}));
    EXPECT_EQ(click(view, Kind::Button, "Not now"), (Actions{{EditorAction::DismissUpdate{}}}));

    view.update_required_url = required;
    show(view);
    EXPECT_FALSE(drawn(Kind::Label, "Tonvera 0.3.0 is out"));
    EXPECT_TRUE(drawn(Kind::Label, "Update required"));
    EXPECT_EQ(item(Kind::Label,
                   "This version of Tonvera is out of date. Install the latest, "
                   "then restart your DAW.")
                  .colour,
              MUTED_COLOUR);
    EXPECT_EQ(hover(view, item(Kind::Button, "Download the update").centre()),
              (std::vector<std::string>{required}));
    EXPECT_EQ(click(view, Kind::Button, "Download the update"),
              (Actions{{EditorAction::OpenUrl{required}}}));
}

TEST_F(Cards, AdvancedGridAndSendLogsStates) {
    EditorView view = base_view();
    view.stats.rtt_ms = 17;
    view.stats.packets_sent = 5000000000ULL;
    open_advanced(view);
    // Labels and values side by side, 16 points apart, rows an interactive row high.
    const DrawnText& label = item(Kind::Label, "Round trip");
    const DrawnText& value = item(Kind::Label, "-");
    EXPECT_EQ(label.colour, MUTED_COLOUR);
    EXPECT_EQ(value.colour, TEXT_COLOUR);
    EXPECT_FLOAT_EQ(value.min.x, item(Kind::Label, "Frames dropped").max.x + 16.0F);
    EXPECT_FLOAT_EQ(item(Kind::Label, "Packets sent").centre().y - label.centre().y, 34.0F);
    EXPECT_TRUE(drawn(Kind::Label, "5000000000"));
    view.stream = StreamStatus{StreamStatus::Streaming{}};
    show(view);
    EXPECT_TRUE(drawn(Kind::Label, "17 ms"));

    const auto outcome_lines = [&] {
        std::vector<std::string> lines;
        for (const char* text : {"Sending\u2026", "Sent. Thanks, we'll take a look.", "no way"}) {
            if (drawn(Kind::Label, text)) lines.push_back(text);
        }
        return lines;
    };
    show(view);
    EXPECT_TRUE(outcome_lines().empty());  // Idle
    EXPECT_EQ(hover(view, item(Kind::Button, "Send logs").centre()),
              (std::vector<std::string>{"Sends this computer's Tonvera log (no passwords or "
                                        "codes) and your note."}));
    EXPECT_EQ(hover(view, item(Kind::Button, "Open log folder").centre()),
              (std::vector<std::string>{"tonvera.log, to attach to a report yourself."}));
    EXPECT_EQ(click(view, Kind::Button, "Send logs"), (Actions{{EditorAction::SendLogs{}}}));
    EXPECT_EQ(click(view, Kind::Button, "Open log folder"),
              (Actions{{EditorAction::OpenLogFolder{}}}));

    view.send_logs = SendLogsState{SendLogsState::Sending{}};
    show(view);
    EXPECT_EQ(outcome_lines(), (std::vector<std::string>{"Sending\u2026"}));
    EXPECT_EQ(item(Kind::Label, "Sending\u2026").colour, MUTED_COLOUR);
    EXPECT_NE(text_.find(Kind::Spinner, ""), nullptr);
    EXPECT_FALSE(item(Kind::Button, "Send logs").enabled);
    EXPECT_TRUE(hover(view, item(Kind::Button, "Send logs").centre()).empty());
    EXPECT_TRUE(click(view, Kind::Button, "Send logs").empty());
    EXPECT_EQ(click(view, Kind::Button, "Open log folder"),
              (Actions{{EditorAction::OpenLogFolder{}}}));

    view.send_logs = SendLogsState{SendLogsState::Sent{}};
    show(view);
    EXPECT_EQ(outcome_lines(), (std::vector<std::string>{"Sent. Thanks, we'll take a look."}));
    EXPECT_EQ(item(Kind::Label, "Sent. Thanks, we'll take a look.").colour, GREEN);

    view.send_logs = SendLogsState{SendLogsState::Failed{"no way"}};
    show(view);
    EXPECT_EQ(outcome_lines(), (std::vector<std::string>{"no way"}));
    EXPECT_EQ(item(Kind::Label, "no way").colour, RED);
    EXPECT_TRUE(item(Kind::Button, "Send logs").enabled);
}

TEST_F(Cards, NoteBoxTakesTypingGrowsAndKeepsItsHintOut) {
    const EditorView view = base_view();
    open_advanced(view);
    const DrawnText box = item(Kind::Field, "What happened? (optional)");
    EXPECT_FLOAT_EQ(box.max.y - box.min.y, 30.0F);  // one row of text
    EXPECT_FLOAT_EQ(box.max.x, item(Kind::Card, "##advanced").max.x - 16.0F);

    click(view, box.centre());  // focuses the box
    gui_->move(box.centre());
    gui_->type("it crackles\nat 44.1 kHz");
    show(view);
    EXPECT_EQ(note_.text, "it crackles\nat 44.1 kHz");
    show(view);
    const DrawnText& grown = item(Kind::Field, "What happened? (optional)");
    EXPECT_FLOAT_EQ(grown.max.y - grown.min.y, 45.0F);  // two rows
}

TEST_F(Cards, OutsideTextsStayInsideTheirCards) {
    const std::string long_word(400, 'W');
    const std::string long_words = [] {
        std::string text;
        for (int i = 0; i < 60; ++i) text += "unreachable ";
        return text;
    }();
    const std::string hostile =
        "\x1b[31mred\x07\n\r\t\u202Eevil\u202C \u05E9\u05DC\u05D5\u05DD "
        "\xC2\x85 \xFF\xFE";
    struct Case {
        const char* name;
        EditorView view;
    };
    std::vector<Case> cases;
    for (const std::string& text : {long_word, long_words, hostile, std::string()}) {
        EditorView linked = with_link({text});
        linked.stream = StreamStatus{StreamStatus::Failed{text}};
        linked.update_offer = UpdateOffer{text, "https://downloads.example/" + long_word};
        linked.send_logs = SendLogsState{SendLogsState::Failed{text}};
        cases.push_back({"linked", linked});
        EditorView code = base_view();
        code.link = LinkStatus{LinkStatus::Code{text, Clock::time_point::max()}};
        code.stream = StreamStatus{StreamStatus::Reconnecting{text, 4294967295U}};
        code.update_required_url = "javascript:" + long_word;
        cases.push_back({"code", code});
        EditorView failed = base_view();
        failed.link = LinkStatus{LinkStatus::Failed{text}};
        failed.stream = StreamStatus{StreamStatus::Ended{text}};
        cases.push_back({"failed", failed});
    }
    show(base_view());
    click(base_view(), item(Kind::Section, "Advanced").centre());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.view);
        show(c.view);
        for (const char* id :
             {"##update-required", "##update-banner", "##discord", "##stream", "##advanced"}) {
            if (!drawn(Kind::Card, id)) continue;
            const DrawnText& card = item(Kind::Card, id);
            EXPECT_GE(card.min.x, 16.0F) << id;
            EXPECT_LE(card.max.x, 504.0F) << id;
            for (const DrawnText& inside : card_items(id)) {
                if (inside.kind == Kind::Hover) continue;
                EXPECT_GE(inside.min.x, card.min.x + 16.0F - 0.01F) << id << ": " << inside.text;
                EXPECT_LE(inside.max.x, card.max.x - 16.0F + 0.01F) << id << ": " << inside.text;
            }
        }
    }
}

TEST_F(Cards, NoteBoxWrapsGrowsToItsLimitAndEscapeKeepsTheText) {
    const EditorView view = base_view();
    open_advanced(view);
    const DrawnText box = item(Kind::Field, "What happened? (optional)");
    click(view, box.centre());
    gui_->move(box.centre());
    const std::string first =
        "The stream crackles every few seconds whenever my project runs "
        "at 44.1 kHz in Reaper.";
    gui_->type(first);
    show(view);
    show(view);
    EXPECT_EQ(note_.text, first);
    EXPECT_EQ(note_.layout.breaks.size(), 1U);
    const auto height = [&] {
        const DrawnText& field = item(Kind::Field, "What happened? (optional)");
        return field.max.y - field.min.y;
    };
    const DrawnText& wrapped = item(Kind::Field, "What happened? (optional)");
    EXPECT_FLOAT_EQ(height(), 45.0F);  // two rows
    EXPECT_LE(wrapped.max.x, item(Kind::Card, "##advanced").max.x - 16.0F);

    // Escape leaves the box and keeps every word.
    gui_->press_key(ImGuiKey_Escape);
    show(view);
    show(view);
    EXPECT_EQ(note_.text, first);
    EXPECT_FLOAT_EQ(height(), 45.0F);
    gui_->type("x");  // the box has let go of the keyboard
    show(view);
    EXPECT_EQ(note_.text, first);
    // Also what was typed in the frame that brings the Escape.
    click(view, item(Kind::Field, "What happened? (optional)").centre());
    gui_->type("!");
    gui_->press_key(ImGuiKey_Escape);
    show(view);
    show(view);
    EXPECT_EQ(note_.text.size(), first.size() + 1);
    EXPECT_NE(note_.text.find('!'), std::string::npos);
    gui_->type("x");
    show(view);
    EXPECT_EQ(note_.text.size(), first.size() + 1);

    // A long paste: the box stops at its greatest height and scrolls inside.
    click(view, item(Kind::Field, "What happened? (optional)").centre());
    std::string paste;
    for (int i = 0; i < 40; ++i) paste += "Line " + std::to_string(i) + " of the log I saw.\n";
    gui_->type(paste);
    show(view);
    show(view);
    EXPECT_EQ(note_.text.size(), first.size() + 1 + paste.size());  // put in where clicked
    EXPECT_FLOAT_EQ(height(), static_cast<float>(NOTE_MAX_LINES) * 15.0F + 15.0F);
}

// Every control in reading order under Tab (Shift+Tab back, round at either end), Space and
// Enter use the focused one, the knob keeps the arrows, and a click on nothing clears the focus.
TEST_F(Cards, TabReachesEveryControlInReadingOrder) {
    const EditorView view = base_view();  // unlinked: Connect waits for a link
    show(view);
    const auto tab = [&](int times, bool back = false) {
        gui_->shift(back);
        gui_->press_key(ImGuiKey_Tab, times);
        show(view);
        gui_->shift(false);
    };
    const auto press = [&](int key, int times = 1) {
        gui_->press_key(key, times);
        return show(view);
    };
    tab(1);
    EXPECT_EQ(press(ImGuiKey_Space), (Actions{{EditorAction::SetBypass{true}}}));
    tab(2);                                       // the zoom box, then Link Discord
    EXPECT_EQ(press(ImGuiKey_Enter), Actions{});  // Enter uses it in the next frame
    EXPECT_EQ(show(view), (Actions{{EditorAction::StartLink{}}}));
    tab(1);
    // The knob keeps the arrows: three presses move the level, the focus stays.
    EXPECT_EQ(press(ImGuiKey_UpArrow, 3), (Actions{{EditorAction::SetSendLevel{-4.5F}}}));
    EXPECT_EQ(press(ImGuiKey_LeftArrow), (Actions{{EditorAction::SetSendLevel{-6.5F}}}));
    const DrawnText& knob = item(Kind::Slider, "Level to Discord");
    const ImVec2 ring_top(knob.centre().x, knob.centre().y - KNOB_FOCUS_RADIUS);
    const auto ring = [&] {
        // Beyond the value arc (radius 17, 3 points wide), which is ACCENT as well: the
        // toolkit draws a line as a band a point wider on either side, its edge made by a
        // texture, so the arc's band reaches out to radius 19.5 and the ring's to 21.5.
        return testing::painted(ImVec2(ring_top.x - 6.0F, ring_top.y - 2.0F),
                                ImVec2(ring_top.x + 6.0F, ring_top.y - 0.6F), ACCENT)
            .has_value();
    };
    EXPECT_TRUE(ring());
    // An arrow held down past the toolkit's repeat delay moves the focus no more than one
    // pressed (the system's own repeats arrive as presses).
    gui_->hold_key(ImGuiKey_UpArrow, true);
    for (int i = 0; i < 4; ++i) {
        gui_->pause(0.3F);
        show(view);
    }
    gui_->hold_key(ImGuiKey_UpArrow, false);
    show(view);
    EXPECT_TRUE(ring());
    tab(1);
    EXPECT_EQ(press(ImGuiKey_Space), (Actions{{EditorAction::SetMuteOutput{false}}}));
    tab(1);  // past Connect, which cannot be used yet, to Advanced
    press(ImGuiKey_Space);
    show(view);
    EXPECT_TRUE(drawn(Kind::Field, "What happened? (optional)"));
    tab(1);  // the note box takes the typing
    show(view);
    gui_->type("x");
    show(view);
    EXPECT_EQ(note_.text, "x");
    tab(1);
    EXPECT_EQ(press(ImGuiKey_Space), (Actions{{EditorAction::SendLogs{}}}));
    tab(2);  // Open log folder, then round to Bypass
    EXPECT_EQ(press(ImGuiKey_Space), (Actions{{EditorAction::SetBypass{true}}}));
    tab(1, true);  // and back round to the last
    EXPECT_EQ(press(ImGuiKey_Space), (Actions{{EditorAction::OpenLogFolder{}}}));

    // Back on the knob, then a click on nothing: no focus, no ring.
    tab(5, true);
    show(view);  // the focus moved at the end of the last frame
    EXPECT_TRUE(ring());
    click(view, ImVec2(8.0F, 300.0F));
    show(view);
    EXPECT_FALSE(ring());
}

TEST_F(Cards, SpinnerAsksForFramesAtItsOwnPace) {
    EditorView view = base_view();
    show(view);
    EXPECT_EQ(last_.redraw, std::nullopt);
    view.link = LinkStatus{LinkStatus::Linking{}};
    show(view);
    EXPECT_NE(text_.find(Kind::Spinner, ""), nullptr);
    EXPECT_EQ(last_.redraw, SPINNER_FRAME_INTERVAL);
}

// At every zoom and at the scales whose fonts come out a little wider, the zoom box keeps its
// width and its text stands clear of its arrow.
TEST_F(Cards, ZoomLabelsStandClearOfTheArrowAtEveryScale) {
    for (const float scale : {1.0F, 1.25F, 1.5F, 1.75F, 2.0F, 3.0F}) {
        use_window(ImVec2(520.0F, 540.0F), scale);
        for (const float zoom : UI_ZOOM_CHOICES) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", zoom " << zoom);
            EditorView view = base_view();
            view.ui_zoom = zoom;
            show(view);
            const std::string text = "UI " + zoom_percent(zoom);
            const DrawnText& box = item(Kind::Combo, text);
            const DrawnText& label = item(Kind::Label, text);
            EXPECT_FLOAT_EQ(box.max.x - box.min.x, ZOOM_COMBO_WIDTH);
            EXPECT_GE(label.min.x, box.min.x + ZOOM_LABEL_MARGIN);
            EXPECT_LE(label.max.x, box.max.x - INTERACT_HEIGHT - ZOOM_LABEL_MARGIN);
        }
    }
}

// Card outlines cover whole pixels: a line a whole number of pixels wide (one at 1x and 1.25x,
// two at 1.5x and 2x), starting at the pixel of the card's edge, for the plain cards and the
// AMBER one. The toolkit draws a line as a band around its middle (with a pixel of blend, or
// of texture, on either side), so the middle of the band's vertices is the line's middle.
TEST_F(Cards, CardOutlinesLieOnWholePixels) {
    for (const float scale : {1.0F, 1.25F, 1.5F, 2.0F}) {
        SCOPED_TRACE(scale);
        use_window(ImVec2(520.0F, 1000.0F), scale);
        EditorView view = base_view();
        view.update_required_url = "https://downloads.example/tonvera.exe";
        show(view);
        for (const auto& [id, colour] :
             {std::pair{"##update-required", AMBER}, std::pair{"##discord", CARD_STROKE}}) {
            SCOPED_TRACE(id);
            const DrawnText& card = item(Kind::Card, id);
            // The left edge between the rounded corners: its vertices stand at its two ends.
            const float half = CARD_ROUNDING - 0.5F;
            const auto band =
                testing::painted(ImVec2(card.min.x - 2.5F, card.min.y + half),
                                 ImVec2(card.min.x + 3.5F, card.max.y - half), colour);
            ASSERT_TRUE(band.has_value());
            const float middle = (band->Min.x + band->Max.x) / 2.0F * scale;
            const float width = std::max(std::round(scale), 1.0F);
            EXPECT_NEAR(middle, std::round(card.min.x * scale) + width / 2.0F, 1.0e-3F);
        }
    }
}

// The content overflows the window: the scroll bar lies over the right margin, and the cards
// keep their place at 16 to 504 points.
TEST_F(Cards, ScrollBarLeavesTheCardsWhereTheyStand) {
    use_window(ImVec2(520.0F, 540.0F));
    const EditorView view = base_view();
    show(view);
    const ImU32 grab = ImGui::GetColorU32(ImGuiCol_ScrollbarGrab);
    EXPECT_FALSE(testing::painted(ImVec2(506.0F, 0.0F), ImVec2(520.0F, 540.0F), grab));
    click(view, item(Kind::Section, "Advanced").centre());
    show(view);
    show(view);
    EXPECT_TRUE(testing::painted(ImVec2(506.0F, 0.0F), ImVec2(520.0F, 540.0F), grab));
    for (const char* id : {"##discord", "##stream", "##advanced"}) {
        EXPECT_FLOAT_EQ(item(Kind::Card, id).min.x, 16.0F) << id;
        EXPECT_FLOAT_EQ(item(Kind::Card, id).max.x, 504.0F) << id;
    }
    // The wheel still scrolls it.
    const float top = item(Kind::Card, "##discord").min.y;
    gui_->move(ImVec2(8.0F, 300.0F));
    gui_->wheel(-5.0F);
    show(view);
    show(view);
    EXPECT_LT(item(Kind::Card, "##discord").min.y, top);
}

// Below a note of many lines the result of Send logs would stay under the window's edge: when
// it changes, it scrolls into view.
TEST_F(Cards, SendLogsResultScrollsIntoView) {
    use_window(ImVec2(520.0F, 540.0F));
    EditorView view = base_view();
    show(view);
    click(view, item(Kind::Section, "Advanced").centre());
    note_.text = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten";
    show(view);
    show(view);
    ASSERT_GT(item(Kind::Button, "Send logs").max.y, 540.0F);  // below the window's edge
    view.send_logs = SendLogsState{SendLogsState::Sent{}};
    for (int i = 0; i < 3; ++i) show(view);
    const DrawnText& sent = item(Kind::Label, "Sent. Thanks, we'll take a look.");
    EXPECT_GE(sent.min.y, 0.0F);
    EXPECT_LE(sent.max.y, 540.0F);
    EXPECT_LE(item(Kind::Card, "##advanced").max.y, 540.0F);  // the card's edge with it
}

// One-line texts too long for their row end in an ellipsis and show the whole text on hover;
// those that fit show none.
TEST_F(Cards, CutTextsShowTheWholeTextOnHover) {
    const std::string name(32, 'm');  // the longest user name, in wide letters
    EditorView view = with_link({name});
    view.update_offer =
        UpdateOffer{"0.3.0-rc.1+build.2026121-with-a-long-suffix", "https://downloads.example/x"};
    show(view);
    for (const std::string& text :
         {"Linked as @" + name, "Tonvera " + view.update_offer->version + " is out"}) {
        SCOPED_TRACE(text);
        const DrawnText& label = item(Kind::Label, text);
        EXPECT_EQ(hover(view, label.centre()), std::vector<std::string>{text});
    }
    EXPECT_LE(item(Kind::Label, "Linked as @" + name).max.x,
              item(Kind::Button, "Unlink").min.x - ITEM_SPACING + 0.01F);
    const EditorView short_name = with_link({"anna"});
    show(short_name);
    EXPECT_TRUE(hover(short_name, item(Kind::Label, "Linked as @anna").centre()).empty());
}

// Wrapped lines break at blanks: a comma after a quotation mark stays on its line.
TEST_F(Cards, WrappedTextBreaksAtBlanksOnly) {
    const std::string message =
        "The service's answer could not be read: invalid type: string \"600\", expected u64 "
        "at line 1 column 42";
    gui_->frame([&](WindowFrame& frame) {
        ImGui::PushFont(Ui{frame, {}}.font(TextStyle::Body));
        const float whole = ImGui::CalcTextSize(message.c_str()).x;
        for (float width = 60.0F; width < whole + 20.0F; width += 3.0F) {
            const std::vector<std::string_view> lines = wrap_lines(message, width);
            std::string joined;
            for (const std::string_view line : lines) {
                EXPECT_FALSE(line.starts_with(",") || line.starts_with(" ")) << width;
                EXPECT_LE(ImGui::CalcTextSize(line.data(), line.data() + line.size()).x, width)
                    << width << ": " << line;
                joined += joined.empty() ? "" : " ";
                joined += line;
            }
            EXPECT_EQ(joined, message) << width;
        }
        // A word wider than the line is cut between its characters.
        const std::string word(40, 'W');
        const auto cut = wrap_lines(word, 100.0F);
        EXPECT_GT(cut.size(), 1U);
        ImGui::PopFont();
    });
}

}  // namespace
}  // namespace tonvera::editor
