/*
 * Shows the state of a sharing session: the audio switch, the start, copy and end buttons, the
 * countdown, and the error, note and warning texts. The constructor builds every widget once;
 * render then reads the model, which it cannot change, and sets texts, visibility and enabled
 * states. It also stores what updateSound needs, so that a timer can follow the live sound sources
 * between renders while sharing. placeButtons moves the button group beside or below the switch,
 * after a resize as well as after a render, since either can change whether both fit.
 */
#include "app/ui/panel/SessionControls.h"

#include "app/capture/controller/CaptureController.h"
#include "app/model/AppModel.h"
#include "app/ui/panel/AudioSwitch.h"
#include "app/ui/panel/CountdownLabel.h"
#include "app/ui/panel/ModelTexts.h"
#include "app/ui/panel/PanelStyle.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantorel {

namespace {

// render runs often and mostly finds the same text; leaving an equal text alone spares the button
// a needless update.
void setTextIfChanged(QAbstractButton* button, const QString& text) {
    if (button->text() != text) button->setText(text);
}

}  // namespace

SessionControls::SessionControls(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    audio_ = new AudioSwitch(this);
    row->addWidget(audio_, 0, Qt::AlignVCenter);
    microphone_ = new QLabel(QCoreApplication::translate("vantorel::SessionControls", "Microphone on"), this);
    microphone_->setObjectName(QStringLiteral("microphoneLive"));
    microphone_->setAccessibleName(QCoreApplication::translate("vantorel::SessionControls", "The microphone is on: the helper hears you"));
    microphone_->setToolTip(QCoreApplication::translate("vantorel::SessionControls", "The helper hears your microphone. Switch Share audio off to stop it."));
    microphone_->setStyleSheet(QStringLiteral(
        "QLabel#microphoneLive { background: #c4281c; color: white; border-radius: 6px; padding: 2px 8px; }"));
    microphone_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    microphone_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    microphone_->hide();
    row->addStretch(1);
    // The buttons sit beside the switch, or on a line of their own under it when both do not
    // fit the width (longer texts of other languages).
    buttons_ = new QWidget(this);
    // The three buttons share one widget so that placeButtons can move them as a unit. They have
    // no text until the first render.
    auto* buttons = new QHBoxLayout(buttons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    start_ = new QPushButton(buttons_);
    style::makeProminent(start_);
    buttons->addWidget(start_, 0, Qt::AlignVCenter);
    copy_ = new QPushButton(buttons_);
    buttons->addWidget(copy_, 0, Qt::AlignVCenter);
    end_ = new QPushButton(buttons_);
    end_->setFont(style::font(style::TextStyle::callout, QFont::DemiBold));
    buttons->addWidget(end_, 0, Qt::AlignVCenter);
    row->addWidget(buttons_, 0, Qt::AlignVCenter);
    audio_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Kept for placeButtons, which moves the button group between these two layouts. It relies on
    // the row being the first item of the column.
    row_ = row;
    column_ = column;
    column->addLayout(row);
    column->addWidget(microphone_, 0, Qt::AlignLeading);

    countdown_ = new CountdownLabel(this);
    column->addWidget(countdown_);

    pointer_ = new QLabel(this);
    pointer_->setFont(style::font(style::TextStyle::callout));
    pointer_->setWordWrap(true);
    pointer_->setVisible(false);
    column->addWidget(pointer_);

    error_ = new QLabel(this);
    error_->setFont(style::font(style::TextStyle::callout));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = error_->palette();
    // WindowText is the palette role a QLabel draws its text with. The colour is taken once, here,
    // unlike that of the end button, which render works out again.
    red.setColor(QPalette::WindowText, style::errorRed(*this));
    error_->setPalette(red);
    column->addWidget(error_);

    note_ = new QLabel(this);
    note_->setFont(style::font(style::TextStyle::callout));
    note_->setWordWrap(true);
    QPalette secondary = note_->palette();
    secondary.setColor(QPalette::WindowText, style::secondaryText(*this));
    note_->setPalette(secondary);
    note_->setVisible(false);
    column->addWidget(note_);

    openSettings_ = new QPushButton(QCoreApplication::translate("vantorel::SessionControls", "Open Screen Recording Settings"), this);
    column->addWidget(openSettings_, 0, Qt::AlignLeft);

    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("warningBanner"));
    // The selector names the object because QLabel derives from QFrame: a plain QFrame rule would
    // also give each label inside the banner its own background and rounded corners.
    banner_->setStyleSheet(
        QStringLiteral("QFrame#warningBanner { background: rgba(255,149,0,36); border-radius: 8px; }"));
    auto* bannerColumn = new QVBoxLayout(banner_);
    bannerColumn->setContentsMargins(10, 10, 10, 10);
    bannerColumn->setSpacing(6);
    warningTitle_ = new QLabel(banner_);
    warningTitle_->setFont(style::font(style::TextStyle::callout, QFont::Medium));
    warningTitle_->setWordWrap(true);
    bannerColumn->addWidget(warningTitle_);
    warningCause_ = new QLabel(banner_);
    warningCause_->setFont(style::font(style::TextStyle::callout));
    warningCause_->setWordWrap(true);
    warningCause_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bannerColumn->addWidget(warningCause_);
    warningContinues_ = new QLabel(QCoreApplication::translate("vantorel::SessionControls", "Screen sharing continues."), banner_);
    warningContinues_->setFont(style::font(style::TextStyle::callout));
    bannerColumn->addWidget(warningContinues_);
    details_ = new QToolButton(banner_);
    details_->setText(QCoreApplication::translate("vantorel::SessionControls", "Details"));
    details_->setCheckable(true);
    details_->setAutoRaise(true);
    details_->setArrowType(Qt::RightArrow);
    details_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bannerColumn->addWidget(details_, 0, Qt::AlignLeft);
    warningDetail_ = new QLabel(banner_);
    warningDetail_->setFont(style::font(style::TextStyle::caption));
    warningDetail_->setWordWrap(true);
    warningDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    warningDetail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    warningDetail_->hide();
    bannerColumn->addWidget(warningDetail_);
    // The open or closed state lives only in the button's checked flag. render reads it back, so
    // details the user has opened stay open when the model changes.
    connect(details_, &QToolButton::toggled, this, [this](bool open) {
        details_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        warningDetail_->setVisible(open);
    });
    column->addWidget(banner_);

    // Only the interval is set here; render starts and stops the timer along with sharing.
    soundPoll_.setInterval(250);
    connect(&soundPoll_, &QTimer::timeout, this, [this] { updateSound(); });
}

