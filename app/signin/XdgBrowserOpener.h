#pragma once
// XdgBrowserOpener: opens pages with xdg-open, started directly with
// posix_spawnp (no shell). The sign-in page's URL carries secrets (the PKCE
// challenge and the state), and every local user can read the command lines
// of xdg-open and the browser in /proc; so the URL is never an argument. It is
// written into a small HTML page that redirects to it, in a file of mode 0600
// in the user's private runtime directory ($XDG_RUNTIME_DIR when it is a
// directory of this user with mode 0700, else a new 0700 directory under
// $TMPDIR or /tmp), and xdg-open gets that file's path. discard() and the
// destructor remove the files. The child's exit is watched through a pidfd on
// the given executor, so no zombie stays behind.
//
// Call on the main executor only. The object owns the watches; destroying it
// stops watching (a child still running then exits on its own and is reaped
// by the system when this process ends).
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>
#include <vector>

#include "app/signin/BrowserOpener.h"

namespace vantorel {

class XdgBrowserOpener : public BrowserOpener {
public:
    // `program` is looked up on PATH; tests point it elsewhere.
    explicit XdgBrowserOpener(boost::asio::any_io_executor executor, std::string program = "xdg-open");
    ~XdgBrowserOpener() override;
    XdgBrowserOpener(const XdgBrowserOpener&) = delete;
    XdgBrowserOpener& operator=(const XdgBrowserOpener&) = delete;

    // True when the page file was written and the program could be started;
    // its own exit status is not awaited.
    bool open(const std::string& url) override;
    // Removes the page files (and a directory made for them).
    void discard() override;

    // The HTML page that sends the browser on to `url`.
    static std::string redirectPage(const std::string& url);

    // Children started and not yet reaped.
    std::size_t running() const;

private:
    struct Children;

    // Writes the redirect page for `url`; its path, or empty on failure.
    std::string writePage(const std::string& url);

    boost::asio::any_io_executor executor_;
    std::string program_;
    std::shared_ptr<Children> children_;
    std::vector<std::string> pages_;  // files written and not yet removed
    std::string madeDirectory_;       // a directory made for them, or empty
};

}  // namespace vantorel
