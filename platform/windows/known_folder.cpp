/*
 * Resolves the local and roaming application-data folders to paths through the shell's
 * known-folder lookup. Any failure, whether the lookup fails, returns no text or the path cannot
 * be built, gives none instead of an error.
 */
#include "platform/known_folder.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>

namespace tonvera::known_folder {

namespace {

struct TaskMemFreer {
    void operator()(wchar_t* text) const noexcept { CoTaskMemFree(text); }
};

std::optional<std::filesystem::path> lookup(const KNOWNFOLDERID& id) {
    wchar_t* raw = nullptr;
    // Flag 0 and a null token ask for the current user's folder with default behaviour.
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    // The buffer is the caller's to free whether the lookup worked or not.
    const std::unique_ptr<wchar_t, TaskMemFreer> owned(raw);
    if (FAILED(result) || raw == nullptr) return std::nullopt;
    try {
        // The text is copied into the path here, before owned frees the shell's buffer at scope
        // exit.
        return std::filesystem::path(std::wstring(raw, static_cast<std::size_t>(lstrlenW(raw))));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() { return lookup(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> roaming_app_data() { return lookup(FOLDERID_RoamingAppData); }

}  // namespace tonvera::known_folder
