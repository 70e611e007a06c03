// The editor's window as hosts open it, under both standards: the built module loaded by our
// test host, embedded in a window of the host's (on a private X server on Linux), driven by
// the host's timers and descriptor watch (or its message loop on Windows) and clicked as a
// user clicks.
#include "tests/format/editor_layout.hpp"
#include "tests/format/module_fixture.hpp"
#include "tests/host/desktop.hpp"
#include "tests/host/host_loop.hpp"
#include "tests/support/temp_home.hpp"
#include "plugin/account/account_file.hpp"
#include "platform/known_folder.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "tests/support/xvfb.hpp"
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tonvera::testing {
namespace {

#ifndef _WIN32
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
#endif

using editor::DrawnText;
using Kind = DrawnText::Kind;

constexpr Rgb PANEL_FILL{20, 22, 27};
constexpr Rgb CARD_FILL{28, 31, 38};
constexpr Rgb CARD_STROKE{43, 48, 58};
constexpr Rgb ACCENT{88, 101, 242};
constexpr Rgb WELL_FILL{15, 17, 21};
constexpr Rgb WIDGET_FILL{42, 46, 56};

std::string bypass_edit(Instance& instance, const char* kind, const char* value = nullptr) {
    std::uint32_t id = 0;
    if (auto* vst3 = dynamic_cast<Vst3Instance*>(&instance)) id = vst3->bypass_id();
    if (auto* clap = dynamic_cast<ClapInstance*>(&instance)) id = clap->bypass_id();
    std::string edit = std::string(kind) + " " + std::to_string(id);
    if (value != nullptr) edit += std::string(" ") + value;
    return edit;
}

class EditorWindow : public ::testing::TestWithParam<Abi> {
protected:
    void SetUp() override {
        desktop_.set_dpi(std::nullopt);
        ASSERT_TRUE(desktop_.ok());
        auto loaded = TestHost::load(TONVERA_OFFLINE_PATH);
        ASSERT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
        host_ = std::move(*loaded);
    }

    void TearDown() override { instances_.clear(); }

    Instance& create() {
        instances_.push_back(create_instance(*host_, GetParam()));
        EXPECT_NE(instances_.back(), nullptr);
        return *instances_.back();
    }

    NativeWindow child_of(NativeWindow parent) { return desktop_.first_child(parent); }
    EditorPixels size_of(NativeWindow window) { return desktop_.size_of(window); }
    Rgb pixel(NativeWindow window, int x, int y) { return desktop_.pixel(window, x, y); }

    // Opens the editor in a new parent and serves it until its first frame is on screen.
    NativeWindow open(Instance& instance) {
        const NativeWindow parent = desktop_.make_parent();
        EXPECT_TRUE(instance.open_editor(parent, loop_));
        EXPECT_TRUE(loop_.run_until([&] {
            const NativeWindow child = child_of(parent);
            return child != 0 && pixel(child, 4, 4) == PANEL_FILL;
        }));
        return parent;
    }

    void click(NativeWindow window, int x, int y) { desktop_.click(window, x, y); }

    // The module's saved send level in dB, as the host reads it; NaN when it saves none.
    double send_level(Instance& instance) {
        const std::optional<std::string> saved = instance.save_state();
        const std::string key = R"("send-level-db":")";
        const auto at = saved ? saved->find(key) : std::string::npos;
        if (at == std::string::npos) return std::nan("");
        return std::strtod(saved->c_str() + at + key.size(), nullptr);
    }

    // Keeps a picture of the window (CLAP only, once per picture) in the test's artefacts.
    void keep_screenshot(Instance& instance, NativeWindow window, const std::string& name) {
        if (dynamic_cast<ClapInstance*>(&instance) == nullptr) return;
        const std::string file = desktop_.screenshot(window, name);
        if (file.empty()) return;
        std::cout << "Screenshot of the editor: " << file << '\n';
        EXPECT_TRUE(std::filesystem::exists(file));
    }

    std::unique_ptr<TestHost> host_;
    HostLoop loop_;  // outlives the instances, which unregister from it
    Desktop desktop_{loop_};
    std::vector<std::unique_ptr<Instance>> instances_;
};

INSTANTIATE_TEST_SUITE_P(Module, EditorWindow, ::testing::Values(Abi::Vst3, Abi::Clap), abi_name);

// At 96 and 144 DPI, with the content inside the window and overflowing it (Advanced open):
// the window's size, the palette's exact colours, the card outlines on whole pixels in their
// own colour, and the cards' right edge at 504 points whether the scroll bar shows or not.
TEST_P(EditorWindow, SizeFollowsTheDesktopScaleAndThePaletteComesOutExact) {
    struct Case {
        std::optional<double> dpi;
        double scale;
        EditorPixels size;
        const char* name;
    };
    std::vector<Case> cases = {Case{std::nullopt, 1.0, {520, 540}, "96dpi"}};
    if (Desktop::can_set_dpi()) cases.push_back(Case{144.0, 1.5, {780, 810}, "144dpi"});
    const EditorLayout closed(EditorView{});
    const EditorLayout opened(EditorView{}, {Step::OpenAdvanced});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_.set_dpi(c.dpi);
        Instance& instance = create();
        EXPECT_EQ(instance.editor_size(), c.size);  // before any frame: the desktop's scale
        const NativeWindow parent = open(instance);
        const NativeWindow child = child_of(parent);
        EXPECT_EQ(size_of(child), c.size);
        EXPECT_EQ(instance.editor_size(), c.size);

        const auto at = [&](double points) { return static_cast<int>(points * c.scale); };
        // The left margin beside the column, halfway down.
        EXPECT_EQ(pixel(child, at(8), at(270)), PANEL_FILL);
        // Inside the cards, right of anything they hold.
        const std::vector<Rgb> column =
            desktop_.pixels(child, at(490), 0, 1, static_cast<int>(c.size.height));
        const auto card_rows = std::count(column.begin(), column.end(), CARD_FILL);
        EXPECT_GT(card_rows, at(60));

        // The scroll bar lies in the right margin, beside the cards.
        const auto scroll_bar_shows = [&] {
            const std::vector<Rgb> bar =
                desktop_.pixels(child, at(513), 0, 1, static_cast<int>(c.size.height));
            return std::any_of(bar.begin(), bar.end(),
                               [](const Rgb& p) { return p != PANEL_FILL; });
        };
        const auto check_cards = [&](const EditorLayout& layout, bool scroll_bar) {
            const DrawnText& card = layout.item(Kind::Card, "##discord");
            const int y = at(card.centre().y);
            // The outline: whole pixels in CARD_STROKE (a pixel at 1x, two at 1.5x), between
            // the panel outside and the card's fill inside.
            const int width = std::max(static_cast<int>(std::lround(c.scale)), 1);
            const std::vector<Rgb> left = desktop_.pixels(child, at(16) - 1, y, width + 2, 1);
            ASSERT_EQ(left.size(), static_cast<std::size_t>(width + 2));
            EXPECT_EQ(left.front(), PANEL_FILL);
            for (int i = 1; i <= width; ++i) EXPECT_EQ(left[i], CARD_STROKE) << i;
            EXPECT_EQ(left.back(), CARD_FILL);
            // The right edge at 504 points, whether the scroll bar shows or not.
            EXPECT_EQ(pixel(child, at(504) - 1, y), CARD_STROKE);
            EXPECT_EQ(pixel(child, at(504), y), PANEL_FILL);
            EXPECT_EQ(scroll_bar_shows(), scroll_bar);
        };
        check_cards(closed, false);
        // The zoom box is one fill from its label to its arrow: no seam between them.
        const std::vector<Rgb> between =
            desktop_.pixels(child, at(470), at(31), at(478) - at(470), 1);
        ASSERT_FALSE(between.empty());
        for (const Rgb& p : between) EXPECT_EQ(p, WIDGET_FILL);
        keep_screenshot(instance, child, "editor_" + std::string(c.name));

        // Advanced open: the content overflows the window.
        const ImVec2 advanced = closed.item(Kind::Section, "Advanced").centre();
        click(child, at(advanced.x), at(advanced.y));
        desktop_.move(child, at(SCROLL_SPOT.x), at(SCROLL_SPOT.y));
        ASSERT_TRUE(loop_.run_until(scroll_bar_shows));
        check_cards(opened, true);
        keep_screenshot(instance, child, "editor_" + std::string(c.name) + "_scroll_bar");

        instance.close_editor();
        EXPECT_EQ(loop_.fd_count() + loop_.timer_count(), 0U);  // everything unregistered
        desktop_.destroy(parent);
    }
}

