#include "plugin/resample/converter.hpp"

#include <algorithm>
#include <cmath>

#include "util/format.hpp"

namespace tonvera {

namespace {

// A halving stage pays while the rate stays at least this multiple of the output rate: its
// filter is then still short, and it halves the length of the last stage's.
constexpr std::uint64_t HALVE_FROM_NUM = 7;
constexpr std::uint64_t HALVE_FROM_DEN = 3;

// Stopband attenuation of the last stage's filter where it is steep (its length sets the
// cost), and of the half-band stages and of a last stage after doubling, which are cheap. A
// filter also leaves spurs about as far down as its stopband ripple, as each output
// position sees the passband through slightly different taps; where the input rate is a
// whole multiple of the output rate (96 kHz after any halvings) every output frame sees the
// same taps, so the stopband only has to hold aliases down, and 100 dB saves a tenth of the
// taps.
constexpr double STEEP_DB = 110.0;
constexpr double SINGLE_POSITION_DB = 100.0;
constexpr double SHORT_DB = 130.0;

// Widest band kept, in Hz (the encoder keeps no more either).
constexpr double PASSBAND_HZ = 20000.0;
// Fraction of the lower Nyquist frequency that the passband reaches at most.
constexpr double PASSBAND_FRACTION = 0.9;

// The most frames per call that a stage after the first `halvings` and `doublings` takes:
// a halving may hand on one frame more than half of what it takes, a doubling at most
// twice.
std::size_t stage_input_frames(std::size_t chunk_frames, unsigned halvings, unsigned doublings) {
    for (unsigned i = 0; i < halvings; ++i) chunk_frames = chunk_frames / 2 + 2;
    return chunk_frames << doublings;
}

// The passband is flat up to 20 kHz or 0.9 x the lower Nyquist frequency.
double passband(double input_rate, double output_rate) {
    return std::min(PASSBAND_HZ, PASSBAND_FRACTION * std::min(input_rate, output_rate) / 2.0);
}

// The band of the last stage, after the given halvings or doublings of the input rate.
// Nothing lands in the passband but the input's own content there.
// - Converting down, the stopband starts at the output's Nyquist frequency, so nothing
//   folds back at all.
// - Converting up without doubling, it starts where the first image of the passband does
//   (the input rate less the passband) or at the output's Nyquist frequency, whichever is
//   lower: only content above the passband, near the input's Nyquist frequency, leaves a
//   weakened mirror image right above it, and the filter is half as long as one stopping at
//   that Nyquist frequency. A doubling stage stops the same band.
// - After doubling, the input band reaches up to the doubling's stopband, and the first
//   image of it lies that far below the doubled rate: a wide band, for a short filter.
resample::Band last_stage_band(std::uint32_t input_rate, std::uint32_t output_rate,
                               unsigned halvings, unsigned doublings) {
    const double pass = passband(input_rate, output_rate);
    if (input_rate >= output_rate) {
        const bool single_position = input_rate % (std::uint64_t{output_rate} << halvings) == 0;
        return {pass, output_rate / 2.0, single_position ? SINGLE_POSITION_DB : STEEP_DB};
    }
    if (doublings == 0) return {pass, std::min(input_rate - pass, output_rate / 2.0), STEEP_DB};
    const double rate = std::ldexp(input_rate, static_cast<int>(doublings));
    return {pass, rate - (input_rate - pass), SHORT_DB};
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
        std::string operator()(const RateTooHigh& e) const {
            return util::format("Sample rate {} Hz is above the highest supported rate of {} Hz",
                                e.rate, MAX_CONVERTER_RATE);
        }
        std::string operator()(const EmptyChunk&) const { return "Chunk size must be > 0"; }
    };
    return std::visit(Visitor{}, reason);
}

std::expected<RateConverter, ResamplerError> RateConverter::create(std::uint32_t input_rate,
                                                                   std::uint32_t output_rate,
                                                                   std::size_t chunk_frames) {
    using E = ResamplerError;
    if (input_rate == 0 || output_rate == 0) {
        return std::unexpected(E{E::ZeroRate{input_rate, output_rate}});
    }
    for (const std::uint32_t rate : {input_rate, output_rate}) {
        if (rate > MAX_CONVERTER_RATE) return std::unexpected(E{E::RateTooHigh{rate}});
    }
    if (chunk_frames == 0) return std::unexpected(E{E::EmptyChunk{}});
    return RateConverter(input_rate, output_rate, chunk_frames, plan(input_rate, output_rate));
}

// Rates far above the output rate are halved first, as often as their ratio allows; rates
// up to half the output rate are doubled, as often as the result stays within it.
RateConverter::Plan RateConverter::plan(std::uint32_t input_rate, std::uint32_t output_rate) {
    Plan plan{0, 0};
    const std::uint64_t in = input_rate;
    while (HALVE_FROM_DEN * in >= (HALVE_FROM_NUM * output_rate) << plan.halvings) {
        ++plan.halvings;
    }
    while ((in << (plan.doublings + 1)) <= output_rate) ++plan.doublings;
    return plan;
}

RateConverter::RateConverter(std::uint32_t input_rate, std::uint32_t output_rate,
                             std::size_t chunk_frames, Plan plan)
    : chunk_frames_(chunk_frames) {
    // Doubling may reach the output rate exactly (from 24 kHz, 12 kHz, ...); then the
    // half-band stages alone are the conversion.
    const std::uint64_t last_rate = std::uint64_t{input_rate} << plan.doublings;
    if (plan.halvings > 0 || last_rate != output_rate) {
        last_.emplace(last_rate, std::uint64_t{1} << plan.halvings, output_rate,
                      last_stage_band(input_rate, output_rate, plan.halvings, plan.doublings),
                      stage_input_frames(chunk_frames, plan.halvings, plan.doublings));
    }
    const double in_hz = input_rate;
    for (unsigned i = 0; i < plan.halvings; ++i) {
        halvings_.emplace_back(std::ldexp(in_hz, -static_cast<int>(i)), output_rate / 2.0,
                               SHORT_DB, stage_input_frames(chunk_frames, i, 0));
    }
    // The first doubling keeps the passband and stops its images; later ones keep what the
    // first let through.
    const double pass = passband(in_hz, output_rate);
    for (unsigned i = 0; i < plan.doublings; ++i) {
        doublings_.emplace_back(std::ldexp(in_hz, static_cast<int>(i)),
                                i == 0 ? pass : in_hz - pass, SHORT_DB,
                                stage_input_frames(chunk_frames, 0, i));
    }
    const std::size_t most = stage_input_frames(chunk_frames, plan.halvings, plan.doublings);
    for (auto& buffers : planar_) {
        for (std::vector<float>& channel : buffers) channel.resize(std::max(chunk_frames, most));
    }
}

std::size_t RateConverter::output_frames_next() const {
    std::size_t frames = chunk_frames_;
    for (const resample::HalfbandDecimator& stage : halvings_) frames = stage.output_frames(frames);
    for (const resample::HalfbandInterpolator& stage : doublings_) {
        frames = stage.output_frames(frames);
    }
    return last_ ? last_->output_frames(frames) : frames;
}

RateConverter::Processed RateConverter::process(std::span<const float> input,
                                                std::span<float> output) {
    const std::size_t produce = output_frames_next();
    if (input.size() != 2 * chunk_frames_ || output.size() < 2 * produce) return {0, 0};

    float* left = planar_[0][0].data();
    float* right = planar_[0][1].data();
    for (std::size_t f = 0; f < chunk_frames_; ++f) {
        left[f] = input[2 * f];
        right[f] = input[2 * f + 1];
    }
    std::size_t frames = chunk_frames_;
    std::size_t turn = 0;
    const auto run = [&](auto& stage) {
        turn = 1 - turn;
        float* next_left = planar_[turn][0].data();
        float* next_right = planar_[turn][1].data();
        frames = stage.process(left, right, frames, next_left, next_right);
        left = next_left;
        right = next_right;
    };
    for (resample::HalfbandDecimator& stage : halvings_) run(stage);
    for (resample::HalfbandInterpolator& stage : doublings_) run(stage);
    float* out = output.data();
    if (!last_) {
        for (std::size_t f = 0; f < frames; ++f) {
            out[2 * f] = left[f];
            out[2 * f + 1] = right[f];
        }
        return {chunk_frames_, frames};
    }
    return {chunk_frames_, last_->process(left, right, frames, out, out + 1, 2)};
}

}  // namespace tonvera
