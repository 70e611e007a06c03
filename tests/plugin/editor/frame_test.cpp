// The editor's frames drawn without a window: what the UI queues for simulated input, what the
// frame loop snapshots and dispatches, against the real account, streamer, parameters, log
// file and a scripted account service on 127.0.0.1.
#include "plugin/account/account.hpp"
#include "plugin/account/update.hpp"
#include "plugin/capture/ring.hpp"
#include "plugin/editor/editor_state.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/meter.hpp"
#include "plugin/editor/widgets.hpp"
#include "plugin/logfile/logfile.hpp"
#include "tests/fakes/http/fake_http_server.hpp"
#include "tests/plugin/editor/headless.hpp"
#include "tests/support/fake_opener.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

namespace tonvera {
namespace {

using namespace std::chrono_literals;
using editor::DrawnText;
using Clock = std::chrono::steady_clock;
using testing::FakeHttpServer;
using testing::ScriptedReply;

constexpr auto DEADLINE = 10s;
const std::string OFFER_URL = "https://downloads.example/tonvera-9.9.9.exe";

// The process's one release-manifest check, served here: the frames that follow find it done
// for the next hour and never reach the real download host.
class ManifestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Logging is set up first, in a temporary directory, so that the refusals some tests
        // trigger later land in a log file they can read back through logs().
        logfile::init(logs_.path());
        // The manifest offers version 9.9.9, which the dismiss test expects to find stored as the
        // dismissed version.
        server_.script(
            "GET", "/latest.json",
            ScriptedReply::json(200, R"({"version":"9.9.9","linux":{"url":")" + OFFER_URL +
                                         R"("},"windows":{"url":")" + OFFER_URL + R"("}})"));
        // check_now_at only starts the check and the offer arrives on another thread, so the loop
        // polls every 5 ms until the offer appears or DEADLINE passes, then asserts that it
        // arrived.
        ASSERT_TRUE(update::check_now_at(Clock::now(), {server_.url() + "/latest.json", {}}));
        const auto deadline = Clock::now() + DEADLINE;
        while (!update::offer() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(update::offer());
    }

    const testing::TempDir& logs() const { return logs_; }

private:
    testing::TempDir logs_;
    FakeHttpServer server_;
};
// Google Test owns the environment and sets it up before any test runs. This pointer lets tests
// reach logs() later.
auto* const manifest =
    static_cast<ManifestEnvironment*>(::testing::AddGlobalTestEnvironment(new ManifestEnvironment));

// The gestures the editor makes on the host's parameter.
class RecordingContext final : public HostContext {
public:
    // Each host call is recorded as one string in call order, so a test can compare the whole
    // gesture sequence with a single vector.
    void begin_set_parameter(const BoolParam& param) override {
        calls.push_back("begin " + param.name());
    }
    void set_parameter_normalized(const BoolParam& param, double value) override {
        // std::to_string prints six decimals, so a normalized 1.0 is recorded as "set Bypass
        // 1.000000".
        calls.push_back("set " + param.name() + " " + std::to_string(value));
    }
    void end_set_parameter(const BoolParam& param) override {
        calls.push_back("end " + param.name());
    }
    // Recorded as "unsaved" so tests can count how many times an action marked the project
    // changed.
    void mark_state_changed() override { calls.push_back("unsaved"); }

    std::vector<std::string> calls;
};

// Expects exactly one queued action. On an empty queue it returns a default Value rather than
// reading front(), so the caller's holds_alternative check fails cleanly.
EditorAction::Value action_of(const Actions& actions) {
    EXPECT_EQ(actions.size(), 1U);
    return actions.empty() ? EditorAction::Value{} : actions.front().value;
}

class EditorFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // The capture channel holds 1024. The writer end is kept in writer_ for the fixture's
        // lifetime, and the reader end moves into the streamer's shared state.
        auto [writer, reader] = capture::channel(1024, capture_);
        writer_.emplace(std::move(writer));
        streamer_ = std::make_shared<Streamer>(std::make_shared<StreamShared>(
            capture_, std::make_shared<SharedSampleRate>(), std::move(reader), 1));
        // The account file lives in this test's temporary directory and the account talks to the
        // scripted service, so a fresh fixture starts Unlinked, as the snapshot test expects.
        account_ = Account::create(dir_ / "account.json", service_.url(), 50ms);
        // Built last, because EditorState takes the params, streamer and account created above.
        state_.emplace(params_, streamer_, account_);
    }

    // Stops any stream a test started, such as the Connect in ActionsRunInQueueOrder, before the
    // fixture's members are torn down.
    void TearDown() override { streamer_->disconnect(); }

    // The view a frame of the real state would show.
    EditorView view() { return editor::take_view(*state_, Clock::now()); }

    // What the UI queues in one frame for the view.
    Actions show(const EditorView& view, std::span<const editor::AccessRequest> access = {}) {
        Actions actions;
        gui_.frame([&](WindowFrame& frame) {
            // access defaults to empty, so only the knob test feeds assistive requests. note_ is a
            // fixture member, so note text survives from frame to frame.
            const editor::Ui ui{frame, access};
            actions = editor::show(ui, view, note_);
        });
        return actions;
    }

    // Press and release over an item, the UI drawn from the view on each frame; the actions of
    // every frame.
    Actions click(const EditorView& view, ImVec2 at) {
        Actions all;
        gui_.move(at);
        // Three frames: button up to settle the hover at the new position, down to press, up to
        // release. The actions of all three are joined, so a widget that acts on either the press
        // or the release is caught.
        for (const bool down : {false, true, false}) {
            gui_.button(down);
            const Actions actions = show(view);
            all.insert(all.end(), actions.begin(), actions.end());
        }
        return all;
    }

    const DrawnText& item(DrawnText::Kind kind, std::string_view text) {
        const DrawnText* found = text_.find(kind, text);
        // Throwing names the missing text in the failure instead of dereferencing null.
        if (found == nullptr) throw std::runtime_error("not drawn: " + std::string(text));
        return *found;
    }

    testing::TempDir dir_;
    FakeHttpServer service_;
    std::shared_ptr<PluginParams> params_ = std::make_shared<PluginParams>();
    std::shared_ptr<CaptureShared> capture_ = std::make_shared<CaptureShared>();
    std::optional<CaptureWriter> writer_;
    std::shared_ptr<Streamer> streamer_;
    std::shared_ptr<Account> account_;
    std::optional<EditorState> state_;
    // Shared between the UI and dispatch. SendLogs reads the same note the UI would edit.
    editor::Note note_;
    testing::HeadlessGui gui_;
    // Tests clear it before the frame they inspect, so find only matches items from that frame and
    // not from earlier clicks.
    editor::TextRecording text_;
};

TEST_F(EditorFrame, DrawsTheHeaderCardsAndLevelRow) {
    EditorView shown = view();
    // Only the view's zoom changes, so the combo reads "UI 125%". The positions checked below are
    // still those of the 520-point-wide frame, whose column spans 16 to 504.
    shown.ui_zoom = 1.25F;
    show(shown);
    for (const char* label : {"Tonvera", "Stream this track into your Discord voice channel.",
                              "UI 125%", "Level", "-- dB", "Send -6.0 dB"}) {
        EXPECT_NE(text_.find(DrawnText::Kind::Label, label), nullptr) << label;
    }
    // Sections and cards come in drawing order. The update banner card is present because the
    // environment's offer is live.
    EXPECT_EQ(text_.texts(DrawnText::Kind::Section),
              (std::vector<std::string>{"DISCORD", "STREAM", "Advanced"}));
    EXPECT_EQ(text_.texts(DrawnText::Kind::Card),
              (std::vector<std::string>{"##update-banner", "##discord", "##stream"}));
    // Not bypassed, so the button's text uses the ordinary text colour.
    EXPECT_EQ(item(DrawnText::Kind::Button, "Bypass").colour, editor::TEXT_COLOUR);

    // The header's controls stand at the column's right edge, the combo box outermost.
    const DrawnText& combo = item(DrawnText::Kind::Combo, "UI 125%");
    const DrawnText& bypass = item(DrawnText::Kind::Button, "Bypass");
    // Combo right edge: 520 − 16 = 504. The Bypass button's right edge is then the combo's left
    // edge minus the item spacing.
    EXPECT_FLOAT_EQ(combo.max.x, 520.0F - 16.0F);
    EXPECT_FLOAT_EQ(combo.max.x - combo.min.x, editor::ZOOM_COMBO_WIDTH);
    EXPECT_FLOAT_EQ(bypass.max.x, combo.min.x - editor::ITEM_SPACING);
    EXPECT_FLOAT_EQ(bypass.max.y - bypass.min.y, editor::INTERACT_HEIGHT);
    EXPECT_FLOAT_EQ(item(DrawnText::Kind::Label, "Tonvera").min.x, 16.0F);

    // A card spans the column, its body 16 points in.
    const DrawnText& card = item(DrawnText::Kind::Card, "##discord");
    EXPECT_FLOAT_EQ(card.min.x, 16.0F);
    EXPECT_FLOAT_EQ(card.max.x, 504.0F);
    const DrawnText& title = item(DrawnText::Kind::Section, "DISCORD");
    EXPECT_FLOAT_EQ(title.min.x, card.min.x + 16.0F);
    EXPECT_FLOAT_EQ(title.min.y, card.min.y + 16.0F);
}