TEST_P(EditorWindow, BypassClickIsAGestureTheHostSees) {
    Instance& instance = create();
    const NativeWindow child = child_of(open(instance));
    // Bypass stands left of the 96-point zoom box at the header's right end (x 320 to 400).
    click(child, 380, 31);
    const std::vector<std::string> on = {bypass_edit(instance, "begin"),
                                         bypass_edit(instance, "value", "1"),
                                         bypass_edit(instance, "end")};
    EXPECT_TRUE(loop_.run_until([&] { return instance.edits().size() >= 3; }));
    EXPECT_EQ(instance.edits(), on);
    EXPECT_TRUE(instance.bypass());

    // The bypassed look: an amber button.
    EXPECT_TRUE(loop_.run_until([&] { return pixel(child, 330, 20) == Rgb{240, 178, 50}; }));
    click(child, 380, 31);
    EXPECT_TRUE(loop_.run_until([&] { return instance.edits().size() >= 6; }));
    EXPECT_EQ(instance.edits().at(4), bypass_edit(instance, "value", "0"));
    EXPECT_FALSE(instance.bypass());
}

TEST_P(EditorWindow, ReopenedEditorWorksAsBefore) {
    Instance& instance = create();
    const NativeWindow first = open(instance);
    instance.close_editor();
    EXPECT_EQ(child_of(first), 0U);
    const NativeWindow child = child_of(open(instance));
    click(child, 380, 31);
    EXPECT_TRUE(loop_.run_until([&] { return instance.edits().size() >= 3; }));
    EXPECT_TRUE(instance.bypass());
}

