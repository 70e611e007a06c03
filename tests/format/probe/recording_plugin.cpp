// A probe module: the real format layer and the real StreamPlugin, with every hook that the
// format layer calls written to a journal that the test reads through an extra export.
#include "format/plugin.hpp"
#include "plugin/lib/stream_plugin.hpp"
#include "util/format.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tonvera {

namespace {

// The one journal of the process, shared by every instance and editor; the lock guards both the
// appends and the taking.
std::mutex journal_lock;
std::string journal;

// Swallows anything the formatting or append throws, so a lost line never escapes a noexcept hook
// or a destructor.
void record(const std::string& line) noexcept {
    try {
        const std::lock_guard lock(journal_lock);
        journal += line;
        journal += '\n';
    } catch (...) {
    }
}

// Passes size and open straight to the inner editor; only its release is journaled, under the
// number of the plug-in that made it.
class RecordingEditor final : public FormatEditor {
public:
    RecordingEditor(std::unique_ptr<FormatEditor> inner, std::uint32_t instance)
        : inner_(std::move(inner)), instance_(instance) {}
    // The line is written before inner_ is destroyed, since the body runs before the members go.
    ~RecordingEditor() override { record(util::format("{} editor released", instance_)); }

    EditorSize size() override { return inner_->size(); }
    std::expected<std::unique_ptr<EditorWindow>, std::string> open(
        std::uintptr_t parent, std::shared_ptr<HostContext> context, WindowExtras extras) override {
        return inner_->open(parent, std::move(context), std::move(extras));
    }

private:
    std::unique_ptr<FormatEditor> inner_;
    std::uint32_t instance_;
};

// Each hook writes "<instance number> <hook>" before handing the call to the real StreamPlugin, so
// the journal shows the order in which the format layer called them.
class RecordingPlugin final : public FormatPlugin {
public:
    // inner_ is built before this body runs, so number() already holds this instance's number.
    RecordingPlugin() { record(util::format("{} constructed", number())); }
    ~RecordingPlugin() override { record(util::format("{} destroyed", number())); }

    std::shared_ptr<FormatParams> params() override {
        record(util::format("{} params", number()));
        return inner_.params();
    }
    std::unique_ptr<FormatEditor> editor() override {
        auto editor = inner_.editor();
        // Writes "N editor none" and returns null when the real plug-in has no editor, so no
        // wrapper is made.
        record(util::format("{} editor{}", number(), editor ? "" : " none"));
        if (!editor) return nullptr;
        return std::make_unique<RecordingEditor>(std::move(editor), number());
    }
    void initialize(float sample_rate) override {
        record(util::format("{} initialize {}", number(), sample_rate));
        inner_.initialize(sample_rate);
    }
    void process(AudioBlock block) noexcept override {
        // For a block of 2 channels and 256 frames this writes "N process 2x256"; it runs on the
        // host's audio thread and waits for the journal's lock.
        record(util::format("{} process {}x{}", number(), block.channels.size(), block.frames));
        inner_.process(block);
    }

private:
    std::uint32_t number() const { return inner_.instance_number(); }

    StreamPlugin inner_;
};

std::unique_ptr<FormatPlugin> make_recording_plugin() {
    return std::make_unique<RecordingPlugin>();
}

const format::PluginBinding binding(&make_recording_plugin);

}  // namespace

}  // namespace tonvera

// The journal since the last call, one hook per line; the text stays valid until the next call.
extern "C" __attribute__((visibility("default"))) const char* tonvera_probe_take_journal() {
    // Static so the returned pointer outlives the call; exchange empties the journal, so each call
    // returns only the lines written since the previous one.
    static std::string taken;
    const std::lock_guard lock(tonvera::journal_lock);
    taken = std::exchange(tonvera::journal, {});
    return taken.c_str();
}
