// What the format layer asks of a plug-in, and what it hands to it. The format layer drives
// one plug-in object per instance through these hooks, in this order: the constructor
// (through the module's PluginBinding), params() and the parameter map, editor() once, then
// initialize() on each activation, process() per audio block, and the destructor.
#pragma once

#include "format/params.hpp"

#include <cstddef>
#include <memory>
#include <span>

namespace tonvera {

// The block's main buffer: every channel holds `frames` samples, processed in place (the
// host's input when process() begins, the output when it returns).
struct AudioBlock {
    std::span<float* const> channels;
    std::size_t frames = 0;

    std::span<float> channel(std::size_t index) const noexcept {
        return {channels[index], frames};
    }
};

// The editor object a plug-in hands to the format layer. The format layer owns it for the
// rest of the instance's life, longer than the plug-in object itself; the host's editor
// interfaces (VST3 IPlugView, CLAP gui) reach the editor through it.
class FormatEditor {
public:
    virtual ~FormatEditor() = default;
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

}  // namespace format

}  // namespace tonvera
