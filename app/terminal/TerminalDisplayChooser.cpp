/*
 * Resolves the monitor wish to a position and later plays a position back as the answer to a
 * choice. pickDisplay() turns a name or number into a 0-based position or an error text that lists
 * the monitors through describeDisplays(); the chooser is built with such a position and present()
 * posts it. A shared counter ties each posted answer to its presentation, so an answer that was
 * dismissed, replaced or outlived its chooser is dropped without a call to `done`.
 */
#include "app/terminal/TerminalDisplayChooser.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <charconv>

namespace vantorel {

namespace {

// A nameless monitor is labelled by its 1-based position, the number pickDisplay() accepts:
// position 0 gives "Display 1".
std::string displayName(const DisplayInfo& display, std::size_t position) {
    return display.name.empty() ? "Display " + std::to_string(position + 1) : display.name;
}

}  // namespace

std::string describeDisplays(const std::vector<DisplayInfo>& displays) {
    std::string text;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (i) text += ", ";
        text += displayName(displays[i], i) + " (" + std::to_string(displays[i].width) + " x " +
                std::to_string(displays[i].height) + ")";
    }
    return text;
}

std::variant<std::size_t, std::string> pickDisplay(const std::vector<DisplayInfo>& displays,
                                                   const std::optional<std::string>& wanted) {
    if (displays.empty()) return std::string("The X display has no monitors.");
    if (!wanted) {
        if (displays.size() == 1) return std::size_t{0};
        return "The X display has " + std::to_string(displays.size()) + " monitors: " + describeDisplays(displays) +
               ". Choose one with --display NAME or --display NUMBER.";
    }
    // Names win over numbers: with a monitor named "2", the wish "2" picks it wherever it stands.
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (!displays[i].name.empty() && displays[i].name == *wanted) return i;
    }
    // Six digits at most always fit, so from_chars() cannot overflow; "0" passes here and fails
    // the range test, "2" of two monitors returns 1.
    const bool digits = !wanted->empty() && wanted->size() <= 6 &&
                        std::all_of(wanted->begin(), wanted->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        std::size_t number = 0;
        std::from_chars(wanted->data(), wanted->data() + wanted->size(), number);
        if (number >= 1 && number <= displays.size()) return number - 1;
    }
    return "No monitor \"" + *wanted + "\" on this X display. Monitors: " + describeDisplays(displays) + ".";
}

TerminalDisplayChooser::TerminalDisplayChooser(boost::asio::any_io_executor executor, std::size_t position)
    : executor_(std::move(executor)), position_(position) {}

void TerminalDisplayChooser::present(const DisplayChoice& choice,
                                     std::function<void(std::optional<std::size_t>)> done) {
    const std::size_t presentation = ++*presentation_;
    std::optional<std::size_t> answer;
    if (position_ < choice.items.size()) answer = position_;
    std::weak_ptr<std::size_t> current = presentation_;
    boost::asio::post(executor_, [current, presentation, answer, done = std::move(done)] {
        const auto latest = current.lock();
        if (latest && *latest == presentation) done(answer);
    });
}

void TerminalDisplayChooser::dismiss() { ++*presentation_; }

}  // namespace vantorel
