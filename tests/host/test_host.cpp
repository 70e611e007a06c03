/*
 * Builds the audio blocks tests feed to a plug-in and the TestHost that owns the loaded module,
 * creating its VST3 or CLAP side only on first use and destroying both before the module unloads.
 */
#include "tests/host/test_host.hpp"

#include "tests/host/clap_host.hpp"
#include "tests/host/vst3_host.hpp"

#include <sstream>
#include <utility>

namespace tonvera::testing {

std::vector<float> Block::signal(std::size_t channel, std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Distinct per channel and sample, within -1..1.
        samples[i] = static_cast<float>(
            (static_cast<double>((i * 37 + channel * 101) % 200) - 100.0) / 128.0);
    }
    return samples;
}

Block Block::make(std::size_t channels, std::size_t frames, bool in_place) {
    constexpr float MARKER = 7.0f;  // outside every signal's range
    Block block;
    block.in_place = in_place;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        block.input.push_back(signal(ch, frames));
        // In place no output is made; result() then reads the input.
        if (!in_place) block.output.emplace_back(frames, MARKER);
    }
    return block;
}

std::string edit_value_text(double value) {
    std::ostringstream text;
    // Default stream formatting: six significant digits, so 0.5 gives "0.5" and 1/3 gives
    // "0.333333".
    text << value;
    return text.str();
}

std::expected<std::unique_ptr<TestHost>, std::string> TestHost::load(
    const std::filesystem::path& module) {
    auto library = ModuleLibrary::load(module);
    if (!library) return std::unexpected(library.error());
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<TestHost>(new TestHost(module, std::move(*library)));
}

TestHost::TestHost(std::filesystem::path path, ModuleLibrary module)
    : path_(std::move(path)), module_(std::move(module)) {}

TestHost::~TestHost() {
    // Both sides go before module_, which the members' reverse order destroys only after this
    // body.
    vst3_.reset();
    clap_.reset();
}

Vst3Side& TestHost::vst3() {
    if (!vst3_) vst3_ = std::make_unique<Vst3Side>(module_);
    return *vst3_;
}

ClapSide& TestHost::clap() {
    // CLAP hands the plug-in its path as UTF-8.
    const std::u8string path = path_.u8string();
    // The path is only used when the side is first made; its UTF-8 bytes are copied into a
    // std::string unchanged.
    if (!clap_) clap_ = std::make_unique<ClapSide>(module_, std::string(path.begin(), path.end()));
    return *clap_;
}

}  // namespace tonvera::testing
