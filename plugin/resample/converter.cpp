#include "plugin/resample/converter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "util/format.hpp"

namespace tonvera {

namespace {

// Stopband attenuation of the low-pass in dB: far below anything the 32-bit float
// transforms and the Opus encoder after them can show.
constexpr double STOPBAND_DB = 100.0;
// Filter taps to aim for, counted at the lower of the two rates (about 5 ms at 48 kHz,
// a transition band of about 1 kHz).
constexpr std::size_t MIN_TAPS = 256;
// Longest transform, as a multiple of the run of blocks it converts and in points: only
// rates far below any host's, whose runs are a few frames, reach these.
constexpr std::size_t MAX_SPAN = 16;
constexpr std::size_t MAX_FFT = 262144;

std::size_t largest_prime_factor(std::size_t n) {
    std::size_t largest = 1;
    for (std::size_t p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? n : largest;
}

// kissfft has hand-written radices 2, 3, 4 and 5; the factor by which transforms exceed
// the rate ratio sticks to those.
bool is_5_smooth(std::size_t n) {
    for (std::size_t p : {2, 3, 5}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

std::size_t smooth_up(std::size_t n) {
    while (!is_5_smooth(n)) ++n;
    return n;
}

std::size_t smooth_down(std::size_t n) {
    while (n > 1 && !is_5_smooth(n)) --n;
    return n;
}

// Modified Bessel function of the first kind, order 0 (for the Kaiser window).
double bessel_i0(double x) {
    const double quarter_x2 = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= quarter_x2 / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

std::string ResamplerError::text() const {
    struct Visitor {
        std::string operator()(const ZeroRate& e) const {
            return util::format(
                "Input and output sample rates must both be > 0. Provided input: {}, provided "
                "output: {}",
                e.input, e.output);
        }
        std::string operator()(const EmptyLayout&) const {
            return "Chunk size, subchunk count and channel count must all be > 0";
        }
        std::string operator()(const RateTooHigh& e) const {
            return util::format("Sample rate {} Hz is above the highest supported rate of {} Hz",
                                e.rate, MAX_CONVERTER_RATE);
        }
        std::string operator()(const BlockTooLong& e) const {
            return util::format(
                "Converting {} Hz to {} Hz needs input blocks of {} frames; at most {} are "
                "supported",
                e.input, e.output, e.frames, MAX_CONVERTER_BLOCK);
        }
        std::string operator()(const RatioPrimeTooLarge& e) const {
            return util::format(
                "The ratio of {} Hz to {} Hz reduces to {}:{}, with the prime factor {}; prime "
                "factors up to {} are supported",
                e.input, e.output, e.ratio_in, e.ratio_out, e.prime, MAX_CONVERTER_PRIME);
        }
    };
    return std::visit(Visitor{}, reason);
}

std::expected<FftConverter, ResamplerError> FftConverter::create(std::uint32_t input_rate,
                                                                 std::uint32_t output_rate,
                                                                 std::size_t chunk_frames,
                                                                 std::size_t subchunk_count,
                                                                 std::size_t channels) {
    using E = ResamplerError;
    if (input_rate == 0 || output_rate == 0) {
        return std::unexpected(E{E::ZeroRate{input_rate, output_rate}});
    }
    if (chunk_frames == 0 || subchunk_count == 0 || channels == 0) {
        return std::unexpected(E{E::EmptyLayout{}});
    }
    for (std::uint32_t rate : {input_rate, output_rate}) {
        if (rate > MAX_CONVERTER_RATE) return std::unexpected(E{E::RateTooHigh{rate}});
    }

    const std::size_t g = std::gcd(input_rate, output_rate);
    const std::size_t ratio_in = input_rate / g;
    const std::size_t ratio_out = output_rate / g;
    if (const std::size_t p = largest_prime_factor(ratio_in * ratio_out); p > MAX_CONVERTER_PRIME) {
        return std::unexpected(
            E{E::RatioPrimeTooLarge{input_rate, output_rate, ratio_in, ratio_out, p}});
    }

    const std::size_t subchunk = chunk_frames / subchunk_count;
    const std::size_t b = std::max<std::size_t>((subchunk + ratio_in - 1) / ratio_in, 1);
    Layout layout{channels, chunk_frames, b * ratio_in, b * ratio_out, 0, 0, 0};
    if (layout.block_in > MAX_CONVERTER_BLOCK) {
        return std::unexpected(E{E::BlockTooLong{input_rate, output_rate, layout.block_in}});
    }
    layout.max_blocks = (layout.block_in - 1 + chunk_frames) / layout.block_in;

    // A transform is j x ratio_in points in and j x ratio_out out, so that its bins are
    // equally wide at both rates. It must hold the longest run plus the filter minus one
    // (linear convolution, no wrap-around); j aims at MIN_TAPS taps at the lower rate, within
    // MAX_SPAN runs and MAX_FFT points, and always leaves the filter at least two taps.
    const std::size_t run_in = layout.max_blocks * layout.block_in;
    const std::size_t lower = std::min(ratio_in, ratio_out);
    const std::size_t wanted_taps = (MIN_TAPS * ratio_in + lower - 1) / lower;
    const std::size_t wanted = (run_in + wanted_taps - 1 + ratio_in - 1) / ratio_in;
    const std::size_t most =
        std::min(MAX_SPAN * layout.max_blocks * b, MAX_FFT / std::max(ratio_in, ratio_out));
    const std::size_t least = run_in / ratio_in + 1;
    const std::size_t j =
        std::max(std::min(smooth_up(wanted), smooth_down(most)), smooth_up(least));
    layout.fft_in = j * ratio_in;
    layout.fft_out = j * ratio_out;
    return FftConverter(layout);
}

FftConverter::FftConverter(const Layout& layout)
    : layout_(layout),
      bins_((std::min(layout.fft_in, layout.fft_out) + 1) / 2),
      forward_(layout.fft_in, false),
      inverse_(layout.fft_out, true),
      held_(layout.channels * (layout.block_in - 1 + layout.chunk_frames)),
      held_capacity_(layout.block_in - 1 + layout.chunk_frames),
      overlap_(layout.channels * layout.fft_out),
      time_in_(layout.fft_in),
      spectrum_in_(layout.fft_in),
      spectrum_out_(layout.fft_out),
      time_out_(layout.fft_out) {
    design_filter();
    // kissfft sizes its scratch buffer for prime radices above 5 on first use; doing that
    // here keeps process() free of allocations.
    forward_.transform(time_in_.data(), spectrum_in_.data());
    inverse_.transform(spectrum_out_.data(), time_out_.data());
}

void FftConverter::design_filter() {
    // Kaiser's design formulas: the window's beta for the stopband attenuation, and the
    // transition width (in cycles per input frame) that the number of taps allows.
    const std::size_t fft_in = layout_.fft_in;
    const std::size_t taps = fft_in - layout_.max_blocks * layout_.block_in + 1;
    const double beta = 0.1102 * (STOPBAND_DB - 8.7);
    const double transition =
        (STOPBAND_DB - 7.95) / (2.285 * 2.0 * std::numbers::pi * static_cast<double>(taps - 1));
    // The stopband starts at the lower Nyquist frequency, so nothing folds back into the
    // output (downsampling) and the spectrum is quiet where it is cut (upsampling).
    const double stopband = static_cast<double>(std::min(fft_in, layout_.fft_out)) /
                            (2.0 * static_cast<double>(fft_in));
    const double cutoff = std::max(stopband - transition / 2.0, stopband / 2.0);
    const double centre = static_cast<double>(taps - 1) / 2.0;

    std::vector<double> h(taps);
    const double window_norm = bessel_i0(beta);
    double sum = 0.0;
    for (std::size_t n = 0; n < taps; ++n) {
        const double x = centre > 0.0 ? (static_cast<double>(n) - centre) / centre : 0.0;
        const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - x * x))) / window_norm;
        h[n] = 2.0 * cutoff * sinc(2.0 * cutoff * (static_cast<double>(n) - centre)) * window;
        sum += h[n];
    }

    std::vector<std::complex<double>> padded(fft_in);
    std::vector<std::complex<double>> response(fft_in);
    for (std::size_t n = 0; n < taps; ++n) padded[n] = h[n] / sum;
    kissfft<double>(fft_in, false).transform(padded.data(), response.data());

    const double scale = 1.0 / static_cast<double>(fft_in);
    filter_.resize(bins_);
    for (std::size_t k = 0; k < bins_; ++k) filter_[k] = Complex(response[k] * scale);
    delay_frames_ = centre * static_cast<double>(layout_.fft_out) / static_cast<double>(fft_in);
}

std::size_t FftConverter::output_frames_next() const {
    return (held_frames_ + layout_.chunk_frames) / layout_.block_in * layout_.block_out;
}

FftConverter::Processed FftConverter::process(std::span<const float> input,
                                              std::span<float> output) {
    const std::size_t channels = layout_.channels;
    const std::size_t chunk = layout_.chunk_frames;
    const std::size_t produce = output_frames_next();
    if (input.size() != chunk * channels || output.size() < produce * channels) return {0, 0};

    for (std::size_t f = 0; f < chunk; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            held_[c * held_capacity_ + held_frames_ + f] = input[f * channels + c];
        }
    }
    held_frames_ += chunk;

    const std::size_t blocks = held_frames_ / layout_.block_in;
    if (blocks > 0) convert(blocks, output);

    const std::size_t used = blocks * layout_.block_in;
    for (std::size_t c = 0; c < channels; ++c) {
        float* run = held_.data() + c * held_capacity_;
        std::copy(run + used, run + held_frames_, run);
    }
    held_frames_ -= used;
    return {chunk, produce};
}

// Converts the first `blocks` held blocks of every channel into the first
// blocks x block_out frames of output. Channels go through the transforms in pairs, one as
// the real and one as the imaginary part: the filter is real and the kept bins are
// symmetric about 0 Hz, so the two never mix.
void FftConverter::convert(std::size_t blocks, std::span<float> output) {
    const std::size_t channels = layout_.channels;
    const std::size_t fft_in = layout_.fft_in;
    const std::size_t fft_out = layout_.fft_out;
    const std::size_t run_in = blocks * layout_.block_in;
    const std::size_t run_out = blocks * layout_.block_out;
    const std::size_t longest_run = layout_.max_blocks * layout_.block_in;
    for (std::size_t c = 0; c < channels; c += 2) {
        const bool pair = c + 1 < channels;
        const float* left = held_.data() + c * held_capacity_;
        const float* right = pair ? left + held_capacity_ : nullptr;
        for (std::size_t n = 0; n < run_in; ++n) {
            time_in_[n] = Complex(left[n], pair ? right[n] : 0.0f);
        }
        // A longer run of an earlier call may have left input here.
        std::fill(time_in_.data() + run_in, time_in_.data() + longest_run, Complex{});
        forward_.transform(time_in_.data(), spectrum_in_.data());

        // Bins beyond the kept ones stay zero from construction.
        spectrum_out_[0] = spectrum_in_[0] * filter_[0];
        for (std::size_t k = 1; k < bins_; ++k) {
            spectrum_out_[k] = spectrum_in_[k] * filter_[k];
            spectrum_out_[fft_out - k] = spectrum_in_[fft_in - k] * std::conj(filter_[k]);
        }
        inverse_.transform(spectrum_out_.data(), time_out_.data());

        for (std::size_t lane = 0; lane < (pair ? 2u : 1u); ++lane) {
            float* sum = overlap_.data() + (c + lane) * fft_out;
            for (std::size_t n = 0; n < fft_out; ++n) {
                sum[n] += lane == 0 ? time_out_[n].real() : time_out_[n].imag();
            }
            for (std::size_t n = 0; n < run_out; ++n) output[n * channels + c + lane] = sum[n];
            std::copy(sum + run_out, sum + fft_out, sum);
            std::fill(sum + fft_out - run_out, sum + fft_out, 0.0f);
        }
    }
}

}  // namespace tonvera
