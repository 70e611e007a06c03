// Detached worker threads of the account side (link, unlink, log upload, update check):
// nothing joins them, so each one must catch everything at its top; an exception escaping a
// thread body would end the host.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tonvera::account {

// Starts body on a new detached thread, named when a name is given. The error is the
// system's description of why no thread could be started.
std::expected<void, std::string> start_detached(std::optional<std::string_view> name,
                                                std::function<void()> body);

}  // namespace tonvera::account
