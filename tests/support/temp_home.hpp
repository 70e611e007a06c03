// A home folder of its own for a test: HOME points into a fresh temporary folder and the XDG
// folder variables are cleared, so every per-user folder lies below it. The environment is
// put back and the folder removed when it goes.
#pragma once

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tonvera::testing {

class TempHome {
public:
    TempHome() { move_to("home"); }

    // Points HOME at another folder below the temporary one, as another user or another
    // machine would have it; the folder itself is not created.
    void move_to(const std::string& name) {
        home_ = root_ / name;
        setenv("HOME", home_.c_str(), 1);
    }

    const std::filesystem::path& home() const { return home_; }

private:
    TempDir root_;
    ScopedEnv saved_home_{"HOME", std::nullopt};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv state_home_{"XDG_STATE_HOME", std::nullopt};
    std::filesystem::path home_;
};

// Writes bytes to path, making its missing folders first.
inline void place_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
}

}  // namespace tonvera::testing
