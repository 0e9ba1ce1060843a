#pragma once
// FakeInputInjector: records what the model asked to inject, for tests.
#include "app/control/InputInjector.h"

#include <optional>
#include <vector>

namespace vantorel {

class FakeInputInjector : public InputInjector {
public:
    void inject(std::uint32_t displayID, const wire::InputEvent& event) override {
        this->displayID = displayID;
        events.push_back(event);
    }
    void releaseAll() override { ++releases; }

    std::vector<wire::InputEvent> events;
    std::optional<std::uint32_t> displayID;
    int releases = 0;
};

}  // namespace vantorel
