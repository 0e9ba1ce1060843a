// The terminal host's browser for the sign-in page. With `open` it asks xdg-open (through a
// private redirect file, so the page's secrets stay off every command line) and says so without
// printing the address; when the browser cannot be asked, or without `open`, it prints the
// address instead. Either way it reports success: the printed address still works.
#pragma once

#include "app/signin/XdgBrowserOpener.h"
#include "app/terminal/TerminalOutput.h"

#include <boost/asio/any_io_executor.hpp>

#include <optional>

namespace vantorel {

class TerminalBrowserOpener final : public BrowserOpener {
public:
    TerminalBrowserOpener(boost::asio::any_io_executor executor, bool open, TerminalOutput& output) : output_(output) {
        if (open) xdg_.emplace(std::move(executor));
    }
    bool open(const std::string& url) override {
        if (xdg_ && xdg_->open(url)) {
            output_.note("signIn", "Sign in in your browser: the sign-in page was opened there.", {{"opened", true}});
        } else {
            output_.note("signIn", "Sign in in your browser: " + url, {{"url", url}, {"opened", false}});
        }
        return true;
    }
    void discard() override {
        if (xdg_) xdg_->discard();
    }

private:
    TerminalOutput& output_;
    std::optional<XdgBrowserOpener> xdg_;
};

}  // namespace vantorel