// Shortens a detail to its cause. A colon with a space wins over a full stop: "Device lost: code
// 5" gives "Device lost", and "It stopped. Try again." gives "It stopped." with its stop. Text
// with neither comes back whole, only trimmed. Requiring a position above 0 keeps a text that
// begins with a separator from giving an empty or bare result.
QString SessionControls::causeOf(const QString& detail) {
    const QString text = detail.trimmed();
    const qsizetype colon = text.indexOf(QStringLiteral(": "));
    if (colon > 0) return text.left(colon);
    const qsizetype stop = text.indexOf(QStringLiteral(". "));
    if (stop > 0) return text.left(stop + 1);
    return text;
}

void SessionControls::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

void SessionControls::placeButtons() {
    // Size hints do not depend on where the buttons are now, so the answer cannot flip back and
    // forth as they move. With a switch of 120, spacing 8 and buttons of 220, 348 are needed: at a
    // width of 320 the buttons go below, at 360 beside. Hidden buttons take no part in the hint.
    const int needed = audio_->sizeHint().width() + row_->spacing() + buttons_->sizeHint().width();
    const bool below = width() > 0 && needed > width();
    if (below == buttonsBelow_) return;
    buttonsBelow_ = below;
    if (below) {
        row_->removeWidget(buttons_);
        // Index 1 is directly under the switch's row and above the microphone label.
        column_->insertWidget(1, buttons_, 0, Qt::AlignTrailing);
    } else {
        column_->removeWidget(buttons_);
        row_->addWidget(buttons_, 0, Qt::AlignVCenter);
    }
}

void SessionControls::updateSound() {
    // Only a weak reference is held, so the capture can end between two ticks; both sources then
    // count as off.
    const auto capture = capture_.lock();
    const bool system = capture && capture->isSystemAudioEnabled();
    const bool microphone = capture && capture->isMicrophoneEnabled();
    microphone_->setVisible(sharing_ && microphone);
    // Sound that failed as a whole reads off: nothing is recorded any more.
    const bool failed = sharing_ && wantsAudio_ && audioWarning_ && !system && !microphone;
    if (failed != audioFailed_) audioFailed_ = failed;
    const bool on = wantsAudio_ && !audioFailed_;
    if (audio_->isChecked() != on) audio_->setChecked(on);
}

