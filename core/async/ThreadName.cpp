#include "core/async/ThreadName.h"

#include <pthread.h>
#include <string>

namespace vantorel {

void setCurrentThreadName(std::string_view queueLabel) {
    constexpr std::size_t limit = 15;
    std::string_view name = queueLabel;
    if (name.size() > limit) {
        name = name.substr(name.size() - limit);
        // Start at a label boundary when there is one, so the name does not begin mid-word.
        if (auto dot = name.find('.'); dot != std::string_view::npos && dot + 1 < name.size()) {
            std::string_view afterDot = name.substr(dot + 1);
            std::string_view previous = queueLabel.substr(0, queueLabel.size() - name.size());
            if (!previous.empty() && previous.back() != '.') name = afterDot;
        }
    }
    pthread_setname_np(pthread_self(), std::string(name).c_str());
}

}  // namespace vantorel
