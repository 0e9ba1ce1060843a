// SelectionMapping: where a position of the transcript lands once it is rebuilt for a new list.
// Messages that left the list take their positions with them; everything after them moves up
// by their length. Pure functions.
#pragma once

#include "core/wire/ChatMessage.h"

#include <vector>

namespace vantorel {

/// Positions [start, end) of the old document that belonged to a message no longer listed.
struct RemovedRange {
    int start = 0;
    int end = 0;

    friend bool operator==(const RemovedRange&, const RemovedRange&) = default;
};

/// The ranges of the shown messages whose id is not among the ids of `next`, from the last
/// message to the first. A message runs from its start to the next message's start (the last one
/// to `documentLength`). A message whose id stays contributes nothing, even when its content
/// changed. `starts` holds one position per shown message.
std::vector<RemovedRange> removedRanges(const std::vector<ChatMessage>& shown, const std::vector<int>& starts,
                                        int documentLength, const std::vector<ChatMessage>& next);

/// `position` minus the part of every removed range that lies before it: a position after a
/// removed message moves up by its length, one inside it lands where it began.
int mapPosition(int position, const std::vector<RemovedRange>& removed);

}  // namespace vantorel
