/*
 * Checks that the local and roaming application-data lookups give absolute, existing and distinct
 * directories that match the LOCALAPPDATA and APPDATA environment variables.
 */
#include "platform/known_folder.hpp"
#include "platform/windows/utf16.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace tonvera {
namespace {

// The folders that Windows also names in the user's environment.
std::filesystem::path from_environment(const wchar_t* name) {
    wchar_t buffer[MAX_PATH * 4] = {};
    const DWORD length =
        GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    // GetEnvironmentVariableW returns 0 for an unset variable and the needed size when the buffer
    // is too small, and both cases give an empty path here.
    return std::wstring(buffer, length < std::size(buffer) ? length : 0);
}

TEST(KnownFolder, NamesTheUsersLocalAndRoamingApplicationDataFolders) {
    const auto local = known_folder::local_app_data();
    const auto roaming = known_folder::roaming_app_data();
    ASSERT_TRUE(local.has_value());
    ASSERT_TRUE(roaming.has_value());
    EXPECT_TRUE(local->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*local));
    EXPECT_TRUE(std::filesystem::is_directory(*roaming));
    EXPECT_NE(*local, *roaming);
    EXPECT_TRUE(std::filesystem::equivalent(*local, from_environment(L"LOCALAPPDATA")));
    EXPECT_TRUE(std::filesystem::equivalent(*roaming, from_environment(L"APPDATA")));
}

}  // namespace
}  // namespace tonvera
