// The plug-in that the Tonvera module carries.
#include "format/plugin.hpp"
#include "plugin/lib/stream_plugin.hpp"

namespace tonvera {
namespace {

std::unique_ptr<FormatPlugin> make_stream_plugin() { return std::make_unique<StreamPlugin>(); }

const format::PluginBinding binding(&make_stream_plugin);

}  // namespace
}  // namespace tonvera