TEST_P(EditorWindow, ZoomChoiceResizesTheWindowThroughTheHost) {
    Instance& instance = create();
    const NativeWindow parent = open(instance);
    const NativeWindow child = child_of(parent);
    click(child, 456, 31);  // the zoom box: its list opens below it, on a card-coloured popup
    ASSERT_TRUE(loop_.run_until([&] { return pixel(child, 498, 73) == CARD_FILL; }));
    // "150%", the third entry of the list.
    click(child, 440, 108);
    EXPECT_TRUE(loop_.run_until([&] { return instance.requested_size().has_value(); }));
    EXPECT_EQ(instance.requested_size(), (EditorPixels{780, 810}));
    EXPECT_TRUE(loop_.run_until([&] { return size_of(child) == EditorPixels{780, 810}; }));
    EXPECT_EQ(instance.editor_size(), (EditorPixels{780, 810}));
    const auto saved = instance.save_state();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find(R"("ui-zoom":"1.5")"), std::string::npos) << *saved;
}

// A setting that is no host parameter reaches the project only when the host saves it again;
// hosts save on their own only what they know has changed.
TEST_P(EditorWindow, SettingChangedInTheEditorMarksTheProjectUnsaved) {
    Instance& instance = create();
    const NativeWindow child = child_of(open(instance));
    click(child, 380, 31);  // bypass: a parameter edit, which the host follows by itself
    ASSERT_TRUE(loop_.run_until([&] { return instance.edits().size() >= 3; }));
    EXPECT_EQ(instance.unsaved_marks(), 0);

    click(child, 456, 31);
    ASSERT_TRUE(loop_.run_until([&] { return pixel(child, 498, 73) == CARD_FILL; }));
    click(child, 440, 108);  // "150%"
    EXPECT_TRUE(loop_.run_until([&] { return instance.unsaved_marks() > 0; }));
}

TEST_P(EditorWindow, TwoEditorsInOneProcess) {
    Instance& first = create();
    Instance& second = create();
    const NativeWindow first_parent = open(first);
    const NativeWindow second_parent = open(second);
    // Both keep drawing while the other one is served.
    click(child_of(second_parent), 380, 31);
    EXPECT_TRUE(loop_.run_until([&] { return second.edits().size() >= 3; }));
    EXPECT_TRUE(first.edits().empty());
    EXPECT_TRUE(second.bypass());
    EXPECT_FALSE(first.bypass());
    first.close_editor();
    EXPECT_EQ(pixel(child_of(second_parent), 4, 4), PANEL_FILL);
    EXPECT_EQ(child_of(first_parent), 0U);
}

// A zoom restored from a project may be anything: the window keeps it within sane bounds, and
// the host is told the size the window takes.
TEST_P(EditorWindow, ExtremeZoomsOpenASaneWindowOfTheSizeTheHostIsTold) {
    struct Case {
        const char* zoom;
        EditorPixels size;
    };
    const Case cases[] = {
        {"0", {520, 540}},
        {"-2", {520, 540}},
        {"5", {2080, 2160}},
        {"1e30", {2080, 2160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        Instance& instance = create();
        instance.load_state(std::string(R"({"version":"0.2.5","fields":{"ui-zoom":")") + c.zoom +
                            R"("}})");
        EXPECT_EQ(instance.editor_size(), c.size);
        const NativeWindow parent = open(instance);
        EXPECT_EQ(size_of(child_of(parent)), c.size);
        EXPECT_EQ(instance.editor_size(), c.size);
        instance.close_editor();
        desktop_.destroy(parent);
    }
}