void SessionControls::render(const AppModel& model, const QString& platformNotice, const QString& captureNote) {
    const bool hasInvite = model.invite().has_value();
    // An unknown state (no value) counts as not connected, just like false.
    const bool helperConnected = model.helperConnected() == std::optional<bool>(true);

    const QString pointer = modelText(model.helperPointerStatus());
    if (pointer_->text() != pointer) pointer_->setText(pointer);
    pointer_->setVisible(!pointer.isEmpty());

    // These four fields are the whole input of updateSound, so they must be set before the call;
    // otherwise the switch and the microphone label would show the previous state until the next
    // tick.
    capture_ = model.capture();
    sharing_ = model.sharing();
    wantsAudio_ = model.shareAudio();
    audioWarning_ = model.sharing() && model.warning() && model.warning()->audio;
    updateSound();
    if (sharing_)
        soundPoll_.start();
    else
        soundPoll_.stop();
    audio_->setEnabled(!model.ending());
    audio_->setDimmed(model.ending());

    // The invite decides which buttons show: without one only start, with one only copy and end.
    start_->setVisible(!hasInvite);
    // The order matters: a running start hides an older error, so "Retry sharing" appears only
    // once the model is no longer active.
    setTextIfChanged(start_, model.active()           ? QCoreApplication::translate("vantorel::SessionControls", "Starting sharing…")
                             : !model.error().empty() ? QCoreApplication::translate("vantorel::SessionControls", "Retry sharing")
                                                      : QCoreApplication::translate("vantorel::SessionControls", "Start sharing"));
    // Needs a signed-in account whose check has finished, no session under way, and a desktop that
    // can be shared.
    start_->setEnabled(!model.active() && model.account() && !model.checkingAccount() && platformNotice.isEmpty());

    copy_->setVisible(hasInvite);
    // "Copied" comes first, so the confirmation also shows while a helper is connected.
    setTextIfChanged(copy_, model.inviteCopied() ? QCoreApplication::translate("vantorel::SessionControls", "Copied")
                            : helperConnected    ? QCoreApplication::translate("vantorel::SessionControls", "Copy link")
                                                 : QCoreApplication::translate("vantorel::SessionControls", "Copy Invite Link"));
    // Copying the link is the main step until a helper is there; after that the button steps back
    // to the plain style.
    if (helperConnected)
        style::makeBordered(copy_);
    else
        style::makeProminent(copy_);
    end_->setVisible(hasInvite);
    end_->setEnabled(!model.ending());
    setTextIfChanged(end_, model.ending() ? QCoreApplication::translate("vantorel::SessionControls", "Ending…") : QCoreApplication::translate("vantorel::SessionControls", "End session"));
    // The red is worked out on every render so it can change with the widget's look. The
    // comparison avoids setting an equal style sheet, which would make Qt style the button again.
    const QString endStyle = QStringLiteral("QPushButton { color: %1; }").arg(style::destructiveRed(*this).name());
    if (end_->styleSheet() != endStyle) end_->setStyleSheet(endStyle);

    countdown_->setCountdown(model.countdown());

    // A platform notice takes the place of any model error, as sharing cannot start on such a
    // desktop anyway.
    const QString error = !platformNotice.isEmpty() ? platformNotice : modelText(model.error());
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
    if (note_->text() != captureNote) note_->setText(captureNote);
    // The note is about a coming start, so it goes as soon as the session is active or has an
    // invite.
    note_->setVisible(!captureNote.isEmpty() && !model.active() && !hasInvite);
    openSettings_->setVisible(!model.error().empty() && model.needsScreenRecordingPermission());

    // Has to follow the changes of text and visibility above, because they alter the width the
    // buttons ask for without any resize event.
    placeButtons();

    const auto& warning = model.warning();
    // A warning left in the model after sharing has stopped is not shown.
    const bool showBanner = model.sharing() && warning.has_value();
    banner_->setVisible(showBanner);
    if (showBanner) {
        warningTitle_->setText(modelText(warning->title));
        // The short cause goes through modelText, while the details below show the full text
        // exactly as reported. Without a detail, cause line, button and details all stay hidden.
        const QString cause = warning->detail ? modelText(causeOf(QString::fromStdString(*warning->detail)).toStdString()) : QString();
        warningCause_->setText(cause);
        warningCause_->setVisible(!cause.isEmpty());
        // The line that sharing continues belongs to audio warnings only.
        warningContinues_->setVisible(warning->audio);
        details_->setVisible(warning->detail.has_value());
        warningDetail_->setText(warning->detail ? QString::fromStdString(*warning->detail) : QString());
        warningDetail_->setVisible(warning->detail.has_value() && details_->isChecked());
    }
}

}  // namespace vantorel
