/*
 * Implements ModuleLibrary with LoadLibraryW, GetProcAddress and FreeLibrary, and lists exports by
 * loading the module and walking its export directory in memory.
 */
#include "tests/host/module_library.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <utility>

namespace tonvera::testing {

std::expected<ModuleLibrary, std::string> ModuleLibrary::load(const std::filesystem::path& path) {
    const HMODULE handle = LoadLibraryW(path.c_str());
    if (handle == nullptr) {
        return std::unexpected("LoadLibraryW: " + platform::windows::error_text(GetLastError()));
    }
    return ModuleLibrary(handle);
}

ModuleLibrary::ModuleLibrary(ModuleLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* ModuleLibrary::symbol(const char* name) const {
    const FARPROC found = GetProcAddress(static_cast<HMODULE>(handle_), name);
    return reinterpret_cast<void*>(found);
}

bool ModuleLibrary::enter_vst3() const {
    const auto entry = function<bool (*)()>(VST3_MODULE_ENTRY);
    // InitDll takes no argument, unlike the Linux entry that gets the handle.
    return entry != nullptr && entry();
}

std::expected<std::vector<std::string>, std::string> exported_symbols(
    const std::filesystem::path& module) {
    // The module stays loaded only for this call; names are copied into strings so they outlive
    // its unloading.
    auto library = ModuleLibrary::load(module);
    if (!library) return std::unexpected(library.error());
    // A loaded image lies in memory as its headers lay it out: the export directory's names
    // are addresses relative to the module's base.
    const auto* base = static_cast<const unsigned char*>(library->native_handle());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return std::unexpected("no DOS header");
    // e_lfanew is the offset from the base to the NT headers.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    // Only 64-bit images are read, since the headers are cast to their 64-bit layout.
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return std::unexpected("not a 64-bit image");
    }
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // A module without an export directory yields an empty list, not an error.
    if (entry.Size == 0) return names;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* name_addresses = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // Each name entry is a relative address; base plus it gives the name's C string.
        names.emplace_back(reinterpret_cast<const char*>(base + name_addresses[i]));
    }
    // An export without a name is reached by its number alone; none may hide there.
    if (exports->NumberOfFunctions != exports->NumberOfNames) {
        // The names gathered above are dropped in this case.
        return std::unexpected("the module exports entries without a name");
    }
    return names;
}

}  // namespace tonvera::testing
