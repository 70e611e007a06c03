// Feeds arbitrary bytes to the module's state load, as a host hands a saved state over. The
// first input byte picks how many bytes the host stream gives per read ((byte % 16) + 1); the
// rest is the state. The load runs the format layer's state code on the plug-in's own
// parameters, starting from settings that are none of the defaults. A refused load must leave
// the saved state as it was; after any load, the saved state must load again and save the
// same text.
#include "format/state.hpp"
#include "plugin/lib/params.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace tonvera;

std::string save(PluginParams& params) {
    return format::encode_state(params.param_map(), params.serialize_fields());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{1} + data[0] % 16;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto text = format::read_stream([&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({capacity, chunk, rest.size()});
        std::memcpy(buffer, rest.data(), n);
        rest.remove_prefix(n);
        return static_cast<std::int64_t>(n);
    });
    if (!text) return 0;  // beyond the size any state of ours has

    PluginParams params;
    params.bypass.set(true);
    params.mute_output->store(false);
    params.send_level_db->store(-12.5f);
    params.ui_zoom.store(1.75f);
    const std::string before = save(params);

    const bool loaded = format::load_state(*text, params.param_map(), params);
    const std::string after = save(params);
    if (!loaded && after != before) std::abort();
    if (!format::load_state(after, params.param_map(), params) || save(params) != after) {
        std::abort();
    }
    return 0;
}
