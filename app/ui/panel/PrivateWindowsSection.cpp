/*
 * Draws the controls for private windows and turns clicks into two callbacks, onPick and onRemove;
 * the list and the state of a pick come in through setWindows, setHint and setAvailable. A click
 * changes nothing here by itself: a row goes only when setWindows brings a different list.
 * Availability outranks hints, so setAvailable decides what a later setHint can show.
 */
#include "app/ui/panel/PrivateWindowsSection.h"

#include "app/ui/panel/PanelStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantorel {

PrivateWindowsSection::PrivateWindowsSection(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    pick_ = new QPushButton(QCoreApplication::translate("vantorel::PrivateWindowsSection", "Keep a window private…"), this);
    pick_->setFont(style::font(style::TextStyle::callout));
    pick_->setAccessibleName(QCoreApplication::translate("vantorel::PrivateWindowsSection", "Keep a window private: click the window next"));
    pick_->setToolTip(QCoreApplication::translate("vantorel::PrivateWindowsSection", "The window you click is shown to the helper as a grey area"));
    style::makeBordered(pick_);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(pick_);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    hintLine_ = new QLabel(this);
    hintLine_->setFont(style::font(style::TextStyle::caption));
    hintLine_->setWordWrap(true);
    hintLine_->hide();
    column->addWidget(hintLine_);
    listCaption_ = new QLabel(QCoreApplication::translate("vantorel::PrivateWindowsSection", "Shown grey to the helper:"), this);
    listCaption_->setFont(style::font(style::TextStyle::caption));
    listCaption_->hide();
    column->addWidget(listCaption_);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    column->addLayout(rowsLayout_);
    // onPick is looked up at the click, so it may be set after construction; while it is empty, a
    // click does nothing.
    QObject::connect(pick_, &QPushButton::clicked, this, [this] {
        if (onPick) onPick();
    });
}

QString PrivateWindowsSection::hintText(Hint hint) {
    switch (hint) {
    case Hint::none:
        return {};
    case Hint::picking:
        return QCoreApplication::translate("vantorel::PrivateWindowsSection", "Click the window to keep private. Escape cancels.");
    case Hint::cancelled:
        return QCoreApplication::translate("vantorel::PrivateWindowsSection", "No window was marked.");
    case Hint::own:
        return QCoreApplication::translate("vantorel::PrivateWindowsSection", "Vantorel's own windows are always kept out of the picture.");
    case Hint::failed:
        return QCoreApplication::translate("vantorel::PrivateWindowsSection", "Another program holds the pointer. Try again.");
    case Hint::unavailable:
        return QCoreApplication::translate("vantorel::PrivateWindowsSection", "Private windows apply on X11 only.");
    }
    return {};
}

// Without window picking every requested hint is replaced: setHint(Hint::cancelled) then stores
// and shows Hint::unavailable, so hint() can differ from the argument.
void PrivateWindowsSection::setHint(Hint hint) {
    hint_ = available_ ? hint : Hint::unavailable;
    hintLine_->setText(hintText(hint_));
    hintLine_->setVisible(hint_ != Hint::none);
    style::makeSecondary(hintLine_);
    // Off during a pick, so a second one cannot start from here; the next hint other than picking
    // turns it on again.
    pick_->setEnabled(available_ && hint_ != Hint::picking);
}

// available_ has to be stored first because setHint reads it: with an old false still in place,
// Hint::none would come out as unavailable. Each call also replaces the current hint.
void PrivateWindowsSection::setAvailable(bool available) {
    available_ = available;
    setHint(available ? Hint::none : Hint::unavailable);
}

void PrivateWindowsSection::setWindows(const std::vector<PrivateWindow>& windows) {
    style::makeSecondary(hintLine_);
    style::makeSecondary(listCaption_);
    listCaption_->setVisible(!windows.empty());
    // The styling and the caption above are refreshed on every call; an unchanged list keeps its
    // row widgets.
    if (windows == shown_ && rows_.size() == windows.size()) return;
    shown_ = windows;
    // The parent of a title is its row widget, so this deletes title, button and row layout
    // together. The pointers in rows_ dangle until the clear below.
    for (const auto& row : rows_) delete row.first->parentWidget();
    rows_.clear();
    for (const PrivateWindow& window : windows) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const QString name = window.title.empty() ? QCoreApplication::translate("vantorel::PrivateWindowsSection", "Untitled window") : QString::fromStdString(window.title);
        auto* title = new QLabel(row);
        title->setFont(style::font(style::TextStyle::callout));
        // Ignored keeps a long title from widening the panel. The text is cut at 220 pixels,
        // measured with the font set above, while tooltip and accessible name keep the whole name.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setText(title->fontMetrics().elidedText(name, Qt::ElideRight, 220));
        title->setToolTip(name);
        title->setAccessibleName(QCoreApplication::translate("vantorel::PrivateWindowsSection", "Private window: %1").arg(name));
        line->addWidget(title, 1);
        auto* remove = new QPushButton(QCoreApplication::translate("vantorel::PrivateWindowsSection", "Remove"), row);
        remove->setFont(style::font(style::TextStyle::callout));
        remove->setAccessibleName(QCoreApplication::translate("vantorel::PrivateWindowsSection", "Show %1 to the helper again").arg(name));
        style::makeBordered(remove);
        // Copied because the handler outlives this loop and the caller's list may be gone by the
        // click.
        const std::uint32_t id = window.window;
        QObject::connect(remove, &QPushButton::clicked, this, [this, id] {
            if (onRemove) onRemove(id);
        });
        line->addWidget(remove);
        rowsLayout_->addWidget(row);
        rows_.emplace_back(title, remove);
    }
}

}  // namespace vantorel
