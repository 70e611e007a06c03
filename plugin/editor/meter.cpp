/*
 * Draws the STREAM card's level row: a horizontal meter of the send level with coloured zones and
 * a held-peak marker, and a rotary knob that sets the send level. Pure helpers map dB onto the
 * bar, split it into zone spans, format the readouts and turn one frame's input into a clamped
 * knob value. level_meter and level_knob call those helpers while drawing. level_row places both
 * from one origin and reserves their joint extent. The knob draws the value the view holds, and
 * queues a SetSendLevel action only when this frame's input yields a different one.
 */
#include "plugin/editor/meter.hpp"

#include "plugin/editor/focus.hpp"
#include "plugin/editor/pixels.hpp"
#include "util/format.hpp"

#include <algorithm>
#include <cmath>

namespace tonvera::editor {

namespace {

constexpr float BAR_ROUNDING = 3.0F;
constexpr float ZONE_ROUNDING = 2.0F;
constexpr float MARKER_WIDTH = 2.0F;
constexpr float ARC_WIDTH = 3.0F;
constexpr float NEEDLE_WIDTH = 2.0F;
constexpr const char* KNOB_ID = "##send-level";

ImVec2 on_circle(ImVec2 centre, float radius, float angle) {
    return ImVec2(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle));
}

// The thresholds match the zone boundaries, so the marker takes the colour of the zone it sits in:
// -10 dB gives yellow.
ImU32 peak_colour(float held_db) {
    if (held_db >= -6.0F) return METER_RED;
    if (held_db >= -18.0F) return METER_YELLOW;
    return METER_GREEN;
}

}  // namespace

// Maps -60..0 dB linearly onto the bar: -30 dB on a bar from 100 with width 200 gives 0.5 and x
// 200. A NaN level passes through std::clamp unchanged, so the result is NaN too.
float meter_x(float level_db, float left, float width) {
    return left + std::clamp((level_db + 60.0F) / 60.0F, 0.0F, 1.0F) * width;
}

// Each zone runs from its start to the lesser of its end and the meter's x. For a meter at -12 dB
// on a bar from 0 with width 60, xm is 48: green spans 0..42, yellow 42..48, and red 54..48 is
// empty.
std::array<ZoneSpan, 3> meter_zones(float meter_db, float left, float width) {
    std::array<ZoneSpan, 3> spans{};
    const float xm = meter_x(meter_db, left, width);
    for (std::size_t i = 0; i < METER_ZONES.size(); ++i) {
        const MeterZone& zone = METER_ZONES[i];
        float x1 = meter_x(zone.to_db, left, width);
        // A meter value that is not a number leaves the zone's own end.
        if (!std::isnan(xm)) x1 = std::min(x1, xm);
        spans[i] = {meter_x(zone.from_db, left, width), x1, zone.colour};
    }
    return spans;
}

std::optional<PeakMarker> peak_marker(float held_db, float left, float width) {
    // The negated comparison also sends NaN to no marker.
    if (!(held_db > METER_FLOOR_DB)) return std::nullopt;
    // Inset by one point on each side so the 2-point line stays inside the bar's clip rectangle.
    const float x = std::clamp(meter_x(held_db, left, width), left + 1.0F, left + width - 1.0F);
    return PeakMarker{x, peak_colour(held_db)};
}

std::string held_text(float held_db) {
    // The negated comparison shows dashes for NaN as well as at or below the floor.
    if (!(held_db > METER_FLOOR_DB)) return "-- dB";
    return util::fixed(held_db, 0) + " dB";
}

std::string send_text(float send_level_db) {
    return "Send " + util::fixed(send_level_db, 1, true) + " dB";
}

float meter_area_width(float available) {
    // Never below METER_MIN_WIDTH, so a narrow column makes the row overflow rather than shrink
    // the meter further.
    return std::max(available - KNOB_AREA_WIDTH - ITEM_SPACING, METER_MIN_WIDTH);
}

float meter_bar_width(float area_width, float label_width) {
    // The bar gets what remains after the label, the fixed value cell and the two gaps between
    // them.
    const float after_label = area_width - label_width - ITEM_SPACING;
    return std::max(after_label - METER_VALUE_WIDTH - ITEM_SPACING, METER_MIN_WIDTH);
}

float knob_value(float shown_db, const KnobInput& input) {
    float v = shown_db;
    // Pointer movement down lowers the level. From -6 dB, 10 points down gives -8.5 dB, or -6.5 dB
    // with Shift held.
    v -= (input.fine ? KNOB_FINE_STEP_DB : KNOB_DRAG_STEP_DB) * input.drag_points;
    v += KNOB_KEY_STEP_DB * static_cast<float>(input.key_steps);
    v += KNOB_KEY_STEP_DB * static_cast<float>(input.access_steps);
    // A double click overrides any drag or keys in the same frame.
    if (input.double_clicked) v = SEND_LEVEL_DEFAULT_DB;
    // Checked before clamping, since std::clamp would pass NaN through.
    if (!std::isfinite(v)) return SEND_LEVEL_DEFAULT_DB;
    return std::clamp(v, SEND_LEVEL_MIN_DB, SEND_LEVEL_MAX_DB);
}

