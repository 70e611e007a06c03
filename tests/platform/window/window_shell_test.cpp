#include "platform/window/window.hpp"

#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace tonvera {
namespace {

using namespace std::chrono_literals;

const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);

constexpr auto DEADLINE = 20s;

using testing::Rgb;

// Fills the square (10, 10)-(60, 60) in points.
void fill_square(Rgb colour) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10.0F, 10.0F), ImVec2(60.0F, 60.0F),
                                              IM_COL32(colour.red, colour.green, colour.blue, 255));
}

class WindowShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::set_xft_dpi(std::nullopt);
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }

    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // A top-level window standing in for the host's editor frame.
    std::uintptr_t make_parent(int x = 0, int y = 0) {
        const Window parent =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, 600, 600, 0, 0, 0);
        XMapWindow(display_, parent);
        XSync(display_, False);
        return parent;
    }

    static std::optional<WindowShell> open(std::uintptr_t parent, WindowCallbacks callbacks,
                                           WindowOptions options = {}) {
        auto shell = WindowShell::create(parent, std::move(options), std::move(callbacks));
        if (!shell) {
            ADD_FAILURE() << shell.error().text();
            return std::nullopt;
        }
        return std::move(*shell);
    }

    Window child_of(std::uintptr_t parent) { return testing::first_child(display_, parent); }

    PixelSize size_of(Window window) {
        const auto [width, height] = testing::window_size(display_, window);
        return {width, height};
    }

    // What the server holds for one pixel of the window: a screenshot of it.
    Rgb pixel(Window window, int x, int y) { return testing::read_pixel(display_, window, x, y); }

    // Serves the shells (as the host's timer and fd watch would) until done() holds.
    bool pump_until(std::vector<WindowShell*> shells, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::vector<pollfd> fds;
            for (WindowShell* shell : shells) fds.push_back({shell->connection_fd(), POLLIN, 0});
            poll(fds.data(), fds.size(), 5);
            for (WindowShell* shell : shells) shell->tick();
        }
        return true;
    }

    // Runs a helper program while serving the shell; its standard output.
    std::string run(WindowShell& shell, std::vector<std::string> argv,
                    const std::string& input = {}) {
        testing::ChildProcess child(std::move(argv), input);
        std::optional<int> status;
        EXPECT_TRUE(pump_until({&shell}, [&] { return (status = child.poll()).has_value(); }));
        EXPECT_EQ(status.value_or(-1), 0);
        return child.output();
    }

    // Runs a helper program to its end without serving any window meanwhile: everything it
    // sends waits, unseen, in the window's queue.
    void run_unserved(std::vector<std::string> argv) {
        testing::ChildProcess child(std::move(argv));
        EXPECT_EQ(child.wait(DEADLINE).value_or(-1), 0);
    }

    Display* display_ = nullptr;
};

