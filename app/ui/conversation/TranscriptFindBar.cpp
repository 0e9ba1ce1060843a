/*
 * Searches the transcript by moving the browser's own text cursor, so the current match is simply
 * the browser's selection. Typing and Return both end in find(), which starts at that cursor and
 * tries once more from the opposite end of the document. Key presses arrive through an event
 * filter on the field, ahead of the field's own handling.
 */
#include "app/ui/conversation/TranscriptFindBar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace vantorel {

TranscriptFindBar::TranscriptFindBar(QTextBrowser& transcript, QWidget* parent)
    : QWidget(parent), transcript_(transcript), field_(new QLineEdit(this)), status_(new QLabel(this)) {
    field_->setPlaceholderText(QCoreApplication::translate("vantorel::TranscriptFindBar", "Find in chat"));
    field_->setAccessibleName(QCoreApplication::translate("vantorel::TranscriptFindBar", "Find in chat"));
    field_->setClearButtonEnabled(true);
    field_->installEventFilter(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    row->addWidget(field_, 1);
    row->addWidget(status_);
    // textEdited reports only edits by the user, so calling setText() on the field starts no
    // search.
    connect(field_, &QLineEdit::textEdited, this, [this] { searchFromSelectionStart(); });
    hide();
}

void TranscriptFindBar::open() {
    show();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
}

void TranscriptFindBar::close() {
    hide();
    // Only the status is cleared; the search text stays in the field for open() to select.
    status_->clear();
    transcript_.setFocus(Qt::OtherFocusReason);
}

bool TranscriptFindBar::findNext(bool backward) { return find(backward, true); }

void TranscriptFindBar::searchFromSelectionStart() {
    // Incremental: the match may grow or change at the place the last one began.
    QTextCursor cursor = transcript_.textCursor();
    // With "he" selected from position 5, typing "l" searches from 5 again and can extend the
    // match to "hel"; from the selection's end, 7, it would be skipped.
    cursor.setPosition(cursor.selectionStart());
    transcript_.setTextCursor(cursor);
    find(false, true);
}

bool TranscriptFindBar::find(bool backward, bool wrap) {
    const QString text = field_->text();
    if (text.isEmpty()) {
        status_->clear();
        return false;
    }
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool found = transcript_.find(text, flags);
    if (!found && wrap) {
        // Kept so that a search that fails from both ends puts the cursor back. A sole match that
        // is already selected is found again by wrapping and counts as found.
        const QTextCursor before = transcript_.textCursor();
        QTextCursor edge = before;
        edge.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        transcript_.setTextCursor(edge);
        found = transcript_.find(text, flags);
        if (!found) transcript_.setTextCursor(before);
    }
    status_->setText(found ? QString() : QCoreApplication::translate("vantorel::TranscriptFindBar", "No matches"));
    return found;
}

bool TranscriptFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            // Returning true keeps the key from reaching the field.
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantorel
