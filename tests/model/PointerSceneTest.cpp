// PointerScene on a clock of its own: strokes stay until 2.5 s after they end, fade, and go at
// 3 s; a stroke left unfinished ends by itself; the scene stays bounded; nextChange names the
// moments the picture changes without a message.
#include "app/overlay/PointerScene.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = PointerScene::Clock;

TEST(PointerSceneTest, StrokesFadeAndGoOnTime) {
    PointerScene scene;
    const Clock::time_point t0{};
    scene.apply(wire::InkStroke{1, {{0.1, 0.1}}, false}, t0);
    scene.apply(wire::InkStroke{1, {{0.2, 0.2}}, true}, t0 + 1s);
    ASSERT_EQ(scene.strokes().size(), 1u);
    EXPECT_EQ(scene.strokes()[0].points.size(), 2u);
    EXPECT_EQ(scene.pointer(), (wire::PointerPoint{0.2, 0.2}));
    const auto ended = t0 + 1s;
    const struct {
        std::chrono::milliseconds after;
        double opacity;
    } cases[] = {{0ms, 1}, {2500ms, 1}, {2750ms, 0.5}, {3000ms, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(PointerScene::opacity(scene.strokes()[0], ended + c.after), c.opacity, 1e-9) << c.after.count();
    EXPECT_EQ(scene.nextChange(ended), ended + 2500ms);
    EXPECT_EQ(scene.nextChange(ended + 2600ms, 50ms), ended + 2650ms);
    EXPECT_FALSE(scene.prune(ended + 2999ms));
    EXPECT_TRUE(scene.prune(ended + 3000ms));
    EXPECT_TRUE(scene.strokes().empty());
    EXPECT_FALSE(scene.nextChange(ended + 3000ms));
}

TEST(PointerSceneTest, AnUnfinishedStrokeEndsByItselfAndANewOneEndsTheOld) {
    PointerScene scene;
    const Clock::time_point t0{};
    scene.apply(wire::InkStroke{1, {{0.1, 0.1}}, false}, t0);
    EXPECT_TRUE(scene.drawing(t0 + 1s));
    scene.apply(wire::InkStroke{2, {{0.3, 0.3}}, false}, t0 + 1s);
    EXPECT_TRUE(scene.strokes()[0].endedAt.has_value()) << "stroke 2 ended stroke 1";
    // Stroke 2's end was lost: 3 s without a point end it, and 3 s later it is gone.
    EXPECT_TRUE(scene.prune(t0 + 4s));
    EXPECT_FALSE(scene.drawing(t0 + 4s));
    scene.prune(t0 + 7s);
    EXPECT_TRUE(scene.strokes().empty());
}

TEST(PointerSceneTest, StaysBounded) {
    PointerScene scene;
    const Clock::time_point t0{};
    for (std::int64_t i = 1; i <= 100; ++i) scene.apply(wire::InkStroke{i, {{0.5, 0.5}}, true}, t0);
    EXPECT_EQ(scene.strokes().size(), PointerScene::maxStrokes);
    EXPECT_EQ(scene.strokes().front().number, 100 - static_cast<std::int64_t>(PointerScene::maxStrokes) + 1);
    wire::InkStroke many{200, std::vector<wire::PointerPoint>(wire::maxInkPointsPerMessage, {0.5, 0.5}), false};
    for (int i = 0; i < 40; ++i) scene.apply(many, t0);
    EXPECT_EQ(scene.strokes().back().points.size(), wire::maxInkPointsPerStroke);
    scene.apply(wire::InkClear{}, t0);
    EXPECT_TRUE(scene.strokes().empty());
    EXPECT_FALSE(scene.empty()) << "the pointer stays";
    scene.apply(wire::HelperPointer{}, t0);
    EXPECT_TRUE(scene.empty());
}

}  // namespace
}  // namespace vantorel
