// The VST3 side of the module: the factory that GetPluginFactory hands out, and the one
// object that serves each instance as component, audio processor and edit controller.
#pragma once

namespace tonvera::format::vst3 {

// A new factory object (reference count 1) as an IPluginFactory pointer, or null when it
// could not be built.
void* get_plugin_factory() noexcept;

}  // namespace tonvera::format::vst3
