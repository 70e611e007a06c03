// Host parameters as the format layer publishes them under VST3 and CLAP.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera {

// A two-state parameter that the host sees and automates. The value is one atomic cell so
// that the audio thread reads it without a lock.
class BoolParam {
public:
    enum class Role { Plain, HostBypass };

    BoolParam(std::string name, bool default_value, Role role);

    const std::string& name() const noexcept { return name_; }
    bool default_value() const noexcept { return default_; }
    bool is_bypass() const noexcept { return role_ == Role::HostBypass; }

    bool value() const noexcept { return value_.load(std::memory_order_relaxed); }
    void set(bool value) noexcept { value_.store(value, std::memory_order_relaxed); }

    // Hosts speak in normalised values 0..1; anything at or above one half is on. A value
    // that is not a number changes nothing.
    double normalized() const noexcept { return value() ? 1.0 : 0.0; }
    void set_normalized(double value) noexcept;

    // "On" / "Off", and back (case-insensitive, surrounding white space ignored).
    static std::string_view text(bool value) noexcept;
    static bool parse_text(std::string_view text, bool& value);

private:
    std::string name_;
    bool default_;
    Role role_;
    std::atomic<bool> value_;
};

// One entry of a plug-in's parameter map: the stable text id the host stores, the parameter,
// and its group path ("" for the root group).
struct ParamEntry {
    std::string id;
    BoolParam* param;
    std::string group;
};

// Key -> JSON text; the settings that travel in the host's saved state but are not host
// parameters.
using SerializedFields = std::map<std::string, std::string>;

// What the format layer asks of a plug-in's parameter object.
class FormatParams {
public:
    virtual ~FormatParams() = default;

    virtual std::vector<ParamEntry> param_map() = 0;
    virtual SerializedFields serialize_fields() const = 0;
    virtual void deserialize_fields(const SerializedFields& fields) = 0;
};

namespace format {

// The 32-bit id both standards use for a parameter, derived from its text id so that it stays
// stable across versions (FNV-1a, top bit clear: VST3 reserves ids with it set for hosts).
std::uint32_t param_hash(std::string_view id) noexcept;

}  // namespace format

}  // namespace tonvera
