// The CLAP side of the module: the entry's functions, the plug-in factory and its one
// descriptor, and the plug-in object around a PluginInstance.
#pragma once

namespace tonvera::format::clap {

bool entry_init(const char* plugin_path) noexcept;
void entry_deinit() noexcept;
// The plug-in factory for "clap.plugin-factory"; null for any other id.
const void* entry_get_factory(const char* factory_id) noexcept;

}  // namespace tonvera::format::clap
