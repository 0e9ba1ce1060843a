/*
 * Compares the shown messages with the next list by id, then moves old positions back over the
 * text that went away. mapPosition takes the ranges that removedRanges returns.
 */
#include "app/ui/conversation/SelectionMapping.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_set>

namespace vantorel {

std::vector<RemovedRange> removedRanges(const std::vector<ChatMessage>& shown, const std::vector<int>& starts,
                                        int documentLength, const std::vector<ChatMessage>& next) {
    std::unordered_set<std::string_view> kept;
    kept.reserve(next.size());
    for (const ChatMessage& message : next) kept.insert(message.id);

    std::vector<RemovedRange> removed;
    int end = documentLength;
    for (std::size_t i = std::min(shown.size(), starts.size()); i-- > 0;) {
        if (!kept.contains(shown[i].id)) removed.push_back({starts[i], end});
        end = starts[i];
    }
    return removed;
}

int mapPosition(int position, const std::vector<RemovedRange>& removed) {
    int shift = 0;
    // With [10, 20) removed, position 25 becomes 15 and 14 becomes 10; max ignores ranges that
    // start after the position.
    for (const RemovedRange& range : removed) shift += std::max(0, std::min(range.end, position) - range.start);
    return position - shift;
}

}  // namespace vantorel
