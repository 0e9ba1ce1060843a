/*
 * Shows a chat history as one read-only text document with a find bar and a copy button for the
 * selection. A new message list is compared with the shown one: if messages only left at the front
 * and joined at the end, the document is edited in place, otherwise it is built anew. Both ways
 * keep the reader's selection and scroll position, or follow the end when the reader was there.
 * The shown messages, their start positions and the document describe the same state and must
 * change together. Scroll bar signals keep a flag for "at the bottom", which the browser reads
 * when it is first shown.
 */
#include "app/ui/conversation/ConversationView.h"

#include "app/ui/conversation/TranscriptFindBar.h"

#include "app/ui/conversation/SelectionMapping.h"
#include "app/ui/conversation/TranscriptDocument.h"

#include <QCoreApplication>
#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <span>

namespace vantorel {

namespace {

// Side of the square copy button and its distance from the text, in device-independent pixels.
constexpr int buttonSide = 24;
constexpr int buttonGap = 2;

// Two overlapping sheets, for when the icon theme has no "edit-copy".
QIcon drawnCopyIcon(const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2.5));
    painter.setBrush(Qt::NoBrush);
    // The front sheet spans x 12 to 27 and y 10 to 29. It is drawn before the clip is set; the
    // clip then cuts out that area widened by 3 on each side (x 9 to 30, y 7 to 32), so the sheet
    // behind shows at its left and top with a small gap between the two outlines.
    const QRectF front(12, 10, 15, 19);
    painter.drawRoundedRect(front, 3, 3);
    // The sheet behind shows only where the front one does not cover it.
    painter.setClipRegion(QRegion(pixmap.rect()) - QRegion(front.adjusted(-3, -3, 3, 3).toRect()));
    painter.drawRoundedRect(QRectF(5, 3, 15, 19), 3, 3);
    return QIcon(pixmap);
}

// The transcript's text browser. On its first show Qt scrolls the text cursor into view, which
// would take a reader at the bottom back to the first message.
class TranscriptBrowser final : public QTextBrowser {
public:
    // Keeps a reference, not a copy, so that showEvent() sees the view's flag as it stands at that
    // moment.
    TranscriptBrowser(QWidget* parent, const bool& atBottom) : QTextBrowser(parent), atBottom_(atBottom) {}

protected:
    void showEvent(QShowEvent* event) override {
        // Copied before the base class runs: its scrolling changes the scroll bar's value, and the
        // view's handler would then set the referenced flag to false.
        const bool atBottom = atBottom_;
        QTextBrowser::showEvent(event);
        if (atBottom) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }

private:
    const bool& atBottom_;
};

}  // namespace