TEST_F(WindowShellTest, SizeFollowsDpiAndPixelsReadBackExact) {
    struct Case {
        std::optional<double> dpi;
        double scale;
        PixelSize size;
    };
    const Case cases[] = {{std::nullopt, 1.0, {520, 540}}, {144.0, 1.5, {780, 810}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        testing::set_xft_dpi(c.dpi);
        const std::uintptr_t parent = make_parent();
        int frames = 0;
        double seen_scale = 0.0;
        bool ellipsis = false;
        WindowCallbacks callbacks;
        callbacks.frame = [&](WindowFrame& frame) {
            ++frames;
            seen_scale = frame.scale();
            frame.redraw_after(10ms);
            fill_square({12, 34, 56});
            ImGui::SetCursorPos(ImVec2(80.0F, 20.0F));
            ImGui::TextUnformatted("Tonvera \xE2\x80\xA6 \xC3\xBC");
            ellipsis = frame.font(FontFamily::Proportional, 15.0F)->FindGlyphNoFallback(0x2026) &&
                       frame.font(FontFamily::Monospace, 14.0F)->FindGlyphNoFallback(0x2026);
        };
        WindowOptions options;
        options.fonts = {{FontFamily::Proportional, 15.0F}, {FontFamily::Monospace, 14.0F}};
        auto shell = open(parent, callbacks, options);
        ASSERT_TRUE(shell);
        ASSERT_TRUE(pump_until({&*shell}, [&] { return frames >= 1; }));

        const Window child = child_of(parent);
        EXPECT_EQ(size_of(child), c.size);
        EXPECT_EQ(shell->size(), c.size);
        EXPECT_EQ(seen_scale, c.scale);
        EXPECT_TRUE(ellipsis);
        char* name = nullptr;
        XFetchName(display_, child, &name);
        EXPECT_STREQ(name, "Tonvera");
        if (name != nullptr) XFree(name);
        // The middle of the square, 35 points in.
        const int middle = static_cast<int>(35.0 * c.scale);
        EXPECT_EQ(pixel(child, middle, middle), (Rgb{12, 34, 56}));
        EXPECT_NE(pixel(child, middle + static_cast<int>(30.0 * c.scale), middle),
                  (Rgb{12, 34, 56}));

        if (!c.dpi) {
            const auto folder = std::filesystem::current_path() / "artefacts";
            std::filesystem::create_directories(folder);
            const auto file = folder / "window_shell.png";
            run(*shell, {"import", "-window", std::to_string(child), file.string()});
            std::cout << "Screenshot of the test window: " << file.string() << '\n';
            EXPECT_TRUE(std::filesystem::exists(file));
        }
        XDestroyWindow(display_, parent);
    }
}

class ClickCounter : public WindowShellTest {
protected:
    void open_counter() {
        parent_ = make_parent();
        WindowCallbacks callbacks;
        callbacks.frame = [this](WindowFrame& frame) {
            ++frames_;
            frame.redraw_after(10ms);
            ImGui::SetCursorPos(ImVec2(20.0F, 20.0F));
            if (ImGui::Button("Count", ImVec2(100.0F, 40.0F))) ++clicks_;
            ImGui::SetCursorPos(ImVec2(20.0F, 100.0F));
            ImGui::SetNextItemWidth(300.0F);
            ImGui::InputText("##text", text_, sizeof(text_));
        };
        shell_ = open(parent_, callbacks);
        ASSERT_TRUE(shell_);
        ASSERT_TRUE(pump_until({&*shell_}, [&] { return frames_ >= 1; }));
        child_ = std::to_string(child_of(parent_));
    }

    // Gives an unused key code the symbol for the test's life.
    void bind_spare_key(KeySym symbol) {
        int low = 0;
        int high = 0;
        XDisplayKeycodes(display_, &low, &high);
        int per_code = 0;
        KeySym* map =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &per_code);
        for (int code = high; code >= low; --code) {
            const KeySym* syms = map + (code - low) * per_code;
            if (std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; })) {
                KeySym both[2] = {symbol, symbol};
                XChangeKeyboardMapping(display_, code, 2, both, 1);
                bound_.push_back(code);
                break;
            }
        }
        XFree(map);
        XSync(display_, False);
    }

    void TearDown() override {
        for (const int code : bound_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
        WindowShellTest::TearDown();
    }

    // Lets the shell catch up on everything queued.
    void settle() {
        const int until = frames_ + 10;
        ASSERT_TRUE(pump_until({&*shell_}, [&] { return frames_ >= until; }));
    }

    std::uintptr_t parent_ = 0;
    std::string child_;
    std::optional<WindowShell> shell_;
    int frames_ = 0;
    int clicks_ = 0;
    char text_[64] = {};
    std::vector<int> bound_;
};

TEST_F(ClickCounter, EveryClickCountsOnceEvenWithinOneFrame) {
    open_counter();
    run_unserved({"xdotool", "mousemove", "--window", child_, "70", "40", "click", "1"});
    ASSERT_TRUE(pump_until({&*shell_}, [&] { return clicks_ == 1; }));
    settle();
    EXPECT_EQ(clicks_, 1);

    // Three presses and releases wait together before the next frame.
    run_unserved({"xdotool", "click", "--repeat", "3", "--delay", "1", "1"});
    ASSERT_TRUE(pump_until({&*shell_}, [&] { return clicks_ == 4; }));
    settle();
    EXPECT_EQ(clicks_, 4);
}

TEST_F(ClickCounter, TypedTextArrivesInOrder) {
    // Keys for characters beyond ASCII, as a keyboard layout would have them: xdotool maps a
    // missing symbol only for the moment it types it, before the window looks the key up.
    bind_spare_key(XStringToKeysym("eacute"));
    bind_spare_key(XStringToKeysym("ellipsis"));
    open_counter();
    run_unserved({"xdotool", "mousemove", "--window", child_, "100", "110", "click", "1"});
    run_unserved({"xdotool", "type", "--delay", "1", "abc"});
    run_unserved({"xdotool", "key", "BackSpace"});
    run_unserved({"xdotool", "type", "--delay", "1", "d\xC3\xA9\xE2\x80\xA6"});
    const std::string expected = "abd\xC3\xA9\xE2\x80\xA6";
    EXPECT_TRUE(pump_until({&*shell_}, [&] { return text_ == expected; })) << text_;
}

