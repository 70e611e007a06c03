#include "tests/host/test_host.hpp"

#include "tests/host/clap_host.hpp"
#include "tests/host/vst3_host.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <sstream>
#include <utility>

namespace tonvera::testing {

std::vector<float> Block::signal(std::size_t channel, std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Distinct per channel and sample, within -1..1.
        samples[i] = static_cast<float>((static_cast<double>((i * 37 + channel * 101) % 200) -
                                         100.0) /
                                        128.0);
    }
    return samples;
}

Block Block::make(std::size_t channels, std::size_t frames, bool in_place) {
    constexpr float MARKER = 7.0f;  // outside every signal's range
    Block block;
    block.in_place = in_place;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        block.input.push_back(signal(ch, frames));
        if (!in_place) block.output.emplace_back(frames, MARKER);
    }
    return block;
}

std::expected<std::unique_ptr<TestHost>, std::string> TestHost::load(
    const std::filesystem::path& module) {
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        return std::unexpected(error != nullptr ? error : "dlopen failed");
    }
    return std::unique_ptr<TestHost>(new TestHost(module, handle));
}

TestHost::TestHost(std::filesystem::path path, void* handle)
    : path_(std::move(path)), handle_(handle) {}

TestHost::~TestHost() {
    vst3_.reset();
    clap_.reset();
    dlclose(handle_);
}

void* TestHost::symbol(const char* name) const { return dlsym(handle_, name); }

Vst3Side& TestHost::vst3() {
    if (!vst3_) vst3_ = std::make_unique<Vst3Side>(handle_);
    return *vst3_;
}

ClapSide& TestHost::clap() {
    if (!clap_) clap_ = std::make_unique<ClapSide>(handle_, path_.string());
    return *clap_;
}

std::expected<std::vector<std::string>, std::string> defined_dynamic_symbols(
    const std::filesystem::path& module) {
    std::string quoted = "'";
    for (const char c : module.string()) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    const std::string command = "nm -D --defined-only " + quoted;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::unexpected("cannot run nm");
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (pclose(pipe) != 0) return std::unexpected("nm failed: " + output);

    // Lines read "<address> <type> <name>".
    std::vector<std::string> names;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.push_back(name);
    }
    return names;
}

}  // namespace tonvera::testing
