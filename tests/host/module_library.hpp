// The test host's one seam to the system's loader: a plug-in module opened with dlopen and
// dlsym on Linux, LoadLibraryW and GetProcAddress on Windows.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tonvera::testing {

// The VST3 module entry and exit of this system: ModuleEntry (given the module's handle) and
// ModuleExit on Linux, InitDll and ExitDll (given nothing) on Windows.
#ifdef _WIN32
inline constexpr const char* VST3_MODULE_ENTRY = "InitDll";
inline constexpr const char* VST3_MODULE_EXIT = "ExitDll";
#else
inline constexpr const char* VST3_MODULE_ENTRY = "ModuleEntry";
inline constexpr const char* VST3_MODULE_EXIT = "ModuleExit";
#endif

class ModuleLibrary {
public:
    // The module loaded with every symbol bound at once; the error is the loader's text.
    static std::expected<ModuleLibrary, std::string> load(const std::filesystem::path& path);

    ModuleLibrary(ModuleLibrary&& other) noexcept;
    ModuleLibrary& operator=(ModuleLibrary&&) = delete;
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    // Unloads the module (Windows pins the Tonvera module, which then stays).
    ~ModuleLibrary();

    // The exported symbol's address; null when the module does not export it.
    void* symbol(const char* name) const;
    template <class Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

    // The system's handle: the module's base address on Windows.
    void* native_handle() const { return handle_; }

    // Calls the VST3 module entry as a host of this system does; false when the module has
    // none or it failed.
    bool enter_vst3() const;

private:
    explicit ModuleLibrary(void* handle) : handle_(handle) {}

    void* handle_;
};

// The names that the module file exports (Linux: its defined dynamic symbols, as
// `nm -D --defined-only` lists them; Windows: its export table).
std::expected<std::vector<std::string>, std::string> exported_symbols(
    const std::filesystem::path& module);

}  // namespace tonvera::testing
