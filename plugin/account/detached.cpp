#include "plugin/account/detached.hpp"

#include "platform/system.hpp"

#include <system_error>
#include <thread>

namespace tonvera::account {

std::expected<void, std::string> start_detached(std::optional<std::string_view> name,
                                                std::function<void()> body) {
    try {
        std::thread thread([name = std::optional<std::string>(name), body = std::move(body)] {
            try {
                if (name) platform::set_thread_name(*name);
                body();
            } catch (...) {
                // The body stores its own outcome; a failure here (out of memory) has no one
                // left to tell, and must not reach the host.
            }
        });
        thread.detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().message());
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    } catch (...) {
        return std::unexpected(std::string("the thread could not be started"));
    }
}

}  // namespace tonvera::account
