// What the format layer asks of a plug-in, and what it hands to it. The format layer drives
// one plug-in object per instance through these hooks, in this order: the constructor
// (through the module's PluginBinding), params() and the parameter map, editor() once, then
// initialize() on each activation, process() per audio block, and the destructor.
#pragma once

#include "format/params.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tonvera {

// The block's main buffer: every channel holds `frames` samples, processed in place (the
// host's input when process() begins, the output when it returns).
struct AudioBlock {
    std::span<float* const> channels;
    std::size_t frames = 0;

    std::span<float> channel(std::size_t index) const noexcept { return {channels[index], frames}; }
};

// A size in physical pixels, as hosts speak of editor sizes.
struct EditorSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const EditorSize&, const EditorSize&) = default;
};

// The format layer's editor-to-host context: the gestures through which an editor changes a
// host parameter, so that the host records them (undo, automation) and follows the value.
// Called on the host's GUI thread while the editor's window is open.
class HostContext {
public:
    virtual ~HostContext() = default;

    virtual void begin_set_parameter(const BoolParam& param) = 0;
    virtual void set_parameter_normalized(const BoolParam& param, double normalized) = 0;
    virtual void end_set_parameter(const BoolParam& param) = 0;
    // A saved setting that is no host parameter changed: the host marks its project
    // unsaved, or it closes the project without asking and the change is lost.
    virtual void mark_state_changed() = 0;
};

// What the format layer hands through to the window unchanged.
struct WindowExtras {
    // Asks the host to give the editor a new size, after the window took it itself (a zoom
    // change); the host answers through its own editor interfaces.
    std::function<void(EditorSize)> request_resize;
    // The window began or ceased to show (EditorWindow::showing) without the format layer
    // asking: the host hid or showed its own window.
    std::function<void()> showing_changed;
};

// An open editor window inside the host's window. The format layer drives it from the
// host's run loop: the display connection's descriptor and a timer. Destroying it closes
// the window; all of it runs on the host's GUI thread.
class EditorWindow {
public:
    virtual ~EditorWindow() = default;

    // The descriptor to watch for input, or -1 when there is none.
    virtual int connection_fd() const = 0;
    // The descriptor watch's call and the host timer's.
    virtual void handle_events() = 0;
    virtual void tick() = 0;
    virtual void set_visible(bool visible) = 0;
    // Whether the window is on screen (shown, in host windows that are all shown). One that
    // is not draws nothing, and learns that it shows again from its own events: the host's
    // timer may rest meanwhile (see format::wants_timer).
    virtual bool showing() const = 0;
};

// The editor object a plug-in hands to the format layer. The format layer owns it for the
// rest of the instance's life, longer than the plug-in object itself; the host's editor
// interfaces (VST3 IPlugView, CLAP gui) reach the editor through it, on the GUI thread.
class FormatEditor {
public:
    virtual ~FormatEditor() = default;

    // The size the host is told.
    virtual EditorSize size() = 0;
    // Opens the window as a child of the host's window (an X11 window id on Linux); the
    // error is a text for the format layer's diagnostics.
    virtual std::expected<std::unique_ptr<EditorWindow>, std::string> open(
        std::uintptr_t parent, std::shared_ptr<HostContext> context, WindowExtras extras) = 0;
};

class FormatPlugin {
public:
    virtual ~FormatPlugin() = default;

    // A shared reference to the parameter object; asked once, right after construction.
    virtual std::shared_ptr<FormatParams> params() = 0;
    // Asked once while the instance is created, after the parameter map.
    virtual std::unique_ptr<FormatEditor> editor() = 0;
    // Activation with the host's sample rate; cannot fail.
    virtual void initialize(float sample_rate) = 0;
    // Audio thread: no lock, allocation, system call or log line.
    virtual void process(AudioBlock block) noexcept = 0;
};

namespace format {

using PluginMaker = std::unique_ptr<FormatPlugin> (*)();

// Names the plug-in that a module carries. Each module defines one of these at namespace
// scope beside its exports, so that the binding is in place when the module has loaded,
// before the host calls any entry point.
class PluginBinding {
public:
    explicit PluginBinding(PluginMaker maker) noexcept;
};

// Builds the module's plug-in; throws when the module bound none.
std::unique_ptr<FormatPlugin> new_plugin();

// Whether an open window needs the host's timer now: while it shows, or while the host hides
// it without the window being able to notice the end of it by itself (no watched descriptor,
// on a system whose windows are not driven by their own messages).
bool wants_timer(const EditorWindow& window, bool visible, bool fd_watched) noexcept;

// Opens the editor's window for one standard's editor interface (standard names it in the
// diagnostics); null when it could not open.
std::unique_ptr<EditorWindow> open_editor_window(
    FormatEditor& editor, std::uintptr_t parent,
    const std::function<std::shared_ptr<HostContext>()>& context, WindowExtras extras,
    std::string_view standard) noexcept;

}  // namespace format

}  // namespace tonvera
