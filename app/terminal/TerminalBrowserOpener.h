// The terminal host's browser for the sign-in page: the page's address is printed by the host
// in any case, so opening it is a convenience. With `open` it asks xdg-open and reports
// success even when that fails (the printed address still works); without, it opens nothing.
#pragma once

#include "app/signin/XdgBrowserOpener.h"

#include <boost/asio/any_io_executor.hpp>

#include <optional>

namespace vantorel {

class TerminalBrowserOpener final : public BrowserOpener {
public:
    TerminalBrowserOpener(boost::asio::any_io_executor executor, bool open) {
        if (open) xdg_.emplace(std::move(executor));
    }
    bool open(const std::string& url) override {
        if (xdg_) xdg_->open(url);
        return true;
    }

private:
    std::optional<XdgBrowserOpener> xdg_;
};

}  // namespace vantorel
