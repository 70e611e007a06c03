// The streaming side as the rest of the plug-in sees it: the Streamer handle that starts and
// stops "tonvera-stream", the StreamShared record that handle shares with the thread, and
// the session status the editor shows.
#pragma once

#include "plugin/capture/ring.hpp"
#include "plugin/client/node_target.hpp"
#include "plugin/lib/sample_rate.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace tonvera {

class Account;

struct StreamStatus {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Starting {  // a session was asked of the account service, no answer yet
        friend bool operator==(const Starting&, const Starting&) = default;
    };
    struct Connecting {  // the run's first connect to a node
        friend bool operator==(const Connecting&, const Connecting&) = default;
    };
    struct Streaming {
        friend bool operator==(const Streaming&, const Streaming&) = default;
    };
    struct Reconnecting {  // the last attempt failed with message; attempt follows
        std::string message;
        std::uint32_t attempt = 0;
        friend bool operator==(const Reconnecting&, const Reconnecting&) = default;
    };
    struct Ended {  // the session ended on the server's side; the reason's display text
        std::string reason;
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    struct Failed {
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using Value = std::variant<Idle, Starting, Connecting, Streaming, Reconnecting, Ended, Failed>;
    Value value;

    // Starting, Connecting, Streaming and Reconnecting: a run is under way.
    bool is_live() const noexcept;

    friend bool operator==(const StreamStatus&, const StreamStatus&) = default;
};

// What a connect aims at.
struct ConnectTarget {
    // The linked account: the streaming thread asks the service for a session first.
    struct Account {
        std::shared_ptr<tonvera::Account> account;
    };
    // A node reached at once, without a session request.
    struct Node {
        NodeTarget target;
    };
    std::variant<Account, Node> value;
};

// Shared by the Streamer handle and its streaming thread, one per plug-in instance.
class StreamShared {
public:
    StreamShared(std::shared_ptr<CaptureShared> capture,
                 std::shared_ptr<SharedSampleRate> sample_rate, CaptureReader reader,
                 std::uint32_t instance);
    StreamShared(const StreamShared&) = delete;
    StreamShared& operator=(const StreamShared&) = delete;

    // Copies in and out under the status lock.
    StreamStatus status() const;
    void set_status(StreamStatus status);

    // The parked reader, taken for the length of a run; none while a run holds it.
    std::optional<CaptureReader> take_reader();
    // Parks the reader again; one found in the slot is released first.
    void put_reader(CaptureReader reader);
    // Whether the reader is parked, i.e. no run holds it (an observation that takes nothing).
    bool reader_parked() const;

    const std::shared_ptr<CaptureShared> capture;
    const std::shared_ptr<SharedSampleRate> sample_rate;
    const std::uint32_t instance;  // the "[n]" that starts every log line of the streaming side

    std::atomic<std::uint64_t> packets_sent{0};  // datagrams that went out to the node
    // Datagrams that failed before the network: not encoded, refused by the connection, or
    // given up while waiting to be sent (too old, or the connection ended).
    std::atomic<std::uint64_t> send_failures{0};
    std::atomic<std::uint64_t> packets_lost{0};  // the current connection's lost packets
    std::atomic<std::uint32_t> rtt_ms{0};
    std::atomic<bool> stop{false};

private:
    mutable std::mutex reader_mutex_;
    std::optional<CaptureReader> reader_;
    mutable std::mutex status_mutex_;
    StreamStatus status_;
};

// The handle of the streaming side, held by the plug-in object and the editor. Its calls
// come from the host's GUI thread, and disconnect also from the plug-in's teardown.
class Streamer {
public:
    explicit Streamer(std::shared_ptr<StreamShared> shared);
    // Disconnects: no streaming thread outlives the handle.
    ~Streamer();
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;

    // Starts a run unless one is live (then the target is dropped and nothing changes).
    void connect(ConnectTarget target);
    // Stops the run, if any, waits for its thread and leaves the status Idle.
    void disconnect();
    StreamStatus status() const;

    // The counters, the instance number and the capture cell, for the editor.
    const StreamShared& shared() const noexcept { return *shared_; }
    StreamShared& shared() noexcept { return *shared_; }

private:
    // The system refused to create the thread.
    void refuse_thread(std::string message);

    const std::shared_ptr<StreamShared> shared_;
    // The thread-slot lock: the outer lock of the streaming side, held across a join.
    std::mutex thread_mutex_;
    // The last run's thread until a connect or disconnect joins it.
    std::optional<std::thread> thread_;
};

namespace streamer {

// Body of "tonvera-stream": one run (streamer::run) from a connect until it stops, ends or
// gives up, with nothing let out into the host. Whatever escapes the run leaves the reader
// parked, the streaming flag clear and the status Failed.
void thread_main(ConnectTarget target, std::shared_ptr<StreamShared> shared) noexcept;

}  // namespace streamer

}  // namespace tonvera