TEST_F(EditorFrame, UpdateRequiredCardWinsOverTheBanner) {
    // The view still carries the offer, as asserted below, yet only the required card is drawn.
    // The banner is suppressed, not the offer.
    account_->note_update_required(
        ApiError::UpdateRequired{"too old", "https://downloads.example/required.exe"});
    const EditorView shown = view();
    ASSERT_TRUE(shown.update_offer);
    show(shown);
    const DrawnText& required = item(DrawnText::Kind::Card, "##update-required");
    EXPECT_EQ(required.colour, editor::AMBER);
    EXPECT_EQ(text_.find(DrawnText::Kind::Card, "##update-banner"), nullptr);
}

TEST_F(EditorFrame, BypassClickQueuesTheOppositeValue) {
    // Each pass checks both starting states. The click queues the opposite of the shown value.
    for (const bool bypassed : {false, true}) {
        SCOPED_TRACE(bypassed);
        EditorView shown = view();
        shown.bypass = bypassed;
        show(shown);
        // The position is taken from a first frame. Clearing text_ afterwards means the checks
        // below see only the click's frames.
        const ImVec2 at = item(DrawnText::Kind::Button, "Bypass").centre();
        text_.clear();
        const Actions actions = click(shown, at);
        EXPECT_EQ(actions, (Actions{{EditorAction::SetBypass{!bypassed}}}));
        // The view is not updated from the queued action, so the colour still follows the shown
        // state: PANEL_FILL when bypassed, TEXT_COLOUR when not.
        EXPECT_EQ(item(DrawnText::Kind::Button, "Bypass").colour,
                  bypassed ? editor::PANEL_FILL : editor::TEXT_COLOUR);
        EXPECT_NE(
            text_.find(DrawnText::Kind::Hover,
                       bypassed ? "Bypassed: nothing is sent to Discord. Click to stream again."
                                : "Stop sending this track to Discord without disconnecting."),
            nullptr);
        // Moving the pointer far off and drawing once ends the hover before the next pass.
        gui_.move(ImVec2(-1000.0F, -1000.0F));
        show(shown);
    }
}