// Negated equality, so a NaN shown value always differs and its replacement gets queued.
bool knob_changed(float shown_db, float new_db) { return !(new_db == shown_db); }

float knob_fraction(float shown_db) {
    const float s = std::isfinite(shown_db) ? shown_db : SEND_LEVEL_DEFAULT_DB;
    // The value's place in the range as 0..1, from the clamped value.
    return (std::clamp(s, SEND_LEVEL_MIN_DB, SEND_LEVEL_MAX_DB) - SEND_LEVEL_MIN_DB) /
           (SEND_LEVEL_MAX_DB - SEND_LEVEL_MIN_DB);
}

std::array<ImVec2, KNOB_ARC_POINTS> knob_arc(ImVec2 centre, float fraction) {
    std::array<ImVec2, KNOB_ARC_POINTS> points{};
    for (int i = 0; i < KNOB_ARC_POINTS; ++i) {
        // The arc starts at 3π/4, lower left with screen y growing down, and turns clockwise on
        // screen through 3π/2 to lower right. The 33 points are evenly spaced, and a fraction of 0
        // puts them all at the start.
        const float angle = KNOB_START_ANGLE + static_cast<float>(i) /
                                                   static_cast<float>(KNOB_ARC_POINTS - 1) *
                                                   fraction * KNOB_SWEEP;
        points[static_cast<std::size_t>(i)] = on_circle(centre, KNOB_ARC_RADIUS, angle);
    }
    return points;
}

std::array<ImVec2, 2> knob_needle(ImVec2 centre, float fraction) {
    const float angle = KNOB_START_ANGLE + fraction * KNOB_SWEEP;
    // From radius 3 to 13, inside the 14-point face.
    return {on_circle(centre, KNOB_NEEDLE_FROM, angle), on_circle(centre, KNOB_NEEDLE_TO, angle)};
}

void level_row(const Ui& ui, const EditorView& view, Actions& actions) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float meter_width = meter_area_width(ImGui::GetContentRegionAvail().x);
    level_meter(ui, view, meter_width);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + meter_width + ITEM_SPACING, origin.y));
    level_knob(ui, view, actions);
    // The row's extent, for what follows it.
    ImGui::SetCursorScreenPos(origin);
    // Covers both areas at the taller height, so the layout continues below the whole row.
    ImGui::Dummy(ImVec2(meter_width + ITEM_SPACING + KNOB_AREA_WIDTH,
                        std::max(METER_AREA_HEIGHT, KNOB_AREA_HEIGHT)));
}

void level_meter(const Ui& ui, const EditorView& view, float width) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float centre_y = origin.y + METER_AREA_HEIGHT / 2.0F;

    ImGui::PushFont(ui.font(TextStyle::Body));
    const ImVec2 label_size = ImGui::CalcTextSize("Level");
    ImGui::PopFont();
    // The label is centred vertically in the 42-point area, as are the bar and the value.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, centre_y - label_size.y / 2.0F));
    label(ui, "Level", MUTED_COLOUR);

    const float bar_left = origin.x + label_size.x + ITEM_SPACING;
    const float bar_width = meter_bar_width(width, label_size.x);
    const ImVec2 bar_min(bar_left, centre_y - METER_BAR_HEIGHT / 2.0F);
    const ImVec2 bar_max(bar_left + bar_width, bar_min.y + METER_BAR_HEIGHT);
    ImGui::SetCursorScreenPos(bar_min);
    // Reserves the bar's space in the layout; the bar itself is drawn on the draw list below.
    ImGui::Dummy(ImVec2(bar_width, METER_BAR_HEIGHT));

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Clips the zone rectangles to the bar so that their ends cannot spill past its rounded
    // corners.
    draw->PushClipRect(bar_min, bar_max, true);
    draw->AddRectFilled(bar_min, bar_max, WELL_FILL, BAR_ROUNDING);
    for (const ZoneSpan& zone : meter_zones(view.meter_db, bar_left, bar_width)) {
        if (zone.x1 > zone.x0) {
            draw->AddRectFilled(ImVec2(zone.x0, bar_min.y), ImVec2(zone.x1, bar_max.y), zone.colour,
                                ZONE_ROUNDING);
        }
    }
    if (const auto marker = peak_marker(view.held_db, bar_left, bar_width)) {
        draw->AddLine(ImVec2(marker->x, bar_min.y), ImVec2(marker->x, bar_max.y), marker->colour,
                      MARKER_WIDTH);
    }
    draw->PopClipRect();

    const std::string value = held_text(view.held_db);
    const float cell_left = bar_max.x + ITEM_SPACING;
    ImGui::PushFont(ui.font(TextStyle::Monospace));
    const ImVec2 value_size = ImGui::CalcTextSize(value.c_str());
    ImGui::PopFont();
    // Centred in a cell of fixed width, so the bar keeps its width as the readout's text changes.
    ImGui::SetCursorScreenPos(ImVec2(cell_left + (METER_VALUE_WIDTH - value_size.x) / 2.0F,
                                     centre_y - value_size.y / 2.0F));
    label(ui, value, MUTED_COLOUR, TextStyle::Monospace);
}

