#include "plugin/resample/converter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "plugin/resample/resampler.hpp"

namespace tonvera {
namespace {

// The converter a Resampler builds for rate; throws (failing the test) when it is refused.
FftConverter make(std::uint32_t rate) {
    const std::size_t chunk = resample::chunk_frames(rate);
    auto converter =
        FftConverter::create(rate, STREAM_RATE, chunk, resample::subchunk_count(chunk), 2);
    if (!converter) throw std::runtime_error(converter.error().text());
    return std::move(*converter);
}

// A linear sweep from 20 Hz to top_hz over `seconds`, at amplitude 0.5, as a function of
// time; silent before 0.
struct Sweep {
    double top_hz;
    double seconds;
    double operator()(double t) const {
        if (t < 0.0) return 0.0;
        const double rise = (top_hz - 20.0) / seconds;
        return 0.5 * std::sin(2.0 * std::numbers::pi * (20.0 * t + rise * t * t / 2.0));
    }
};

// Block joins must not show: after aligning by the converter's delay, a sweep across the
// passband comes out as the same sweep sampled at 48 kHz, with the error at noise level
// everywhere (a dropped, doubled or mis-added sample at a join would stand out by far).
TEST(FftConverter, SweepsThroughBlockJoinsWithoutGapsOrClicks) {
    struct Row {
        std::uint32_t rate;
        double top_hz;  // inside the passband
    };
    for (const Row row : {Row{44100, 19000}, Row{96000, 20000}, Row{22050, 9500},
                          Row{192000, 20000}, Row{8000, 3400}, Row{47952, 20000},
                          Row{48048, 20000}}) {
        SCOPED_TRACE(row.rate);
        FftConverter converter = make(row.rate);
        const Sweep sweep{row.top_hz, 1.0};
        const std::size_t chunk = converter.input_frames_next();
        const std::size_t chunks = row.rate * 12 / 10 / chunk;

        std::vector<float> input(2 * chunk);
        std::vector<float> output;
        std::vector<float> block;
        for (std::size_t i = 0; i < chunks; ++i) {
            for (std::size_t f = 0; f < chunk; ++f) {
                const double t = static_cast<double>(i * chunk + f) / row.rate;
                input[2 * f] = static_cast<float>(sweep(t));
                input[2 * f + 1] = static_cast<float>(-sweep(t));
            }
            block.assign(2 * converter.output_frames_next(), 0.0f);
            const auto done = converter.process(input, block);
            ASSERT_EQ(done.frames_read, chunk);
            ASSERT_EQ(2 * done.frames_written, block.size());
            output.insert(output.end(), block.begin(), block.end());
        }

        // Skip the start, where the filter meets the sweep's abrupt onset.
        const std::size_t first = static_cast<std::size_t>(converter.delay_frames()) * 2 + 2400;
        const std::size_t last = std::min<std::size_t>(output.size() / 2, STREAM_RATE);
        ASSERT_GT(last, first + STREAM_RATE / 2);
        double worst = 0.0;
        std::size_t worst_at = 0;
        for (std::size_t m = first; m < last; ++m) {
            const double t = (static_cast<double>(m) - converter.delay_frames()) / STREAM_RATE;
            const double expected = sweep(t);
            for (std::size_t c = 0; c < 2; ++c) {
                const double error = std::abs(output[2 * m + c] - (c == 0 ? expected : -expected));
                if (error > worst) {
                    worst = error;
                    worst_at = m;
                }
            }
        }
        EXPECT_LT(20.0 * std::log10(worst / 0.5), -90.0) << "worst at output frame " << worst_at;
    }
}

TEST(FftConverter, RefusesViewsOfTheWrongSizeAndStaysUsable) {
    FftConverter converter = make(44100);
    const std::size_t in = 2 * converter.input_frames_next();
    const std::size_t out = 2 * converter.output_frames_next();
    std::vector<float> input(in + 1, 0.5f);
    std::vector<float> output(out, 0.0f);

    struct Row {
        std::size_t input, output;
    };
    for (const Row row : {Row{in - 1, out}, Row{in + 1, out}, Row{in, out - 1}}) {
        const auto done = converter.process(std::span(input).first(row.input),
                                            std::span(output).first(row.output));
        EXPECT_EQ(done.frames_read, 0u);
        EXPECT_EQ(done.frames_written, 0u);
    }
    EXPECT_EQ(converter.output_frames_next(), out / 2);
    const auto done = converter.process(std::span(input).first(in), output);
    EXPECT_EQ(done.frames_read, in / 2);
    EXPECT_EQ(done.frames_written, out / 2);
}

}  // namespace
}  // namespace tonvera
