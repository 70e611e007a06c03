/*
 * Starts a log upload from the GUI thread and finishes it on a detached thread, with the shared
 * slot as the only channel back. send_logs holds the slot's mutex while it rules out a running
 * upload and a missing or empty log, sets Sending, and hands an Upload to start_detached; if no
 * thread starts, the slot becomes Failed with that error. run_upload makes the call through
 * ApiClient, logs the outcome, and stores Sent or Failed, even when the call throws.
 */
#include "plugin/account/send_logs.hpp"

#include "plugin/account/api_client.hpp"
#include "plugin/account/detached.hpp"
#include "plugin/logfile/logfile.hpp"
#include "util/format.hpp"
#include "util/unicode.hpp"

namespace tonvera::logs {

void send_logs(const std::shared_ptr<SendLogsSlot>& slot, std::string base_url,
               std::optional<std::string> token, std::string note, std::optional<std::string> log,
               HttpOptions http) {
    // Held across the start, so that testing for Sending and becoming Sending are one step.
    std::lock_guard lock(slot->mutex);
    // A second press while an upload runs does nothing; the slot keeps Sending.
    if (std::holds_alternative<SendLogsState::Sending>(slot->state.value)) return;
    if (!log || log->empty()) {
        slot->state = SendLogsState{SendLogsState::Failed{"There's no log to send yet."}};
        return;
    }
    slot->state = SendLogsState{SendLogsState::Sending{}};
    // shared_ptr because std::function needs a copyable body; the texts are moved, never copied.
    auto upload =
        std::make_shared<Upload>(Upload{std::move(base_url), std::move(note), std::move(*log),
                                        std::move(token), slot, std::move(http)});
    auto started =
        account::start_detached("tonvera-logs", [upload] { run_upload(std::move(*upload)); });
    if (!started) slot->state = SendLogsState{SendLogsState::Failed{std::move(started.error())}};
}

void run_upload(Upload upload) {
    SendLogsState result;
    try {
        std::expected<void, ApiError> sent;
        {
            // The client lives only in this block, so it is destroyed before the result is logged
            // and stored.
            ApiClient client(upload.base_url, upload.http);
            std::optional<std::string_view> token;
            // The view points into upload.token, which outlives the call.
            if (upload.token) token = *upload.token;
            sent = client.send_diagnostics(token, util::trim_unicode_whitespace(upload.note),
                                           upload.log);
        }
        if (sent) {
            logfile::log("INFO", "Logs sent");
            result = SendLogsState{SendLogsState::Sent{}};
        } else {
            std::string text = sent.error().text();
            logfile::log("WARN", util::format("Sending logs failed: {}", text));
            result = SendLogsState{SendLogsState::Failed{std::move(text)}};
        }
    } catch (...) {
        // Never leave the slot at Sending: the button would stay dead for good.
        result = SendLogsState{SendLogsState::Failed{"Sending logs failed unexpectedly."}};
    }
    // The mutex is taken only after the network call, so the editor's load() never waits on the
    // upload.
    std::lock_guard lock(upload.slot->mutex);
    upload.slot->state = std::move(result);
}

}  // namespace tonvera::logs
