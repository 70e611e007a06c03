/*
 * Wraps a libopus encoder running at 48 kHz. framer::encoder creates the encoder, applies the
 * bitrate, music signal, constrained VBR and complexity settings, and hands it to a Framer that
 * owns it through a pointer whose deleter destroys it. Framer::encode then compresses one frame of
 * interleaved float samples from pcm_, starting at a given offset, into packet_. Any failure comes
 * back as an OpusError carrying the libopus code.
 */
#include "plugin/framer/framer.hpp"

#include <opus.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "util/format.hpp"

namespace tonvera {

namespace {

constexpr opus_int32 OPUS_RATE = 48000;

// Each code not listed here, positive ones included, falls to the default text.
std::string_view description(int code) {
    switch (code) {
        case OPUS_BAD_ARG: return "Passed argument violated Opus' specified requirements";
        case OPUS_BUFFER_TOO_SMALL: return "Passed buffer was too small";
        case OPUS_INTERNAL_ERROR: return "Internal error inside Opus occured";
        case OPUS_INVALID_PACKET: return "Opus received a packet violating requirements";
        case OPUS_UNIMPLEMENTED: return "Unimplemented code branch was attempted to be executed";
        case OPUS_INVALID_STATE: return "Opus-type instance is in an invalid state";
        case OPUS_ALLOC_FAIL: return "Opus was unable to allocate memory";
        default:
            return "Opus returned a non-negative error code; this may be a defect of Opus or of "
                   "the code that calls it";
    }
}

}  // namespace

std::string OpusError::text() const {
    const std::string_view d = description(code);
    return util::format("{}: {}", d, d);
}

void Framer::EncoderDeleter::operator()(OpusEncoder* encoder) const {
    opus_encoder_destroy(encoder);
}

Framer::Framer(EncoderPtr encoder) : encoder_(std::move(encoder)) {
    pcm_.reserve(4 * FRAME_SAMPLES);  // 80 ms: a few ticks' worth without growing
}

namespace framer {

std::expected<Framer, OpusError> encoder(std::uint32_t bitrate) {
    int error = OPUS_OK;
    Framer::EncoderPtr encoder(opus_encoder_create(OPUS_RATE, static_cast<int>(Framer::CHANNELS),
                                                   OPUS_APPLICATION_AUDIO, &error));
    // The creation result is checked first, so a reported failure keeps its own code.
    if (error != OPUS_OK) return std::unexpected(OpusError{error});
    // A null encoder reported as OK is treated as an allocation failure.
    if (!encoder) return std::unexpected(OpusError{OPUS_ALLOC_FAIL});

    // Bitrates above the opus_int32 range are capped rather than wrapped, so 3000000000 becomes
    // 2147483647 instead of a negative request.
    const auto capped = static_cast<opus_int32>(
        std::min<std::uint32_t>(bitrate, std::numeric_limits<opus_int32>::max()));
    // In this order; the first control refused ends the construction (the encoder goes with
    // it) and the later ones are not tried.
    const std::pair<int, opus_int32> settings[] = {
        {OPUS_SET_BITRATE_REQUEST, capped},
        {OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_MUSIC},
        {OPUS_SET_VBR_CONSTRAINT_REQUEST, 1},
        {OPUS_SET_COMPLEXITY_REQUEST, OPUS_COMPLEXITY},
    };
    for (const auto& [request, value] : settings) {
        if (const int rc = opus_encoder_ctl(encoder.get(), request, value); rc != OPUS_OK) {
            return std::unexpected(OpusError{rc});
        }
    }
    return Framer(std::move(encoder));
}

}  // namespace framer

// pcm_ must hold FRAME_SAMPLES floats from offset on, since libopus reads a whole frame of
// FRAME_SAMPLES / CHANNELS samples per channel.
std::expected<std::size_t, OpusError> Framer::encode(std::size_t offset, std::size_t max_payload) {
    // libopus trusts the limit it is given: anything above the buffer would let it write
    // past the end.
    const auto limit = static_cast<opus_int32>(std::min(max_payload, packet_.size()));
    const opus_int32 length =
        opus_encode_float(encoder_.get(), pcm_.data() + offset,
                          static_cast<int>(FRAME_SAMPLES / CHANNELS), packet_.data(), limit);
    // A negative length is a libopus error code; otherwise it is the packet's byte count in
    // packet_.
    if (length < 0) return std::unexpected(OpusError{length});
    return static_cast<std::size_t>(length);
}

}  // namespace tonvera