TEST_F(EditorFrame, ZoomChoiceQueuesOnlyAChange) {
    EditorView shown = view();
    show(shown);
    // The first click only opens the list. The choices are drawn on the next frame, which is why
    // text_ is cleared before it.
    click(shown, item(DrawnText::Kind::Combo, "UI 100%").centre());
    text_.clear();
    show(shown);
    ASSERT_EQ(text_.texts(DrawnText::Kind::Choice),
              (std::vector<std::string>{"100%", "125%", "150%", "175%", "200%"}));
    // The view's zoom is the default 1.0, so "100%" is the selected choice.
    EXPECT_TRUE(item(DrawnText::Kind::Choice, "100%").selected);
    // While its list is open the combo box has the open fill all over, hovered or not.
    gui_.move(item(DrawnText::Kind::Choice, "200%").centre());
    show(shown);
    const DrawnText& combo = item(DrawnText::Kind::Combo, "UI 100%");
    EXPECT_TRUE(testing::painted(combo.min, combo.max, editor::WIDGET_HOVERED_FILL));
    EXPECT_FALSE(testing::painted(combo.min, combo.max, editor::WIDGET_FILL));
    const ImVec2 same = item(DrawnText::Kind::Choice, "100%").centre();
    // Picking the value already shown queues nothing.
    EXPECT_TRUE(click(shown, same).empty());

    // Choosing closed the list, so it is opened again before picking another value.
    click(shown, item(DrawnText::Kind::Combo, "UI 100%").centre());
    text_.clear();
    show(shown);
    const ImVec2 other = item(DrawnText::Kind::Choice, "150%").centre();
    EXPECT_EQ(click(shown, other), (Actions{{EditorAction::SetUiZoom{1.5F}}}));

    // A zoom that is none of the choices shows its own value and selects nothing.
    shown.ui_zoom = 0.8F;
    text_.clear();
    show(shown);
    EXPECT_NE(text_.find(DrawnText::Kind::Label, "UI 80%"), nullptr);
}

TEST_F(EditorFrame, KnobDragKeysAndDoubleClick) {
    EditorView shown = view();
    show(shown);
    const ImVec2 knob = item(DrawnText::Kind::Slider, "Level to Discord").centre();

    // Dragging up 8 points raises the level by 2 dB, 0.4 dB with Shift.
    for (const bool fine : {false, true}) {
        SCOPED_TRACE(fine);
        gui_.shift(fine);
        gui_.move(knob);
        show(shown);
        gui_.button(true);
        EXPECT_TRUE(show(shown).empty());  // the press itself changes nothing
        gui_.move(ImVec2(knob.x, knob.y - 8.0F));
        // The drag frame must queue exactly one action.
        const auto value = action_of(show(shown));
        ASSERT_TRUE(std::holds_alternative<EditorAction::SetSendLevel>(value));
        EXPECT_NEAR(std::get<EditorAction::SetSendLevel>(value).db, fine ? -5.6F : -4.0F, 1e-5);
        gui_.button(false);
        show(shown);
        // Shift is released so that the key steps below use the coarse 0.5 dB step.
        gui_.shift(false);
    }

    // Focused by the click, three presses of Up in one frame: +1.5 dB; Left: -0.5 dB.
    gui_.press_key(ImGuiKey_UpArrow, 3);
    EXPECT_EQ(show(shown), (Actions{{EditorAction::SetSendLevel{-4.5F}}}));
    gui_.press_key(ImGuiKey_LeftArrow);
    EXPECT_EQ(show(shown), (Actions{{EditorAction::SetSendLevel{-6.5F}}}));
    text_.clear();
    show(shown);
    EXPECT_NE(text_.find(DrawnText::Kind::Hover,
                         "Level sent to Discord. Drag up or down (Shift: finer); double-click "
                         "for -6 dB."),
              nullptr);

    // Assistive increments on the knob count; those on another widget do not.
    Actions requested;
    // Only the knob is drawn, with two requests. The knob's own two steps give −6 + 2 × 0.5 = −5
    // dB, while the −5 steps aimed at id 12345 are ignored.
    gui_.frame([&](WindowFrame& frame) {
        const editor::AccessRequest requests[] = {{editor::level_knob_id(), 2}, {12345, -5}};
        const editor::Ui ui{frame, requests};
        editor::level_knob(ui, shown, requested);
    });
    EXPECT_EQ(requested, (Actions{{EditorAction::SetSendLevel{-5.0F}}}));

    // A double-click sets -6 dB, and at -6 dB queues nothing.
    shown.send_level_db = 3.0F;
    gui_.move(ImVec2(-1000.0F, -1000.0F));
    // A second of pause separates these clicks from the earlier ones, so that they cannot pair up
    // into a double-click.
    gui_.pause(1.0F);
    show(shown);
    Actions double_click;
    gui_.move(knob);
    // Five frames make two clicks. Only the last action is checked, since the first click may
    // queue actions of its own.
    for (const bool down : {false, true, false, true, false}) {
        gui_.button(down);
        const Actions frame_actions = show(shown);
        double_click.insert(double_click.end(), frame_actions.begin(), frame_actions.end());
    }
    ASSERT_FALSE(double_click.empty());
    EXPECT_EQ(double_click.back(), (EditorAction{EditorAction::SetSendLevel{-6.0F}}));
    // At −6 dB the same double-click queues nothing in any frame, because knob_changed(−6, −6) is
    // false.
    shown.send_level_db = -6.0F;
    gui_.move(ImVec2(-1000.0F, -1000.0F));
    gui_.pause(1.0F);
    show(shown);
    gui_.move(knob);
    for (const bool down : {false, true, false, true, false}) {
        gui_.button(down);
        EXPECT_TRUE(show(shown).empty());
    }
}

