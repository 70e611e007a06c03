// Tests that run once per standard against the built module.
#pragma once

#include "tests/host/clap_host.hpp"
#include "tests/host/test_host.hpp"
#include "tests/host/vst3_host.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace tonvera::testing {

// Which standard's entry point a test goes through; each parameterised test runs once per value.
enum class Abi { Vst3, Clap };

// Lets gtest print an Abi as "VST3" or "CLAP" in failure messages instead of its raw bytes.
inline void PrintTo(Abi abi, std::ostream* out) { *out << (abi == Abi::Vst3 ? "VST3" : "CLAP"); }

// Names the instantiated tests "Vst3" and "Clap"; gtest accepts only letters, digits and
// underscores in these names.
inline std::string abi_name(const ::testing::TestParamInfo<Abi>& info) {
    return info.param == Abi::Vst3 ? "Vst3" : "Clap";
}

// Any value other than Vst3 goes to the CLAP host; initialize is passed through unchanged.
inline std::unique_ptr<Instance> create_instance(TestHost& host, Abi abi, bool initialize = true) {
    if (abi == Abi::Vst3) return host.vst3().create(initialize);
    return host.clap().create(initialize);
}

class ModuleTest : public ::testing::TestWithParam<Abi> {
protected:
    void SetUp() override {
        auto loaded = TestHost::load(TONVERA_MODULE_PATH);
        ASSERT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
        host_ = std::move(*loaded);
    }

    // Uses EXPECT, not ASSERT, so a failed creation still returns null and the caller must check
    // it before use.
    std::unique_ptr<Instance> create(bool initialize = true) {
        auto instance = create_instance(*host_, GetParam(), initialize);
        EXPECT_NE(instance, nullptr);
        return instance;
    }

    std::unique_ptr<TestHost> host_;
};

}  // namespace tonvera::testing
