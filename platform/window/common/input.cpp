/*
 * Queues the window system's input and hands it to ImGui one frame-sized batch at a time. The
 * recording methods drop out-of-range numbers and transitions that repeat the queued state, and
 * turn a held key's further press into a repeat. feed() asks frame_batch_length how many leading
 * events the next frame may take, applies those to ImGuiIO, counts key presses and erases them.
 * The batch rules depend on io.WantTextInput as it stands when feed() is called, and feed() is
 * meant to run once per frame until it returns false.
 */
#include "platform/window/common/input.hpp"

#include "util/overloaded.hpp"

#include <bitset>
#include <iterator>

namespace tonvera::window {

namespace {

using util::Overloaded;

bool valid_key(int key) { return key >= 0 && key < WindowFrame::KEY_COUNT; }
bool valid_button(int button) { return button >= 0 && button < InputQueue::MOUSE_BUTTONS; }

// Letter keys matter to ImGui 1.86 only together with Ctrl (copy, paste, undo ...), when they
// type no text, so their changes may share a frame with text in either order.
bool is_shortcut_letter(int key) {
    switch (key) {
        case ImGuiKey_A:
        case ImGuiKey_C:
        case ImGuiKey_V:
        case ImGuiKey_X:
        case ImGuiKey_Y:
        case ImGuiKey_Z: return true;
        default: return false;
    }
}

bool is_modifier(int key) { return key >= WindowFrame::KEY_CTRL && key < WindowFrame::KEY_COUNT; }

}  // namespace

// Walks the events in order, remembering what the batch has already seen, and stops at the first
// one that does not fit, so order is never changed. The first event of a non-empty span always
// fits, since every test needs an earlier event. Example: [Shift down, Tab down, Shift up] takes
// 2, because Shift's release is a modifier change after Tab's press. [move, button 0 down, button
// 0 up] also takes 2, because the release repeats button 0 within the batch.
std::size_t frame_batch_length(std::span<const InputEvent> events, bool text_field_active) {
    bool moved = false;
    bool wheeled = false;
    bool typed = false;
    bool editing_key_changed = false;
    bool key_pressed = false;  // a key other than a modifier went down
    // Which buttons and keys already changed in this batch; a second change of the same one ends
    // it.
    std::bitset<InputQueue::MOUSE_BUTTONS> buttons;
    std::bitset<WindowFrame::KEY_COUNT> keys;

    std::size_t taken = 0;
    for (const InputEvent& event : events) {
        const bool fits = std::visit(Overloaded{
                                         [&](const MouseMove&) {
                                             // A move after a button or key change, a wheel turn
                                             // or text waits for the next frame.
                                             if (buttons.any() || wheeled || keys.any() || typed)
                                                 return false;
                                             moved = true;
                                             return true;
                                         },
                                         [&](const MouseWheel&) {
                                             // A wheel turn after a move or a button change waits
                                             // for the next frame.
                                             if (moved || buttons.any()) return false;
                                             wheeled = true;
                                             return true;
                                         },
                                         [&](const MouseButton& e) {
                                             if (!valid_button(e.button))
                                                 return true;  // ignored by feed()
                                             // A release waits for a frame that has seen the
                                             // pointer's last move with the button still held: that
                                             // move is the end of a drag.
                                             if (buttons[e.button] || wheeled || (moved && !e.down))
                                                 return false;
                                             // A press may follow a move in the same batch,
                                             // because the frame sees it at the final pointer
                                             // position.
                                             buttons[e.button] = true;
                                             return true;
                                         },
                                         [&](const KeyChange& e) {
                                             if (!valid_key(e.key))
                                                 return true;  // ignored by feed()
                                             const bool editing = !is_shortcut_letter(e.key);
                                             // Letter keys of the editing shortcuts may follow
                                             // text; other keys may not.
                                             if (keys[e.key] || (typed && editing) || buttons.any())
                                                 return false;
                                             // The frame reads a press with the modifiers as they
                                             // stand at its end.
                                             if (is_modifier(e.key) && key_pressed) return false;
                                             keys[e.key] = true;
                                             editing_key_changed = editing_key_changed || editing;
                                             key_pressed =
                                                 key_pressed || (e.down && !is_modifier(e.key));
                                             return true;
                                         },
                                         [&](const KeyRepeat& e) {
                                             if (!valid_key(e.key))
                                                 return true;  // ignored by feed()
                                             const bool editing = !is_shortcut_letter(e.key);
                                             // Repeats set no bit in keys, so several repeats of
                                             // one key can share a batch, and each one counts as a
                                             // press.
                                             if ((typed && editing) || buttons.any()) return false;
                                             editing_key_changed = editing_key_changed || editing;
                                             key_pressed = key_pressed || !is_modifier(e.key);
                                             return true;
                                         },
                                         [&](const TextInput&) {
                                             // Text waits behind an editing key change only while
                                             // a text field is active; behind a button change, a
                                             // move or a wheel turn it always waits.
                                             if ((editing_key_changed && text_field_active) ||
                                                 buttons.any() || moved || wheeled) {
                                                 return false;
                                             }
                                             typed = true;
                                             return true;
                                         },
                                         [&](const FocusChange&) { return true; },
                                     },
                                     event);
        if (!fits) break;
        ++taken;
    }
    return taken;
}

void InputQueue::move(float x, float y) { events_.emplace_back(MouseMove{x, y}); }

void InputQueue::wheel(float horizontal, float vertical) {
    events_.emplace_back(MouseWheel{horizontal, vertical});
}

// buttons_down_ is the state as queued, not the state ImGui has seen, so a down following a queued
// down is dropped even before either is fed.
void InputQueue::button(int button, bool down) {
    if (!valid_button(button)) return;
    if (buttons_down_[button] == down) return;
    buttons_down_[button] = down;
    events_.emplace_back(MouseButton{button, down});
}

void InputQueue::key(int key, bool down) {
    if (!valid_key(key)) return;
    // A press of a key already held becomes a KeyRepeat; a release of a key that is not held is
    // dropped.
    if (keys_down_[key] == down) {
        if (down) events_.emplace_back(KeyRepeat{key});
        return;
    }
    keys_down_[key] = down;
    events_.emplace_back(KeyChange{key, down});
}

void InputQueue::text(char32_t character) {
    // Control characters reach the toolkit as keys, never as text.
    if (character < 0x20 || character == 0x7F) return;
    events_.emplace_back(TextInput{character});
}

// The releases are queued before the FocusChange, so the batch rules keep them ahead of it and no
// key stays down in ImGui while the window lacks focus.
void InputQueue::focus(bool focused) {
    if (!focused) {
        for (int key = 0; key < WindowFrame::KEY_COUNT; ++key) {
            if (keys_down_[key]) {
                keys_down_[key] = false;
                events_.emplace_back(KeyChange{key, false});
            }
        }
    }
    events_.emplace_back(FocusChange{focused});
}

// Goes through button(), so only buttons that are held produce release events.
void InputQueue::release_buttons() {
    for (int b = 0; b < MOUSE_BUTTONS; ++b) button(b, false);
}

bool InputQueue::feed(ImGuiIO& io) {
    // The span views events_ unchanged for the whole loop; only io and presses_ are written until
    // the erase.
    const std::span<const InputEvent> pending(events_);
    // A batch always takes at least one event, so the queue drains.
    const std::size_t count = frame_batch_length(pending, io.WantTextInput);
    for (std::size_t i = 0; i < count; ++i) {
        std::visit(Overloaded{
                       [&](const MouseMove& e) { io.MousePos = ImVec2(e.x, e.y); },
                       [&](const MouseWheel& e) {
                           io.MouseWheelH += e.horizontal;
                           io.MouseWheel += e.vertical;
                       },
                       [&](const MouseButton& e) {
                           // Invalid numbers fit any batch and are skipped here.
                           if (valid_button(e.button)) io.MouseDown[e.button] = e.down;
                       },
                       [&](const KeyChange& e) {
                           if (!valid_key(e.key)) return;
                           // Presses accumulate across batches until clear_presses(); a down and
                           // every repeat each add one.
                           if (e.down) ++presses_[e.key];
                           io.KeysDown[e.key] = e.down;
                           // The modifier keys also drive ImGui's modifier flags, which shortcuts
                           // read.
                           switch (e.key) {
                               case WindowFrame::KEY_CTRL: io.KeyCtrl = e.down; break;
                               case WindowFrame::KEY_SHIFT: io.KeyShift = e.down; break;
                               case WindowFrame::KEY_ALT: io.KeyAlt = e.down; break;
                               case WindowFrame::KEY_SUPER: io.KeySuper = e.down; break;
                               default: break;
                           }
                       },
                       [&](const KeyRepeat& e) {
                           // A repeat changes no io state; it only counts as a press.
                           if (valid_key(e.key)) ++presses_[e.key];
                       },
                       [&](const TextInput& e) { io.AddInputCharacter(e.character); },
                       [&](const FocusChange& e) { io.AddFocusEvent(e.focused); },
                   },
                   events_[i]);
    }
    // Only the fed prefix is removed; the rest waits, and the return value tells the caller that
    // another frame is needed.
    events_.erase(events_.begin(), std::next(events_.begin(), static_cast<std::ptrdiff_t>(count)));
    return !events_.empty();
}

}  // namespace tonvera::window
