// The transcript widget for real: a ConversationView and a line edit in an active window on
// Xvfb with openbox, so focus and the X clipboard behave as on a desktop. Covers following new
// messages, keeping the reader's place and selection across rebuilds, the copy button and what
// it copies, the image cache, and the widget's set-up.

#include "app/ui/conversation/ConversationView.h"
#include "app/ui/conversation/TranscriptFindBar.h"

#include "tests/support/QtSession.h"
#include "tests/ui/conversation/PngFixtures.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using test::base64;
using test::imageMessage;
using test::pngImage;
using test::textMessage;

// 6 letters, 2 spaces, 5 characters of time and the line end. A message's start plus this is the
// first character of its own text, which most positions below are counted from.
constexpr int helperHeader = 14;  // "Helper  22:13" and its line end

// Messages first .. first + count - 1, each a few lines long.
std::vector<ChatMessage> conversation(int first, int count) {
    // A message depends only on its number, so overlapping calls return equal messages:
    // conversation(0, 10) and conversation(3, 8) share 3 to 9. The tests use this to let old
    // messages leave and new ones arrive while the rest stay unchanged.
    std::vector<ChatMessage> messages;
    for (int i = first; i < first + count; ++i) {
        messages.push_back(textMessage("m" + std::to_string(i),
                                       "Message " + std::to_string(i) + " says something\nwith a second line", "helper",
                                       i));
    }
    return messages;
}

// Focus and visibility go through the X server and the window manager: generous on
// a busy machine.
bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 10000); }

// Puts the transcript above a line edit, which gives the focus somewhere else to go. The helpers
// turn message indexes into document positions through messageStarts(), since the absolute
// positions shift whenever earlier messages leave.
class ConversationViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        view_ = new ConversationView(window_.get());
        other_ = new QLineEdit(window_.get());
        layout->addWidget(view_, 1);
        layout->addWidget(other_);
        // Small enough that 30 messages overflow the view, which the scrolling tests need.
        window_->resize(360, 320);
        // Keyboard focus needs an active window. A fatal failure here keeps the test body from
        // running.
        ASSERT_TRUE(test::showActive(*window_));
    }

    QTextBrowser* browser() const { return view_->textBrowser(); }
    QScrollBar* bar() const { return browser()->verticalScrollBar(); }

    // The first setPosition() drops any old anchor and the second stretches the selection from
    // there, so equal arguments clear it. textCursor() returns a copy, which takes effect only
    // once it is set back.
    void select(int from, int to) {
        QTextCursor cursor = browser()->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        browser()->setTextCursor(cursor);
    }

    // Waits because the focus may arrive only with later events. A failed ASSERT leaves this
    // helper but not the calling test.
    void focusTranscript() {
        browser()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(eventually([&] { return browser()->hasFocus(); }));
    }

    // The index of the shown message holding `position`.
    std::size_t messageAt(int position) const {
        // The starts ascend, so the message is the last one that starts at or before `position`:
        // with starts 0, 60 and 120, position 75 gives index 1. An empty list gives 0.
        const auto& starts = view_->messageStarts();
        std::size_t index = 0;
        while (index + 1 < starts.size() && starts[index + 1] <= position) ++index;
        return index;
    }

    // The cache key of the image shown for message `index`: equal keys mean one decoded image.
    qint64 imageKey(std::size_t index) const {
        QTextDocument* document = browser()->document();
        QTextCursor cursor(document);
        // charFormat() describes the character before the cursor, so the cursor goes one past the
        // image, which is the first character after the header.
        cursor.setPosition(view_->messageStarts()[index] + helperHeader + 1);
        const QTextCharFormat format = cursor.charFormat();
        // ASSERT macros need a function returning void, so the failure is recorded here and 0
        // returned as the key.
        if (!format.isImageFormat()) {
            ADD_FAILURE() << "message " << index << " shows no image";
            return 0;
        }
        const QUrl name(format.toImageFormat().name());
        // Copies of a QImage share their key as long as none is modified, while decoding the same
        // bytes again gives a new one.
        return document->resource(QTextDocument::ImageResource, name).value<QImage>().cacheKey();
    }

    // Owns the view and the line edit as well, through Qt's parent relation; the two raw pointers
    // below are valid as long as the window is.
    std::unique_ptr<QWidget> window_;
    ConversationView* view_ = nullptr;
    QLineEdit* other_ = nullptr;
};

