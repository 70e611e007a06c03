// What a user does in the editor's window, end to end: the built module loaded by our test
// host, its editor embedded in a window of the host's and clicked as a user clicks, the account
// service's fake on the address this build talks to, the test node on 127.0.0.1, and a host audio
// thread playing a 1 kHz tone through the module all along.
//
// Where to click comes from the text recording of this process's own copy of the editor,
// which lays out the same view at the window's size with the same fonts and layout code.
#include "plugin/editor/layout.hpp"
#include "plugin/editor/style.hpp"
#include "plugin/editor/widgets.hpp"
#include "protocol/json/json.hpp"
#include "tests/fakes/http/fake_http_server.hpp"
#include "tests/fakes/node/test_node.hpp"
#include "tests/format/editor_layout.hpp"
#include "tests/format/module_fixture.hpp"
#include "tests/host/desktop.hpp"
#include "tests/host/host_loop.hpp"
#include "tests/plugin/editor/headless.hpp"
#include "tests/plugin/streamer/live.hpp"
#include "tests/support/tone_reading.hpp"
#include "tests/support/temp_home.hpp"
#include "tonvera/build_config.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "tests/support/xvfb.hpp"
#endif

#include <atomic>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>

namespace tonvera::testing {
namespace {

using namespace std::chrono_literals;
using editor::DrawnText;
using Kind = DrawnText::Kind;

#ifndef _WIN32
const auto* const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
#endif

const ImVec2 WINDOW_SIZE = WINDOW_POINTS;
constexpr Rgb PANEL_FILL{20, 22, 27};
constexpr Rgb CARD_FILL{28, 31, 38};
constexpr Rgb ACCENT{88, 101, 242};
constexpr Rgb GREEN{76, 195, 122};
constexpr Rgb MUTED{154, 161, 173};
const std::string LINK_CODE = "K7Q-2MX";
const UpdateOffer OFFER{"9.9.9", "https://downloads.example/tonvera-9.9.9"};
constexpr double RATE = 48000.0;
// How far a text's most covered pixels may stay from its colour.
constexpr unsigned TEXT_TOLERANCE = 24;
// The tone the host plays, at the default send level of -6 dB.
constexpr double SENT_AMPLITUDE = 0.5 * 0.501187;

// The port on 127.0.0.1 of the account service this build talks to; none when it talks to
// another host (a production build), where these tests cannot stand in for the service.
std::optional<std::uint16_t> service_port() {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    const std::string_view url = build::API_BASE_URL;
    if (!url.starts_with(prefix) || build::LATEST_URL != std::string(url) + "/latest.json") {
        return std::nullopt;
    }
    std::uint16_t port = 0;
    const char* end = url.data() + url.size();
    const auto [at, error] = std::from_chars(url.data() + prefix.size(), end, port);
    if (error != std::errc() || at != end) return std::nullopt;
    return port;
}

ScriptedReply manifest() {
    const std::string entry = R"({"url":")" + OFFER.url + R"("})";
    return ScriptedReply::json(200, R"({"version":")" + OFFER.version + R"(","linux":)" + entry +
                                        R"(,"windows":)" + entry + "}");
}

// The host's audio thread: 10 ms blocks of a 1 kHz tone through the module, each processed
// when its time has come.
class HostPlayer {
public:
    explicit HostPlayer(Instance& instance) : instance_(instance) {
        thread_ = std::thread([this] { loop(); });
    }
    ~HostPlayer() {
        stop_.store(true);
        thread_.join();
    }
    HostPlayer(const HostPlayer&) = delete;
    HostPlayer& operator=(const HostPlayer&) = delete;

private:
    void loop() {
        constexpr std::size_t FRAMES = 480;
        Block block = Block::make(2, FRAMES, true);
        const Signal tone = sine(1000.0);
        std::uint64_t frame = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            // In place: the plug-in may have muted the last block.
            tone(frame, static_cast<float>(RATE), block.input[0], block.input[1]);
            instance_.process(block);
            frame += FRAMES;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    Instance& instance_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using Layout = EditorLayout;

EditorView base_view() {
    EditorView view;
    view.update_offer = OFFER;
    return view;
}

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = service_port();
        if (!port_) GTEST_SKIP() << "this build talks to " << build::API_BASE_URL;
        service_.emplace(FakeHttpServer::Options{false, *port_});
        service_->script("GET", "/latest.json", manifest());
        desktop_.set_dpi(std::nullopt);
        ASSERT_TRUE(desktop_.ok());
        auto loaded = TestHost::load(TONVERA_MODULE_PATH);
        ASSERT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
        host_ = std::move(*loaded);
        instance_ = create_instance(*host_, Abi::Clap);
        ASSERT_NE(instance_, nullptr);
        ASSERT_TRUE(instance_->activate(RATE, 480));
        parent_ = desktop_.make_parent();
        ASSERT_TRUE(instance_->open_editor(parent_, loop_));
        ASSERT_TRUE(loop_.run_until([&] {
            child_ = desktop_.first_child(parent_);
            return child_ != 0 && pixel(ImVec2(4.0F, 4.0F)) == PANEL_FILL;
        }));
        audio_.emplace(*instance_);
        // The first frame asked for the release manifest: the banner shows once it is read.
        ASSERT_TRUE(shows(layout(base_view()).item(Kind::Button, "Download"), ACCENT));
    }