TEST_F(EditorFrame, UpdateMetersTheCapturePeakAndAsksForTheNextFrame) {
    // The peak travels as the bits of a float in a 32-bit atomic. 1.0 is a full-scale 0 dB peak.
    capture_->peak.store(std::bit_cast<std::uint32_t>(1.0F));
    const auto t0 = Clock::now();
    auto outcome =
        gui_.frame([&](WindowFrame& frame) { editor::update_at(*state_, frame, t0, {}); });
    // update_at swaps the peak for zero, so each peak is read once.
    EXPECT_EQ(capture_->peak.load(), 0U);  // taken
    EXPECT_EQ(state_->meter.meter_db, 0.0F);
    EXPECT_EQ(state_->meter.held_db, 0.0F);
    EXPECT_EQ(state_->meter.hold_timer, 1.0F);
    // A meter above the floor asks for the active redraw rate.
    EXPECT_EQ(outcome.redraw, REDRAW_ACTIVE_MS);

    // Three seconds later the meter has fallen 6 dB only, and the hold has run out.
    outcome =
        gui_.frame([&](WindowFrame& frame) { editor::update_at(*state_, frame, t0 + 3s, {}); });
    EXPECT_EQ(state_->meter.meter_db, -6.0F);
    EXPECT_EQ(state_->meter.held_db, 0.0F);

    state_->meter = {};
    // NaN bits read as silence: the meter drops to the floor, and with nothing above the floor the
    // redraw goes idle.
    capture_->peak.store(std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()));
    outcome =
        gui_.frame([&](WindowFrame& frame) { editor::update_at(*state_, frame, t0 + 4s, {}); });
    EXPECT_EQ(state_->meter.meter_db, METER_FLOOR_DB);
    EXPECT_EQ(outcome.redraw, REDRAW_IDLE_MS);
}

TEST_F(EditorFrame, TheSnapshotCopiesEveryShownValue) {
    // Every value is set away from its default, so a copied value can be told from an untouched
    // one.
    params_->ui_zoom.store(1.5F);
    params_->mute_output->store(false);
    params_->send_level_db->store(-12.5F);
    params_->bypass.set(true);
    capture_->dropped_frames.store(7);
    state_->send_logs->state = SendLogsState{SendLogsState::Sent{}};
    const EditorView shown = view();
    EXPECT_EQ(shown.ui_zoom, 1.5F);
    EXPECT_FALSE(shown.mute_output);
    EXPECT_EQ(shown.send_level_db, -12.5F);
    EXPECT_TRUE(shown.bypass);
    EXPECT_EQ(shown.stats.frames_dropped, 7U);
    EXPECT_EQ(shown.send_logs, SendLogsState{SendLogsState::Sent{}});
    // Link and stream show their starting states because nothing was linked or started. The offer
    // comes from the environment's manifest.
    EXPECT_EQ(shown.link, LinkStatus{LinkStatus::Unlinked{}});
    EXPECT_EQ(shown.stream, StreamStatus{StreamStatus::Idle{}});
    ASSERT_TRUE(shown.update_offer);
    EXPECT_EQ(shown.update_offer->url, OFFER_URL);
    EXPECT_FALSE(shown.update_required_url);
}

