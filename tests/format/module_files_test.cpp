// The files a Windows host loads: the VST3 bundle's module and the CLAP file, one DLL.
#include "tests/host/module_library.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace tonvera::testing {
namespace {

TEST(ModuleFiles, TheClapFileIsTheBundlesModule) {
    const std::string module = read_file(TONVERA_MODULE_PATH);
    EXPECT_GT(module.size(), 0u);
    EXPECT_EQ(read_file(TONVERA_CLAP_MODULE_PATH), module);
}

// Worker threads may outlive the host's unload; the module must stay mapped for them.
TEST(ModuleFiles, TheModuleStaysLoadedWhenTheHostUnloadsIt) {
    const std::filesystem::path path = TONVERA_MODULE_PATH;
    {
        auto library = ModuleLibrary::load(path);
        ASSERT_TRUE(library.has_value()) << library.error();
        EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    }
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
}

}  // namespace
}  // namespace tonvera::testing
