// Feeds arbitrary bytes to the control stream's decoder. The first input byte picks the
// mode: even, the rest is one frame body for decode_message; odd, the rest is a control
// stream read frame by frame with read_message, (byte >> 1) % 8 + 1 bytes per read.
// A decoded message must survive being written and read back unchanged.
#include "protocol/io.hpp"

#include "tests/support/memory_stream.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace tonvera;

void check_round_trip(const ControlMessage& message) {
    const auto frame = protocol::io::encode_message(message);
    if (!frame) return;  // escaping may push a decoded body over the limit
    const auto again = protocol::io::decode_message(std::span(*frame).subspan(4));
    if (!again || *again != message) std::abort();
}

void decode_body(std::span<const std::uint8_t> body) {
    const auto message = protocol::io::decode_message(body);
    if (message) {
        check_round_trip(*message);
        (void)protocol::debug_text(*message);
    } else {
        (void)message.error().text();
    }
}

void read_stream(std::span<const std::uint8_t> bytes, std::size_t chunk) {
    testing::MemoryReader reader(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), chunk);
    while (true) {
        const auto message = testing::run(protocol::io::read_message(reader));
        if (!message) {
            (void)message.error().text();
            return;
        }
        check_round_trip(*message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        decode_body(rest);
    } else {
        read_stream(rest, std::size_t{1} + (data[0] >> 1) % 8);
    }
    return 0;
}
