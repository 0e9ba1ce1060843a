/*
 * Builds the settings window once in the constructor and lets setters fill in the values later,
 * through members that the signal handlers share. User changes flow out through the stored
 * callbacks. The opacity and pointer setters block signals, so a value pushed in from outside is
 * not reported back as a user's change. showBelow places the window and installs an
 * application-wide event filter, which hides it on an outside click, Escape or loss of the
 * application's focus; hideEvent removes that filter and reports the closing.
 */
#include "app/ui/panel/SettingsPopover.h"

#include "app/ui/panel/ModelTexts.h"
#include "app/ui/panel/PanelStyle.h"
#include "app/ui/panel/ShortcutRows.h"
#include "app/ui/panel/TabularLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#ifndef VANTOREL_APP_VERSION
#define VANTOREL_APP_VERSION ""
#endif
#ifndef VANTOREL_APP_BUILD
#define VANTOREL_APP_BUILD ""
#endif

namespace vantorel {

namespace {

// The line takes its colour from the palette's Mid role, so it follows the desktop's theme.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

}  // namespace

// Both parts are needed: if either is empty, the translated development text stands in for the
// whole line.
QString SettingsPopover::buildText(const QString& version, const QString& build) {
    if (version.isEmpty() || build.isEmpty()) return QCoreApplication::translate("vantorel::SettingsPopover", "Development build");
    return QStringLiteral("v") + version + QStringLiteral(" (") + build + QStringLiteral(")");
}

SettingsPopover::SettingsPopover(QWidget* parent, std::function<void(double)> opacityChanged,
                                 std::function<void()> closed)
    // A tool window rather than a popup: Qt's accessibility bridge leaves popups out of the
    // application's tree, so a screen reader could not find the settings. It closes like a
    // popup: on a click outside it, on Escape, and when the application loses the focus.
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      opacityChanged_(std::move(opacityChanged)), closed_(std::move(closed)) {
    setFrameShape(QFrame::StyledPanel);
    // 262 pixels of content plus the 14 pixel margin on both sides, 290 in all. With the width
    // fixed, adjustSize changes the height alone.
    setFixedWidth(262 + 2 * 14);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* opacityTitle = new QLabel(QCoreApplication::translate("vantorel::SettingsPopover", "Background opacity"), this);
    opacityTitle->setFont(style::font(style::TextStyle::headline));
    column->addWidget(opacityTitle);
    auto* sliderRow = new QHBoxLayout;
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(10, 20);  // twentieths: 0.50 … 1.00 in steps of 0.05
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setAccessibleName(QCoreApplication::translate("vantorel::SettingsPopover", "Background opacity"));
    sliderRow->addWidget(slider_, 1);
    // Tabular digits at the width of the widest value, so the slider does not move as it changes.
    percentage_ = new TabularLabel(this);
    percentage_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    percentage_->setMinimumWidth(TabularLabel::tabularWidth(percentage_->font(), QLocale().toString(100) + QLocale().percent()) + 4);
    sliderRow->addWidget(percentage_);
    column->addLayout(sliderRow);
    // The slider counts twentieths: 17 gives an opacity of 0.85 and the text 85 followed by the
    // locale's percent sign.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        const double opacity = value / 20.0;
        percentage_->setText(QLocale().toString(value * 5) + QLocale().percent());
        if (opacityChanged_) opacityChanged_(opacity);
    });

    column->addWidget(divider(this));
    pointerBox_ =
        new QCheckBox(QCoreApplication::translate("vantorel::SettingsPopover", "Show the helper's pointer"), this);
    pointerBox_->setAccessibleName(pointerBox_->text());
    // Set before the handler below is connected, so the initial state does not count as a click.
    pointerBox_->setChecked(true);
    column->addWidget(pointerBox_);
    connect(pointerBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (pointerChanged_) pointerChanged_(on);
    });

    column->addWidget(divider(this));
    auto* shortcutsTitle = new QLabel(QCoreApplication::translate("vantorel::SettingsPopover", "Keyboard shortcuts"), this);
    shortcutsTitle->setFont(style::font(style::TextStyle::headline));
    column->addWidget(shortcutsTitle);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(8);
    column->addLayout(rowsLayout_);
    column->addWidget(divider(this));

    // The session server: shown once the application hands its address over.
    serverBlock_ = new QWidget(this);
    auto* serverColumn = new QVBoxLayout(serverBlock_);
    serverColumn->setContentsMargins(0, 0, 0, 0);
    serverColumn->setSpacing(4);
    const QString serverText = QCoreApplication::translate("vantorel::SettingsPopover", "Session server");
    auto* serverTitle = new QLabel(serverText, serverBlock_);
    serverTitle->setFont(style::font(style::TextStyle::headline));
    serverColumn->addWidget(serverTitle);
    server_ = new QLineEdit(serverBlock_);
    server_->setAccessibleName(serverText);
    serverTitle->setBuddy(server_);
    serverColumn->addWidget(server_);
    serverNote_ = new QLabel(serverBlock_);
    serverNote_->setWordWrap(true);
    serverNote_->setFont(style::font(style::TextStyle::caption));
    style::makeSecondary(serverNote_);
    serverNote_->hide();
    serverColumn->addWidget(serverNote_);
    // Hidden explicitly, so showing the popover does not reveal it; setServer does.
    serverBlock_->hide();
    column->addWidget(serverBlock_);
    // editingFinished can also come when the field just loses the focus, so text equal to the
    // address setServer handed over is not sent to the callback.
    connect(server_, &QLineEdit::editingFinished, this, [this] {
        const QString text = server_->text().trimmed();
        if (!saveServer_ || text == savedServer_) return;
        const QString note = saveServer_(text);
        serverNote_->setText(note);
        serverNote_->setVisible(!note.isEmpty());
        // The note below the field appears, vanishes or wraps differently, so the window needs a
        // new height.
        adjustSize();
    });

    build_ = new QLabel(buildText(QStringLiteral(VANTOREL_APP_VERSION), QStringLiteral(VANTOREL_APP_BUILD)), this);
    build_->setFont(style::font(style::TextStyle::caption));
    style::makeSecondary(build_);
    column->addWidget(build_);
    // Fills the list before any hot key is reported: with an empty map, the compact key and the
    // four movement keys read as unavailable.
    setShortcuts({});
}

