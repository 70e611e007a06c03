/*
 * Tests OneShot over unique_ptr<string>. channel() yields a sender and receiver, and wait_for
 * returns a variant: the value, Empty when nothing has come yet, or Closed once the sender is
 * gone. send succeeds only once, and only while a receiver is still there.
 */
#include "plugin/streamer/one_shot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace tonvera {
namespace {

using namespace std::chrono_literals;
using Channel = OneShot<std::unique_ptr<std::string>>;
using Receiver = Channel::Receiver;

TEST(OneShot, CarriesOneValueAcrossThreads) {
    auto [sender, receiver] = Channel::channel();
    // Nothing has been sent, so the 1 ms wait ends in Empty.
    EXPECT_TRUE(std::holds_alternative<Receiver::Empty>(receiver.wait_for(1ms)));
    std::thread([sender = std::move(sender)]() mutable {
        EXPECT_TRUE(sender.send(std::make_unique<std::string>("answer")));
        // A second send is refused.
        EXPECT_FALSE(sender.send(std::make_unique<std::string>("again")));
    }).join();
    // Sent, then the sender went: the value comes first.
    auto got = receiver.wait_for(10s);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<std::string>>(got));
    EXPECT_EQ(*std::get<0>(got), "answer");
    // With the value taken and the sender destroyed, Closed follows.
    EXPECT_TRUE(std::holds_alternative<Receiver::Closed>(receiver.wait_for(1ms)));
}

TEST(OneShot, ASenderThatGoesWithoutAnswerClosesTheChannel) {
    auto [sender, receiver] = Channel::channel();
    // The lambda owns the sender and drops it unsent.
    std::thread([sender = std::move(sender)] {}).join();
    EXPECT_TRUE(std::holds_alternative<Receiver::Closed>(receiver.wait_for(10s)));
}

TEST(OneShot, AValueForAReceiverThatWentIsRefused) {
    auto [sender, receiver] = Channel::channel();
    { const Receiver gone = std::move(receiver); }
    auto value = std::make_unique<std::string>("late");
    EXPECT_FALSE(sender.send(std::move(value)));
}

}  // namespace
}  // namespace tonvera