    void TearDown() override {
        audio_.reset();
        if (instance_) instance_->close_editor();
        instance_.reset();
        if (parent_ != 0) desktop_.destroy(parent_);
    }

    Layout layout(const EditorView& view) const { return Layout(view, steps_); }

    Rgb pixel(ImVec2 at) {
        return desktop_.pixel(child_, static_cast<int>(at.x), static_cast<int>(at.y));
    }
    // Whether any pixel of the item's rectangle has the colour, or nearly (the edges of
    // thin glyph strokes blend into what lies behind).
    bool any_pixel(const DrawnText& item, Rgb colour, unsigned tolerance = 0) {
        const std::vector<Rgb> pixels = desktop_.pixels(
            child_, static_cast<int>(item.min.x), static_cast<int>(item.min.y),
            static_cast<int>(item.max.x - item.min.x), static_cast<int>(item.max.y - item.min.y));
        const auto close_to = [&](unsigned a, unsigned b) {
            return (a > b ? a - b : b - a) <= tolerance;
        };
        return std::any_of(pixels.begin(), pixels.end(), [&](const Rgb& p) {
            return close_to(p.red, colour.red) && close_to(p.green, colour.green) &&
                   close_to(p.blue, colour.blue);
        });
    }

    // Serves the editor until the pixel has the colour.
    bool becomes(ImVec2 at, Rgb colour) {
        return loop_.run_until([&] { return pixel(at) == colour; });
    }
    // A button is on screen when the fill just inside its left edge has its colour.
    bool shows(const DrawnText& button, Rgb fill) {
        return becomes(ImVec2(button.min.x + 3.0F, button.centre().y), fill);
    }
    // A text is on screen when some of its pixels have its colour.
    bool shows_text(const DrawnText& label) {
        const Rgb colour{label.colour & 0xFF, (label.colour >> 8) & 0xFF,
                         (label.colour >> 16) & 0xFF};
        return loop_.run_until([&] { return any_pixel(label, colour, TEXT_TOLERANCE); });
    }

    void click(const DrawnText& item) {
        const ImVec2 at = item.centre();
        desktop_.click(child_, static_cast<int>(at.x), static_cast<int>(at.y));
    }
    void move(ImVec2 at) { desktop_.move(child_, static_cast<int>(at.x), static_cast<int>(at.y)); }
    // The pointer away from every widget, so that no hover text covers what comes next.
    void rest() { move(SCROLL_SPOT); }

    void step(Step step) {
        if (step == Step::OpenAdvanced) {
            click(layout(view_).item(Kind::Section, "Advanced"));
            rest();
        } else {
            desktop_.wheel(child_, static_cast<int>(SCROLL_SPOT.x), static_cast<int>(SCROLL_SPOT.y),
                           step == Step::ScrollToEnd ? -WHEEL_NOTCHES : WHEEL_NOTCHES);
        }
        steps_.push_back(step);
    }

    // Keeps a picture of the window as the test's artefact and prints where it is.
    void screenshot(const std::string& name) {
        const std::string file = desktop_.screenshot(child_, name);
        if (!file.empty()) std::cout << "Screenshot: " << file << '\n';
    }

