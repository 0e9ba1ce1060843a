/*
 * Trims the by-value vector by moving kept messages out, so a caller that passed a copy keeps its
 * own intact.
 */
#include "app/model/RetainedMessages.h"

#include <algorithm>

namespace vantorel {

std::vector<ChatMessage> retainedMessages(std::vector<ChatMessage> messages) {
    std::vector<ChatMessage> kept;
    std::size_t images = 0;
    for (auto message = messages.rbegin(); message != messages.rend() && kept.size() < retainedMessageLimit;
         ++message) {
        if (message->kind == MessageKind::image) {
            if (images >= retainedImageLimit) {
                // A skipped image takes none of the 100 places, so older text can still fill them.
                continue;
            }
            ++images;
        }
        kept.push_back(std::move(*message));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

}  // namespace vantorel
