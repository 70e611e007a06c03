// The STREAM card's level row: a meter of the level sent to Discord with its held peak, and the
// rotary knob that sets the send level. The geometry and the knob's arithmetic are pure
// functions; the drawing functions use them.
#pragma once

#include "plugin/editor/frame_loop.hpp"
#include "plugin/editor/widgets.hpp"
#include "plugin/lib/params.hpp"

#include <imgui.h>

#include <array>
#include <numbers>
#include <string>

namespace tonvera::editor {

inline constexpr float METER_AREA_HEIGHT = 42.0F;
inline constexpr float KNOB_AREA_WIDTH = 92.0F;
inline constexpr float KNOB_AREA_HEIGHT = 60.0F;
inline constexpr float METER_MIN_WIDTH = 40.0F;
inline constexpr float METER_BAR_HEIGHT = 10.0F;
inline constexpr float METER_VALUE_WIDTH = 56.0F;
inline constexpr float KNOB_SIZE = 42.0F;
inline constexpr float KNOB_FACE_RADIUS = 14.0F;
inline constexpr float KNOB_ARC_RADIUS = 17.0F;
inline constexpr int KNOB_ARC_POINTS = 33;
inline constexpr float KNOB_NEEDLE_FROM = 3.0F;
inline constexpr float KNOB_NEEDLE_TO = 13.0F;
inline constexpr float KNOB_FOCUS_RADIUS = 20.0F;
inline constexpr float SEND_LEVEL_DEFAULT_DB = PluginParams::DEFAULT_SEND_LEVEL_DB;
inline constexpr float KNOB_DRAG_STEP_DB = 0.25F;
inline constexpr float KNOB_FINE_STEP_DB = 0.05F;
inline constexpr float KNOB_KEY_STEP_DB = 0.5F;
inline constexpr float KNOB_START_ANGLE = 3.0F * std::numbers::pi_v<float> / 4.0F;
inline constexpr float KNOB_SWEEP = 3.0F * std::numbers::pi_v<float> / 2.0F;

// A meter zone: from and to in dB, and its colour.
struct MeterZone {
    float from_db;
    float to_db;
    ImU32 colour;
};
inline constexpr std::array<MeterZone, 3> METER_ZONES = {{
    {-60.0F, -18.0F, METER_GREEN},
    {-18.0F, -6.0F, METER_YELLOW},
    {-6.0F, 0.0F, METER_RED},
}};

// x(L) on a bar from left with the given width.
float meter_x(float level_db, float left, float width);

// The painted extent of each zone for the meter value: [x0, x1), empty when x1 <= x0.
struct ZoneSpan {
    float x0;
    float x1;
    ImU32 colour;
};
std::array<ZoneSpan, 3> meter_zones(float meter_db, float left, float width);

// The held-peak marker's position and colour, none at the floor.
struct PeakMarker {
    float x;
    ImU32 colour;
};
std::optional<PeakMarker> peak_marker(float held_db, float left, float width);

// "-12 dB", or "-- dB" at the floor.
std::string held_text(float held_db);
// "Send -6.0 dB", "Send +2.5 dB".
std::string send_text(float send_level_db);

// The widths of the meter area's parts for the area's width and the label's.
float meter_area_width(float available);
float meter_bar_width(float area_width, float label_width);

// What one frame of input does to the knob's value, starting from the shown value.
struct KnobInput {
    float drag_points = 0.0F;  // pointer movement down while dragged
    bool fine = false;         // Shift held
    int key_steps = 0;         // Up + Right - Down - Left while focused
    int access_steps = 0;      // assistive increments - decrements
    bool double_clicked = false;
};
// The new value, limited to the knob's range (-6 dB for a value that is not finite).
float knob_value(float shown_db, const KnobInput& input);
// True when new must be queued: it differs from the shown value (a shown NaN always does).
bool knob_changed(float shown_db, float new_db);

// The knob's position 0..1 for a shown value (-6 dB's place when not finite).
float knob_fraction(float shown_db);
// The 33 points of an arc of radius 17 around centre covering fraction of the sweep.
std::array<ImVec2, KNOB_ARC_POINTS> knob_arc(ImVec2 centre, float fraction);
// The needle's ends.
std::array<ImVec2, 2> knob_needle(ImVec2 centre, float fraction);

// The row: meter area, then knob area, aligned to the top.
void level_row(const Ui& ui, const EditorView& view, Actions& actions);
void level_meter(const Ui& ui, const EditorView& view, float width);
void level_knob(const Ui& ui, const EditorView& view, Actions& actions);

// The knob's widget id in the current window, for accessibility requests.
ImGuiID level_knob_id();

}  // namespace tonvera::editor
