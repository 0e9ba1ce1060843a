// The model and the pointer extension, against the scriptable session server: a model with
// an overlay declares the extension; the helper's pointer and ink reach the overlay over the
// shared display while sharing, strokes fade away by the model's own timer, the setting and
// the hot key take the overlay off the screen at once (and bring it back), and the panel's
// fields say when the helper points or draws.
#include "app/overlay/FakePointerOverlay.h"
#include "tests/model/ModelFixture.h"

namespace vantorel::test {
namespace {

class PointerModelTest : public ModelFixture {
protected:
    void withOverlay() {
        auto changed = services();
        changed.pointerOverlay = overlay;
        remake(std::move(changed));
    }
    void sendFromHelper(const std::string& text) { latestControl()->sendText(text); }

    std::shared_ptr<FakePointerOverlay> overlay = std::make_shared<FakePointerOverlay>();
};

TEST_F(PointerModelTest, WithoutAnOverlayTheExtensionIsNotDeclared) {
    startSharing();
    const auto auths = SessionTestServer::messages(*control(), "auth");
    ASSERT_FALSE(auths.empty());
    EXPECT_FALSE(auths.front().contains("pointer"));
}

TEST_F(PointerModelTest, ThePointerAndInkReachTheOverlayWhileSharing) {
    withOverlay();
    startSharing();
    const auto auths = SessionTestServer::messages(*control(), "auth");
    ASSERT_FALSE(auths.empty());
    EXPECT_EQ(auths.front().at("pointer").as_int64(), wire::pointerVersion);
    EXPECT_FALSE(model->helperPointing());
    EXPECT_TRUE(model->showHelperPointer());
    // As the server relays a pointer only from a helper who is there: a snapshot still on its way
    // that says no helper is connected would otherwise take the pointer away again.
    helperJoins();
    ASSERT_TRUE(runUntil([&] { return model->helperConnected() == true; }));

    sendFromHelper(R"({"type":"pointer","visible":true,"x":0.25,"y":0.75})");
    ASSERT_TRUE(runUntil([&] { return overlay->visible && model->helperPointing(); }))
        << "overlay " << (overlay->visible ? "shown" : "hidden") << ", helper "
        << (model->helperPointing() ? "pointing" : "not pointing") << ", display "
        << (capture->selectedDisplayID() ? std::to_string(*capture->selectedDisplayID()) : "none");
    EXPECT_EQ(overlay->displayID, capture->selectedDisplayID());
    EXPECT_EQ(overlay->pointer, (wire::PointerPoint{0.25, 0.75}));
    EXPECT_FALSE(model->helperDrawing());

    // A stroke: drawing while it shows, gone by itself about 3 s after it ended.
    sendFromHelper(R"({"type":"ink","stroke":1,"points":[0.1,0.1,0.2,0.2],"end":true})");
    ASSERT_TRUE(runUntil([&] { return overlay->strokes == 1 && model->helperDrawing(); }));
    EXPECT_EQ(overlay->pointer, (wire::PointerPoint{0.2, 0.2})) << "ink moves the pointer along";
    ASSERT_TRUE(runUntil([&] { return overlay->strokes == 0 && !model->helperDrawing(); }, 10s));
    EXPECT_TRUE(overlay->visible) << "the pointer stays";

    // The hot key hides it at once and brings it back; the fields still say what the helper does.
    act([&] { model->toggleHelperPointerHidden(); });
    EXPECT_TRUE(model->helperPointerHidden());
    EXPECT_FALSE(overlay->visible);
    sendFromHelper(R"({"type":"pointer","visible":true,"x":0.5,"y":0.5})");
    ASSERT_TRUE(runUntil([&] { return model->pointerScene().pointer() == wire::PointerPoint{0.5, 0.5}; }));
    EXPECT_FALSE(overlay->visible);
    EXPECT_TRUE(model->helperPointing());
    act([&] { model->toggleHelperPointerHidden(); });
    EXPECT_TRUE(overlay->visible);
    EXPECT_EQ(overlay->pointer, (wire::PointerPoint{0.5, 0.5}));

    // The setting, off: nothing is drawn; on again: the overlay is back.
    act([&] { model->setShowHelperPointer(false); });
    EXPECT_FALSE(overlay->visible);
    act([&] { model->setShowHelperPointer(true); });
    EXPECT_TRUE(overlay->visible);

    // "inkClear" and a hidden pointer take everything away.
    sendFromHelper(R"({"type":"ink","stroke":2,"points":[0.3,0.3],"end":false})");
    ASSERT_TRUE(runUntil([&] { return overlay->strokes == 1; }));
    sendFromHelper(R"({"type":"inkClear"})");
    sendFromHelper(R"({"type":"pointer","visible":false})");
    ASSERT_TRUE(runUntil([&] { return !overlay->visible && !model->helperPointing() && !model->helperDrawing(); }));
}

TEST_F(PointerModelTest, AHelperWhoLeavesOrTheEndOfSharingClearsTheOverlay) {
    withOverlay();
    startSharing();
    helperJoins();
    ASSERT_TRUE(runUntil([&] { return model->helperConnected() == true; }));
    sendFromHelper(R"({"type":"pointer","visible":true,"x":0.5,"y":0.5})");
    ASSERT_TRUE(runUntil([&] { return overlay->visible; }));
    session->updateSnapshot([](boost::json::object& s) { s["helperConnected"] = false; });
    session->sendSnapshot();
    ASSERT_TRUE(runUntil([&] { return !overlay->visible && !model->helperPointing(); }));

    sendFromHelper(R"({"type":"pointer","visible":true,"x":0.5,"y":0.5})");
    ASSERT_TRUE(runUntil([&] { return overlay->visible; }));
    ASSERT_TRUE(await(model->end()));
    EXPECT_FALSE(overlay->visible);
    EXPECT_FALSE(model->helperPointing());
}

}  // namespace
}  // namespace vantorel::test