TEST_F(EditorFrame, AnUpdateAddressThatIsNotHttpsOpensNothing) {
    testing::FakeOpener opener;
    account_->note_update_required(
        ApiError::UpdateRequired{"too old", "javascript:alert(1)//https://x"});
    // Running the whole update_at draws the editor, so the required card's button exists to be
    // clicked.
    const auto frame = [&](WindowFrame& window) {
        editor::update_at(*state_, window, Clock::now(), {});
    };
    gui_.frame(frame);
    const ImVec2 at = item(DrawnText::Kind::Button, "Download the update").centre();
    gui_.click(at, frame);
    const std::string text = testing::read_file(manifest->logs() / "tonvera.log");
    // The address has no query or fragment, so the log keeps it whole.
    EXPECT_NE(text.find("Refused to open an address: javascript:alert(1)//https://x\n"),
              std::string::npos);
    // The fake opener's folder holds no record, so no open was attempted.
    EXPECT_FALSE(std::filesystem::exists(opener.folder() / "record"));
}

class Dispatch : public EditorFrame {
protected:
    // Runs one action as the frame loop does after the UI.
    testing::HeadlessGui::Outcome run(const EditorAction& action) {
        // The outcome is returned so that tests can check effects on the toolkit, such as its
        // zoom.
        return gui_.frame(
            [&](WindowFrame& frame) { editor::dispatch(*state_, frame, note_.text, action); });
    }
};

TEST_F(Dispatch, SettingsAreStoredAsTheActionsSay) {
    const auto outcome = run({EditorAction::SetUiZoom{1.75F}});
    EXPECT_EQ(params_->ui_zoom.load(), 1.75F);
    EXPECT_EQ(outcome.zoom, 1.75F);  // the toolkit's zoom follows

    run({EditorAction::SetMuteOutput{false}});
    EXPECT_FALSE(params_->mute_output->load());

    struct Level {
        float given;
        float stored;
    };
    // Levels are clamped to −30…+6 dB: 25 → 6 and −40 → −30. NaN and −infinity fall back to −6 dB,
    // not to the nearest bound.
    for (const Level level : {Level{2.5F, 2.5F}, Level{25.0F, 6.0F}, Level{-40.0F, -30.0F},
                              Level{std::numeric_limits<float>::quiet_NaN(), -6.0F},
                              Level{-std::numeric_limits<float>::infinity(), -6.0F}}) {
        run({EditorAction::SetSendLevel{level.given}});
        EXPECT_EQ(params_->send_level_db->load(), level.stored) << level.given;
    }
}

TEST_F(Dispatch, BypassIsAGestureOnTheHostContext) {
    // With no host context the bypass parameter stays false.
    run({EditorAction::SetBypass{true}});  // no context yet: nothing, and no crash
    EXPECT_FALSE(params_->bypass.value());

    const auto context = std::make_shared<RecordingContext>();
    state_->gui_context = context;
    run({EditorAction::SetBypass{true}});
    run({EditorAction::SetBypass{false}});
    // Each SetBypass becomes one begin/set/end gesture, with the normalized value 1 or 0.
    EXPECT_EQ(context->calls,
              (std::vector<std::string>{"begin Bypass", "set Bypass 1.000000", "end Bypass",
                                        "begin Bypass", "set Bypass 0.000000", "end Bypass"}));
}

TEST_F(Dispatch, SavedSettingsMarkTheHostProjectUnsaved) {
    run({EditorAction::SetMuteOutput{false}});  // no context yet: stored all the same
    EXPECT_FALSE(params_->mute_output->load());

    const auto context = std::make_shared<RecordingContext>();
    state_->gui_context = context;
    // Each of these three settings marks the project changed exactly once.
    const std::vector<EditorAction::Value> saved = {EditorAction::SetUiZoom{1.5F},
                                                    EditorAction::SetMuteOutput{true},
                                                    EditorAction::SetSendLevel{-12.0F}};
    for (const EditorAction::Value& action : saved) {
        context->calls.clear();
        run(EditorAction{action});
        EXPECT_EQ(context->calls, std::vector<std::string>{"unsaved"}) << action.index();
    }
    // The host follows its own parameter's edits.
    context->calls.clear();
    run({EditorAction::SetBypass{true}});
    // Bypass goes through the host's own parameter gesture, so dispatch adds no "unsaved" for it.
    EXPECT_EQ(std::count(context->calls.begin(), context->calls.end(), "unsaved"), 0);
}

