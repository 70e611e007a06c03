#include "plugin/resample/converter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tonvera {
namespace {

TEST(RateConverter, RefusesViewsItCannotTakeAndStaysUsable) {
    auto converter = RateConverter::create(44100, 48000);
    ASSERT_TRUE(converter.has_value());
    constexpr std::size_t MOST = RateConverter::MAX_BLOCK_FRAMES;
    std::vector<float> input(2 * MOST + 2, 0.5f);
    std::vector<float> output(2 * 2 * MOST, 0.0f);
    // Past the filters' lookahead, so that the next call has frames to write.
    converter->process(std::span(input).first(2 * 441), output);
    const std::size_t out = 2 * converter->output_frames(441);
    ASSERT_GT(out, 0u);

    struct Row {
        std::size_t input, output;
    };
    for (const Row row :
         {Row{2 * 441 - 1, out}, Row{2 * MOST + 2, output.size()}, Row{2 * 441, out - 1}}) {
        EXPECT_EQ(converter->process(std::span(input).first(row.input),
                                     std::span(output).first(row.output)),
                  0u);
    }
    EXPECT_EQ(2 * converter->output_frames(441), out);
    EXPECT_EQ(converter->process(std::span(input).first(2 * 441), output), out / 2);
}

// High rates are halved by half-band stages down to the output rate at most, which is the
// whole conversion where they reach 48 kHz exactly (96 and 192 kHz, but not 88.2 kHz, which
// goes straight down); 24 kHz is doubled to 48 kHz.
TEST(RateConverter, HalvesHighRatesDownToTheOutputBand) {
    using Plan = RateConverter::Plan;
    struct Row {
        std::uint32_t rate;
        Plan plan;
    };
    const Row rows[] = {{24000, {0, 1}},  {88200, {0, 0}},  {96000, {1, 0}},
                        {176400, {1, 0}}, {192000, {2, 0}}, {768000, {4, 0}}};
    for (const Row& row : rows) {
        const Plan plan = RateConverter::plan(row.rate, 48000);
        EXPECT_EQ(plan.halvings, row.plan.halvings) << row.rate;
        EXPECT_EQ(plan.doublings, row.plan.doublings) << row.rate;
    }
}

}  // namespace
}  // namespace tonvera
