#include "plugin/resample/converter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "plugin/resample/kaiser.hpp"
#include "util/format.hpp"

namespace tonvera {

namespace {

// Stopband attenuation of the last stage's filter where it is steep (its length sets the
// cost: enough for a tone at the top of the band to come out with everything else 120 dB
// down), and of the half-band stages and of a last stage after doubling, which are cheap. A
// filter also leaves spurs about as far down as its stopband ripple, as each output
// position sees the passband through slightly different taps; where the input rate is a
// whole multiple of the output rate every output frame sees the same taps, so the stopband
// only has to hold aliases down, and 100 dB saves a tenth of the taps.
constexpr double STEEP_DB = 126.0;
constexpr double SINGLE_POSITION_DB = 100.0;
constexpr double SHORT_DB = 130.0;
// The short last stage after doubling: its spurs were what was left of a tone at low rates
// (122 dB down at 16 kHz with 130 dB), and at 140 dB it is still a few dozen taps.
constexpr double AFTER_DOUBLING_DB = 140.0;

// Widest band kept, in Hz: the encoder keeps no more either, so what lands between it and
// the output's Nyquist frequency is never heard.
constexpr double PASSBAND_HZ = 20000.0;
// Fraction of the lower Nyquist frequency that the passband reaches at most.
constexpr double PASSBAND_FRACTION = 0.9;
// A halving keeps the band only while its rate's quarter lies at least this far above the
// band's top (relative to it): the transition band of its filter is twice that gap.
constexpr double HALVING_MARGIN = 1.1;

// Relative cost of a multiplication in each kind of stage, per output frame, and of passing
// a frame through a stage at all (copies, bookkeeping), measured with bench_resample: a
// folded row reads the input twice per multiplication, an interpolated one mixes two rows
// first.
constexpr double EXACT_COST = 1.0;
constexpr double FOLDED_COST = 1.3;
constexpr double INTERPOLATED_COST = 1.7;
constexpr double HALFBAND_COST = 1.2;
constexpr double FRAME_COST = 6.0;

// The passband is flat up to 20 kHz or 0.9 x the lower Nyquist frequency.
double passband(double input_rate, double output_rate) {
    return std::min(PASSBAND_HZ, PASSBAND_FRACTION * std::min(input_rate, output_rate) / 2.0);
}

// The band a halving from `rate` Hz keeps free of aliases: all of the output's band while
// its filter stays short, else the passband only (from 96 kHz to 48, say), when what folds
// lands between the passband and the output's Nyquist frequency.
double halving_keep(double rate, double output_rate, double pass) {
    return rate / 4.0 >= 1.25 * output_rate / 2.0 ? output_rate / 2.0 : pass;
}

// The band of the last stage, after the given halvings or doublings of the input rate.
// Nothing lands in the output band but the input's own content there (after a halving that
// keeps only the passband, nothing lands in the passband).
// - Converting down, the stopband starts at the output's Nyquist frequency, so nothing
//   folds back at all.
// - Converting up without doubling, it starts where the first image of the passband does
//   (the stage's input rate less the passband) or at the output's Nyquist frequency,
//   whichever is lower: only content above the passband, near the input's Nyquist
//   frequency, leaves a weakened mirror image right above it, and the filter is half as
//   long as one stopping at that Nyquist frequency. A doubling stage stops the same band.
// - After doubling, the input band reaches up to the doubling's stopband, and the first
//   image of it lies that far below the doubled rate: a wide band, for a short filter.
resample::Band last_stage_band(std::uint32_t input_rate, std::uint32_t output_rate,
                               RateConverter::Plan plan) {
    const double pass = passband(input_rate, output_rate);
    const double out = output_rate;
    const double rate =
        std::ldexp(input_rate, static_cast<int>(plan.doublings) - static_cast<int>(plan.halvings));
    if (rate >= out) {
        const bool single_position =
            input_rate % (std::uint64_t{output_rate} << plan.halvings) == 0;
        return {pass, out / 2.0, single_position ? SINGLE_POSITION_DB : STEEP_DB};
    }
    if (plan.doublings == 0) return {pass, std::min(rate - pass, out / 2.0), STEEP_DB};
    return {pass, rate - (input_rate - pass), AFTER_DOUBLING_DB};
}

// Taps of the last stage's filter, a multiple of 8 as the stage pads it.
double polyphase_taps(double rate, resample::Band band) {
    const double length =
        std::ceil(resample::kaiser_length(band.attenuation, (band.stop - band.pass) / rate));
    return std::ceil(length / 8.0) * 8.0;
}

double halfband_taps(double rate, double keep_hz) {
    return static_cast<double>(resample::halfband_side_count(rate, keep_hz, SHORT_DB));
}

// What a plan costs per second of audio, in units of one multiplication of an exact row;
// infinite where a halving would not keep the band.
double plan_cost(std::uint32_t input_rate, std::uint32_t output_rate, RateConverter::Plan plan) {
    const double in = input_rate;
    const double out = output_rate;
    const double pass = passband(in, out);
    double cost = 0.0;
    double rate = in;
    for (unsigned i = 0; i < plan.halvings; ++i) {
        const double keep = halving_keep(rate, out, pass);
        if (rate / 4.0 < HALVING_MARGIN * keep) return std::numeric_limits<double>::infinity();
        cost += rate / 2.0 * (HALFBAND_COST * halfband_taps(rate, keep) + FRAME_COST);
        rate /= 2.0;
    }
    for (unsigned i = 0; i < plan.doublings; ++i) {
        const double keep = i == 0 ? pass : in - pass;
        cost += 2.0 * rate * (HALFBAND_COST * halfband_taps(2.0 * rate, keep) / 2.0 + FRAME_COST);
        rate *= 2.0;
    }
    if (rate == out) return cost;
    const resample::Band band = last_stage_band(input_rate, output_rate, plan);
    const double taps = polyphase_taps(rate, band);
    double kernel = EXACT_COST;
    switch (resample::PolyphaseStage::kernel_for(std::uint64_t{input_rate} << plan.doublings,
                                                 std::uint64_t{1} << plan.halvings, output_rate)) {
        case resample::PolyphaseStage::Kernel::Exact: break;
        case resample::PolyphaseStage::Kernel::Folded: kernel = FOLDED_COST / 2.0; break;
        case resample::PolyphaseStage::Kernel::Interpolated: kernel = INTERPOLATED_COST; break;
    }
    return cost + out * (kernel * taps + FRAME_COST);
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
    };
    return std::visit(Visitor{}, reason);
}

std::expected<RateConverter, ResamplerError> RateConverter::create(std::uint32_t input_rate,
                                                                   std::uint32_t output_rate) {
    if (input_rate == 0 || output_rate == 0) return create(input_rate, output_rate, Plan{0, 0});
    return create(input_rate, output_rate, plan(input_rate, output_rate));
}

std::expected<RateConverter, ResamplerError> RateConverter::create(std::uint32_t input_rate,
                                                                   std::uint32_t output_rate,
                                                                   Plan plan) {
    using E = ResamplerError;
    if (input_rate == 0 || output_rate == 0) {
        return std::unexpected(E{E::ZeroRate{input_rate, output_rate}});
    }
    for (const std::uint32_t rate : {input_rate, output_rate}) {
        if (rate > MAX_CONVERTER_RATE) return std::unexpected(E{E::RateTooHigh{rate}});
    }
    return RateConverter(input_rate, output_rate, plan);
}

std::vector<RateConverter::Plan> RateConverter::candidates(std::uint32_t input_rate,
                                                           std::uint32_t output_rate) {
    std::vector<Plan> plans{{0, 0}};
    const std::uint64_t in = input_rate;
    const std::uint64_t out = output_rate;
    if (in > out) {
        // Halving below the output rate (88.2 to 44.1 kHz, say) measured no faster than
        // converting straight down, and adds the half-band filter's lookahead, a millisecond.
        for (unsigned h = 1; (in >> h) >= out; ++h) {
            if (std::isfinite(plan_cost(input_rate, output_rate, {h, 0}))) plans.push_back({h, 0});
        }
    } else {
        for (unsigned d = 1; (in << (d - 1)) < out; ++d) plans.push_back({0, d});
    }
    return plans;
}

RateConverter::Plan RateConverter::plan(std::uint32_t input_rate, std::uint32_t output_rate) {
    Plan best{0, 0};
    double best_cost = std::numeric_limits<double>::infinity();
    for (const Plan candidate : candidates(input_rate, output_rate)) {
        const double cost = plan_cost(input_rate, output_rate, candidate);
        if (cost < best_cost) {
            best = candidate;
            best_cost = cost;
        }
    }
    return best;
}

RateConverter::RateConverter(std::uint32_t input_rate, std::uint32_t output_rate, Plan plan) {
    const double in_hz = input_rate;
    const double out_hz = output_rate;
    const double pass = passband(in_hz, out_hz);
    // Halving or doubling may meet the output rate exactly; then the half-band stages alone
    // are the conversion.
    const bool exact = (std::uint64_t{input_rate} << plan.doublings) ==
                       (std::uint64_t{output_rate} << plan.halvings);
    std::size_t frames = MAX_BLOCK_FRAMES;
    std::size_t most = frames;
    double rate = in_hz;
    for (unsigned i = 0; i < plan.halvings; ++i) {
        halvings_.emplace_back(rate, halving_keep(rate, out_hz, pass), SHORT_DB, frames);
        frames = frames / 2 + 2;
        rate /= 2.0;
    }
    // The first doubling keeps the passband and stops its images; later ones keep what the
    // first let through.
    for (unsigned i = 0; i < plan.doublings; ++i) {
        doublings_.emplace_back(rate, i == 0 ? pass : in_hz - pass, SHORT_DB, frames);
        frames *= 2;
        rate *= 2.0;
        most = std::max(most, frames);
    }
    if (!exact) {
        last_.emplace(std::uint64_t{input_rate} << plan.doublings,
                      std::uint64_t{1} << plan.halvings, output_rate,
                      last_stage_band(input_rate, output_rate, plan), frames);
    }
    for (auto& buffers : planar_) {
        for (std::vector<float>& channel : buffers) channel.resize(most);
    }
}

std::size_t RateConverter::output_frames(std::size_t n) const {
    std::size_t frames = n;
    for (const resample::HalfbandDecimator& stage : halvings_) frames = stage.output_frames(frames);
    for (const resample::HalfbandInterpolator& stage : doublings_) {
        frames = stage.output_frames(frames);
    }
    return last_ ? last_->output_frames(frames) : frames;
}

std::size_t RateConverter::process(std::span<const float> input, std::span<float> output) {
    const std::size_t n = input.size() / 2;
    const std::size_t produce = output_frames(n);
    if (input.size() % 2 != 0 || n > MAX_BLOCK_FRAMES || output.size() < 2 * produce) return 0;

    float* left = planar_[0][0].data();
    float* right = planar_[0][1].data();
    for (std::size_t f = 0; f < n; ++f) {
        left[f] = input[2 * f];
        right[f] = input[2 * f + 1];
    }
    std::size_t frames = n;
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
        return frames;
    }
    return last_->process(left, right, frames, out, out + 1, 2);
}

}  // namespace tonvera
