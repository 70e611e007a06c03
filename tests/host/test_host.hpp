// Our test host: loads a built plug-in module (dlopen on Linux, LoadLibraryW on Windows) and
// drives it as a DAW would, through either standard's real entry points.
//
//   auto host = TestHost::load(TONVERA_MODULE_PATH);        // std::expected
//   auto instance = (*host)->vst3().create();                // or ->clap().create()
//   instance->activate(48000.0, 512);
//   auto block = Block::make(2, 256, /*in_place=*/true);
//   instance->queue_bypass(true);                            // arrives with the next block
//   instance->process(block);
//   std::optional<std::string> saved = instance->save_state();
//   HostLoop loop;                                            // the editor's run loop
//   instance->open_editor(parent_x_window, loop);
//   loop.run_until([&] { return ...; });
//
// Streams given to the plug-in move at most a few bytes per call, as some hosts' do.
#pragma once

#include "tests/host/module_library.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::testing {

class Vst3Side;
class ClapSide;
class HostLoop;

struct EditorPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const EditorPixels&, const EditorPixels&) = default;
    friend std::ostream& operator<<(std::ostream& out, const EditorPixels& size) {
        return out << size.width << " x " << size.height;
    }
};

// What the editor answered when it asked for a size and the host applied it at once, as a
// host that checks does (VST3: checkSizeConstraint, getSize, then onSize; CLAP: get_size,
// then set_size).
struct ResizeAnswer {
    EditorPixels asked;
    EditorPixels told;      // the editor's own size at that moment
    bool accepted = false;  // it took the size it asked for
    friend bool operator==(const ResizeAnswer&, const ResizeAnswer&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ResizeAnswer& answer) {
        return out << "asked " << answer.asked << ", told " << answer.told
                   << (answer.accepted ? ", accepted" : ", refused");
    }
};

// The bytes a host stream moves per call unless a test asks for another size.
inline constexpr std::size_t STREAM_CHUNK = 3;

// One block of audio as the host hands it over: separate input and output buffers, or one
// buffer for both (in place).
struct Block {
    std::vector<std::vector<float>> input;   // per channel
    std::vector<std::vector<float>> output;  // per channel; unused in place
    bool in_place = false;

    // `channels` channels of `frames` samples; the input holds a distinct test signal per
    // channel and a separate output holds a marker value that no signal sample has.
    static Block make(std::size_t channels, std::size_t frames, bool in_place);
    // The signal Block::make puts into a channel.
    static std::vector<float> signal(std::size_t channel, std::size_t frames);

    // What the host reads back after the call.
    std::vector<std::vector<float>>& result() { return in_place ? input : output; }
    std::size_t frames() const { return input.empty() ? 0 : input.front().size(); }
};

// Sees each call into a plug-in's process entry on the thread that makes it: before() right
// ahead of the call and after() as soon as it returns, so that a test can watch what the
// plug-in itself does there, without the host's own work around the call.
class ProcessObserver {
public:
    virtual ~ProcessObserver() = default;
    virtual void before() noexcept = 0;
    virtual void after() noexcept = 0;
};

// A normalised parameter value as Instance::edits() writes it.
std::string edit_value_text(double value);

// One plug-in instance, the same under both standards. Destroying it shuts the instance
// down in the standard's order (stop processing, deactivate, terminate, release).
class Instance {
public:
    virtual ~Instance() = default;

    // Processing set-up and activation at the given rate; false when the plug-in refused.
    virtual bool activate(double sample_rate, std::uint32_t max_frames) = 0;
    virtual void deactivate() = 0;
    // One process call; false when the plug-in reported anything but normal processing.
    virtual bool process(Block& block) = 0;
    // A host change of the "bypass" parameter, delivered with the next process call (in
    // the order queued, each at a later sample of the block).
    virtual void queue_bypass(bool on) = 0;
    // The "bypass" value as the host reads it from the plug-in.
    virtual bool bypass() = 0;
    // The plug-in's saved state through a host stream, or none when it reported failure.
    virtual std::optional<std::string> save_state(std::size_t chunk = STREAM_CHUNK) = 0;
    // Restores a saved state; the plug-in's own result.
    virtual bool load_state(std::string_view state, std::size_t chunk = STREAM_CHUNK) = 0;
    // Releases the instance at once, whatever its state (a host that destroys an active,
    // processing instance); the object must not be used afterwards but may be destroyed.
    virtual void destroy_abruptly() = 0;

    // --- The editor, embedded in a window of the host's (an X window; on Windows a window
    //     handle), driven by a HostLoop ---
    // Asks for the editor and attaches it to parent (VST3: create_view, set_frame, attached;
    // CLAP: create, set_scale, set_parent, show); false when the plug-in refused a step.
    virtual bool open_editor(std::uintptr_t parent, HostLoop& loop) = 0;
    // Closes it (VST3: removed, then the view released; CLAP: destroy). Nothing when closed.
    virtual void close_editor() = 0;
    // The size the plug-in reports for its editor; none when it reports none.
    virtual std::optional<EditorPixels> editor_size() = 0;
    // The last size the editor asked the host for (IPlugFrame::resizeView, CLAP
    // request_resize).
    virtual std::optional<EditorPixels> requested_size() const = 0;
    // Every such request, with the editor's answers when the host applied it.
    virtual std::vector<ResizeAnswer> resize_answers() const = 0;
    // The parameter edits the host was told of from the editor, in order: "begin <id>",
    // "value <id> <normalised value>", "end <id>" (VST3: the component handler's calls;
    // CLAP: the output events of process and flush).
    virtual std::vector<std::string> edits() const = 0;
    // How often the plug-in marked the host's project unsaved for a change that is no
    // parameter edit (VST3: IComponentHandler2::setDirty(true); CLAP: the state extension's
    // mark_dirty).
    virtual int unsaved_marks() const = 0;
    // A careless host: fires every timer the editor ever registered, dropped ones included.
    virtual void fire_stale_timers() = 0;

    // Every later process call is shown to the observer (null: none); it must outlive them.
    void observe_process(ProcessObserver* observer) { observer_ = observer; }

protected:
    // Makes the plug-in's process call, shown to the observer.
    template <class Call>
    auto observed(Call call) {
        if (observer_ != nullptr) observer_->before();
        const auto result = call();
        if (observer_ != nullptr) observer_->after();
        return result;
    }

private:
    ProcessObserver* observer_ = nullptr;
};

class TestHost {
public:
    // Loads the module; its entries run when a side is first used.
    static std::expected<std::unique_ptr<TestHost>, std::string> load(
        const std::filesystem::path& module);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The module's export of that name; null when absent.
    void* symbol(const char* name) const { return module_.symbol(name); }

    // The VST3 side: the module entry on first use, the module exit when the host goes.
    Vst3Side& vst3();
    // The CLAP side: clap_entry.init on first use, deinit when the host goes.
    ClapSide& clap();

private:
    TestHost(std::filesystem::path path, ModuleLibrary module);

    std::filesystem::path path_;
    ModuleLibrary module_;
    std::unique_ptr<Vst3Side> vst3_;
    std::unique_ptr<ClapSide> clap_;
};

}  // namespace tonvera::testing
