// The module's exported entry points, and nothing else: the linker's export list
// (exports.map / exports.def) names exactly these.
#include "format/clap/clap.hpp"
#include "format/diagnostics.hpp"
#include "format/identity.hpp"
#include "format/vst3/vst3.hpp"

#include <clap/entry.h>
#include <travesty/base.h>

#if defined(_WIN32)
#include <windows.h>
#define TONVERA_EXPORT __declspec(dllexport)
#else
#define TONVERA_EXPORT __attribute__((visibility("default")))
#endif

namespace format = tonvera::format;
namespace identity = tonvera::identity;

extern "C" {

// Exported through its declaration in clap/entry.h.
const clap_plugin_entry_t clap_entry = {
    {identity::CLAP_VERSION.major, identity::CLAP_VERSION.minor, identity::CLAP_VERSION.revision},
    &format::clap::entry_init,
    &format::clap::entry_deinit,
    &format::clap::entry_get_factory,
};

TONVERA_EXPORT void* V3_API GetPluginFactory() { return format::vst3::get_plugin_factory(); }

#if defined(_WIN32)
TONVERA_EXPORT bool InitDll() {
    format::module_setup();
    return true;
}
TONVERA_EXPORT bool ExitDll() { return true; }
#else
TONVERA_EXPORT bool ModuleEntry(void*) {
    format::module_setup();
    return true;
}
TONVERA_EXPORT bool ModuleExit() { return true; }
#endif

}  // extern "C"

#if defined(_WIN32)
namespace {

// Detached worker threads (link, unlink, log upload, update check) may still run the module's
// code after the host has unloaded it: the module pins itself in the process when it loads,
// as -z nodelete does on Linux.
[[maybe_unused]] const bool pinned = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCWSTR>(&clap_entry), &self) != 0;
}();

}  // namespace
#endif
