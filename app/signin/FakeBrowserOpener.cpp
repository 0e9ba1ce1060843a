/*
 * Records the URL before anything else, so refused requests and ones whose browser throws are
 * listed too.
 */
#include "app/signin/FakeBrowserOpener.h"

namespace vantorel {

FakeBrowserOpener::FakeBrowserOpener(bool accepts, Browser browser) : accepts_(accepts), browser_(std::move(browser)) {}

bool FakeBrowserOpener::open(const std::string& url) {
    urls_.push_back(url);
    if (accepts_ && browser_) browser_(url);
    return accepts_;
}

}  // namespace vantorel