// The desktop's scale changes while the window is open: the editor asks for the size of the new
// scale and answers for it at once, so a host that applies a size at once keeps it.
TEST_P(EditorWindow, ScaleChangedWhileOpenIsTheEditorsAtOnce) {
    if (!Desktop::can_set_dpi()) GTEST_SKIP() << "the desktop's DPI belongs to the session here";
    Instance& instance = create();
    const NativeWindow child = child_of(open(instance));
    struct Change {
        double dpi;
        EditorPixels size;
    };
    for (const Change change :
         {Change{192.0, {1040, 1080}}, Change{120.0, {650, 675}}, Change{96.0, {520, 540}}}) {
        SCOPED_TRACE(change.dpi);
        const std::size_t asked = instance.resize_answers().size();
        desktop_.set_dpi(change.dpi);
        ASSERT_TRUE(loop_.run_until([&] { return instance.resize_answers().size() > asked; }));
        EXPECT_EQ(instance.resize_answers().back(), (ResizeAnswer{change.size, change.size, true}));
        EXPECT_EQ(instance.editor_size(), change.size);
        EXPECT_TRUE(loop_.run_until([&] { return size_of(child) == change.size; }));
        EXPECT_TRUE(loop_.run_until([&] { return pixel(child, 4, 4) == PANEL_FILL; }));
    }
}

// Opened at 96 DPI, closed, the desktop set to 144 DPI, opened again: without a window the
// host is told the size of the desktop's scale of the moment, and the window takes it, with
// every control in reach.
TEST_P(EditorWindow, ReopenedAfterAScaleChangeWhileClosedTakesTheNewScale) {
    if (!Desktop::can_set_dpi()) GTEST_SKIP() << "the desktop's DPI belongs to the session here";
    Instance& instance = create();
    const NativeWindow first = open(instance);
    EXPECT_EQ(size_of(child_of(first)), (EditorPixels{520, 540}));
    instance.close_editor();
    desktop_.destroy(first);

    desktop_.set_dpi(144.0);
    EXPECT_EQ(instance.editor_size(), (EditorPixels{780, 810}));
    const NativeWindow child = child_of(open(instance));
    EXPECT_EQ(size_of(child), (EditorPixels{780, 810}));
    EXPECT_EQ(instance.editor_size(), (EditorPixels{780, 810}));
    keep_screenshot(instance, child, "editor_reopened_144dpi");
    // Bypass, left of the zoom box at the header's right end, at 1.5 pixels a point.
    click(child, 570, 46);
    EXPECT_TRUE(loop_.run_until([&] { return instance.edits().size() >= 3; }));
    EXPECT_TRUE(instance.bypass());
}

// A zoom restored while the editor is open (a preset loaded, an undo) is applied as the zoom
// box applies one: the window takes its size and asks the host for it, and the host is told
// that size.
TEST_P(EditorWindow, ZoomRestoredWhileOpenIsAppliedAndNegotiated) {
    struct Restore {
        const char* zoom;
        EditorPixels size;
    };
    struct Case {
        std::optional<double> dpi;
        std::vector<Restore> restores;
        const char* name;
    };
    std::vector<Case> cases = {
        Case{std::nullopt, {{"1.5", {780, 810}}, {"1", {520, 540}}}, "96dpi"}};
    if (Desktop::can_set_dpi()) {
        cases.push_back(Case{144.0, {{"1.5", {1170, 1215}}, {"1", {780, 810}}}, "144dpi"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop_.set_dpi(c.dpi);
        Instance& instance = create();
        const NativeWindow parent = open(instance);
        const NativeWindow child = child_of(parent);
        for (const Restore& restore : c.restores) {
            SCOPED_TRACE(restore.zoom);
            const std::size_t asked = instance.resize_answers().size();
            ASSERT_TRUE(
                instance.load_state(std::string(R"({"version":"0.2.5","fields":{"ui-zoom":")") +
                                    restore.zoom + R"("}})"));
            ASSERT_TRUE(loop_.run_until([&] { return instance.resize_answers().size() > asked; }));
            EXPECT_EQ(instance.resize_answers().back(),
                      (ResizeAnswer{restore.size, restore.size, true}));
            EXPECT_EQ(instance.editor_size(), restore.size);
            EXPECT_TRUE(loop_.run_until([&] { return size_of(child) == restore.size; }));
            EXPECT_TRUE(loop_.run_until([&] { return pixel(child, 4, 4) == PANEL_FILL; }));
        }
        keep_screenshot(instance, child, "editor_zoom_restored_" + std::string(c.name));
        instance.close_editor();
        desktop_.destroy(parent);
    }
}

// A hidden editor draws nothing, and nothing wakes the host's GUI thread for it: no timer and,
// while idle, no event. Shown again, it draws again. Hidden the way hosts hide: the host's own
// window, and under CLAP gui.hide as well.
TEST_P(EditorWindow, HiddenEditorKeepsTheGuiThreadAsleep) {
    using namespace std::chrono_literals;
    Instance& instance = create();
    const NativeWindow parent = open(instance);
    const NativeWindow child = child_of(parent);
    const std::size_t shown_timers = loop_.timer_count();
    // Wakes the loop met in a while, once what hiding itself brought has been served.
    const auto wakeups_while_idle = [&] {
        loop_.run_until([] { return false; }, 300ms);
        const std::uint64_t before = loop_.wakeups();
        loop_.run_until([] { return false; }, 600ms);
        return loop_.wakeups() - before;
    };
    struct Way {
        const char* name;
        std::function<void(bool)> show;
    };
    std::vector<Way> ways = {
        {"the host's window", [&](bool shown) { desktop_.set_shown(parent, shown); }}};
    if (auto* clap = dynamic_cast<ClapInstance*>(&instance)) {
        ways.push_back({"gui.hide", [clap](bool shown) { EXPECT_TRUE(clap->show_editor(shown)); }});
    }
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.show(false);
        EXPECT_TRUE(loop_.run_until([&] { return loop_.timer_count() == 0; }, 5s));
        EXPECT_EQ(wakeups_while_idle(), 0U);

        way.show(true);
        EXPECT_TRUE(loop_.run_until([&] { return loop_.timer_count() == shown_timers; }, 5s));
        // Drawing again: the idle frames come back.
        const std::uint64_t before = loop_.wakeups();
        EXPECT_TRUE(loop_.run_until([&] { return loop_.wakeups() > before + 2; }));
        EXPECT_TRUE(loop_.run_until([&] { return pixel(child, 4, 4) == PANEL_FILL; }));
    }
}

