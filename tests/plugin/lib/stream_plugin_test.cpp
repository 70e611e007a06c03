#include "plugin/lib/stream_plugin.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tonvera {
namespace {

TEST(StreamPlugin, HandsOutItsEditorOnce) {
    StreamPlugin plugin;
    EXPECT_NE(plugin.editor(), nullptr);
    EXPECT_EQ(plugin.editor(), nullptr);
}

TEST(StreamPlugin, TheEditorKeepsTheParametersAfterTheTeardown) {
    auto plugin = std::make_unique<StreamPlugin>();
    const std::weak_ptr<FormatParams> params = plugin->params();
    auto editor = plugin->editor();
    plugin.reset();
    EXPECT_FALSE(params.expired());
    editor.reset();
    EXPECT_TRUE(params.expired());
}

TEST(StreamPlugin, WithoutAnEditorTheTeardownReleasesTheParameters) {
    auto plugin = std::make_unique<StreamPlugin>();
    const std::weak_ptr<FormatParams> params = plugin->params();
    plugin.reset();
    EXPECT_TRUE(params.expired());
}

TEST(StreamPlugin, InstanceNumbersFollowEachOther) {
    const StreamPlugin first;
    const StreamPlugin second;
    EXPECT_EQ(second.instance_number(), first.instance_number() + 1);
}

}  // namespace
}  // namespace tonvera
