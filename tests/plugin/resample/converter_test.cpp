#include "plugin/resample/converter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tonvera {
namespace {

TEST(RateConverter, RefusesAnEmptyChunk) {
    const auto converter = RateConverter::create(44100, 48000, 0);
    ASSERT_FALSE(converter.has_value());
    EXPECT_EQ(converter.error().text(), "Chunk size must be > 0");
}

TEST(RateConverter, RefusesViewsOfTheWrongSizeAndStaysUsable) {
    auto converter = RateConverter::create(44100, 48000, 441);
    ASSERT_TRUE(converter.has_value());
    std::vector<float> input(2 * 441 + 1, 0.5f);
    // Past the filters' lookahead, so that the next call has frames to write.
    std::vector<float> output(2 * 1000, 0.0f);
    converter->process(std::span(input).first(2 * 441), output);
    const std::size_t in = 2 * converter->input_frames_next();
    const std::size_t out = 2 * converter->output_frames_next();
    ASSERT_GT(out, 0u);

    struct Row {
        std::size_t input, output;
    };
    for (const Row row : {Row{in - 1, out}, Row{in + 1, out}, Row{in, out - 1}}) {
        const auto done = converter->process(std::span(input).first(row.input),
                                             std::span(output).first(row.output));
        EXPECT_EQ(done.frames_read, 0u);
        EXPECT_EQ(done.frames_written, 0u);
    }
    EXPECT_EQ(2 * converter->output_frames_next(), out);
    const auto done = converter->process(std::span(input).first(in), output);
    EXPECT_EQ(done.frames_read, in / 2);
    EXPECT_EQ(done.frames_written, out / 2);
}

}  // namespace
}  // namespace tonvera