#ifndef _WIN32  // Windows brings the frames through the window's own messages, not a host timer
// Hosts may keep their timers in a vector and erase while they iterate: the editor never
// registers or drops a host timer from inside that timer's callback. This host calls its
// timers before its descriptors, so the timer's own frame is what sees the host's window
// hidden and shown again; the change must still come, once the callback has returned.
TEST_P(EditorWindow, TimersChangeOnlyOutsideTheirOwnCallbacks) {
    using namespace std::chrono_literals;
    loop_.set_fds_after_timers(true);
    Instance& instance = create();
    const NativeWindow parent = open(instance);
    const std::size_t shown_timers = loop_.timer_count();
    ASSERT_GT(shown_timers, 0U);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        desktop_.set_shown(parent, false);
        EXPECT_TRUE(loop_.run_until([&] { return loop_.timer_count() == 0; }, 5s));
        desktop_.set_shown(parent, true);
        EXPECT_TRUE(loop_.run_until([&] { return loop_.timer_count() == shown_timers; }, 5s));
        EXPECT_TRUE(loop_.run_until([&] { return pixel(child_of(parent), 4, 4) == PANEL_FILL; }));
    }
    EXPECT_EQ(loop_.timer_changes_in_timer_callbacks(), 0U);
}
#endif

// CLAP hosts ask how the editor may be resized (Qtractor logs a complaint at every opening
// when the plug-in does not answer): not by the user, and always at the window's aspect.
TEST_P(EditorWindow, ClapResizeHintsSayNoUserResizingAndAFixedAspect) {
    Instance& instance = create();
    auto* clap = dynamic_cast<ClapInstance*>(&instance);
    if (clap == nullptr) GTEST_SKIP() << "a CLAP extension";
    clap_gui_resize_hints_t hints{true, true, false, 0, 0};
    ASSERT_TRUE(clap->gui()->get_resize_hints(clap->plugin(), &hints));
    EXPECT_FALSE(hints.can_resize_horizontally);
    EXPECT_FALSE(hints.can_resize_vertically);
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width * 540, hints.aspect_ratio_height * 520);
    EXPECT_GT(hints.aspect_ratio_width, 0U);
    EXPECT_FALSE(clap->gui()->can_resize(clap->plugin()));
}

// The first drag on the knob counts, whoever had the keyboard before it: the host's window (the
// usual case under a window manager), another window altogether, and with the host taking the
// keyboard back to its own window while the user still drags.
TEST_P(EditorWindow, FirstDragOnTheKnobCounts) {
    Instance& instance = create();
    const NativeWindow parent = open(instance);
    const NativeWindow child = child_of(parent);
    const ImVec2 knob = EditorLayout(EditorView{}).item(Kind::Slider, "Level to Discord").centre();
    const int x = static_cast<int>(knob.x);
    const int y = static_cast<int>(knob.y);
    ASSERT_EQ(send_level(instance), -6.0);

    // 8 points up: +2 dB.
    desktop_.focus(parent);
    desktop_.drag(child, x, y, 0, -8);
    EXPECT_TRUE(loop_.run_until([&] { return send_level(instance) == -4.0; }))
        << send_level(instance);

    const NativeWindow elsewhere = desktop_.make_parent(10, 10);
    desktop_.focus(elsewhere);
    // Away from the first press: two presses at one place in quick succession are a
    // double-click, which resets the level.
    desktop_.drag(child, x + 10, y, 0, -8, [&] { desktop_.focus(parent); });
    EXPECT_TRUE(loop_.run_until([&] { return send_level(instance) == -2.0; }))
        << send_level(instance);
    desktop_.destroy(elsewhere);
}

