// Which ranges leave with the messages that left the list, and where old positions (selection
// ends, the anchor at the top of the view) land in the rebuilt document.

#include "app/ui/conversation/SelectionMapping.h"

#include "tests/ui/conversation/PngFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

using test::textMessage;

// Text follows from the id, so equal ids give equal messages unless a test edits one.
std::vector<ChatMessage> withIds(std::initializer_list<const char*> ids) {
    std::vector<ChatMessage> messages;
    for (const char* id : ids) messages.push_back(textMessage(id, std::string("text of ") + id));
    return messages;
}

// A message's range runs from its start to the next message's start, or to the document's end for
// the last. With starts 0, 10, 25, 40 and the end at 60, "b" is {10, 25} and "d" is {40, 60}.
// Listing the last range first lets a caller delete in that order without shifting the ranges
// still to come.
TEST(RemovedRanges, AreTheMessagesWhoseIdLeftFromLastToFirst) {
    const std::vector<ChatMessage> shown = withIds({"a", "b", "c", "d"});
    const std::vector<int> starts = {0, 10, 25, 40};
    std::vector<ChatMessage> changedB = withIds({"a", "b", "c", "d"});
    // The id stays the same, so an edit doesn't count as a removal.
    changedB[1].text = "edited";
    struct Case {
        const char* name;
        std::vector<ChatMessage> next;
        std::vector<RemovedRange> expected;
    };
    // Only the set of ids matters: appended and reordered messages yield no range.
    const std::vector<Case> cases = {
        {"same ids", withIds({"a", "b", "c", "d"}), {}},
        {"one appended", withIds({"a", "b", "c", "d", "e"}), {}},
        {"oldest left", withIds({"b", "c", "d", "e"}), {{0, 10}}},
        {"two oldest left", withIds({"c", "d", "e"}), {{10, 25}, {0, 10}}},
        {"one in the middle left", withIds({"a", "c", "d"}), {{10, 25}}},
        {"the last runs to the document's end", withIds({"a", "b", "c"}), {{40, 60}}},
        {"all left", withIds({"x"}), {{40, 60}, {25, 40}, {10, 25}, {0, 10}}},
        {"changed content, same id", changedB, {}},
        {"reordered", withIds({"d", "c", "b", "a"}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(removedRanges(shown, starts, 60, c.next), c.expected);
    }
    EXPECT_TRUE(removedRanges({}, {}, 0, withIds({"a"})).empty());
}

// Each range before a position takes away the part of it that lies ahead of the position, so a
// position inside a removed message lands where that message began. For 30 the ranges take 5 and
// 10, giving 15; for 60 they take 15 and 10, giving 35.
TEST(MapPosition, MovesPositionsUpByTheRemovedTextBeforeThem) {
    // Both ranges are in old coordinates, so each has to be measured against the old position and
    // not against a partly moved one.
    const std::vector<RemovedRange> removed = {{25, 40}, {0, 10}};
    struct Case {
        int position;
        int expected;
    };
    const std::vector<Case> cases = {
        {0, 0},   {5, 0},   {10, 0},                       // inside or at the end of the first removed message
        {11, 1},  {24, 14}, {25, 15}, {30, 15}, {40, 15},  // inside the second removed message
        {41, 16}, {60, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(mapPosition(c.position, removed), c.expected);
    }
    // With nothing removed, a position maps to itself.
    EXPECT_EQ(mapPosition(17, {}), 17);
}

// The two ends are mapped independently. Across the removed {10, 25}, a selection from 5 to 30
// becomes 5 to 15, while one from 12 to 20 has both ends at 10 and is therefore empty.
TEST(MapPosition, KeepsASelectionOnItsTextAndCollapsesOneInARemovedMessage) {
    // Messages start at 0, 10, 25 and 40; the document ends at 60.
    struct Case {
        const char* name;
        std::vector<RemovedRange> removed;
        int start;
        int end;
        int expectedStart;
        int expectedEnd;
    };
    const std::vector<Case> cases = {
        {"inside a kept message after two earlier ones left", {{10, 25}, {0, 10}}, 30, 35, 5, 10},
        {"inside a kept message, a later one left", {{40, 60}}, 12, 20, 12, 20},
        {"inside the removed message", {{10, 25}, {0, 10}}, 12, 20, 0, 0},
        {"inside a removed message between kept ones", {{10, 25}}, 12, 20, 10, 10},
        {"from a removed into a kept message", {{0, 10}}, 5, 15, 0, 5},
        {"across a removed message", {{10, 25}}, 5, 30, 5, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapPosition(c.start, c.removed), c.expectedStart);
        EXPECT_EQ(mapPosition(c.end, c.removed), c.expectedEnd);
    }
}

}  // namespace
}  // namespace vantorel
