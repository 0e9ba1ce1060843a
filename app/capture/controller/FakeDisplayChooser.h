// A DisplayChooser for tests: remembers what it was asked to show and answers when the test
// says so. Single-threaded, like the main executor it stands in for.
#pragma once

#include "app/capture/controller/DisplayChooser.h"

namespace vantorel {

class FakeDisplayChooser final : public DisplayChooser {
public:
    bool windowAvailable = true;
    std::vector<DisplayChoice> presented;
    int dismissals = 0;

    bool hasWindow() const override { return windowAvailable; }
    void present(const DisplayChoice& choice, std::function<void(std::optional<std::size_t>)> done) override;
    void dismiss() override;

    bool showing() const { return static_cast<bool>(done_); }
    // Answers the shown dialog as the host would (the "Choose" button with an item selected).
    void choose(std::size_t index);
    void cancel();

private:
    std::function<void(std::optional<std::size_t>)> done_;
};

}  // namespace vantorel