// Without a mouse: Tab reaches the controls in reading order (Shift+Tab backwards), the knob
// keeps the arrows, Space uses a focused button, and a click on no control clears the focus
// ring.
TEST_P(EditorWindow, KeyboardReachesTheControls) {
    Instance& instance = create();
    const NativeWindow child = child_of(open(instance));
    const ImVec2 knob = EditorLayout(EditorView{}).item(Kind::Slider, "Level to Discord").centre();
    // The ring's top, 20 points above the knob's centre, where nothing else is drawn.
    const auto ring_shows = [&] {
        const std::vector<Rgb> pixels = desktop_.pixels(child, static_cast<int>(knob.x) - 1,
                                                        static_cast<int>(knob.y) - 21, 3, 3);
        const auto off = [](unsigned a, unsigned b) { return a > b ? a - b : b - a; };
        return std::any_of(pixels.begin(), pixels.end(), [&](const Rgb& p) {
            return off(p.red, ACCENT.red) + off(p.green, ACCENT.green) + off(p.blue, ACCENT.blue) <
                   60;
        });
    };
    // A click on nothing gives the editor the keyboard.
    click(child, static_cast<int>(SCROLL_SPOT.x), static_cast<int>(SCROLL_SPOT.y));
    // Bypass, the zoom box, Link Discord, then the knob; Connect waits for a link.
    desktop_.keys(child, {"Tab", "Tab", "Tab", "Tab"});
    EXPECT_TRUE(loop_.run_until(ring_shows));
    desktop_.keys(child, {"Up", "Up", "Up"});
    EXPECT_TRUE(loop_.run_until([&] { return send_level(instance) == -4.5; }))
        << send_level(instance);
    EXPECT_TRUE(ring_shows());  // the arrows moved the level, not the focus

    // Back to Bypass, which Space presses.
    desktop_.keys(child, {"shift+Tab", "shift+Tab", "shift+Tab", "space"});
    EXPECT_TRUE(loop_.run_until([&] { return instance.bypass(); }));

    // Once more to the knob, then a click on nothing.
    desktop_.keys(child, {"Tab", "Tab", "Tab"});
    EXPECT_TRUE(loop_.run_until(ring_shows));
    click(child, static_cast<int>(SCROLL_SPOT.x), static_cast<int>(SCROLL_SPOT.y));
    EXPECT_TRUE(loop_.run_until([&] { return !ring_shows(); }));
}

