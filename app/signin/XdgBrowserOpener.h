#pragma once
// XdgBrowserOpener: opens pages with "xdg-open URL", started directly with
// posix_spawnp (no shell; the URL is one argument). The child's exit is
// watched through a pidfd on the given executor, so no zombie stays behind.
//
// Call on the main executor only. The object owns the watches; destroying it
// stops watching (a child still running then exits on its own and is reaped
// by the system when this process ends).
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "app/signin/BrowserOpener.h"

namespace vantorel {

class XdgBrowserOpener : public BrowserOpener {
public:
    // `program` is looked up on PATH; tests point it elsewhere.
    explicit XdgBrowserOpener(boost::asio::any_io_executor executor, std::string program = "xdg-open");
    ~XdgBrowserOpener() override;
    XdgBrowserOpener(const XdgBrowserOpener&) = delete;
    XdgBrowserOpener& operator=(const XdgBrowserOpener&) = delete;

    // True when the program could be started; its own exit status is not awaited.
    bool open(const std::string& url) override;

    // Children started and not yet reaped.
    std::size_t running() const;

private:
    struct Children;

    boost::asio::any_io_executor executor_;
    std::string program_;
    std::shared_ptr<Children> children_;
};

}  // namespace vantorel