TEST_F(ConversationViewTest, TheFirstListEndsAtTheBottom) {
    view_->setMessages(conversation(0, 100));
    // Without real overflow the minimum and the maximum would be the same place, and the next
    // check would pass for a view that never scrolled.
    ASSERT_GT(bar()->maximum(), 200) << "the fixture is taller than the view";
    EXPECT_EQ(bar()->value(), bar()->maximum());
    QTextCursor end(browser()->document());
    end.movePosition(QTextCursor::End);
    // The bar can agree with its own maximum while that maximum is wrong, so the last text
    // position itself has to lie inside the viewport.
    EXPECT_TRUE(browser()->viewport()->rect().contains(browser()->cursorRect(end))) << "the real end is in view";

    // Again after the list was emptied, even with a selection and scrolled to the top.
    view_->setMessages({});
    view_->setMessages(conversation(0, 5));
    select(0, 4);
    view_->setMessages({});
    EXPECT_EQ(bar()->maximum(), 0);
    // A selection or a position further up normally keeps the view from following. Neither may
    // carry over through an empty list, so the refilled one starts at its end.
    view_->setMessages(conversation(0, 30));
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(ConversationViewTest, StaysAtTheBottomWhenTheTextReflowsOnlyIfItWasThere) {
    // Messages set before the view is shown, laid out at whatever size it had then.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Uses a window of its own because the fixture's is already shown, and this case needs
    // messages set before the first layout at the final size.
    auto* view = new ConversationView(&window);
    layout->addWidget(view);
    view->setMessages(conversation(0, 40));
    window.resize(300, 260);
    ASSERT_TRUE(test::showActive(window));
    QScrollBar* scroll = view->textBrowser()->verticalScrollBar();
    ASSERT_TRUE(eventually([&] { return view->textBrowser()->viewport()->width() > 200; }));
    EXPECT_EQ(scroll->value(), scroll->maximum());

    // Narrower: more lines, still at the bottom.
    const int oldMaximum = scroll->maximum();
    window.resize(220, 260);
    // The larger maximum is the sign that the text has been laid out again; checking the value
    // earlier could pass on the old layout.
    ASSERT_TRUE(eventually([&] { return scroll->maximum() > oldMaximum; }));
    EXPECT_EQ(scroll->value(), scroll->maximum());

    // Scrolled up: a reflow leaves the position alone.
    scroll->setValue(scroll->maximum() / 2);
    // Half of the narrow layout's range must still be within the wider one's, so that the bar is
    // not forced to a lower value when the maximum shrinks.
    const int up = scroll->value();
    const int narrowMaximum = scroll->maximum();
    window.resize(300, 260);
    ASSERT_TRUE(eventually([&] { return scroll->maximum() < narrowMaximum; }));
    EXPECT_EQ(scroll->value(), up);
}

TEST_F(ConversationViewTest, FollowsANewMessageOnlyNearTheBottomWithNothingSelected) {
    struct Case {
        int distance;  // scrolled up from the bottom before the message arrives
        bool selected;
        bool follows;
    };
    // The limit is 24 px: at 24 the view still follows, at 25 it stays. With text selected it
    // stays at every distance, even at the very bottom.
    const std::vector<Case> cases = {
        {0, false, true}, {24, false, true}, {25, false, false}, {300, false, false},
        {0, true, false}, {24, true, false}, {300, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + " px up" + (c.selected ? ", text selected" : ""));
        // Going through the empty list gives each case a fresh start at the bottom, without the
        // selection or the position of the one before.
        view_->setMessages({});
        view_->setMessages(conversation(0, 30));
        if (c.selected) {
            // Message 29 is the last of the 30, so its text is in view at the bottom. The seven
            // characters are the word "Message".
            const int start = view_->messageStarts()[29] + helperHeader;
            select(start, start + 7);
        }
        // Comes after the selection, because setting a text cursor can scroll the view to it.
        bar()->setValue(bar()->maximum() - c.distance);
        const int before = bar()->value();
        // The bar clamps what it is given, so a document too short for 300 px would silently test
        // another distance.
        ASSERT_EQ(bar()->maximum() - before, c.distance);
        const int oldMaximum = bar()->maximum();

        view_->setMessages(conversation(0, 31));
        // The new message must make the document taller, or following and staying would end at the
        // same value.
        ASSERT_GT(bar()->maximum(), oldMaximum);
        if (c.follows)
            EXPECT_EQ(bar()->value(), bar()->maximum());
        else
            EXPECT_EQ(bar()->value(), before);
        EXPECT_EQ(browser()->textCursor().hasSelection(), c.selected);
    }
}

TEST_F(ConversationViewTest, KeepsTheTopLineInPlaceWhenOlderMessagesLeave) {
    struct Case {
        const char* name;
        bool selected;  // with a selection the view keeps its place even at the bottom
        bool middle;    // scrolled to the middle, else to the bottom
    };
    const std::vector<Case> cases = {
        {"scrolled up", false, true},
        {"at the bottom with text selected", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view_->setMessages({});
        view_->setMessages(conversation(0, 40));
        if (c.selected) {
            // Message 39 is the last one and is also in the new list, so the selection survives
            // the update and keeps the view from following.
            const int start = view_->messageStarts()[39] + helperHeader;
            select(start, start + 7);
        }
        bar()->setValue(c.middle ? bar()->maximum() / 2 : bar()->maximum());
        const int before = bar()->value();

        // The text position at the viewport's top edge. Its line may begin above that edge, so
        // topLine can be negative.
        const QTextCursor top = browser()->cursorForPosition(QPoint(20, 0));
        const int topLine = browser()->cursorRect(top).top();
        const std::size_t index = messageAt(top.position());
        // Remembered relative to the message's start, since the absolute position changes when the
        // six messages above it leave.
        const int offset = top.position() - view_->messageStarts()[index];
        // Messages 0 to 5 leave. A smaller index would also make the unsigned `index - 6` below
        // wrap around.
        ASSERT_GE(index, 6u) << "the top line belongs to a message that stays";
        const QString lineText = top.block().text();

        view_->setMessages(conversation(6, 35));  // six leave, one arrives

        QTextCursor same(browser()->document());
        // The same message is now six places earlier in the list, and the offset within it is
        // unchanged.
        same.setPosition(view_->messageStarts()[index - 6] + offset);
        EXPECT_EQ(same.block().text(), lineText);
        // The same character must stand at the same height as before, give or take one pixel; the
        // bar's value cannot show this, as it changes with the text removed above.
        EXPECT_NEAR(browser()->cursorRect(same).top(), topLine, 1);
        EXPECT_LT(bar()->value(), before) << "the view moved up with the text";
    }
}

TEST_F(ConversationViewTest, KeepsTheSelectionOnItsTextOrCollapsesItWhereARemovedMessageWas) {
    struct Case {
        const char* name;
        int selectedMessage;
        std::vector<ChatMessage> next;
        std::optional<std::size_t> keptAt;  // the selected message's new index; none: it left
        int collapsedAt;                    // where the cursor lands when it left (a message index)
    };
    std::vector<ChatMessage> withoutFive = conversation(0, 10);
    withoutFive.erase(withoutFive.begin() + 5);
    // conversation(3, 8) holds messages 3 to 10, so message 6 moves to index 3, and for the lost
    // message 1 the cursor lands at the new first message. Without message 5, index 5 is message
    // 6, which took its place.
    const std::vector<Case> cases = {
        {"in a message that stays after earlier ones left", 6, conversation(3, 8), 3, 0},
        {"in a message that left with the oldest", 1, conversation(3, 8), std::nullopt, 0},
        {"in a message that left from the middle", 5, withoutFive, std::nullopt, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view_->setMessages({});
        view_->setMessages(conversation(0, 10));
        // The 8 skips "Message ", so the 11 characters are the number and " says some", for
        // example "6 says some". This holds for numbers of one digit only.
        const int start = view_->messageStarts()[static_cast<std::size_t>(c.selectedMessage)] + helperHeader + 8;
        select(start, start + 11);
        const QString selected = browser()->textCursor().selectedText();
        ASSERT_EQ(selected, QString("%1 says some").arg(c.selectedMessage));

        view_->setMessages(c.next);

        const QTextCursor cursor = browser()->textCursor();
        if (c.keptAt) {
            EXPECT_EQ(cursor.selectedText(), selected);
            EXPECT_EQ(cursor.selectionStart(), view_->messageStarts()[*c.keptAt] + helperHeader + 8);
        } else {
            EXPECT_FALSE(cursor.hasSelection());
            // The cursor goes to the start of the message that now follows the gap, not to some
            // offset inside unrelated text.
            EXPECT_EQ(cursor.position(), view_->messageStarts()[static_cast<std::size_t>(c.collapsedAt)]);
        }
    }
}

TEST_F(ConversationViewTest, CopiesASelectionAcrossAnImageAsPlainTextWithOneObjectCharacter) {
    view_->setMessages(
        {textMessage("1", "before"), imageMessage("2", base64(pngImage(100, 100))), textMessage("3", "after")});
    focusTranscript();
    const auto& starts = view_->messageStarts();
    // From two characters into "before" to three into "after", which gives "fore" and "aft" at the
    // ends of the copied text.
    select(starts[0] + helperHeader + 2, starts[2] + helperHeader + 3);
    ASSERT_TRUE(view_->copyButton()->isVisible());

    // A known earlier content, so that the comparison below passes only if the click really wrote
    // to the clipboard.
    QApplication::clipboard()->setText("old");
    QTest::mouseClick(view_->copyButton(), Qt::LeftButton);

    // U+FFFC is the one character the image takes up in the document. Qt's selectedText()
    // separates paragraphs with U+2029, whereas the clipboard must hold ordinary line breaks.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("fore\nHelper  22:13\n\uFFFC\nHelper  22:13\naft"));
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml()) << "plain text only";
    EXPECT_TRUE(browser()->hasFocus()) << "the button does not take the focus";
    EXPECT_TRUE(view_->copyButton()->isVisible());

    // Nothing selected: the clipboard keeps what it had.
    select(starts[1], starts[1]);
    view_->copySelection();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("fore\nHelper  22:13\n\uFFFC\nHelper  22:13\naft"));
}

TEST_F(ConversationViewTest, CtrlFFindsForwardBackwardWithWrapAndEscapeReturnsToTheTranscript) {
    // "beta" occurs in the first message and, with a capital, in the third. The one between has no
    // match, so stepping on must skip it.
    view_->setMessages({textMessage("1", "alpha beta"), textMessage("2", "gamma"), textMessage("3", "Beta again")});
    focusTranscript();
    TranscriptFindBar* bar = view_->findBar();
    EXPECT_FALSE(bar->isVisible());
    QTest::keyClick(browser(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return bar->isVisible() && bar->field()->hasFocus(); }));

    // Returns the position along with the text, because the same word found elsewhere would
    // otherwise look like the same match.
    const auto selected = [&] {
        const QTextCursor cursor = browser()->textCursor();
        return std::make_pair(cursor.selectedText().toStdString(), cursor.selectionStart());
    };
    QTest::keyClicks(bar->field(), "bet");
    const auto first = selected();
    EXPECT_EQ(first.first, "bet");
    EXPECT_LT(first.second, view_->messageStarts()[1]) << "the first message's match";
    // The longer word has to be looked for from the start of the current match; a search from its
    // end would jump on to "Beta" in the third message.
    QTest::keyClicks(bar->field(), "a");
    EXPECT_EQ(selected(), std::make_pair(std::string("beta"), first.second)) << "incremental: the match grows in place";

    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(selected().first, "Beta") << "case is ignored";
    EXPECT_GT(selected().second, view_->messageStarts()[2]);
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(selected().second, first.second) << "wraps to the first match";
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_GT(selected().second, view_->messageStarts()[2]) << "backward wraps to the last match";
    EXPECT_TRUE(bar->status()->text().isEmpty());

    // The keys are added to what the field already holds, so the search is for "betazzz".
    QTest::keyClicks(bar->field(), "zzz");
    EXPECT_EQ(bar->status()->text().toStdString(), "No matches");

    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(eventually([&] { return browser()->hasFocus(); }));
}