// Every script the user writes in: a note and a user name in Greek, Cyrillic and Japanese draw
// their own glyphs, not the placeholder's. Each sample is drawn where a sample of placeholders
// (U+FFFD) is drawn in another editor, and the two pictures must differ. Japanese comes from
// an installed font: where the test is told that none is installed, it draws as placeholders.
TEST_P(EditorWindow, NoteAndUserNameDrawInEveryScript) {
    using namespace std::chrono_literals;
    const bool cjk_font = std::getenv("TONVERA_TEST_NO_CJK_FONT") == nullptr;
    const TempHome home;
#ifdef _WIN32
    // Installed for this user alone, as Windows installs a font without administrator rights.
    const auto local = known_folder::local_app_data();
    ASSERT_TRUE(local);
    const auto fonts = *local / "Microsoft" / "Windows" / "Fonts";
    std::filesystem::create_directories(fonts);
    std::filesystem::copy_file(TONVERA_CJK_FONT, fonts / "wqy-microhei.ttc");
#endif
    struct Sample {
        const char* name;
        std::string text;
        bool drawn;  // with glyphs of its own
    };
    const std::vector<Sample> samples = {
        {"placeholders", "\uFFFD\uFFFD\uFFFD", false},
        {"Greek", "\u03A9\u03BB\u03A3", true},
        {"Cyrillic", "\u0416\u0434\u042F", true},
        {"Japanese", "\u65E5\u672C\u8A9E", cjk_font},
    };
    // Where the user name and the note stand.
    EditorView linked;
    linked.link = LinkStatus{LinkStatus::Linked{"abc"}};
    const EditorLayout top(linked);
    const EditorLayout bottom(linked, {Step::OpenAdvanced, Step::ScrollToEnd});
    const DrawnText name = top.item(Kind::Label, "Linked as @abc");
    const DrawnText field = bottom.item(Kind::Field, "What happened? (optional)");
    // A picture of a rectangle in points, once it stays the same over a second: longer than a
    // text cursor blinks (0.8 s shown, 0.4 s hidden), so a box still editing never passes.
    const auto picture = [&](NativeWindow child, ImVec2 min, ImVec2 size) {
        std::vector<Rgb> now;
        int same = 0;
        EXPECT_TRUE(loop_.run_until([&] {
            std::vector<Rgb> next =
                desktop_.pixels(child, static_cast<int>(min.x), static_cast<int>(min.y),
                                static_cast<int>(size.x), static_cast<int>(size.y));
            same = !next.empty() && next == now ? same + 1 : 0;
            now = std::move(next);
            loop_.run_until([] { return false; }, 300ms);
            return same >= 4;
        }));
        return now;
    };
    std::vector<std::vector<Rgb>> names;
    std::vector<std::vector<Rgb>> notes;
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        const auto file = account::account_path();
        ASSERT_TRUE(file);
        ASSERT_TRUE(AccountFile::save(
            *file, AccountFile{std::string(build::API_BASE_URL), "tok", sample.text}));
        Instance& instance = create();
        const NativeWindow parent = open(instance);
        const NativeWindow child = child_of(parent);
        // "Linked as @" and the name after it.
        names.push_back(picture(child, name.min, ImVec2(160.0F, name.max.y - name.min.y)));

        const ImVec2 advanced = top.item(Kind::Section, "Advanced").centre();
        click(child, static_cast<int>(advanced.x), static_cast<int>(advanced.y));
        desktop_.move(child, static_cast<int>(SCROLL_SPOT.x), static_cast<int>(SCROLL_SPOT.y));
        desktop_.wheel(child, static_cast<int>(SCROLL_SPOT.x), static_cast<int>(SCROLL_SPOT.y),
                       -WHEEL_NOTCHES);
        // Scrolled: the box's well where the layout has it.
        ASSERT_TRUE(loop_.run_until([&] {
            return pixel(child, static_cast<int>(field.min.x) + 4,
                         static_cast<int>(field.centre().y)) == WELL_FILL;
        }));
        const ImVec2 box_size(field.max.x - field.min.x, 30.0F);
        const std::vector<Rgb> empty = picture(child, field.min, box_size);
        click(child, static_cast<int>(field.centre().x), static_cast<int>(field.centre().y));
        desktop_.type(child, sample.text);
        // The text in the box, then out of the box: no cursor in the picture.
        ASSERT_TRUE(loop_.run_until([&] {
            return desktop_.pixels(child, static_cast<int>(field.min.x),
                                   static_cast<int>(field.min.y), static_cast<int>(box_size.x),
                                   static_cast<int>(box_size.y)) != empty;
        }));
        desktop_.keys(child, {"Escape"});
        notes.push_back(picture(child, field.min, box_size));

        keep_screenshot(instance, child, std::string("editor_scripts_") + sample.name);
        instance.close_editor();
        desktop_.destroy(parent);
    }
    for (std::size_t i = 1; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].name);
        EXPECT_EQ(names[i] != names[0], samples[i].drawn);
        EXPECT_EQ(notes[i] != notes[0], samples[i].drawn);
    }
}

// The keyboard in the zoom list and on the knob: Enter chooses the highlighted zoom, as Space
// does; the knob's hover text, shown while it has the keyboard, leaves its readout below it in
// sight.
TEST_P(EditorWindow, EnterChoosesAZoomAndTheKnobsReadoutStaysInSight) {
    Instance& instance = create();
    const NativeWindow child = child_of(open(instance));
    const EditorLayout layout{EditorView{}};
    const DrawnText caption = layout.item(Kind::Label, "Send -6.0 dB");
    const DrawnText knob = layout.item(Kind::Slider, "Level to Discord");
    const auto picture = [&](const ImVec2& min, const ImVec2& max) {
        return desktop_.pixels(child, static_cast<int>(min.x), static_cast<int>(min.y),
                               static_cast<int>(max.x - min.x), static_cast<int>(max.y - min.y));
    };
    const std::vector<Rgb> readout = picture(caption.min, caption.max);
    const ImVec2 above_min(knob.min.x - 60.0F, knob.min.y - 40.0F);
    const ImVec2 above_max(knob.max.x, knob.min.y - 8.0F);
    const std::vector<Rgb> above = picture(above_min, above_max);

    // Bypass, the zoom box, Link Discord, the knob: its hover text shows above it.
    click(child, static_cast<int>(SCROLL_SPOT.x), static_cast<int>(SCROLL_SPOT.y));
    desktop_.keys(child, {"Tab", "Tab", "Tab", "Tab"});
    EXPECT_TRUE(loop_.run_until([&] { return picture(above_min, above_max) != above; }));
    EXPECT_EQ(picture(caption.min, caption.max), readout);

    // Back to the zoom box; Space opens its list, Down highlights 125%, Enter chooses it.
    desktop_.keys(child, {"shift+Tab", "shift+Tab", "space"});
    ASSERT_TRUE(loop_.run_until([&] { return pixel(child, 498, 73) == CARD_FILL; }));
    desktop_.keys(child, {"Down", "Return"});
    EXPECT_TRUE(loop_.run_until([&] { return instance.requested_size().has_value(); }));
    EXPECT_EQ(instance.requested_size(), (EditorPixels{650, 675}));
}

