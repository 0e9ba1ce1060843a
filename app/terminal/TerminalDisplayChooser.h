// The terminal host's answer to the display choice: the monitor named on the command line
// (--display NAME|NUMBER) instead of a dialog. pickDisplay() checks the wish against the
// monitors before a session starts, so a wrong name fails at once with the list of names;
// TerminalDisplayChooser then answers the capture controller's choice with the same monitor.
#pragma once

#include "app/capture/controller/DisplayChooser.h"
#include "app/capture/screen/ShareableContent.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantorel {

// The position of the monitor `wanted` names among `displays`: an exact name first, else a
// 1-based position written in decimal digits. With no wish, the only monitor. Otherwise the
// text of the error to show (naming the monitors there are).
std::variant<std::size_t, std::string> pickDisplay(const std::vector<DisplayInfo>& displays,
                                                   const std::optional<std::string>& wanted);

// "LEFT (1920 x 1080), RIGHT (1920 x 1080)": the monitors as an error message lists them.
std::string describeDisplays(const std::vector<DisplayInfo>& displays);

// Answers every choice with the item at `position` (0-based), checked by pickDisplay() against
// the same monitors beforehand; a list that changed meanwhile (fewer items) cancels the choice.
// Call on the main executor; the answer is posted to it.
class TerminalDisplayChooser final : public DisplayChooser {
public:
    TerminalDisplayChooser(boost::asio::any_io_executor executor, std::size_t position);

    bool hasWindow() const override { return true; }
    void present(const DisplayChoice& choice, std::function<void(std::optional<std::size_t>)> done) override;
    void dismiss() override;

private:
    boost::asio::any_io_executor executor_;
    std::size_t position_;
    // Renewed by each presentation and dismissal, so an answer still posted for an older one
    // is dropped.
    std::shared_ptr<std::size_t> presentation_ = std::make_shared<std::size_t>(0);
};

}  // namespace vantorel