// Without a clipboard the application's own is used. The constructor installs an empty transcript,
// so document_ is set from here on and the other methods use it without a check.
ConversationView::ConversationView(QWidget* parent, QClipboard* clipboard)
    : QWidget(parent),
      clipboard_(clipboard ? clipboard : QGuiApplication::clipboard()),
      browser_(new TranscriptBrowser(this, atBottom_)),
      copyButton_(new QToolButton(this)) {
    browser_->setReadOnly(true);
    browser_->setUndoRedoEnabled(false);
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    browser_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    browser_->setFocusPolicy(Qt::StrongFocus);
    browser_->setFrameShape(QFrame::NoFrame);
    browser_->viewport()->setAutoFillBackground(false);
    browser_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    browser_->setLineWrapMode(QTextEdit::WidgetWidth);
    browser_->setAccessibleName(QCoreApplication::translate("vantorel::ConversationView", "Chat history"));
    // The transcript has no links and is not editable: the arrow everywhere.
    browser_->viewport()->setCursor(Qt::ArrowCursor);
    // Focus events go to the browser, not to this widget, so the copy button can follow them only
    // through a filter.
    browser_->installEventFilter(this);

    const QString copyText = QCoreApplication::translate("vantorel::ConversationView", "Copy selected text");
    copyButton_->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-copy"), drawnCopyIcon(palette().color(QPalette::WindowText))));
    copyButton_->setToolTip(copyText);
    copyButton_->setAccessibleName(copyText);
    copyButton_->setAutoRaise(true);
    // Clicking it must leave the keyboard focus (and so the button itself) on the transcript.
    copyButton_->setFocusPolicy(Qt::NoFocus);
    copyButton_->setFixedSize(buttonSide, buttonSide);
    QSizePolicy policy = copyButton_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);  // the text keeps its width when the button shows
    copyButton_->setSizePolicy(policy);
    copyButton_->hide();
    connect(copyButton_, &QToolButton::clicked, this, &ConversationView::copySelection);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(buttonGap);
    layout->addWidget(browser_, 1);
    layout->addWidget(copyButton_, 0, Qt::AlignTop);
    column->addLayout(layout, 1);
    findBar_ = new TranscriptFindBar(*browser_, this);
    column->addWidget(findBar_);
    // The browser and the find bar hold the focus rather than the view itself, so the shortcut has
    // to cover the children too.
    auto* find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, findBar_, &TranscriptFindBar::open);

    Transcript empty = buildTranscript({}, TranscriptStyle::from(font(), palette()), {});
    // Ownership passes from the unique pointer to the browser, as the document's parent.
    document_ = empty.document.release();
    document_->setParent(browser_);
    browser_->setDocument(document_);
    connect(browser_, &QTextBrowser::selectionChanged, this, &ConversationView::updateCopyButton);

    // A reader at the bottom stays there when the text reflows (the view is shown, resized, or
    // laid out further): the range changes before the value is clamped to it.
    QScrollBar* vertical = browser_->verticalScrollBar();
    connect(vertical, &QScrollBar::valueChanged, this,
            [this, vertical](int value) { atBottom_ = value == vertical->maximum(); });
    // Example: at 500 of 500 the text grows to a maximum of 800. The value has not changed, so
    // atBottom_ is still true and the view moves to 800. A reader at 300 of 500 stays at 300.
    connect(vertical, &QScrollBar::rangeChanged, this, [this, vertical](int, int maximum) {
        if (atBottom_) vertical->setValue(maximum);
    });
}

ConversationView::~ConversationView() {
    // The children outlive this part of the object; nothing of theirs may call back into it.
    browser_->removeEventFilter(this);
    disconnect(browser_, nullptr, this, nullptr);
    disconnect(browser_->verticalScrollBar(), nullptr, this, nullptr);
    disconnect(copyButton_, nullptr, this, nullptr);
}

// An equal list returns at once and leaves selection and scroll position alone. updateInPlace()
// refuses before it has changed anything, so rebuild() still finds the old state complete.
void ConversationView::setMessages(const std::vector<ChatMessage>& messages) {
    if (messages == messages_) return;
    if (!updateInPlace(messages)) rebuild(messages);
}

