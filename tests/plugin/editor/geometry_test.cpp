// The editor's arithmetic: window size, meter, redraw delay, column, labels, knob.
#include "plugin/editor/frame_loop.hpp"
#include "plugin/editor/layout.hpp"
#include "plugin/editor/meter.hpp"
#include "plugin/editor/plugin_editor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace tonvera::editor {
namespace {

using std::chrono::milliseconds;
// Shorthands for the non-finite inputs the cases below feed in.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The host is told the size the window takes: zoom and scale within the window's limits, a
// pixel a side at least.
TEST(WindowSize, ZoomTimesScaleAsTheWindowTakesIt) {
    struct Case {
        float zoom;
        double scale;
        EditorSize size;
    };
    // The base size is 520 × 540, multiplied by zoom times scale. Zoom and scale are each held to
    // 0.5…4, so the largest factor is 16 (520 × 16 = 8320) and the smallest 0.25 (520 × 0.25 =
    // 130). A NaN scale falls back to 1, as a bad zoom does.
    const Case cases[] = {
        {1.0F, 1.0, {520, 540}},      {1.0F, 1.5, {780, 810}},  // 144 dpi
        {1.75F, 1.25, {1138, 1181}},                            // 1137.5 rounds up, 1181.25 down
        {5.0F, 1.0, {2080, 2160}},                              // the window's largest zoom, 4
        {1.0e30F, 1.0, {2080, 2160}}, {3.0e38F, 1.0e10, {8320, 8640}},  // and its largest scale, 4
        {0.1F, 0.1, {130, 135}},  // the least zoom and scale, 0.5 each
        {0.0F, 1.0, {520, 540}},  // a zoom that is no positive number opens as 1
        {-2.0F, 1.0, {520, 540}},     {NaN, 1.0, {520, 540}},
        {INF, 1.0, {520, 540}},       {1.0F, std::nan(""), {520, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " x " << c.scale);
        EXPECT_EQ(window_size_for(c.zoom, c.scale), c.size);
    }
}

// The shared scale decides the size: 520 × 1.75 × 2 = 1820 and 540 × 3.5 = 1890.
TEST(WindowSize, StoredScaleWinsOverTheDesktop) {
    EditorShared shared(std::make_shared<PluginParams>());
    shared.params->ui_zoom.store(1.75F);
    shared.scale = 1.25;
    EXPECT_EQ(window_size(shared), (EditorSize{1138, 1181}));
    shared.scale = 2.0;
    EXPECT_EQ(window_size(shared), (EditorSize{1820, 1890}));
}

TEST(Meter, LevelOfAPeak) {
    // level_db is 20·log10 of the peak. Anything that would fall below the floor, and any
    // non-positive or NaN peak, reads as the floor.
    EXPECT_EQ(level_db(1.0F), 0.0F);
    EXPECT_FLOAT_EQ(level_db(0.5F), 20.0F * std::log10(0.5F));
    EXPECT_EQ(level_db(1.0e-6F), METER_FLOOR_DB);  // -120 dB is below the floor
    for (const float silent : {0.0F, -1.0F, NaN}) EXPECT_EQ(level_db(silent), METER_FLOOR_DB);
}

TEST(Meter, FirstFrameHoldsAFullScalePeak) {
    MeterState meter;
    // With no earlier frame, the first full-scale peak is taken as it is and held for a full
    // second.
    advance_meter(meter, level_db(1.0F), frame_seconds(std::nullopt, {}));
    EXPECT_EQ(meter.meter_db, 0.0F);
    EXPECT_EQ(meter.held_db, 0.0F);
    EXPECT_EQ(meter.hold_timer, 1.0F);
}

// Silence after a 0 dB peak, frames 50 ms apart, on a fake clock.
TEST(Meter, FallsAndReleasesTheHeldPeakOnTheTwentiethFrame) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point now{};
    std::optional<Clock::time_point> last;
    MeterState meter;
    // Silence then lowers the meter by 1.2 dB per 50 ms frame, 24 dB per second, until it reaches
    // the floor.
    advance_meter(meter, 0.0F, frame_seconds(last, now));
    last = now;
    for (int frame = 1; frame <= 60; ++frame) {
        now += milliseconds(50);
        advance_meter(meter, METER_FLOOR_DB, frame_seconds(last, now));
        last = now;
        SCOPED_TRACE(frame);
        const float expected = std::max(-1.2F * static_cast<float>(frame), METER_FLOOR_DB);
        EXPECT_NEAR(meter.meter_db, expected, 1.0e-4);
        // 19 frames are 0.95 s, still inside the one-second hold. From frame 20 the hold has run
        // out, and the held value follows the meter down.
        if (frame < 20) {
            EXPECT_EQ(meter.held_db, 0.0F);
        } else {
            EXPECT_EQ(meter.held_db, meter.meter_db);
        }
    }
    EXPECT_EQ(meter.meter_db, METER_FLOOR_DB);  // 2.5 s of frames
    EXPECT_EQ(redraw_delay(meter.meter_db, meter.held_db), REDRAW_IDLE_MS);
}

TEST(Meter, LongPauseCountsAsAQuarterSecond) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{};
    // Any gap longer than the cap counts as MAX_FRAME_DT_S, and a clock that runs backwards gives
    // zero rather than a negative step.
    EXPECT_EQ(frame_seconds(t0, t0 + std::chrono::seconds(3)), MAX_FRAME_DT_S);
    EXPECT_EQ(frame_seconds(t0, t0 + milliseconds(50)), 0.05F);
    EXPECT_EQ(frame_seconds(t0 + milliseconds(5), t0), 0.0F);  // never backwards
    // A hold_timer of 0 means nothing is held, so a capped quarter second lowers −10 dB by 6 dB to
    // −16 dB.
    MeterState meter{-10.0F, -10.0F, 0.0F};
    advance_meter(meter, METER_FLOOR_DB, frame_seconds(t0, t0 + std::chrono::seconds(3)));
    EXPECT_EQ(meter.meter_db, -16.0F);
}

