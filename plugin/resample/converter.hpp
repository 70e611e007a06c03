// A band-limited sample-rate converter for fixed-size input chunks, on kissfft.
//
// The converter works in blocks: with g = gcd(input rate, output rate) every block turns
// b x input/g frames into b x output/g frames, b chosen so that a block is about one
// subchunk long. Input that does not fill a block waits inside the converter for the next
// call, so every call writes a whole number of output blocks, possibly none.
//
// The blocks that a call completes are converted together in the frequency domain: one
// transform of the run, a Kaiser-windowed sinc low-pass whose stopband starts at the lower
// of the two Nyquist frequencies, the spectrum cut or padded to the output length, one
// inverse transform, and overlap-add with what earlier runs left reaching past their end.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <kissfft.hh>

namespace tonvera {

// Host rates above this are refused: no host offers them, and the chunk of 10 ms grows with
// the rate.
inline constexpr std::uint32_t MAX_CONVERTER_RATE = 768000;
// Longest input block, in frames, that the converter accepts. Blocks grow with
// r / gcd(r, output rate), and with them the latency and the transforms: odd rates would
// otherwise cost seconds of delay and a large share of a core.
inline constexpr std::size_t MAX_CONVERTER_BLOCK = 8192;
// Largest prime factor that r / gcd(r, output rate) and output / gcd may have. Transform
// lengths are multiples of both, and kissfft runs a radix p in time proportional to p, so a
// large prime (44101 Hz is one) would stall the streaming thread. Every rate below 100 Hz
// stays within it, and so do the common host rates with their video pull-up and pull-down
// variants (47952 and 48048 Hz reduce to the primes 37 and 13, 44144 Hz to 89), which still
// convert many times faster than real time.
inline constexpr std::size_t MAX_CONVERTER_PRIME = 97;

// Why a converter could not be built; text() is what the user sees.
struct ResamplerError {
    struct ZeroRate {
        std::uint32_t input;
        std::uint32_t output;
    };
    struct EmptyLayout {};
    struct RateTooHigh {
        std::uint32_t rate;
    };
    struct BlockTooLong {
        std::uint32_t input;
        std::uint32_t output;
        std::size_t frames;
    };
    struct RatioPrimeTooLarge {
        std::uint32_t input;
        std::uint32_t output;
        std::size_t ratio_in;
        std::size_t ratio_out;
        std::size_t prime;
    };
    std::variant<ZeroRate, EmptyLayout, RateTooHigh, BlockTooLong, RatioPrimeTooLarge> reason;

    std::string text() const;
};

class FftConverter {
public:
    struct Processed {
        std::size_t frames_read;
        std::size_t frames_written;
    };

    // A converter that consumes chunk_frames frames of interleaved channels per call.
    static std::expected<FftConverter, ResamplerError> create(std::uint32_t input_rate,
                                                              std::uint32_t output_rate,
                                                              std::size_t chunk_frames,
                                                              std::size_t subchunk_count,
                                                              std::size_t channels);

    // Frames per channel the next process() reads: always the chunk size.
    std::size_t input_frames_next() const { return layout_.chunk_frames; }
    // Frames per channel the next process() writes; 0 while no block fills up.
    std::size_t output_frames_next() const;

    // Reads input_frames_next() interleaved frames from input and writes
    // output_frames_next() interleaved frames to the front of output. Views of other sizes
    // (input not exactly one chunk, output too short) are refused: nothing is read or
    // written and both counts are 0.
    Processed process(std::span<const float> input, std::span<float> output);

    // How far the output lags the input, in output frames: input frame n comes out at output
    // frame n x output/input + delay_frames(). Lets a caller align the two.
    double delay_frames() const { return delay_frames_; }

    std::size_t block_input_frames() const { return layout_.block_in; }
    std::size_t block_output_frames() const { return layout_.block_out; }

private:
    using Complex = std::complex<float>;

    struct Layout {
        std::size_t channels;
        std::size_t chunk_frames;
        std::size_t block_in;
        std::size_t block_out;
        std::size_t max_blocks;  // most blocks one call completes
        std::size_t fft_in;      // transform lengths, in the ratio of the two rates
        std::size_t fft_out;
    };

    explicit FftConverter(const Layout& layout);

    void design_filter();
    void convert(std::size_t blocks, std::span<float> output);

    Layout layout_;
    std::size_t bins_;  // bins kept each side of 0 Hz, the 0 Hz bin included
    double delay_frames_ = 0.0;

    kissfft<float> forward_;
    kissfft<float> inverse_;
    std::vector<Complex> filter_;  // response at bins 0 .. bins_ - 1, scaled by 1 / fft_in

    // Input waiting for a whole block, one run of held_capacity_ frames per channel.
    std::vector<float> held_;
    std::size_t held_capacity_;
    std::size_t held_frames_ = 0;
    // Output still being summed, from the next frame to write on, fft_out frames per
    // channel: what earlier runs' transforms reach past their own blocks.
    std::vector<float> overlap_;

    std::vector<Complex> time_in_;
    std::vector<Complex> spectrum_in_;
    std::vector<Complex> spectrum_out_;
    std::vector<Complex> time_out_;
};

}  // namespace tonvera