TEST_F(ConversationViewTest, ShowsTheCopyButtonOnlyWithFocusAndSelection) {
    view_->setMessages(conversation(0, 3));
    QToolButton* button = view_->copyButton();
    const int start = view_->messageStarts()[1] + helperHeader;
    EXPECT_FALSE(button->isVisible());

    focusTranscript();
    EXPECT_FALSE(button->isVisible()) << "focus, nothing selected";
    select(start, start + 5);
    EXPECT_TRUE(button->isVisible()) << "focus and selection";

    other_->setFocus();
    ASSERT_TRUE(eventually([&] { return other_->hasFocus(); }));
    EXPECT_FALSE(button->isVisible()) << "selection, focus elsewhere";
    // A change of the selection alone must not bring the button back; it needs the focus at the
    // same moment.
    select(start, start + 9);
    EXPECT_FALSE(button->isVisible()) << "selection changed, focus elsewhere";

    focusTranscript();
    EXPECT_TRUE(button->isVisible()) << "focus back on the selection";
    select(start, start);
    EXPECT_FALSE(button->isVisible()) << "selection emptied";

    // A rebuild that collapses the selection hides the button too.
    select(start, start + 5);
    ASSERT_TRUE(button->isVisible());
    // The new list holds messages 2 to 4, so message 1 and the selection in it are gone.
    view_->setMessages(conversation(2, 3));
    EXPECT_FALSE(browser()->textCursor().hasSelection());
    EXPECT_FALSE(button->isVisible());
}

