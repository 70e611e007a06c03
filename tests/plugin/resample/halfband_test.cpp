#include "plugin/resample/halfband.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tonvera::resample {
namespace {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Runs all of input through the stage in pieces of odd and even sizes, checking each call
// writes the frames it announced.
template <class Stage>
Stereo feed_in_pieces(Stage& stage, const Stereo& input) {
    static constexpr std::size_t PIECES[] = {1, 7, 1920, 333, 2, 4000, 1001};
    const std::size_t total = input.left.size();
    std::vector<float> out_left(8000), out_right(8000);
    Stereo out;
    for (std::size_t pos = 0, i = 0; pos < total; ++i) {
        const std::size_t n = std::min(PIECES[i % std::size(PIECES)], total - pos);
        const std::size_t expected = stage.output_frames(n);
        const std::size_t written = stage.process(input.left.data() + pos, input.right.data() + pos,
                                                  n, out_left.data(), out_right.data());
        EXPECT_EQ(written, expected);
        out.left.insert(out.left.end(), out_left.begin(), out_left.begin() + written);
        out.right.insert(out.right.end(), out_right.begin(), out_right.begin() + written);
        pos += n;
    }
    return out;
}

// Output frame m stands for input frame 2 (m - delay), so tones in the kept band come out as
// the same tones sampled at half the rate. Fed in pieces of odd and even sizes, every output frame
// must match them to the filter's ripple: a frame lost, doubled or taken from stale input
// where two calls meet stands out far above it.
TEST(HalfbandDecimator, HalvesTheRateSeamlesslyAcrossCallsOfAnySize) {
    for (const double rate : {112000.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        const auto signal = [rate](double frame, double hz, double phase) {
            return 0.4 * std::sin(2.0 * std::numbers::pi * hz * frame / rate + phase);
        };
        const std::size_t total = static_cast<std::size_t>(rate / 5);
        Stereo input{std::vector<float>(total), std::vector<float>(total)};
        for (std::size_t i = 0; i < total; ++i) {
            input.left[i] = static_cast<float>(signal(static_cast<double>(i), 997.0, 0.0) +
                                               signal(static_cast<double>(i), 19000.0, 1.0));
            input.right[i] = static_cast<float>(signal(static_cast<double>(i), 3001.0, 0.5));
        }
        HalfbandDecimator stage(rate, 24000.0, 130.0, 4000);
        const Stereo halved = feed_in_pieces(stage, input);
        ASSERT_GE(halved.left.size(), total / 2);

        // From past the filter's reach into the silence before the start.
        double worst = 0.0;
        for (std::size_t m = 100; m < halved.left.size(); ++m) {
            const double at = 2.0 * (static_cast<double>(m) - static_cast<double>(stage.delay()));
            worst = std::max(
                {worst,
                 std::abs(halved.left[m] - (signal(at, 997.0, 0.0) + signal(at, 19000.0, 1.0))),
                 std::abs(halved.right[m] - signal(at, 3001.0, 0.5))});
        }
        EXPECT_LT(20.0 * std::log10(worst / 0.4), -100.0);
    }
}

// Doubling: output frame n stands for input time (n - delay) / 2, every other one an input
// frame itself, and tones in the kept band come out as the same tones at twice the rate.
TEST(HalfbandInterpolator, DoublesTheRateSeamlesslyAcrossCallsOfAnySize) {
    struct Row {
        double rate;
        double keep_hz;
        double hz;  // a tone in the kept band
    };
    for (const Row row : {Row{8000, 3600, 3001}, Row{16000, 4400, 997}, Row{22050, 9922, 9000}}) {
        SCOPED_TRACE(row.rate);
        const auto signal = [&row](double frame) {
            return 0.4 * std::sin(2.0 * std::numbers::pi * row.hz * frame / row.rate + 0.3);
        };
        const std::size_t total = static_cast<std::size_t>(row.rate / 2);
        Stereo input{std::vector<float>(total), std::vector<float>(total)};
        for (std::size_t i = 0; i < total; ++i) {
            input.left[i] = static_cast<float>(signal(static_cast<double>(i)));
            input.right[i] = -input.left[i];
        }
        HalfbandInterpolator stage(row.rate, row.keep_hz, 130.0, 4000);
        const Stereo doubled = feed_in_pieces(stage, input);
        ASSERT_EQ(doubled.left.size(), 2 * total);

        double worst = 0.0;
        for (std::size_t n = 400; n < doubled.left.size(); ++n) {
            const double at = (static_cast<double>(n) - static_cast<double>(stage.delay())) / 2.0;
            const double expected = signal(at);
            worst = std::max({worst, std::abs(doubled.left[n] - expected),
                              std::abs(doubled.right[n] + expected)});
        }
        EXPECT_LT(20.0 * std::log10(worst / 0.4), -100.0);
    }
}

}  // namespace
}  // namespace tonvera::resample
