// ConversationView: the chat transcript of the running session for the host's panel. One
// read-only, selectable document shows every message; it is rebuilt whenever the list changes,
// keeps the reader's place and selection, follows new messages only while the reader is at the
// bottom, and decodes each image once. A copy button at its top right shows while text is
// selected. Create, update and destroy on the GUI thread only.
#pragma once

#include "app/ui/conversation/ImageBody.h"
#include "core/wire/ChatMessage.h"

#include <QWidget>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QClipboard;
class QTextBrowser;
class QTextDocument;
class QToolButton;

namespace vantorel {

class TranscriptFindBar;

class ConversationView : public QWidget {
    Q_OBJECT

public:
    /// An update follows new messages when the reader is at most this far (device-independent
    /// pixels) above the bottom and has nothing selected.
    static constexpr int followDistance = 24;

    /// `clipboard` receives copied text; null means QGuiApplication::clipboard(). It must outlive
    /// the view.
    explicit ConversationView(QWidget* parent = nullptr, QClipboard* clipboard = nullptr);
    ~ConversationView() override;

    /// Makes the transcript show exactly `messages` (oldest first). A list equal to the shown one
    /// changes nothing. Otherwise the document is rebuilt: an image message reuses the thumbnail
    /// decoded for an equal message with its id, and only the image messages of `messages` stay
    /// cached. The selection (and cursor) keeps covering the same text, shifted by the messages
    /// that left (collapsed to where a removed message was). When the list only lost messages at
    /// its front and gained some at its end, as a chat goes on, the document is edited in place
    /// instead, so that only the new text is laid out. The first non-empty list, and any
    /// update while the reader is within followDistance of the bottom with nothing selected,
    /// ends at the bottom; otherwise the scroll position stays, and when messages left, moves so
    /// that the line at the top of the view stays there. A reader at the very bottom also stays
    /// there when the text reflows (the view is first shown or resized).
    void setMessages(const std::vector<ChatMessage>& messages);

    /// The copy button's action: puts the selected characters on the clipboard as plain text,
    /// with a line feed for each line end and U+FFFC for each image. Nothing when no text is
    /// selected.
    void copySelection();

    /// The transcript: read-only, selectable by mouse and keyboard, accessible name "Chat history".
    QTextBrowser* textBrowser() const { return browser_; }
    /// Shown exactly while the transcript has keyboard focus and a non-empty selection.
    QToolButton* copyButton() const { return copyButton_; }
    /// The find bar under the transcript (Ctrl+F).
    TranscriptFindBar* findBar() const { return findBar_; }
    /// The list shown now.
    const std::vector<ChatMessage>& messages() const { return messages_; }
    /// The document position at which each shown message begins, one per message.
    const std::vector<int>& messageStarts() const { return messageStarts_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct CachedImage {
        ChatMessage message;
        std::optional<ImageThumbnail> thumbnail;
    };

    void rebuild(const std::vector<ChatMessage>& messages);
    // When `messages` is the shown list with messages gone from its front and others added at
    // its end (the course of a chat), edits the document in place: only the added text is laid
    // out. False (nothing changed) for any other list.
    bool updateInPlace(const std::vector<ChatMessage>& messages);
    void updateCopyButton();
    std::optional<qreal> lineTop(int position) const;

    QClipboard* clipboard_;
    bool atBottom_ = true;  // the scroll position is the end of the range
    QTextBrowser* browser_;
    QToolButton* copyButton_;
    TranscriptFindBar* findBar_ = nullptr;
    QTextDocument* document_ = nullptr;  // owned by browser_ (as a QObject child)
    std::vector<ChatMessage> messages_;
    std::vector<int> messageStarts_;
    std::unordered_map<std::string, CachedImage> images_;
};

}  // namespace vantorel
