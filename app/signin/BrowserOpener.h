#pragma once
// BrowserOpener: asks the user's default browser to open a page. Sign-in uses
// it for the server's sign-in page. XdgBrowserOpener is the Linux
// implementation; FakeBrowserOpener stands in for it in tests.
#include <string>

namespace vantorel {

class BrowserOpener {
public:
    virtual ~BrowserOpener();

    // Asks the browser to open `url`; true when the request was accepted.
    // Returns without waiting for the browser. Call on the main executor.
    virtual bool open(const std::string& url) = 0;

    // The pages opened are no longer needed (the sign-in ended): removes
    // whatever open() left behind for the browser. Call on the main executor.
    virtual void discard() {}
};

}  // namespace vantorel