// Setting the text from code does not emit editingFinished, so `save` is not called for `current`.
void SettingsPopover::setServer(const QString& current, std::function<QString(const QString&)> save) {
    savedServer_ = current;
    saveServer_ = std::move(save);
    server_->setText(current);
    serverBlock_->show();
}

// Clamps to the slider's range and rounds to the nearest step: 0.83 gives 16.6, so 17 and 85
// percent; 0.3 gives 10 and 50 percent.
void SettingsPopover::setOpacity(double opacity) {
    const int value = static_cast<int>(std::lround(std::clamp(opacity, 0.5, 1.0) * 20));
    if (slider_->value() != value) {
        // Without this the slider's handler would pass the value to opacityChanged_ as if the user
        // had moved it.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(value);
    }
    // Kept outside the condition: the blocked signal leaves the text unchanged, and a new slider
    // already stands at 10, so an opacity of 0.5 would otherwise show no percentage.
    percentage_->setText(QLocale().toString(value * 5) + QLocale().percent());
}

void SettingsPopover::setShowHelperPointer(bool show) {
    if (pointerBox_->isChecked() == show) return;
    const QSignalBlocker quiet(pointerBox_);
    pointerBox_->setChecked(show);
}

void SettingsPopover::onShowHelperPointerChanged(std::function<void(bool)> changed) {
    pointerChanged_ = std::move(changed);
}

void SettingsPopover::setShortcuts(const std::map<PanelShortcut, std::uint32_t>& modifiers) {
    // The flag lets the constructor's first call through, although its empty map equals the still
    // empty shown_. Later calls with an unchanged map keep the existing widgets.
    if (shortcutsShown_ && modifiers == shown_) return;
    shown_ = modifiers;
    shortcutsShown_ = true;
    for (auto& [label, combination] : rows_) {
        // The parent is the row's line widget; deleting it also deletes both labels and its layout
        // and takes it out of rowsLayout_. Label pointers obtained earlier from rows() are invalid
        // from here on.
        delete label->parentWidget();
    }
    rows_.clear();
    for (const ShortcutRow& row : shortcutRows(modifiers)) {
        auto* line = new QWidget(this);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* label = new QLabel(modelText(row.label), line);
        auto* combination = new QLabel(modelText(row.shortForm), line);
        if (!row.available) style::makeSecondary(combination);
        layout->addWidget(label);
        layout->addStretch(1);
        layout->addWidget(combination);
        line->setAccessibleName(modelText(row.label) + QStringLiteral(", ") + modelText(row.spoken));
        rowsLayout_->addWidget(line);
        rows_.emplace_back(label, combination);
    }
}

void SettingsPopover::showBelow(QWidget* anchor) {
    // Comes first because the position below is computed from the final width and height.
    adjustSize();
    // Centred under the anchor with a gap of 4 pixels: for an anchor 30 wide and a popover 290
    // wide, the left edge lies 130 pixels left of the anchor's.
    QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // On a screen narrower than the popover the upper limit would fall below the lower one,
        // which std::clamp does not allow; std::max then pins the popover to the left edge.
        below.setX(std::clamp(below.x(), area.left(), std::max(area.left(), area.right() - width())));
        // With too little room underneath, the popover goes above the anchor with the same gap.
        if (below.y() + height() > area.bottom()) below.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - height() - 4);
    }
    move(below);
    anchor_ = anchor;
    // A filter on the application sees presses in its other windows too. Installing it again while
    // the popover is open does not make it run twice.
    qApp->installEventFilter(this);
    show();
    raise();
    activateWindow();
    slider_->setFocus(Qt::PopupFocusReason);
}

// Answering true consumes the event; whatever is not consumed goes on to the base class.
bool SettingsPopover::eventFilter(QObject* watched, QEvent* event) {
    if (!isVisible()) return QFrame::eventFilter(watched, event);
    // An application filter also sees events sent to objects that are not widgets, such as native
    // window objects, so the type is checked before the cast.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // A press on the slider or another child has the popover as its window and passes through.
        if (widget->window() != this) {
            // The press that closes it does nothing else, as with a popup (the settings button
            // pressed again closes it without opening it anew).
            hide();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hide();
        return true;
    } else if (event->type() == QEvent::ApplicationStateChange && qApp->applicationState() != Qt::ApplicationActive) {
        // Not consumed, so the rest of the application still learns of the state change.
        hide();
    }
    return QFrame::eventFilter(watched, event);
}

// Each way of hiding ends here, so the filter is removed and closed_ is called whether a click,
// Escape or a caller's hide() caused it.
void SettingsPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    qApp->removeEventFilter(this);
    if (closed_) closed_();
}

}  // namespace vantorel
