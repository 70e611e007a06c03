#include "format/plugin.hpp"

#include <atomic>
#include <stdexcept>

namespace tonvera::format {

namespace {

// Constant-initialised, so it holds null before any module's binding runs.
constinit std::atomic<PluginMaker> bound_maker{nullptr};

}  // namespace

PluginBinding::PluginBinding(PluginMaker maker) noexcept {
    bound_maker.store(maker, std::memory_order_release);
}

std::unique_ptr<FormatPlugin> new_plugin() {
    const PluginMaker maker = bound_maker.load(std::memory_order_acquire);
    if (maker == nullptr) throw std::logic_error("this module binds no plug-in");
    return maker();
}

}  // namespace tonvera::format