ImGuiID level_knob_id() { return ImGui::GetID(KNOB_ID); }

void level_knob(const Ui& ui, const EditorView& view, Actions& actions) {
    const float shown = view.send_level_db;
    const ImVec2 area = ImGui::GetCursorScreenPos();
    const ImVec2 knob_min(area.x + (KNOB_AREA_WIDTH - KNOB_SIZE) / 2.0F, area.y);
    ImGui::SetCursorScreenPos(knob_min);
    ImGui::InvisibleButton(KNOB_ID, ImVec2(KNOB_SIZE, KNOB_SIZE));
    tab_stop();
    // The same id that level_knob_id returns, used to ask the Ui for assistive steps.
    const ImGuiID id = ImGui::GetID(KNOB_ID);
    const ImGuiIO& io = ImGui::GetIO();
    const bool focused = ImGui::IsItemFocused();

    KnobInput input;
    // The press itself moves nothing: only movement while held drags.
    if (ImGui::IsItemActive() && !ImGui::IsItemActivated()) input.drag_points = io.MouseDelta.y;
    input.fine = io.KeyShift;
    if (focused) {
        const WindowFrame& frame = ui.frame;
        const int up = frame.key_presses(ImGuiKey_UpArrow);
        const int right = frame.key_presses(ImGuiKey_RightArrow);
        const int down = frame.key_presses(ImGuiKey_DownArrow);
        const int left = frame.key_presses(ImGuiKey_LeftArrow);
        // Each arrow press counted this frame counts once. One Up and one Left cancel out.
        input.key_steps = up + right - down - left;
        // The arrows stay with the knob: the toolkit's navigation would move the focus away,
        // on a press and on its own repeats of a held arrow alike.
        bool arrow_down = false;
        for (const int arrow :
             {ImGuiKey_UpArrow, ImGuiKey_RightArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow}) {
            arrow_down = arrow_down || ImGui::IsKeyDown(ImGui::GetKeyIndex(arrow));
        }
        if (arrow_down) ImGui::NavMoveRequestCancel();
    }
    input.access_steps = ui.access_steps(id);
    input.double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0);
    // Only a value that differs from the shown one is queued.
    const float value = knob_value(shown, input);
    if (knob_changed(shown, value))
        actions.push_back(EditorAction{EditorAction::SetSendLevel{value}});

    TextRecording::record(DrawnText{DrawnText::Kind::Slider, "Level to Discord", TEXT_COLOUR,
                                    ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
    // Above the knob: below it stands the caption, the one readout of what the arrows change.
    hover_text_above(
        "Level sent to Discord. Drag up or down (Shift: finer); double-click for -6 dB.");

    const ImVec2 centre(knob_min.x + KNOB_SIZE / 2.0F, knob_min.y + KNOB_SIZE / 2.0F);
    // Drawn from the shown value, so a change queued this frame does not show yet.
    const float fraction = knob_fraction(shown);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddCircleFilled(centre, KNOB_FACE_RADIUS, WELL_FILL);
    // The full track goes down first; the value's arc is then drawn over it in the accent colour.
    const auto track = knob_arc(centre, 1.0F);
    draw->AddPolyline(track.data(), KNOB_ARC_POINTS, CARD_STROKE, 0, ARC_WIDTH);
    const auto arc = knob_arc(centre, fraction);
    draw->AddPolyline(arc.data(), KNOB_ARC_POINTS, ACCENT, 0, ARC_WIDTH);
    const auto needle = knob_needle(centre, fraction);
    draw->AddLine(needle[0], needle[1], TEXT_COLOUR, NEEDLE_WIDTH);
    // Focus is shown only by this ring around the knob.
    if (focused) circle_on_pixels(*draw, centre, KNOB_FOCUS_RADIUS, ACCENT);

    const std::string caption = send_text(shown);
    ImGui::PushFont(ui.font(TextStyle::Small));
    const float caption_width = ImGui::CalcTextSize(caption.c_str()).x;
    ImGui::PopFont();
    ImGui::SetCursorScreenPos(ImVec2(area.x + (KNOB_AREA_WIDTH - caption_width) / 2.0F,
                                     knob_min.y + KNOB_SIZE + ITEM_SPACING));
    label(ui, caption, MUTED_COLOUR, TextStyle::Small);
}

}  // namespace tonvera::editor
