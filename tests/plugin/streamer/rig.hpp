// What the streaming tests share: one plug-in instance's streaming side, a linked account
// on the fake service, session answers that point at a test node, and views of the log.
#pragma once

#include "plugin/account/account.hpp"
#include "plugin/streamer/streamer.hpp"
#include "protocol/json/json.hpp"
#include "tests/fakes/certs/test_pki.hpp"
#include "tests/fakes/http/fake_http_server.hpp"
#include "tests/plugin/account/support.hpp"
#include "tests/support/log_lines.hpp"
#include "tests/support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonvera::testing {

// The streaming side of one plug-in instance, with an instance number of its own so that
// its log lines can be told apart.
struct StreamRig {
    explicit StreamRig(std::uint64_t frames = 48000) {
        auto [writer_half, reader] = capture::channel(frames, capture);
        writer.emplace(std::move(writer_half));
        shared = std::make_shared<StreamShared>(capture, sample_rate, std::move(reader),
                                                next_instance++);
    }

    std::string prefix() const { return "[" + std::to_string(shared->instance) + "] "; }
    StreamStatus status() const { return shared->status(); }

    static inline std::atomic<std::uint32_t> next_instance{501};

    std::shared_ptr<CaptureShared> capture = std::make_shared<CaptureShared>();
    std::shared_ptr<SharedSampleRate> sample_rate = std::make_shared<SharedSampleRate>();
    std::optional<CaptureWriter> writer;
    std::shared_ptr<StreamShared> shared;
};

// An account linked by an earlier run of the plug-in, on the fake service.
struct LinkedAccount {
    LinkedAccount() {
        const std::filesystem::path file = dir.path() / "Tonvera" / "account.json";
        if (!AccountFile::save(file, AccountFile{server.url(), "tok-1", "ann"})) {
            throw std::runtime_error("cannot save the account file");
        }
        account = Account::create(file, server.url(), POLL_INTERVAL,
                                  HttpOptions{std::chrono::seconds(5), std::nullopt});
    }

    // The session requests the service has seen, by their bodies.
    std::vector<std::string> session_bodies() const {
        std::vector<std::string> bodies;
        for (const auto& request : server.requests()) {
            if (request.target == "/v1/session") bodies.push_back(request.body);
        }
        return bodies;
    }

    TempDir dir;
    FakeHttpServer server;
    std::shared_ptr<Account> account;
};

// The service's answer naming a node whose certificate the test CA signed.
inline ScriptedReply session_reply(const std::string& node_addr) {
    return ScriptedReply::json(200, json::PrettyObject()
                                        .add("joinCode", std::string("join-7"))
                                        .add("nodeAddr", node_addr)
                                        .add("nodeCertPem", TestPki::get().ca_pem)
                                        .text());
}

inline ScriptedReply service_error(std::uint16_t status, const std::string& code,
                                   const std::string& message, const std::string& reason = "") {
    return ScriptedReply::json(status, json::PrettyObject()
                                           .add("error", code)
                                           .add("message", message)
                                           .add("reason", reason)
                                           .text());
}

inline bool status_is(const StreamRig& rig, const StreamStatus& wanted,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return eventually([&] { return rig.status() == wanted; }, timeout);
}

// The log lines of one plug-in instance's streaming side: level and message.
inline std::vector<std::string> instance_lines(const LogCursor& log, std::uint32_t instance) {
    const std::string prefix = "[" + std::to_string(instance) + "] ";
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(log.text())) {
        // "<24-character timestamp> <level padded to 5> <message>"
        if (line.size() > 31 && line.compare(31, prefix.size(), prefix) == 0) {
            lines.push_back(line.substr(25));
        }
    }
    return lines;
}

}  // namespace tonvera::testing