TEST_F(WindowShellTest, ClipboardRoundTripsWithOtherClients) {
    const std::uintptr_t parent = make_parent();
    bool copy = false;
    bool paste = false;
    std::optional<std::string> pasted;
    WindowCallbacks callbacks;
    callbacks.frame = [&](WindowFrame& frame) {
        if (std::exchange(copy, false)) ImGui::SetClipboardText("Tonvera \xE2\x9C\x93 copy");
        if (std::exchange(paste, false)) pasted = ImGui::GetClipboardText();
        frame.redraw_after(10ms);
    };
    auto shell = open(parent, callbacks);
    ASSERT_TRUE(shell);

    copy = true;
    ASSERT_TRUE(pump_until({&*shell}, [&] { return !copy; }));
    EXPECT_EQ(run(*shell, {"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}),
              "Tonvera \xE2\x9C\x93 copy");
    EXPECT_EQ(run(*shell, {"xclip", "-selection", "clipboard", "-o", "-t", "STRING"}),
              "Tonvera ? copy");
    EXPECT_EQ(run(*shell, {"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}),
              "TARGETS\nUTF8_STRING\nSTRING\n");

    // xclip keeps serving from the background once its first process ended. That process
    // ends before the background one has taken the clipboard, which on a busy machine comes
    // later: the paste waits for the new owner.
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Window owner_before = XGetSelectionOwner(display_, clipboard);
    run(*shell, {"xclip", "-selection", "clipboard", "-i"}, "pasted \xC3\xBC");
    ASSERT_TRUE(pump_until(
        {&*shell}, [&] { return XGetSelectionOwner(display_, clipboard) != owner_before; }));
    paste = true;
    ASSERT_TRUE(pump_until({&*shell}, [&] { return pasted.has_value(); }));
    EXPECT_EQ(*pasted, "pasted \xC3\xBC");

    // Taking the clipboard back ends the background xclip.
    copy = true;
    ASSERT_TRUE(pump_until({&*shell}, [&] { return !copy; }));

    // Another window of the process pastes it, though the owner cannot answer meanwhile.
    std::optional<std::string> pasted_here;
    WindowCallbacks other;
    other.frame = [&](WindowFrame&) { pasted_here = ImGui::GetClipboardText(); };
    auto second = open(make_parent(620, 0), other);
    ASSERT_TRUE(second);
    ASSERT_TRUE(pump_until({&*second}, [&] { return pasted_here.has_value(); }));
    EXPECT_EQ(*pasted_here, "Tonvera \xE2\x9C\x93 copy");
}

TEST_F(WindowShellTest, ZoomAndScaleChangesResizeTheWindowAndAskTheHost) {
    const std::uintptr_t parent = make_parent();
    std::optional<float> zoom_to;
    double scale = 0.0;
    float zoom = 0.0F;
    float body_pixels = 0.0F;
    std::vector<PixelSize> asked;
    WindowCallbacks callbacks;
    callbacks.frame = [&](WindowFrame& frame) {
        scale = frame.scale();
        zoom = frame.zoom();
        body_pixels = frame.font(FontFamily::Proportional, 15.0F)->FontSize;
        fill_square({200, 100, 50});
        frame.redraw_after(10ms);
        if (zoom_to) frame.set_zoom(*std::exchange(zoom_to, std::nullopt));
    };
    callbacks.request_resize = [&](PixelSize size) { asked.push_back(size); };
    // The scale is the editor's before the host is asked for the size that goes with it.
    std::vector<std::string> told;
    callbacks.scale_changed = [&](double new_scale) {
        told.push_back("scale " + std::to_string(new_scale).substr(0, 3) + " at " +
                       std::to_string(asked.size()) + " requests");
    };
    auto shell = open(parent, callbacks);
    ASSERT_TRUE(shell);
    const Window child = child_of(parent);
    ASSERT_TRUE(pump_until({&*shell}, [&] { return zoom == 1.0F; }));
    EXPECT_EQ(body_pixels, 15.0F);

    zoom_to = 1.5F;
    ASSERT_TRUE(pump_until({&*shell}, [&] { return zoom == 1.5F; }));
    XSync(display_, False);
    EXPECT_EQ(size_of(child), (PixelSize{780, 810}));
    EXPECT_EQ(asked, (std::vector<PixelSize>{{780, 810}}));
    EXPECT_EQ(body_pixels, 22.5F);  // fonts baked anew for 1.5 pixels a point
    EXPECT_EQ(pixel(child, 52, 52), (Rgb{200, 100, 50}));  // 35 points in

    testing::set_xft_dpi(192.0);
    ASSERT_TRUE(pump_until({&*shell}, [&] { return scale == 2.0; }));
    XSync(display_, False);
    EXPECT_EQ(size_of(child), (PixelSize{1560, 1620}));
    EXPECT_EQ(asked, (std::vector<PixelSize>{{780, 810}, {1560, 1620}}));
    EXPECT_EQ(told,
              (std::vector<std::string>{"scale 1.0 at 0 requests", "scale 2.0 at 1 requests"}));
    EXPECT_EQ(body_pixels, 45.0F);
    EXPECT_EQ(pixel(child, 105, 105), (Rgb{200, 100, 50}));
}

// The host was told a size before the desktop's scale changed: the window opens at the size of
// the new scale and asks the host for it with its first frame; a window that opens at the size
// the host was told asks nothing.
TEST_F(WindowShellTest, WindowOpenedAtAnotherSizeThanTheHostWasToldAsksForIt) {
    struct Case {
        std::optional<double> dpi;
        PixelSize told;
        std::vector<PixelSize> asked;
    };
    const Case cases[] = {{144.0, {520, 540}, {{780, 810}}},
                          {std::nullopt, {520, 540}, {}},
                          {std::nullopt, {780, 810}, {{520, 540}}}};
    for (const Case& c : cases) {
        testing::set_xft_dpi(c.dpi);
        int frames = 0;
        std::vector<PixelSize> asked;
        WindowCallbacks callbacks;
        callbacks.frame = [&](WindowFrame&) { ++frames; };
        callbacks.request_resize = [&](PixelSize size) { asked.push_back(size); };
        WindowOptions options;
        options.host_size = c.told;
        auto shell = open(make_parent(), callbacks, options);
        ASSERT_TRUE(shell);
        ASSERT_TRUE(pump_until({&*shell}, [&] { return frames >= 1; }));
        EXPECT_EQ(asked, c.asked);
    }
}

// A window hidden by the host (its own window unmapped, or the window itself hidden) draws
// nothing and says so; shown again it says so and draws.
TEST_F(WindowShellTest, HiddenWindowDrawsNothingAndTellsWhenItShows) {
    const std::uintptr_t parent = make_parent();
    int frames = 0;
    int changes = 0;
    WindowCallbacks callbacks;
    callbacks.frame = [&](WindowFrame& frame) {
        ++frames;
        frame.redraw_after(5ms);
    };
    callbacks.showing_changed = [&] { ++changes; };
    auto shell = open(parent, callbacks);
    ASSERT_TRUE(shell);
    ASSERT_TRUE(pump_until({&*shell}, [&] { return frames >= 1; }));
    EXPECT_TRUE(shell->showing());

    // Served as the host would, for a while: no frame comes.
    const auto frames_meanwhile = [&] {
        const int before = frames;
        const auto until = std::chrono::steady_clock::now() + 200ms;
        pump_until({&*shell}, [&] { return std::chrono::steady_clock::now() > until; });
        return frames - before;
    };
    // Frames come again, however slowly the machine draws them.
    const auto frames_resume = [&] {
        const int before = frames;
        return pump_until({&*shell}, [&] { return frames > before; });
    };
    XUnmapWindow(display_, parent);
    XSync(display_, False);
    ASSERT_TRUE(pump_until({&*shell}, [&] { return !shell->showing(); }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(frames_meanwhile(), 0);

    XMapWindow(display_, parent);
    XSync(display_, False);
    ASSERT_TRUE(pump_until({&*shell}, [&] { return shell->showing(); }));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(frames_resume());

    shell->set_visible(false);
    EXPECT_FALSE(shell->showing());
    EXPECT_EQ(frames_meanwhile(), 0);
    shell->set_visible(true);
    EXPECT_TRUE(shell->showing());
    EXPECT_TRUE(frames_resume());
}

TEST_F(WindowShellTest, TwoWindowsWorkIndependently) {
    struct Window_ {
        std::uintptr_t parent;
        Rgb colour;
        int frames = 0;
        ImGuiContext* context = nullptr;
    };
    Window_ first{make_parent(0, 0), {255, 0, 0}};
    Window_ second{make_parent(620, 0), {0, 255, 0}};
    const auto open_for = [&](Window_& w) {
        WindowCallbacks callbacks;
        callbacks.frame = [&w](WindowFrame& frame) {
            ++w.frames;
            w.context = ImGui::GetCurrentContext();
            fill_square(w.colour);
            frame.redraw_after(5ms);
        };
        return open(w.parent, callbacks);
    };
    auto a = open_for(first);
    auto b = open_for(second);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(pump_until({&*a, &*b}, [&] { return first.frames >= 2 && second.frames >= 2; }));
    EXPECT_NE(first.context, second.context);
    EXPECT_EQ(pixel(child_of(first.parent), 35, 35), first.colour);
    EXPECT_EQ(pixel(child_of(second.parent), 35, 35), second.colour);

    a.reset();
    second.colour = {0, 0, 255};
    const int until = second.frames + 3;
    ASSERT_TRUE(pump_until({&*b}, [&] { return second.frames >= until; }));
    EXPECT_EQ(pixel(child_of(second.parent), 35, 35), (Rgb{0, 0, 255}));
}

// A window's GUI context is current only while the window works in it: a context left
// current after the window is gone is freed memory that the GUI library's allocation count
// still writes into.
TEST_F(WindowShellTest, TheCallersGuiContextIsKeptAndNoWindowContextOutlivesItsWindow) {
    ImGuiContext* const own = ImGui::CreateContext();
    for (ImGuiContext* const callers : {static_cast<ImGuiContext*>(nullptr), own}) {
        SCOPED_TRACE(callers == nullptr ? "no context current" : "the caller's context current");
        ImGui::SetCurrentContext(callers);
        int frames = 0;
        WindowCallbacks callbacks;
        callbacks.frame = [&](WindowFrame& frame) {
            ++frames;
            EXPECT_NE(ImGui::GetCurrentContext(), callers);
            frame.redraw_after(1ms);
        };
        auto shell = open(make_parent(), callbacks);
        ASSERT_TRUE(shell);
        EXPECT_EQ(ImGui::GetCurrentContext(), callers);
        ASSERT_TRUE(pump_until({&*shell}, [&] { return frames >= 1; }));
        EXPECT_EQ(ImGui::GetCurrentContext(), callers);
        shell->close();
        EXPECT_EQ(ImGui::GetCurrentContext(), callers);
    }
    ImGui::DestroyContext(own);
}

TEST_F(WindowShellTest, ParentDestroyedFirstIsSurvived) {
    const std::uintptr_t parent = make_parent();
    int frames = 0;
    WindowCallbacks callbacks;
    callbacks.frame = [&](WindowFrame& frame) {
        ++frames;
        frame.redraw_after(1ms);
    };
    auto shell = open(parent, callbacks);
    ASSERT_TRUE(shell);
    ASSERT_TRUE(pump_until({&*shell}, [&] { return frames >= 1; }));

    XDestroyWindow(display_, parent);
    XSync(display_, False);
    ASSERT_TRUE(pump_until({&*shell}, [&] { return !shell->is_open(); }));
    const int frames_then = frames;
    for (int i = 0; i < 5; ++i) {
        shell->tick();
        shell->handle_events();
    }
    EXPECT_EQ(frames, frames_then);

    // The host's timer and fd watch may still fire once the window is closed.
    shell->close();
    EXPECT_EQ(shell->connection_fd(), -1);
    shell->tick();
    shell->handle_events();
    EXPECT_FALSE(shell->is_open());
}

int test_errors = 0;
int count_error(Display*, XErrorEvent*) {
    ++test_errors;
    return 0;
}

TEST_F(WindowShellTest, XErrorsAreTrappedAndTheHandlerRestored) {
    test_errors = 0;
    const XErrorHandler before = XSetErrorHandler(count_error);

    // A window id nobody owns: the server refuses the child window.
    auto refused = WindowShell::create(0x3fffff0, WindowOptions{}, WindowCallbacks{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, WindowError::Kind::BadParent);
    EXPECT_EQ(test_errors, 0);

    {
        auto shell = open(make_parent(), WindowCallbacks{});
        ASSERT_TRUE(shell);
        // Another connection's errors still reach the handler installed before ours.
        XDestroyWindow(display_, 0x3fffff1);
        XSync(display_, False);
        EXPECT_EQ(test_errors, 1);
    }
    // With the last window closed, the previous handler is back.
    EXPECT_EQ(XSetErrorHandler(before), count_error);
}

}  // namespace
}  // namespace tonvera