TEST_F(ConversationViewTest, SelectingWithTheMouseFocusesTheTranscriptAndShowsTheButton) {
    view_->setMessages(conversation(0, 1));
    // Brings the first message into the viewport, so that the points computed below can be hit
    // with the mouse.
    bar()->setValue(0);
    other_->setFocus();
    ASSERT_TRUE(eventually([&] { return other_->hasFocus(); }));

    QTextCursor first(browser()->document());
    // Message 0 starts at position 0, so the header length alone is where its text begins; ten
    // characters on is the end of "Message 0 ".
    first.setPosition(helperHeader);
    QTextCursor last(browser()->document());
    last.setPosition(helperHeader + 10);
    // cursorRect() is in viewport coordinates, which is why the mouse events go to the viewport
    // and not to the browser.
    const QPoint from = browser()->cursorRect(first).center();
    const QPoint to = browser()->cursorRect(last).center();
    QWidget* viewport = browser()->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);

    EXPECT_TRUE(browser()->hasFocus());
    EXPECT_EQ(browser()->textCursor().selectedText(), "Message 0 ");
    EXPECT_TRUE(view_->copyButton()->isVisible());
    EXPECT_EQ(viewport->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ConversationViewTest, EditsInPlaceOrRebuildsOnlyForAChangedListAndDecodesEachImageOnce) {
    const ChatMessage image = imageMessage("img", base64(pngImage(300, 200)));
    std::vector<ChatMessage> messages = {textMessage("a", "hello"), image};
    view_->setMessages(messages);
    // Becomes null when the document is destroyed. A plain pointer could not show that, since a
    // new document may get the old one's address.
    QPointer<QTextDocument> document = browser()->document();
    const qint64 decoded = imageKey(1);

    // A separate vector with equal contents, so the view has to compare the messages and not where
    // they are stored.
    view_->setMessages(std::vector<ChatMessage>(messages));  // an equal copy
    EXPECT_EQ(browser()->document(), document.data()) << "equal list: no rebuild";
    ASSERT_FALSE(document.isNull());

    messages.push_back(textMessage("b", "more"));
    view_->setMessages(messages);
    EXPECT_EQ(browser()->document(), document.data()) << "a message added at the end: edited in place";
    EXPECT_EQ(imageKey(1), decoded) << "the image decoded before";

    messages.erase(messages.begin());  // the image moves to the front
    view_->setMessages(messages);
    EXPECT_EQ(browser()->document(), document.data()) << "a message gone from the front: edited in place";
    EXPECT_EQ(imageKey(0), decoded);

    messages[0].seq = 2;  // same id, different message: rebuilt, and decoded again
    view_->setMessages(messages);
    EXPECT_TRUE(document.isNull()) << "a changed message: the old document is gone";
    const qint64 redecoded = imageKey(0);
    EXPECT_NE(redecoded, decoded);

    // Once the image left the list, the cache no longer holds it.
    const ChatMessage changed = messages[0];
    view_->setMessages({textMessage("b", "more")});
    // The same image as two updates before. Its key differs only because the list in between did
    // not contain it, which let the cache drop the decoded copy.
    view_->setMessages({changed, textMessage("b", "more")});
    EXPECT_NE(imageKey(0), redecoded);
}

