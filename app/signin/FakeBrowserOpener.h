#pragma once
// FakeBrowserOpener: a BrowserOpener for tests. It records every URL, answers
// with a fixed result and, when given one, hands the URL to a stand-in
// "browser" that may follow it.
#include <functional>
#include <string>
#include <vector>

#include "app/signin/BrowserOpener.h"

namespace vantorel {

class FakeBrowserOpener : public BrowserOpener {
public:
    using Browser = std::function<void(const std::string& url)>;

    // `accepts`: what open() answers. `browser` runs inside open() when it accepts.
    explicit FakeBrowserOpener(bool accepts = true, Browser browser = {});

    bool open(const std::string& url) override;

    void discard() override { ++discards_; }

    const std::vector<std::string>& urls() const noexcept { return urls_; }
    int discards() const noexcept { return discards_; }

private:
    bool accepts_;
    Browser browser_;
    std::vector<std::string> urls_;
    int discards_ = 0;
};

}  // namespace vantorel