// Handles a list that lost messages at the front, gained some at the end, or both. Example: A B C
// D is shown and C D E arrives; gone is 2, kept is 2 and E is appended. Returns false when the
// change has another shape.
bool ConversationView::updateInPlace(const std::vector<ChatMessage>& messages) {
    // An empty new list has no front() to look for, and a first list has nothing to be added to.
    if (messages_.empty() || messages.empty()) return false;
    // The first new message among the shown ones: those before it left.
    const auto first = std::find_if(messages_.begin(), messages_.end(),
                                    [&](const ChatMessage& m) { return m.id == messages.front().id; });
    if (first == messages_.end()) return false;
    const auto gone = static_cast<std::size_t>(first - messages_.begin());
    const std::size_t kept = messages_.size() - gone;
    // The size test must come first: std::equal gets no end for the new list and would read past
    // it if fewer messages arrived than are kept. A kept message whose content changed also fails
    // here and leads to a rebuild.
    if (kept > messages.size() || !std::equal(first, messages_.end(), messages.begin())) return false;
    // A removed image would leave its picture among the document's resources: rebuild then.
    if (std::any_of(messages_.begin(), first, [](const ChatMessage& m) { return m.kind == MessageKind::image; })) {
        return false;
    }

    QScrollBar* vertical = browser_->verticalScrollBar();
    QScrollBar* horizontal = browser_->horizontalScrollBar();
    // Decided before the text changes, since the scroll range changes with it. A selection stops
    // the following, so the selected text does not scroll away.
    const bool stickToBottom =
        !browser_->textCursor().hasSelection() && vertical->maximum() - vertical->value() <= followDistance;
    const int originX = horizontal->value();
    const int originY = vertical->value();
    // The start of the first kept message is also the length of the text to remove. With starts 0,
    // 40, 95 and gone 2 it is 95. The index is valid because at least one message is kept.
    const int removedLength = gone > 0 ? messageStarts_[gone] : 0;
    std::optional<int> anchorPosition;
    std::optional<qreal> anchorTop;
    // Text added at the end moves nothing above it, so the line at the top of the view needs
    // remembering only when messages leave. Its position and height must be read before the
    // removal.
    if (!stickToBottom && gone > 0) {
        anchorPosition = document_->documentLayout()->hitTest(QPointF(originX, originY), Qt::FuzzyHit);
        if (*anchorPosition >= 0) anchorTop = lineTop(*anchorPosition);
    }

    if (gone > 0) {
        // The text cursor (the selection) moves with the text, and collapses to the start when
        // what it held leaves, as a rebuild would map it.
        QTextCursor front(document_);
        // A new cursor stands at 0, so this selects exactly the text of the messages that left.
        front.setPosition(removedLength, QTextCursor::KeepAnchor);
        front.removeSelectedText();
        messageStarts_.erase(messageStarts_.begin(), messageStarts_.begin() + static_cast<std::ptrdiff_t>(gone));
        // Continues the example: the remaining start 95 becomes 0. Without the shift, later
        // removals would cut at the wrong places.
        for (int& start : messageStarts_) start -= removedLength;
        messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(gone));
    }
    const std::span<const ChatMessage> added(messages.begin() + static_cast<std::ptrdiff_t>(kept), messages.end());
    if (!added.empty()) {
        const ImageSource imageFor = [this](const ChatMessage& message) {
            auto thumbnail = imageThumbnail(message);
            // Cached with the message itself, so that a later rebuild can reuse the thumbnail if
            // the message is unchanged.
            images_.insert_or_assign(message.id, CachedImage{message, thumbnail});
            return thumbnail;
        };
        // Runs after the removal, so the returned starts already fit the shortened document and
        // are stored without a shift.
        const std::vector<int> starts =
            appendToTranscript(*document_, added, TranscriptStyle::from(font(), palette()), imageFor);
        messageStarts_.insert(messageStarts_.end(), starts.begin(), starts.end());
        messages_.insert(messages_.end(), added.begin(), added.end());
    }

    // Brings the scroll range up to date; only the blocks just added need a layout.
    document_->documentLayout()->documentSize();
    if (stickToBottom) {
        vertical->setValue(vertical->maximum());
        return true;
    }
    qreal y = originY;
    if (anchorPosition && anchorTop) {
        // Moves the view by as much as the remembered line moved. Example: the view was at 900
        // with the line's top at 880; if the line is now at 580, y becomes 600. A position inside
        // the removed text maps to 0, the first line left.
        if (const auto newTop = lineTop(std::max(0, *anchorPosition - removedLength))) y += *newTop - *anchorTop;
    }
    horizontal->setValue(originX);
    vertical->setValue(std::max(0, qRound(y)));
    return true;
}

