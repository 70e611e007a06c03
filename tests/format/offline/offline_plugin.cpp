// The Tonvera module as the editor's window tests load it: the real format layer and the real
// StreamPlugin. Its one difference: before the first instance, the process's hourly
// release-manifest check is made against the address the test names in
// TONVERA_TEST_LATEST_URL (a closed port on 127.0.0.1 without one), so the editors the tests
// open never reach the real download host.
#include "format/plugin.hpp"
#include "plugin/account/update.hpp"
#include "plugin/lib/stream_plugin.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tonvera {
namespace {

std::unique_ptr<FormatPlugin> make_offline_plugin() {
    static std::once_flag checked;
    std::call_once(checked, [] {
        const char* url = std::getenv("TONVERA_TEST_LATEST_URL");
        update::check_now_at(
            std::chrono::steady_clock::now(),
            update::Source{url != nullptr ? url : "http://127.0.0.1:9/latest.json", {}});
    });
    return std::make_unique<StreamPlugin>();
}

const format::PluginBinding binding(&make_offline_plugin);

}  // namespace
}  // namespace tonvera
