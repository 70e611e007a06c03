// The plug-in that the Tonvera module carries.
#include "format/plugin.hpp"
#include "plugin/lib/stream_plugin.hpp"

namespace tonvera::format {

std::unique_ptr<FormatPlugin> new_plugin() { return std::make_unique<StreamPlugin>(); }

}  // namespace tonvera::format
