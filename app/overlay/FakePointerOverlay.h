/*
 * Counts the calls and copies the last shown scene's pointer and stroke count; it draws nothing
 * and ignores the time.
 */
#pragma once
// FakePointerOverlay: records what the model asked the overlay to show, for tests.
#include "app/overlay/PointerOverlay.h"

#include <optional>

namespace vantorel {

class FakePointerOverlay : public PointerOverlay {
public:
    void show(std::uint32_t displayID, const PointerScene& scene, PointerScene::Clock::time_point) override {
        ++shows;
        this->displayID = displayID;
        pointer = scene.pointer();
        strokes = scene.strokes().size();
        // An empty scene still counts as a show but leaves this false.
        visible = !scene.empty();
    }
    void hide() override {
        // The last scene's values stay readable.
        ++hides;
        visible = false;
    }

    int shows = 0;
    int hides = 0;
    bool visible = false;
    std::optional<std::uint32_t> displayID;
    std::optional<wire::PointerPoint> pointer;
    std::size_t strokes = 0;
};

}  // namespace vantorel