// Replaces the document and carries selection and scroll position over by mapping old text
// positions to new ones. Everything read from the old document has to be read before
// setDocument().
void ConversationView::rebuild(const std::vector<ChatMessage>& messages) {
    QScrollBar* vertical = browser_->verticalScrollBar();
    QScrollBar* horizontal = browser_->horizontalScrollBar();
    const QTextCursor oldCursor = browser_->textCursor();
    const int oldAnchor = oldCursor.anchor();
    const int oldPosition = oldCursor.position();
    const int originX = horizontal->value();
    const int originY = vertical->value();

    // The first messages shown also count as following, so a new history opens at its end.
    const bool stickToBottom =
        messages_.empty() || (!oldCursor.hasSelection() && vertical->maximum() - vertical->value() <= followDistance);
    // Needs the old messages, starts and document length together, so it comes before any of them
    // is replaced.
    const std::vector<RemovedRange> removed =
        removedRanges(messages_, messageStarts_, documentLength(*document_), messages);

    // The line at the top of the view, to keep there when messages above it leave.
    std::optional<int> anchorPosition;
    std::optional<qreal> anchorTop;
    if (!stickToBottom && !removed.empty()) {
        anchorPosition = document_->documentLayout()->hitTest(QPointF(originX, originY), Qt::FuzzyHit);
        if (*anchorPosition >= 0) anchorTop = lineTop(*anchorPosition);
    }

    std::unordered_map<std::string, CachedImage> images;
    const ImageSource imageFor = [&](const ChatMessage& message) {
        // Looks in the new cache first, which covers an id that occurs twice in the list, then in
        // the old one. The whole message is compared because the same id may come with other
        // content, which needs a new thumbnail.
        for (const auto* cache : {&images, &images_}) {
            const auto found = cache->find(message.id);
            if (found != cache->end() && found->second.message == message) {
                auto thumbnail = found->second.thumbnail;
                images.insert_or_assign(message.id, CachedImage{message, thumbnail});
                return thumbnail;
            }
        }
        auto thumbnail = imageThumbnail(message);
        images.insert_or_assign(message.id, CachedImage{message, thumbnail});
        return thumbnail;
    };
    Transcript transcript = buildTranscript(messages, TranscriptStyle::from(font(), palette()), imageFor);

    // changeEvent() passes messages_ itself, which makes this a harmless self-assignment; moving
    // or clearing messages_ earlier would empty the parameter as well.
    messages_ = messages;
    messageStarts_ = std::move(transcript.messageStarts);
    // The new cache holds what this build asked for, so thumbnails of messages that left are
    // dropped here.
    images_ = std::move(images);
    // Kept until the browser has the new document, so the browser does not point at a deleted one
    // in between.
    QTextDocument* const oldDocument = document_;
    document_ = transcript.document.release();
    document_->setParent(browser_);
    browser_->setDocument(document_);
    delete oldDocument;

    const int length = documentLength(*document_);
    // The clamp keeps a mapped position inside the new document, where a cursor can be placed.
    const auto mapped = [&](int position) { return std::clamp(mapPosition(position, removed), 0, length); };
    QTextCursor cursor(document_);
    // The anchor is set first and the position then moved with KeepAnchor, which preserves the
    // direction of the selection. Setting the cursor can scroll the view, so the scroll position
    // is restored after it.
    cursor.setPosition(mapped(oldAnchor));
    cursor.setPosition(mapped(oldPosition), QTextCursor::KeepAnchor);
    browser_->setTextCursor(cursor);

    // Lays out the whole document, which brings the scroll range up to date.
    document_->documentLayout()->documentSize();

    if (stickToBottom) {
        vertical->setValue(vertical->maximum());
        return;
    }
    qreal y = originY;
    if (anchorPosition && anchorTop) {
        if (const auto newTop = lineTop(mapped(*anchorPosition))) y += *newTop - *anchorTop;
    }
    horizontal->setValue(originX);
    vertical->setValue(std::max(0, qRound(y)));
}

// Top of the line that holds a text position, in document coordinates like the scroll value. Gives
// none when no block or laid-out line is there; the callers then keep the old scroll value.
std::optional<qreal> ConversationView::lineTop(int position) const {
    const QTextBlock block = document_->findBlock(position);
    if (!block.isValid() || !block.layout()) return std::nullopt;
    // The layout counts from the start of its block: position 130 in a block that starts at 100 is
    // looked up as 30.
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    if (!line.isValid()) return std::nullopt;
    return document_->documentLayout()->blockBoundingRect(block).top() + line.y();
}

void ConversationView::copySelection() {
    const QTextCursor cursor = browser_->textCursor();
    // Leaves the clipboard's content alone when nothing is selected.
    if (!cursor.hasSelection()) return;
    QString text = cursor.selectedText();
    // Qt separates the paragraphs of a selection with U+2029, which other programs may not treat
    // as a line break.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    clipboard_->setText(text, QClipboard::Clipboard);
}

// Runs on each change of the selection, including those made by setMessages(), so the button goes
// away when the selected messages leave. Changes of focus alone arrive through eventFilter().
void ConversationView::updateCopyButton() {
    copyButton_->setVisible(browser_->hasFocus() && browser_->textCursor().hasSelection());
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == browser_) {
        // Losing the focus hides the button but keeps the selection, so the button returns with
        // the focus. The event is passed on, as the browser needs it too.
        if (event->type() == QEvent::FocusIn)
            copyButton_->setVisible(browser_->textCursor().hasSelection());
        else if (event->type() == QEvent::FocusOut)
            copyButton_->hide();
    }
    return QWidget::eventFilter(watched, event);
}

// An empty transcript needs no rebuild: the first messages go through rebuild() anyway and take
// the font and palette of that moment.
void ConversationView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours and fonts are part of the document: build it again for the same list.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) && !messages_.empty())
        rebuild(messages_);
}

}  // namespace vantorel