TEST_F(Dispatch, DismissHidesThatVersionOnly) {
    run({EditorAction::DismissUpdate{}});
    // Dismissing stores the version currently offered, 9.9.9. The offer is hidden only while that
    // exact version is the dismissed one, so 9.9.8 shows it again.
    EXPECT_EQ(state_->dismissed_update, "9.9.9");
    EXPECT_FALSE(view().update_offer);
    state_->dismissed_update = "9.9.8";
    EXPECT_TRUE(view().update_offer);
}

TEST_F(Dispatch, ActionsRunInQueueOrder) {
    // Connect, then a zoom change: the stream starts before the zoom is stored.
    Actions actions = {{EditorAction::Connect{}}, {EditorAction::SetUiZoom{2.0F}}};
    for (const EditorAction& action : actions) {
        run(action);
        if (std::holds_alternative<EditorAction::Connect>(action.value)) {
            // Started: Starting, or already Failed, as this account is not linked; a run that
            // never started would still be Idle.
            EXPECT_NE(streamer_->status(), StreamStatus{StreamStatus::Idle{}});
            // The zoom is still the default 1.0 at this point.
            EXPECT_EQ(params_->ui_zoom.load(), 1.0F);
        }
    }
    EXPECT_EQ(params_->ui_zoom.load(), 2.0F);
    run({EditorAction::Disconnect{}});  // returns once the stream has stopped
    EXPECT_EQ(streamer_->status(), StreamStatus{StreamStatus::Idle{}});
}

TEST_F(Dispatch, CancelLeavesLinkedAndUnlinkedAlone) {
    // With nothing in progress, cancelling leaves the account Unlinked.
    run({EditorAction::CancelLink{}});
    EXPECT_EQ(account_->status(), LinkStatus{LinkStatus::Unlinked{}});

    // hold() leaves the start request unanswered, so the account stays Linking until it is
    // cancelled.
    service_.script("POST", "/v1/link/start", ScriptedReply::hold());
    run({EditorAction::StartLink{}});
    EXPECT_EQ(account_->status(), LinkStatus{LinkStatus::Linking{}});
    run({EditorAction::CancelLink{}});
    EXPECT_EQ(account_->status(), LinkStatus{LinkStatus::Unlinked{}});
}

TEST_F(Dispatch, SendLogsUploadsTheNoteAndKeepsIt) {
    logfile::log("INFO", "a line to send");
    service_.script("POST", "/v1/diagnostics", ScriptedReply::text(204, ""));
    // The leading spaces and the newline show that the note is sent and kept exactly as typed,
    // neither trimmed nor cleared.
    note_.text = "  it crackles\n";
    run({EditorAction::SendLogs{}});
    EXPECT_EQ(note_.text, "  it crackles\n");
    ASSERT_TRUE(service_.wait_for_replies(1, DEADLINE));
    // The upload finishes on another thread, so the state is polled until Sent or DEADLINE, even
    // after the service has replied.
    const auto deadline = Clock::now() + DEADLINE;
    while (state_->send_logs->load() != SendLogsState{SendLogsState::Sent{}} &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(state_->send_logs->load(), SendLogsState{SendLogsState::Sent{}});
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1U);
    // The upload carries both the note and the earlier log line.
    EXPECT_NE(requests[0].body.find("it crackles"), std::string::npos);
    EXPECT_NE(requests[0].body.find("a line to send"), std::string::npos);
}

TEST_F(Dispatch, OnlyHttpsAddressesReachTheBrowser) {
    testing::FakeOpener opener;
    run({EditorAction::OpenUrl{"http://tracker.example/x?token=SECRET"}});
    const std::string text = testing::read_file(manifest->logs() / "tonvera.log");
    // The refusal is logged without the query, so the token never reaches the log.
    EXPECT_NE(text.find("Refused to open an address: http://tracker.example/x\n"),
              std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos);

    run({EditorAction::OpenUrl{"https://tonvera.io/help/link"}});
    const auto call = opener.wait_for_call();
    ASSERT_TRUE(call);
    // An https address reaches the opener unchanged, as its only argument.
    EXPECT_EQ(call->arguments, (std::vector<std::string>{"https://tonvera.io/help/link"}));
}

}  // namespace
}  // namespace tonvera