    TempHome home_;
    std::optional<std::uint16_t> port_;
    std::optional<FakeHttpServer> service_;
    std::unique_ptr<TestHost> host_;
    HostLoop loop_;  // outlives the instance, which unregisters from it
    Desktop desktop_{loop_};
    std::unique_ptr<Instance> instance_;
    NativeWindow parent_ = 0;
    NativeWindow child_ = 0;
    std::optional<HostPlayer> audio_;
    // What the window shows, as far as the layout depends on it.
    EditorView view_ = base_view();
    std::vector<Step> steps_;
};

TEST_F(Journey, LinkStreamSendLogsAndDismissTheUpdate) {
    TestNode node;
    FakeHttpServer& service = *service_;
    service.script("POST", "/v1/link/start",
                   ScriptedReply::json(201, R"({"code":")" + LINK_CODE +
                                                R"(","pollSecret":"secret","expiresIn":600})"));
    service.script("POST", "/v1/link/poll", ScriptedReply::text(202, ""));
    service.script("GET", "/v1/me", ScriptedReply::json(200, R"({"username":"anna"})"));
    service.script("POST", "/v1/session",
                   ScriptedReply::json(200, json::PrettyObject()
                                                .add("joinCode", "join-7")
                                                .add("nodeAddr", node.addr())
                                                .add("nodeCertPem", TestPki::get().ca_pem)
                                                .text()));
    service.script("POST", "/v1/diagnostics", ScriptedReply::text(204, ""));
    screenshot("journey_1_unlinked");

    // Link Discord: the code with its countdown; Copy code puts it on the clipboard.
    click(layout(view_).item(Kind::Button, "Link Discord"));
    view_.link = LinkStatus{LinkStatus::Code{LINK_CODE, view_.now + 600s}};
    const Layout code = layout(view_);
    ASSERT_TRUE(shows(code.item(Kind::Button, "Copy code"), ACCENT));
    EXPECT_TRUE(shows_text(code.item(Kind::Label, "Waiting for Discord\u2026 expires in 10:00")));
    EXPECT_TRUE(shows_text(code.item(Kind::Label, LINK_CODE)));
    screenshot("journey_2_code");
    click(code.item(Kind::Button, "Copy code"));
    std::optional<std::string> copied;
    EXPECT_TRUE(loop_.run_until([&] { return (copied = desktop_.clipboard_text()) == LINK_CODE; }))
        << copied.value_or("(no text)");

    // The bot took the code: the next poll links the plug-in.
    service.script("POST", "/v1/link/poll",
                   ScriptedReply::json(200, R"({"token":"token-of-anna"})"));
    view_.link = LinkStatus{LinkStatus::Linked{"anna"}};
    const Layout linked = layout(view_);
    ASSERT_TRUE(becomes(linked.dot_of("Linked as @anna"), GREEN));
    ASSERT_TRUE(shows(linked.item(Kind::Button, "Connect"), ACCENT));
    screenshot("journey_3_linked");

    // Connect: the track streams into the node, and the statistics move.
    click(linked.item(Kind::Button, "Connect"));
    view_.stream = StreamStatus{StreamStatus::Streaming{}};
    ASSERT_TRUE(becomes(layout(view_).dot_of("Streaming to Discord"), GREEN));
    ASSERT_TRUE(node.wait_for([](const NodeRecord& r) { return r.datagrams.size() >= 150; }, 20s));
    step(Step::ScrollToEnd);
    step(Step::OpenAdvanced);
    step(Step::ScrollToEnd);
    const Layout stats = layout(view_);
    // The value of "Packets sent", the first counter of the grid.
    const DrawnText& sent_label = stats.item(Kind::Label, "Packets sent");
    const DrawnText& round_trip = stats.item(Kind::Label, "0 ms");
    const DrawnText sent{Kind::Label, "", 0, ImVec2(round_trip.min.x, sent_label.min.y),
                         ImVec2(round_trip.min.x + 160.0F, sent_label.max.y)};
    const std::vector<Rgb> before = desktop_.pixels(child_, static_cast<int>(sent.min.x),
                                                    static_cast<int>(sent.min.y), 160, 15);
    EXPECT_TRUE(loop_.run_until([&] {
        return desktop_.pixels(child_, static_cast<int>(sent.min.x), static_cast<int>(sent.min.y),
                               160, 15) != before;
    }));
    EXPECT_TRUE(shows_text(stats.item(Kind::Label, "Round trip")));
    screenshot("journey_4_streaming");

    // Disconnect: back to "Not connected".
    click(stats.item(Kind::Button, "Disconnect"));
    rest();
    view_.stream = StreamStatus{};
    step(Step::ScrollToEnd);
    const Layout idle = layout(view_);
    EXPECT_TRUE(shows(idle.item(Kind::Button, "Connect"), ACCENT));

