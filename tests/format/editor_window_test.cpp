// The editor's window as hosts open it, under both standards: the built module loaded by our
// test host, embedded in a window of the host's (on a private X server on Linux), driven by
// the host's timers and descriptor watch (or its message loop on Windows) and clicked as a
// user clicks.
#include "tests/format/module_fixture.hpp"
#include "tests/host/desktop.hpp"
#include "tests/host/host_loop.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "tests/support/xvfb.hpp"
#endif

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tonvera::testing {
namespace {

#ifdef _WIN32
// The system's DPI belongs to the session: a test takes it as it is (96 under Wine).
void set_desktop_dpi(std::optional<double> dpi) { ASSERT_FALSE(dpi.has_value()); }
constexpr bool CAN_SET_DPI = false;
#else
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
void set_desktop_dpi(std::optional<double> dpi) { set_xft_dpi(dpi); }
constexpr bool CAN_SET_DPI = true;
#endif

constexpr Rgb PANEL_FILL{20, 22, 27};
constexpr Rgb CARD_FILL{28, 31, 38};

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
        set_desktop_dpi(std::nullopt);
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

    std::unique_ptr<TestHost> host_;
    HostLoop loop_;  // outlives the instances, which unregister from it
    Desktop desktop_{loop_};
    std::vector<std::unique_ptr<Instance>> instances_;
};

INSTANTIATE_TEST_SUITE_P(Module, EditorWindow, ::testing::Values(Abi::Vst3, Abi::Clap), abi_name);

TEST_P(EditorWindow, SizeFollowsTheDesktopScaleAndThePaletteComesOutExact) {
    struct Case {
        std::optional<double> dpi;
        double scale;
        EditorPixels size;
    };
    std::vector<Case> cases = {Case{std::nullopt, 1.0, {520, 540}}};
    if (CAN_SET_DPI) cases.push_back(Case{144.0, 1.5, {780, 810}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        set_desktop_dpi(c.dpi);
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

        if (!c.dpi && GetParam() == Abi::Clap) {
            const std::string file = desktop_.screenshot(child, "editor_window");
            if (!file.empty()) {
                std::cout << "Screenshot of the editor: " << file << '\n';
                EXPECT_TRUE(std::filesystem::exists(file));
            }
        }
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
