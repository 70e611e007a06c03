// Windows has no font matcher a plug-in can ask for a character: the fonts of the system's font
// folder and of the user's own (fonts installed for one user) are read, the usual fallback
// fonts of the scripts first, and the first face that has the character wins.
#include "platform/window/common/system_fonts.hpp"

#include "platform/known_folder.hpp"
#include "platform/window/common/font_file.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonvera::window {

namespace {

// Tried before the rest, in this order: symbols, then the CJK fonts of Windows' own set.
constexpr std::array<const wchar_t*, 12> PREFERRED = {
    L"segoeui.ttf", L"seguisym.ttf", L"YuGothM.ttc", L"yugothm.ttc",
    L"meiryo.ttc",  L"msgothic.ttc", L"msyh.ttc",    L"simsun.ttc",
    L"malgun.ttf",  L"mingliub.ttc", L"Nirmala.ttf", L"arialuni.ttf"};

struct TaskMemFreer {
    void operator()(wchar_t* text) const noexcept { CoTaskMemFree(text); }
};

std::optional<std::filesystem::path> fonts_folder() {
    wchar_t* raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &raw);
    const std::unique_ptr<wchar_t, TaskMemFreer> owned(raw);
    if (FAILED(result) || raw == nullptr) return std::nullopt;
    return std::filesystem::path(std::wstring(raw, static_cast<std::size_t>(lstrlenW(raw))));
}

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

bool is_font_file(const std::filesystem::path& file) {
    const std::wstring extension = lower(file.extension().wstring());
    return extension == L".ttf" || extension == L".ttc" || extension == L".otf";
}

// The font files to look through, the preferred ones first; listed once per process.
const std::vector<std::filesystem::path>& font_files() {
    static const std::vector<std::filesystem::path> files = [] {
        std::vector<std::filesystem::path> found;
        std::vector<std::filesystem::path> folders;
        if (auto system = fonts_folder()) folders.push_back(*system);
        if (auto local = known_folder::local_app_data()) {
            folders.push_back(*local / "Microsoft" / "Windows" / "Fonts");
        }
        for (const std::filesystem::path& folder : folders) {
            std::error_code error;
            std::vector<std::filesystem::path> here;
            for (auto it = std::filesystem::directory_iterator(folder, error);
                 !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
                if (is_font_file(it->path())) here.push_back(it->path());
            }
            std::sort(here.begin(), here.end());
            found.insert(found.end(), here.begin(), here.end());
        }
        const auto rank = [](const std::filesystem::path& file) {
            const std::wstring name = lower(file.filename().wstring());
            for (std::size_t i = 0; i < PREFERRED.size(); ++i) {
                if (name == lower(PREFERRED[i])) return i;
            }
            return PREFERRED.size();
        };
        std::stable_sort(found.begin(), found.end(),
                         [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
        return found;
    }();
    return files;
}

// Which characters of the Basic Multilingual Plane (all the atlas draws) each face of a file
// has; worked out once per file, at the first character looked for there.
struct Coverage {
    bool read = false;
    std::vector<std::vector<bool>> faces;
};

Coverage read_coverage(const std::filesystem::path& file) {
    Coverage coverage;
    coverage.read = true;
    const FontBytes bytes = read_font_file(file);
    if (!bytes) return coverage;
    const int faces = face_count(*bytes);
    for (int face = 0; face < faces; ++face) {
        coverage.faces.push_back(face_characters(*bytes, face));
    }
    return coverage;
}

}  // namespace

std::optional<SystemFont> system_font_for(char32_t character) {
    if (character > 0xFFFF) return std::nullopt;
    // Windows of several hosts' threads in one process share what was read.
    static std::mutex lock;
    static std::vector<Coverage> coverages;
    const std::lock_guard guard(lock);
    try {
        const std::vector<std::filesystem::path>& files = font_files();
        coverages.resize(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!coverages[i].read) coverages[i] = read_coverage(files[i]);
            const auto& faces = coverages[i].faces;
            for (std::size_t face = 0; face < faces.size(); ++face) {
                if (faces[face][character]) {
                    return SystemFont{files[i], static_cast<int>(face)};
                }
            }
        }
    } catch (...) {
        // No font, as when none has it.
    }
    return std::nullopt;
}

}  // namespace tonvera::window
