// "Send logs": uploads the tail of the log with the user's note on a thread of its own and
// reports through a shared slot that the editor reads every frame.
#pragma once

#include "plugin/account/http_agent.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tonvera {

struct SendLogsState {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Sending {
        friend bool operator==(const Sending&, const Sending&) = default;
    };
    struct Sent {
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Idle, Sending, Sent, Failed> value;
    friend bool operator==(const SendLogsState&, const SendLogsState&) = default;
};

// The state of the current or last upload, shared between the editor and the upload thread.
struct SendLogsSlot {
    mutable std::mutex mutex;
    SendLogsState state;

    SendLogsState load() const {
        std::lock_guard lock(mutex);
        return state;
    }
};

namespace logs {

// Everything one upload needs, moved into its thread.
struct Upload {
    std::string base_url;
    std::string note;  // as typed; trimmed on the upload thread
    std::string log;
    std::optional<std::string> token;
    std::shared_ptr<SendLogsSlot> slot;
    HttpOptions http;  // production: none
};

// Starts an upload unless one is running. Called on the GUI thread; never waits for the
// network.
void send_logs(const std::shared_ptr<SendLogsSlot>& slot, std::string base_url,
               std::optional<std::string> token, std::string note, std::optional<std::string> log,
               HttpOptions http = {});

// Body of "tonvera-logs".
void run_upload(Upload upload);

}  // namespace logs

}  // namespace tonvera