TEST_F(ConversationViewTest, IsAReadOnlyChatHistoryWithTheButtonAtItsTopRight) {
    view_->setMessages(conversation(0, 3));
    EXPECT_TRUE(browser()->isReadOnly());
    EXPECT_TRUE(browser()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(browser()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_EQ(browser()->accessibleName(), "Chat history");
    EXPECT_EQ(view_->copyButton()->toolTip(), "Copy selected text");
    EXPECT_EQ(view_->copyButton()->accessibleName(), "Copy selected text");
    EXPECT_EQ(view_->copyButton()->focusPolicy(), Qt::NoFocus);

    // Geometry with the button shown and hidden: 24 x 24 at the top right, the transcript up to
    // 2 px before it either way.
    const int transcriptWidth = browser()->width();
    focusTranscript();
    select(view_->messageStarts()[1], view_->messageStarts()[2]);
    ASSERT_TRUE(view_->copyButton()->isVisible());
    const QRect button = view_->copyButton()->geometry();
    EXPECT_EQ(button.size(), QSize(24, 24));
    EXPECT_EQ(button.top(), 0);
    // QRect::right() is left + width - 1, the last column inside the rectangle, so a button flush
    // with the edge ends at width() - 1.
    EXPECT_EQ(button.right(), view_->width() - 1);
    // The 1 steps from the transcript's last column to the first one past it, and the 2 is the
    // gap.
    EXPECT_EQ(browser()->geometry().right() + 1 + 2, button.left());
    // If the transcript gave up width for the button, each selection would wrap the text anew and
    // move it under the mouse.
    EXPECT_EQ(browser()->width(), transcriptWidth) << "the text does not reflow when the button shows";

    QTest::mouseMove(browser()->viewport(), browser()->viewport()->rect().center());
    // Selectable text would normally get the text cursor; the transcript keeps the arrow.
    EXPECT_EQ(browser()->viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ConversationViewTest, TakesNewColoursWithoutMovingTheReader) {
    view_->setMessages(conversation(0, 30));
    bar()->setValue(bar()->maximum() / 2);
    const int before = bar()->value();
    QPalette palette = view_->palette();
    palette.setColor(QPalette::WindowText, QColor(1, 2, 3));
    // Text formats hold their colours, so the messages already shown must be given the new one;
    // the bar must stay where it was while that happens.
    view_->setPalette(palette);

    QTextCursor label(browser()->document());
    // Position 1 reads the format of the character before it, the first letter of the first
    // header.
    label.setPosition(1);
    EXPECT_EQ(label.charFormat().foreground().color(), QColor(1, 2, 3));
    EXPECT_EQ(bar()->value(), before);
}

TEST_F(ConversationViewTest, ALongFastChatIsLaidOutWithoutStallingThePanel) {
    // 109 messages of 16 KB arriving one by one, the list kept to its newest 100 as the model
    // keeps it; each update as its own turn of the event loop. The work done on this (the GUI)
    // thread is measured as CPU time, a figure that load on the machine does not inflate.
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    std::vector<ChatMessage> shown;
    // The clock counts the calling thread alone, so both readings have to be taken on the GUI
    // thread, where the updates run.
    const double start = threadCpu();
    for (int i = 0; i < 109; ++i) {
        std::string text = "Message " + std::to_string(i) + " ";
        while (text.size() < 16000) text += "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
        // The loop overshoots by part of a phrase; this cuts every text to exactly 16000
        // characters.
        text.resize(16000);
        shown.push_back(textMessage("long" + std::to_string(i), text, "helper", i + 1));
        // From the 101st message on, each update removes one at the front and adds one at the end,
        // the steady state of a long chat.
        if (shown.size() > 100) shown.erase(shown.begin());
        view_->setMessages(shown);
        // Runs the work each update has posted before the next one arrives, so that it falls
        // inside the measured time and is not merged over several updates.
        QApplication::processEvents();
    }
    const double spent = threadCpu() - start;
    std::cout << "[ figures ] 109 messages of 16 KB, one update each: " << spent << " s of GUI-thread CPU\n";
    // About 37 ms for each of the 109 updates on average.
    EXPECT_LT(spent, 4.0);

    // What is shown is exactly the newest 100, the view at their end.
    ASSERT_EQ(view_->messages().size(), 100u);
    // Of 109 messages the newest 100 remain, so 0 to 8 are gone and the first is number 9.
    EXPECT_EQ(view_->messages().front().id, "long9");
    const QString all = browser()->document()->toPlainText();
    EXPECT_TRUE(all.startsWith(QStringLiteral("Helper  ")));
    EXPECT_TRUE(all.contains(QStringLiteral("Message 108 ")));
    // The space after the number matters: without it "Message 8" would be found in "Message 80",
    // which is still shown.
    EXPECT_FALSE(all.contains(QStringLiteral("Message 8 ")));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    // After nine removals at the front the starts must have been counted anew from the beginning
    // of the document.
    EXPECT_EQ(view_->messageStarts().front(), 0);
}

}  // namespace
}  // namespace vantorel