TEST(Meter, RedrawDelayFollowsEitherValue) {
    // The active rate is used if either the meter or the held value is above the floor. NaN counts
    // as the floor.
    EXPECT_EQ(redraw_delay(-60.0F, -60.0F), REDRAW_IDLE_MS);
    EXPECT_EQ(redraw_delay(-59.9F, -60.0F), REDRAW_ACTIVE_MS);
    EXPECT_EQ(redraw_delay(-60.0F, -12.0F), REDRAW_ACTIVE_MS);
    EXPECT_EQ(redraw_delay(NaN, NaN), REDRAW_IDLE_MS);
}

TEST(Column, CentredWithinMarginsAndTheMaximumWidth) {
    struct Case {
        float width;
        float left;
        float column;
    };
    // 600 wide keeps 16-point margins, giving a 568 column. At 800 the column stops at 640 and is
    // centred: (800 − 640) / 2 = 80. At 20 the margins do not fit, so the column shrinks to
    // nothing at x = 10.
    const Case cases[] = {{600.0F, 16.0F, 568.0F}, {800.0F, 80.0F, 640.0F}, {20.0F, 10.0F, 0.0F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const ColumnGeometry geometry = column_geometry(0.0F, c.width);
        EXPECT_EQ(geometry.left, c.left);
        EXPECT_EQ(geometry.width, c.column);
    }
}

TEST(Labels, ZoomSendAndHeldPeak) {
    // zoom_percent rounds: 1.125 gives 112.5, shown as "113%". send_text always signs the level
    // with one decimal, zero included. held_text rounds to whole dB and shows the floor or NaN as
    // "--".
    EXPECT_EQ(zoom_percent(1.25F), "125%");
    EXPECT_EQ(zoom_percent(0.8F), "80%");
    EXPECT_EQ(zoom_percent(1.125F), "113%");  // halves away from zero
    EXPECT_EQ(send_text(2.5F), "Send +2.5 dB");
    EXPECT_EQ(send_text(-6.0F), "Send -6.0 dB");
    EXPECT_EQ(send_text(0.0F), "Send +0.0 dB");
    EXPECT_EQ(held_text(-12.0F), "-12 dB");
    EXPECT_EQ(held_text(-59.4F), "-59 dB");
    EXPECT_EQ(held_text(0.0F), "0 dB");
    EXPECT_EQ(held_text(-60.0F), "-- dB");
    EXPECT_EQ(held_text(NaN), "-- dB");
}

TEST(MeterBar, ZonesFillUpToTheMeter) {
    // A 100-point bar from x = 0: -18 dB at 70, -6 dB at 90.
    const auto empty = meter_zones(-60.0F, 0.0F, 100.0F);
    for (const ZoneSpan& zone : empty) EXPECT_LE(zone.x1, zone.x0);

    const auto minus12 = meter_zones(-12.0F, 0.0F, 100.0F);
    EXPECT_FLOAT_EQ(minus12[0].x0, 0.0F);
    EXPECT_FLOAT_EQ(minus12[0].x1, 70.0F);
    EXPECT_FLOAT_EQ(minus12[1].x0, 70.0F);
    EXPECT_FLOAT_EQ(minus12[1].x1, 80.0F);
    EXPECT_LE(minus12[2].x1, minus12[2].x0);  // nothing red

    const auto full = meter_zones(0.0F, 0.0F, 100.0F);
    EXPECT_FLOAT_EQ(full[2].x0, 90.0F);
    EXPECT_FLOAT_EQ(full[2].x1, 100.0F);

    // Not a number: every zone keeps its own end.
    const auto unknown = meter_zones(NaN, 0.0F, 100.0F);
    EXPECT_FLOAT_EQ(unknown[2].x1, 100.0F);
}

TEST(MeterBar, HeldPeakMarker) {
    struct Case {
        float held;
        std::optional<float> x;
        ImU32 colour;
    };
    // The marker takes its colour from the zone the held value falls in. It is kept one point
    // inside either edge, so 12 dB also sits at 99, and no marker is drawn at the floor or NaN.
    const Case cases[] = {
        {0.0F, 99.0F, METER_RED},   // one point inside the right edge
        {-6.0F, 90.0F, METER_RED},  // the boundary belongs to the louder zone
        {-18.0F, 70.0F, METER_YELLOW}, {-30.0F, 50.0F, METER_GREEN},
        {-59.4F, 1.0F, METER_GREEN},  // one point inside the left edge
        {12.0F, 99.0F, METER_RED},     {-60.0F, std::nullopt, 0},
        {NaN, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        const auto marker = peak_marker(c.held, 0.0F, 100.0F);
        ASSERT_EQ(marker.has_value(), c.x.has_value());
        if (!marker) continue;
        EXPECT_NEAR(marker->x, *c.x, 1.0e-4);
        EXPECT_EQ(marker->colour, c.colour);
    }
}

TEST(Knob, InputToValue) {
    struct Case {
        const char* what;
        float shown;
        KnobInput input;
        float value;
    };
    // Negative drag points mean upward. Keys and assistive steps move 0.5 dB each, and the result
    // is clamped to −30…+6. A double-click overrides any drag with −6, and a non-finite shown
    // value also starts from −6.
    const Case cases[] = {
        {"drag up 8 points", -6.0F, {.drag_points = -8.0F}, -4.0F},
        {"drag up 8 points with Shift", -6.0F, {.drag_points = -8.0F, .fine = true}, -5.6F},
        {"drag down 8 points", -6.0F, {.drag_points = 8.0F}, -8.0F},
        {"drag beyond the top", 5.0F, {.drag_points = -100.0F}, 6.0F},
        {"drag beyond the bottom", -29.0F, {.drag_points = 100.0F}, -30.0F},
        {"three presses of Up", -6.0F, {.key_steps = 3}, -4.5F},
        {"one press of Left", -6.0F, {.key_steps = -1}, -6.5F},
        {"two accessibility increments", -6.0F, {.access_steps = 2}, -5.0F},
        {"double-click after a drag", 3.0F, {.drag_points = 20.0F, .double_clicked = true}, -6.0F},
        {"shown not a number", NaN, {}, -6.0F},
        {"shown infinite", INF, {}, -6.0F},
        {"shown beyond the range", 25.0F, {}, 6.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(knob_value(c.shown, c.input), c.value, 1.0e-5);
    }
    EXPECT_FALSE(knob_changed(-6.0F, -6.0F));  // a double-click at -6 queues nothing
    EXPECT_TRUE(knob_changed(-6.0F, -5.5F));
    // A NaN old value counts as changed, so a reset from it is queued.
    EXPECT_TRUE(knob_changed(NaN, -6.0F));
}

TEST(Knob, ArcAndNeedle) {
    const ImVec2 c(100.0F, 100.0F);
    const float r = KNOB_ARC_RADIUS;
    const auto near = [](ImVec2 a, ImVec2 b) {
        return std::abs(a.x - b.x) < 1.0e-3F && std::abs(a.y - b.y) < 1.0e-3F;
    };
    // √2/2, the sine and cosine of 45°, puts the ends of the track at the lower left and lower
    // right.
    const float d = std::numbers::sqrt2_v<float> / 2.0F;

    // -30 dB: the value arc is one point at the lower left; the needle points lower left.
    EXPECT_EQ(knob_fraction(-30.0F), 0.0F);
    const auto at_min = knob_arc(c, 0.0F);
    for (const ImVec2& p : at_min) EXPECT_TRUE(near(p, ImVec2(c.x - r * d, c.y + r * d)));
    const auto low = knob_needle(c, 0.0F);
    EXPECT_TRUE(near(low[1], ImVec2(c.x - 13.0F * d, c.y + 13.0F * d)));

    // +6 dB: the arc covers the whole track, from lower left to lower right.
    EXPECT_EQ(knob_fraction(6.0F), 1.0F);
    const auto full = knob_arc(c, 1.0F);
    EXPECT_TRUE(near(full.front(), ImVec2(c.x - r * d, c.y + r * d)));
    EXPECT_TRUE(near(full.back(), ImVec2(c.x + r * d, c.y + r * d)));
    // On the full arc, index 16 is the middle point of the track, straight up.
    EXPECT_TRUE(near(full[16], ImVec2(c.x, c.y - r)));  // the middle point is straight up

    // -12 dB: the needle points straight up, from 3 to 13 points out.
    EXPECT_FLOAT_EQ(knob_fraction(-12.0F), 0.5F);
    const auto up = knob_needle(c, knob_fraction(-12.0F));
    EXPECT_TRUE(near(up[0], ImVec2(c.x, c.y - 3.0F)));
    EXPECT_TRUE(near(up[1], ImVec2(c.x, c.y - 13.0F)));

    // Non-finite values take the −6 dB position.
    EXPECT_FLOAT_EQ(knob_fraction(NaN), 24.0F / 36.0F);  // -6 dB's place
    EXPECT_FLOAT_EQ(knob_fraction(-INF), 24.0F / 36.0F);
}

TEST(OpenUrl, OnlyHttpsWithoutControlCharacters) {
    EXPECT_TRUE(openable_url("https://tonvera.io/help/link"));
    EXPECT_TRUE(openable_url("https://tonvera.io/caf\xC3\xA9?q=1"));
    const std::string_view refused_urls[] = {"http://tonvera.io/",
                                             "HTTPS://tonvera.io/",
                                             "javascript:alert(1)",
                                             "",
                                             "-https://x",
                                             "https://tonvera.io/\n",
                                             std::string_view("https://a\0b", 11),
                                             "https://tonvera.io/\x7F",
                                             "https://tonvera.io/\xC2\x85",  // NEL, a C1 control
                                             "https://tonvera.io/\xFF"};
    for (const std::string_view refused : refused_urls) {
        SCOPED_TRACE(testing::Message() << '"' << refused << '"');
        EXPECT_FALSE(openable_url(refused));
    }
}

TEST(OpenUrl, LoggedWithoutQueryAndOnOneLine) {
    // The query and fragment are dropped. A newline or an invalid byte becomes U+FFFD (EF BF BD),
    // so a logged address cannot start a new log line.
    EXPECT_EQ(loggable_url("http://x.example/a?token=secret#frag"), "http://x.example/a");
    EXPECT_EQ(loggable_url("https://x.example/p#k=v"), "https://x.example/p");
    EXPECT_EQ(loggable_url("https://x\n2026-01-01 WARN forged"),
              "https://x\xEF\xBF\xBD"
              "2026-01-01 WARN forged");
    EXPECT_EQ(loggable_url("ftp://\xFF"), "ftp://\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tonvera::editor