    // What the node received: numbered packets that decode to the host's tone.
    const NodeRecord record = node.record();
    ASSERT_EQ(record.hellos.size(), 1U);
    Decoder decoder;
    std::vector<float> decoded;
    for (std::size_t i = 0; i < record.datagrams.size(); ++i) {
        const AudioPacket packet = parse_datagram(record.datagrams[i].bytes);
        EXPECT_EQ(packet.sequence, i);
        ASSERT_TRUE(decoder.decode(packet.payload, decoded)) << i;
    }
    ASSERT_GE(decoded.size(), 2U * (48000 + 9600));
    const ToneReading tone = read_tone(channel(decoded, 2, 0, 48000, 9600), 48000.0, 1000.0);
    EXPECT_EQ(tone.peak_hz, 1000.0);
    EXPECT_NEAR(tone.amplitude, SENT_AMPLITUDE, 0.03);

    // A note of two lines, the first 85 characters long: the box wraps it at its width (three
    // rows), the note itself stays as typed. Tab takes the keyboard from the box to Send logs,
    // Space sends: the service receives the log's tail and the note.
    const DrawnText& field = idle.item(Kind::Field, "What happened? (optional)");
    const float row = editor::font_request(editor::TextStyle::Body).size;
    EXPECT_FLOAT_EQ(field.max.y - field.min.y, 2.0F * row);  // one row while empty
    const std::string first =
        "The stream crackles every few seconds whenever my project runs "
        "at 44.1 kHz in Reaper.";
    const std::string second = "Buffer: 128.";
    ASSERT_EQ(first.size(), 85U);
    click(field);
    desktop_.type(child_, first);
    desktop_.keys(child_, {"Return"});
    desktop_.type(child_, second);
    const auto well_rows = [&] {
        const std::vector<Rgb> column = desktop_.pixels(
            child_, static_cast<int>(field.min.x) + 4, static_cast<int>(field.min.y), 1,
            static_cast<int>(WINDOW_SIZE.y - field.min.y) - 1);
        return static_cast<float>(std::count(column.begin(), column.end(), Rgb{15, 17, 21}));
    };
    // Two rows make a box 45 points high, three 60.
    EXPECT_TRUE(loop_.run_until([&] { return well_rows() > 3.5F * row; })) << well_rows();
    screenshot("journey_5_long_note");
    desktop_.keys(child_, {"Tab", "space"});
    const auto upload = [&]() -> std::optional<RecordedRequest> {
        for (const RecordedRequest& request : service.requests()) {
            if (request.target == "/v1/diagnostics") return request;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(loop_.run_until([&] { return upload().has_value(); }));
    const RecordedRequest diagnostics = *upload();
    EXPECT_NE(diagnostics.body.find("\n  \"note\": \"" + first + "\\n" + second + "\"\n"),
              std::string::npos)
        << diagnostics.body;
    EXPECT_NE(diagnostics.body.find("Streaming to " + node.addr()), std::string::npos);
    EXPECT_NE(diagnostics.body.find("INFO  Send logs"), std::string::npos);
    EXPECT_EQ(diagnostics.header("Authorization"), "Bearer token-of-anna");
    // "Sent. Thanks, we'll take a look." in GREEN below the note, without the user scrolling.
    const DrawnText lower{Kind::Label, "", 0, ImVec2(0.0F, WINDOW_SIZE.y / 2.0F), WINDOW_SIZE};
    EXPECT_TRUE(loop_.run_until([&] { return any_pixel(lower, GREEN, TEXT_TOLERANCE); }));
    screenshot("journey_6_logs_sent");
    view_.send_logs = SendLogsState{SendLogsState::Sent{}};

    // The update banner at the top: "Not now" hides it.
    step(Step::ScrollToTop);
    const Layout top = layout(view_);
    EXPECT_TRUE(becomes(top.dot_of("Not connected"), MUTED));
    const DrawnText download = top.item(Kind::Button, "Download");
    ASSERT_TRUE(shows(download, ACCENT));
    click(top.item(Kind::Button, "Not now"));
    rest();
    view_.update_offer.reset();
    EXPECT_TRUE(becomes(layout(view_).dot_of("Linked as @anna"), GREEN));
    EXPECT_FALSE(any_pixel(download, ACCENT));
    screenshot("journey_7_update_dismissed");
}

// Texts from the service that are far too long, or hold control characters and right-to-left
// text, stay inside their cards; the long address wraps in its hover text.
TEST_F(Journey, LongTextsFromTheServiceStayInTheirCards) {
    std::string message = "\u202Eevil\u202C \u05E9\u05DC\u05D5\u05DD \x07\x1b[31m\nred\t";
    for (int i = 0; i < 3; ++i) message += std::string(120, 'W') + " too long ";
    const std::string url = "https://downloads.example/" + std::string(600, 'a');
    service_->script("POST", "/v1/link/start",
                     ScriptedReply::json(426, json::PrettyObject()
                                                  .add("downloadUrl", url)
                                                  .add("error", "update_required")
                                                  .add("message", message)
                                                  .text()));
    click(layout(view_).item(Kind::Button, "Link Discord"));
    rest();
    view_.update_required_url = url;
    view_.link = LinkStatus{LinkStatus::Failed{message}};
    const Layout failed = layout(view_);
    ASSERT_TRUE(shows(failed.item(Kind::Button, "Try again"), ACCENT));
    EXPECT_TRUE(shows_text(failed.item(Kind::Label, message)));

    // Nothing of the cards reaches the margin beside them, up to the scroll bar that lies over
    // the margin's outer part.
    const DrawnText& card = failed.item(Kind::Card, "##discord");
    EXPECT_EQ(card.max.x, failed.item(Kind::Card, "##update-required").max.x);
    const std::vector<Rgb> margin = desktop_.pixels(child_, static_cast<int>(card.max.x), 0, 2,
                                                    static_cast<int>(WINDOW_SIZE.y));
    ASSERT_FALSE(margin.empty());
    EXPECT_TRUE(
        std::all_of(margin.begin(), margin.end(), [](const Rgb& p) { return p == PANEL_FILL; }));

    // The address shows on hover, wrapped inside the window: the hover text's box covers the
    // margin below the button.
    const ImVec2 button = failed.item(Kind::Button, "Download the update").centre();
    move(button);
    EXPECT_TRUE(becomes(ImVec2(card.max.x + 4.0F, button.y + 40.0F), CARD_FILL));
    screenshot("long_texts");
}

// The cards' outlines land on whole pixels in their own colours, AMBER for the update the
// service requires, at 96 DPI and (where the desktop's scale can be set) at 144.
TEST_F(Journey, CardOutlinesKeepTheirColoursAtEveryScale) {
    service_->script("POST", "/v1/link/start",
                     ScriptedReply::json(426, json::PrettyObject()
                                                  .add("downloadUrl", OFFER.url)
                                                  .add("error", "update_required")
                                                  .add("message", "Update Tonvera.")
                                                  .text()));
    click(layout(view_).item(Kind::Button, "Link Discord"));
    rest();
    view_.update_required_url = OFFER.url;
    view_.link = LinkStatus{LinkStatus::Failed{"Update Tonvera."}};
    const Layout required = layout(view_);
    ASSERT_TRUE(shows(required.item(Kind::Button, "Try again"), ACCENT));

    struct Scale {
        std::optional<double> dpi;
        double scale;
    };
    std::vector<Scale> scales = {{std::nullopt, 1.0}};
    if (Desktop::can_set_dpi()) scales.push_back({144.0, 1.5});
    for (const Scale& scale : scales) {
        SCOPED_TRACE(scale.scale);
        if (scale.dpi) {
            // A new window at the new scale; the account still holds the required update.
            instance_->close_editor();
            desktop_.destroy(parent_);
            desktop_.set_dpi(scale.dpi);
            parent_ = desktop_.make_parent();
            ASSERT_TRUE(instance_->open_editor(parent_, loop_));
            ASSERT_TRUE(loop_.run_until([&] {
                child_ = desktop_.first_child(parent_);
                return child_ != 0 && pixel(ImVec2(4.0F, 4.0F)) == PANEL_FILL;
            }));
        }
        const auto at = [&](float points) {
            return static_cast<int>(std::lround(points * scale.scale));
        };
        const int width = static_cast<int>(std::lround(scale.scale));
        for (const auto& [card, outline] : {std::pair{"##update-required", Rgb{240, 178, 50}},
                                            std::pair{"##discord", Rgb{43, 48, 58}}}) {
            SCOPED_TRACE(card);
            const int y = at(required.item(Kind::Card, card).centre().y);
            std::vector<Rgb> expected = {PANEL_FILL};
            expected.insert(expected.end(), static_cast<std::size_t>(width), outline);
            expected.push_back(CARD_FILL);
            EXPECT_TRUE(loop_.run_until([&] {
                return desktop_.pixels(child_, at(16.0F) - 1, y, width + 2, 1) == expected;
            }));
        }
        screenshot(scale.dpi ? "outlines_144dpi" : "outlines_96dpi");
    }
    desktop_.set_dpi(std::nullopt);
}

}  // namespace
}  // namespace tonvera::testing
