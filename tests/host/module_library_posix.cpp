/*
 * Implements ModuleLibrary with dlopen, dlsym and dlclose, and lists a module's exports by running
 * nm through the shell and keeping each line's third field.
 */
#include "tests/host/module_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <sstream>
#include <utility>

namespace tonvera::testing {

std::expected<ModuleLibrary, std::string> ModuleLibrary::load(const std::filesystem::path& path) {
    // RTLD_NOW makes an unresolved symbol fail the load here instead of at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        // dlerror can return null, so a fixed text stands in.
        return std::unexpected(error != nullptr ? error : "dlopen failed");
    }
    return ModuleLibrary(handle);
}

ModuleLibrary::ModuleLibrary(ModuleLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* ModuleLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

bool ModuleLibrary::enter_vst3() const {
    const auto entry = function<bool (*)(void*)>(VST3_MODULE_ENTRY);
    return entry != nullptr && entry(handle_);
}

std::expected<std::vector<std::string>, std::string> exported_symbols(
    const std::filesystem::path& module) {
    // Single quotes for the shell; an embedded quote becomes '\'' (close, escaped quote, reopen),
    // so a'b turns into 'a'\''b'.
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
        // Lines that do not yield three fields are skipped.
        if (fields >> address >> type >> name) names.push_back(name);
    }
    return names;
}

}  // namespace tonvera::testing
