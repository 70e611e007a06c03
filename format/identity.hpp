// What hosts see of the plug-in under both standards. These values are part of saved
// projects and host databases: changing the class id or the CLAP id makes hosts treat the
// plug-in as a different one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tonvera::identity {

inline constexpr std::string_view NAME = "Tonvera";
inline constexpr std::string_view VENDOR = "Tonvera";
inline constexpr std::string_view VERSION = "0.2.5";
inline constexpr std::string_view VENDOR_URL = "https://tonvera.io";
inline constexpr std::string_view VENDOR_EMAIL = "";

// The VST3 class id, the GUID 766E6F54-7265-4661-7831-9C2B4ED7A053, as four 32-bit words
// (the VST3 SDK's INLINE_UID form). Its 16 bytes differ by platform: format/vst3/factory.cpp.
inline constexpr std::array<std::uint32_t, 4> VST3_CLASS_ID = {0x766E6F54, 0x72654661, 0x78319C2B,
                                                               0x4ED7A053};
inline constexpr std::string_view VST3_SUBCATEGORIES = "Fx|Tools";

inline constexpr std::string_view CLAP_ID = "io.tonvera.plugin";
inline constexpr std::string_view CLAP_DESCRIPTION = "Stream your mix into Discord voice";
// Null-terminated, as the CLAP descriptor wants it.
inline constexpr std::array<const char*, 4> CLAP_FEATURES = {"audio-effect", "stereo", "utility",
                                                             nullptr};

// The CLAP version written into the entry and the descriptor. The headers we build on
// declare 1.1.1; every 1.x release keeps the same ABI.
struct ClapVersion {
    std::uint32_t major, minor, revision;
};
inline constexpr ClapVersion CLAP_VERSION = {1, 2, 2};

// One layout only: a stereo main input and a stereo main output.
inline constexpr std::uint32_t CHANNELS = 2;

}  // namespace tonvera::identity
