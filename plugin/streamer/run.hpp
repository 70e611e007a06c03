// One run of the streaming thread: the reader taken for its length, a session asked of the
// account service on "tonvera-session" when the target is the account, attempts of the
// stream session with retries in between, and the final status.
#pragma once

#include "plugin/account/api_client.hpp"
#include "plugin/account/http_agent.hpp"
#include "plugin/client/connect.hpp"
#include "plugin/streamer/one_shot.hpp"
#include "plugin/streamer/streamer.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace tonvera {

using SessionAnswer = std::expected<SessionInfo, ApiError>;

namespace streamer {

// The limits of a run that tests shorten; production keeps the defaults.
struct RunOptions {
    std::chrono::steady_clock::duration connect_timeout = client::CONNECT_TIMEOUT;
    // The back-off's unit: its base delays are 1, 2, 4, 8 and 10 of these.
    std::chrono::nanoseconds retry_unit = std::chrono::seconds(1);
};

// The run, blocking the calling thread until it stops, ends or gives up.
void run(ConnectTarget target, const std::shared_ptr<StreamShared>& shared,
         const RunOptions& options);

// Body of "tonvera-session": one session request, whose result goes to the receiver if it
// still waits. Writes no log line.
void request_session(OneShot<SessionAnswer>::Sender sender, const std::string& api_url,
                     const std::string& token, bool resume, const HttpOptions& http);

}  // namespace streamer
}  // namespace tonvera