// A long note in the built module's window, at 96 and 144 DPI: the box grows to eight lines and
// no further, stays in the window while the user types below its edge, and Escape leaves it
// with every line.
TEST_P(EditorWindow, NoteBoxStopsGrowingAndStaysInSight) {
    std::vector<std::pair<std::optional<double>, double>> scales = {{std::nullopt, 1.0}};
    if (Desktop::can_set_dpi()) scales.emplace_back(144.0, 1.5);
    const EditorLayout top{EditorView{}};
    const EditorLayout bottom(EditorView{}, {Step::OpenAdvanced, Step::ScrollToEnd});
    const DrawnText field = bottom.item(Kind::Field, "What happened? (optional)");
    for (const auto& [dpi, scale] : scales) {
        SCOPED_TRACE(scale);
        desktop_.set_dpi(dpi);
        Instance& instance = create();
        const NativeWindow parent = open(instance);
        const NativeWindow child = child_of(parent);
        const auto at = [scale = scale](float points) {
            return static_cast<int>(points * static_cast<float>(scale));
        };
        const ImVec2 advanced = top.item(Kind::Section, "Advanced").centre();
        click(child, at(advanced.x), at(advanced.y));
        desktop_.move(child, at(SCROLL_SPOT.x), at(SCROLL_SPOT.y));
        desktop_.wheel(child, at(SCROLL_SPOT.x), at(SCROLL_SPOT.y), -WHEEL_NOTCHES);
        ASSERT_TRUE(loop_.run_until([&] {
            return pixel(child, at(field.min.x + 4.0F), at(field.centre().y)) == WELL_FILL;
        }));
        desktop_.focus(child);
        click(child, at(field.centre().x), at(field.centre().y));
        for (int line = 1; line <= 12; ++line) {
            desktop_.type(child, "line " + std::to_string(line));
            if (line < 12) desktop_.keys(child, {"Return"});
        }
        // The box's well, down its left padding: eight lines tall, wholly in the window.
        const int height = static_cast<int>(size_of(child).height);
        const auto well_rows = [&] {
            const std::vector<Rgb> column =
                desktop_.pixels(child, at(field.min.x + 4.0F), 0, 1, height);
            return std::count(column.begin(), column.end(), WELL_FILL);
        };
        const auto eight_lines = static_cast<std::ptrdiff_t>(at(8.0F * 15.0F + 15.0F));
        EXPECT_TRUE(loop_.run_until([&] {
            const auto rows = well_rows();
            return rows >= eight_lines - at(6.0F) && rows <= eight_lines;
        })) << well_rows();
        desktop_.keys(child, {"Escape"});
        // The note kept every line: the box still shows eight of them after Escape.
        loop_.run_rounds(10);
        const auto rows = well_rows();
        EXPECT_GE(rows, eight_lines - at(6.0F));
        keep_screenshot(instance, child, "editor_note_" + std::to_string(at(100.0F)));
        instance.close_editor();
        desktop_.destroy(parent);
    }
}

TEST_P(EditorWindow, CarelessHostsCrashNothing) {
    // A parent that does not exist.
    Instance& orphan = create();
    EXPECT_FALSE(orphan.open_editor(0x7FFFFFF0, loop_));
    EXPECT_EQ(loop_.fd_count() + loop_.timer_count(), 0U);

    // A host that destroys its window before closing the editor.
    Instance& destroyed = create();
    const NativeWindow parent = open(destroyed);
    desktop_.destroy(parent);
    loop_.run_rounds(20);
    destroyed.close_editor();

    // A host that fires timers after the editor closed.
    destroyed.fire_stale_timers();

    // A host that never calls the timer: the window still draws on its own events.
    loop_.set_timers_enabled(false);
    Instance& untimed = create();
    const NativeWindow quiet = open(untimed);
    EXPECT_EQ(size_of(child_of(quiet)), (EditorPixels{520, 540}));
    untimed.close_editor();
    loop_.set_timers_enabled(true);

    // And an instance released with its editor open.
    Instance& abrupt = create();
    open(abrupt);
    instances_.back()->destroy_abruptly();
}

}  // namespace
}  // namespace tonvera::testing
