/*
 * Pins the streamer's retry policy. It covers which service error codes are retried given the
 * resume flag and attempt number, the text for each end reason, and exponential back-off with
 * jitter. It also checks that jitter is drawn fresh for each retry and how RetryState counts
 * failures. RetryState::count_failure takes whether the failure was an unanswered connect and
 * whether that attempt had streamed. It returns whether to try again and updates the attempt and
 * resume members.
 */
#include "plugin/streamer/retry.hpp"

#include "tests/plugin/streamer/end_reasons.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace tonvera {
namespace {

using namespace std::chrono_literals;

// Codes match exactly and case-sensitively, so "No_Nodes" and the empty code are not retried.
// at_capacity is retried only when resuming, and join_timeout only when resuming at attempts 1 and
// 2, not 3.
TEST(RetryableFailure, FollowsTheCodeTheResumeFlagAndTheAttempt) {
    struct Case {
        std::string code;
        bool resuming;
        std::uint32_t attempt;
        bool retried;
    };
    const Case cases[] = {
        {"no_nodes", false, 0, true},
        {"starting", false, 7, true},
        {"internal", false, 0, true},
        {"rate_limited", true, 9, true},
        {"at_capacity", false, 0, false},
        {"at_capacity", true, 5, true},
        {"join_timeout", false, 0, false},
        {"join_timeout", true, 1, true},
        {"join_timeout", true, 2, true},
        {"join_timeout", true, 3, false},
        {"bad_request", true, 0, false},
        {"No_Nodes", false, 0, false},
        {"", true, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(streamer::retryable_failure(c.code, c.resuming, c.attempt), c.retried)
            << c.code << " resuming " << c.resuming << " attempt " << c.attempt;
    }
}

TEST(EndReasonText, NamesEachKnownReasonAndFallsBackForTheRest) {
    for (const auto& [code, text] : testing::END_REASON_TEXTS) {
        EXPECT_EQ(streamer::end_reason_text(code), text) << code;
    }
}

// base_delay starts at 1 s for attempt 1 and doubles each attempt, capped at 10 s; attempt 5 would
// otherwise be 16 s. The cap holds all the way up to the largest uint32_t attempt.
// retry_delay(attempt, r) adds base × (r mod 1000) / 4000 to the base.
TEST(RetryDelay, DoublesFromOneSecondUpToTenAndAddsAtMostAQuarter) {
    const std::pair<std::uint32_t, std::chrono::seconds> bases[] = {
        {1, 1s},  {2, 2s},  {3, 4s},   {4, 8s},
        {5, 10s}, {6, 10s}, {99, 10s}, {std::numeric_limits<std::uint32_t>::max(), 10s}};
    for (const auto& [attempt, base] : bases) {
        EXPECT_EQ(streamer::base_delay(attempt), base) << attempt;
        EXPECT_EQ(streamer::retry_delay(attempt, 0), base) << attempt;
        // r mod 1000 = 999: the largest jitter, 0.999 of a quarter.
        const std::chrono::nanoseconds largest = base + std::chrono::nanoseconds(base) * 999 / 4000;
        // For attempt 3 this is 4 s plus 4 s × 999 / 4000, which is 4.999 s.
        EXPECT_EQ(streamer::retry_delay(attempt, 1999), largest) << attempt;
    }
    // 500 mod 1000 is 500, so 1 s × 500 / 4000 adds 125 ms.
    EXPECT_EQ(streamer::retry_delay(1, 500), 1125ms);
    EXPECT_EQ(streamer::retry_delay(3, 123'000'123), 4123ms);  // 123/1000 of 1 s
    // The largest uint64_t mod 1000 is 615, so 10 s plus 615 × 2.5 ms gives 11.5375 s.
    EXPECT_EQ(streamer::retry_delay(5, std::numeric_limits<std::uint64_t>::max()),
              std::chrono::nanoseconds(10'000'000'000 + 615 * 2'500'000));
    // Tests run the same back-off on a shorter unit.
    EXPECT_EQ(streamer::retry_delay(2, 500, 10ms), 22500us);
}

TEST(JitterValue, IsDrawnAfreshForEveryRetry) {
    std::set<std::uint64_t> seen;
    // A repeated value among the four draws would shrink the set and fail the check.
    for (int i = 0; i < 4; ++i) seen.insert(streamer::jitter_value());
    EXPECT_EQ(seen.size(), 4u);
}

// On a run that never streamed, two unanswered connects in a row are retried and the third returns
// false.
TEST(RetryState, ThirdNoAnswerInARowEndsARunThatNeverStreamed) {
    RetryState state;
    EXPECT_TRUE(state.count_failure(true, false));
    EXPECT_EQ(state.attempt, 1u);
    EXPECT_TRUE(state.count_failure(true, false));
    EXPECT_EQ(state.attempt, 2u);
    EXPECT_FALSE(state.count_failure(true, false));
}

// A failure of another kind resets the streak of unanswered connects. Four failures therefore all
// pass, attempt reaches 4 and resume stays false.
TEST(RetryState, AnotherFailureBreaksTheSeriesOfNoAnswers) {
    RetryState state;
    EXPECT_TRUE(state.count_failure(true, false));
    EXPECT_TRUE(state.count_failure(false, false));
    EXPECT_TRUE(state.count_failure(true, false));
    EXPECT_TRUE(state.count_failure(true, false));
    EXPECT_EQ(state.attempt, 4u);
    EXPECT_FALSE(state.resume);
}

// A failure whose attempt had streamed resets attempt to 1 and sets resume. After that, unanswered
// connects no longer end the run, and attempt climbs to 8, where the delay sits at its 10 s cap.
TEST(RetryState, ARunThatStreamedResumesRestartsItsCountAndNeverGivesUp) {
    RetryState state;
    EXPECT_TRUE(state.count_failure(false, false));
    EXPECT_TRUE(state.count_failure(false, false));
    EXPECT_EQ(state.attempt, 2u);
    // The attempt that followed streamed before it failed.
    EXPECT_TRUE(state.count_failure(true, true));
    EXPECT_EQ(state.attempt, 1u);
    EXPECT_TRUE(state.resume);
    for (std::uint32_t i = 2; i <= 8; ++i) {
        EXPECT_TRUE(state.count_failure(true, false));
        EXPECT_EQ(state.attempt, i);
    }
    EXPECT_EQ(streamer::base_delay(state.attempt), 10s);
}

}  // namespace
}  // namespace tonvera
