#include "plugin/resample/halfband.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tonvera::resample {
namespace {

// Output frame m stands for input frame 2m, so tones in the kept band come out as the same
// tones sampled at half the rate. Fed in pieces of odd and even sizes, every output frame
// must match them to the filter's ripple: a frame lost, doubled or taken from stale input
// where two calls meet stands out far above it.
TEST(HalfbandDecimator, HalvesTheRateSeamlesslyAcrossCallsOfAnySize) {
    for (const double rate : {112000.0, 192000.0, 768000.0}) {
        SCOPED_TRACE(rate);
        const auto signal = [rate](double frame, double hz, double phase) {
            return 0.4 * std::sin(2.0 * std::numbers::pi * hz * frame / rate + phase);
        };
        const std::size_t total = static_cast<std::size_t>(rate / 5);
        std::vector<float> left(total), right(total);
        for (std::size_t i = 0; i < total; ++i) {
            left[i] = static_cast<float>(signal(static_cast<double>(i), 997.0, 0.0) +
                                         signal(static_cast<double>(i), 19000.0, 1.0));
            right[i] = static_cast<float>(signal(static_cast<double>(i), 3001.0, 0.5));
        }

        static constexpr std::size_t PIECES[] = {1, 7, 1920, 333, 2, 4000, 1001};
        HalfbandDecimator stage(rate, 24000.0, 130.0, 4000);
        std::vector<float> out_left(4000), out_right(4000);
        std::vector<float> halved_left, halved_right;
        for (std::size_t pos = 0, i = 0; pos < total; ++i) {
            const std::size_t n = std::min(PIECES[i % std::size(PIECES)], total - pos);
            const std::size_t expected = stage.output_frames(n);
            const std::size_t written = stage.process(left.data() + pos, right.data() + pos, n,
                                                      out_left.data(), out_right.data());
            ASSERT_EQ(written, expected);
            halved_left.insert(halved_left.end(), out_left.begin(), out_left.begin() + written);
            halved_right.insert(halved_right.end(), out_right.begin(),
                                out_right.begin() + written);
            pos += n;
        }
        ASSERT_GT(halved_left.size(), total / 2 - 100);

        // From past the filter's reach into the silence before the start.
        double worst = 0.0;
        for (std::size_t m = 100; m < halved_left.size(); ++m) {
            const double at = 2.0 * static_cast<double>(m);
            worst = std::max(
                {worst,
                 std::abs(halved_left[m] - (signal(at, 997.0, 0.0) + signal(at, 19000.0, 1.0))),
                 std::abs(halved_right[m] - signal(at, 3001.0, 0.5))});
        }
        EXPECT_LT(20.0 * std::log10(worst / 0.4), -100.0);
    }
}

// Doubling: output frame n stands for input time n / 2, every other one the input frame
// itself, and tones in the kept band come out as the same tones at twice the rate.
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
        std::vector<float> input(total);
        for (std::size_t i = 0; i < total; ++i) {
            input[i] = static_cast<float>(signal(static_cast<double>(i)));
        }

        static constexpr std::size_t PIECES[] = {1, 7, 160, 33, 2, 400, 101};
        HalfbandInterpolator stage(row.rate, row.keep_hz, 130.0, 400);
        std::vector<float> out_left(800), out_right(800);
        std::vector<float> doubled;
        for (std::size_t pos = 0, i = 0; pos < total; ++i) {
            const std::size_t n = std::min(PIECES[i % std::size(PIECES)], total - pos);
            const std::size_t expected = stage.output_frames(n);
            const std::size_t written = stage.process(input.data() + pos, input.data() + pos, n,
                                                      out_left.data(), out_right.data());
            ASSERT_EQ(written, expected);
            ASSERT_TRUE(std::equal(out_left.begin(), out_left.begin() + written,
                                   out_right.begin()));
            doubled.insert(doubled.end(), out_left.begin(), out_left.begin() + written);
            pos += n;
        }
        ASSERT_GT(doubled.size(), 2 * total - 400);

        double worst = 0.0;
        for (std::size_t n = 400; n < doubled.size(); ++n) {
            worst = std::max(worst, std::abs(doubled[n] - signal(static_cast<double>(n) / 2.0)));
        }
        EXPECT_LT(20.0 * std::log10(worst / 0.4), -100.0);
    }
}

}  // namespace
}  // namespace tonvera::resample
