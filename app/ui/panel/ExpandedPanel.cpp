/*
 * Builds the panel's widgets once in a single column, then lets render() set their texts,
 * visibility and enabled state from the model. The same controls_ widget serves both layouts:
 * showSessionLayout() moves it between the launcher's layout and the session's scroll area. The
 * session region has no layout of its own, so placeSessionRegion() divides its height by hand
 * after a render, a resize or a change in the controls. Why a session ended is worked out by
 * comparing one render() with the next, so render() has to run while the session is on and again
 * when it is over.
 */
#include "app/ui/panel/ExpandedPanel.h"

#include "app/model/AppModel.h"
#include "app/ui/conversation/ConversationView.h"
#include "app/ui/panel/ControlBar.h"
#include "app/ui/panel/DragArea.h"
#include "app/ui/panel/ModelTexts.h"
#include "app/ui/panel/PanelStyle.h"
#include "app/ui/panel/PrivateWindowsSection.h"
#include "app/ui/panel/SharingDot.h"
#include "app/ui/panel/SessionControls.h"
#include "app/ui/panel/ShortcutRows.h"
#include "core/crypto/Utf8.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantorel {

namespace {

// Height kept back from the controls for what lies under them. The divider and its gaps take 17 of
// it, so the transcript itself keeps at least 55 pixels once the region is 72 or higher. It also
// serves as the controls' height until one has been measured.
constexpr int transcriptReserve = 72;


QFrame* line(QWidget* parent, QFrame::Shape shape) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Plain);
    frame->setForegroundRole(QPalette::Mid);
    return frame;
}

}  // namespace

ExpandedPanel::ExpandedPanel(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* drag = new DragArea(this);
    // The title, dot and status text are laid out inside the drag area, so the window can be
    // dragged by them. The buttons go into the outer header layout, beside the area, and keep
    // their own clicks.
    auto* status = new QHBoxLayout(drag);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Vantorel"), drag);
    title->setFont(style::font(style::TextStyle::title3, QFont::DemiBold));
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    status->addWidget(title);
    statusDot_ = new SharingDot(6, drag);
    status->addWidget(statusDot_, 0, Qt::AlignVCenter);
    statusText_ = new QLabel(drag);
    statusText_->setFont(style::font(style::TextStyle::callout));
    statusText_->setMinimumWidth(0);
    // With the Ignored policy a long status does not widen the panel; the label takes the width
    // that is left over.
    statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(statusText_, 1);
    status->addStretch(0);
    header->addWidget(drag, 1);
    settings_ = style::iconButton(style::Icon::gear, QCoreApplication::translate("vantorel::ExpandedPanel", "Settings"), this);
    header->addWidget(settings_);
    compact_ = style::iconButton(style::Icon::compact, QCoreApplication::translate("vantorel::ExpandedPanel", "Compact panel (Ctrl+Alt+B)"), this);
    header->addWidget(compact_);
    auto* bar = line(this, QFrame::VLine);
    bar->setFixedHeight(16);
    header->addWidget(bar);
    quit_ = style::iconButton(style::Icon::xmark, QCoreApplication::translate("vantorel::ExpandedPanel", "Quit Vantorel"), this);
    header->addWidget(quit_);
    column_->addLayout(header);
    column_->addWidget(line(this, QFrame::HLine));

    // Account row and message.
    auto* account = new QHBoxLayout;
    email_ = new QLabel(this);
    email_->setFont(style::font(style::TextStyle::callout));
    email_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    email_->installEventFilter(this);
    account->addWidget(email_, 1);
    accountButton_ = new QPushButton(this);
    accountButton_->setFont(style::font(style::TextStyle::callout));
    account->addWidget(accountButton_);
    column_->addLayout(account);
    accountMessage_ = new QLabel(this);
    accountMessage_->setFont(style::font(style::TextStyle::callout));
    accountMessage_->setWordWrap(true);
    column_->addWidget(accountMessage_);

    notices_ = new QLabel(this);
    notices_->setFont(style::font(style::TextStyle::caption));
    notices_->setWordWrap(true);
    column_->addWidget(notices_);

    linkQuality_ = new QLabel(this);
    linkQuality_->setFont(style::font(style::TextStyle::caption));
    linkQuality_->setWordWrap(true);
    linkQuality_->setText(modelText(AppModel::linkLoweredText));
    linkQuality_->hide();
    column_->addWidget(linkQuality_);

    // Remote control, above everything of the session so it is seen first.
    controlBar_ = new ControlBar(this);
    column_->addWidget(controlBar_);
    privateWindows_ = new PrivateWindowsSection(this);
    privateWindows_->hide();
    column_->addWidget(privateWindows_);

    controls_ = new SessionControls(this);
    controls_->setAutoFillBackground(false);
    // In the session layout the controls always fit the panel's width and only scroll vertically.
    controls_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Launcher and starting layouts: the controls right under the account row.
    launcherHost_ = new QWidget(this);
    launcherLayout_ = new QVBoxLayout(launcherHost_);
    launcherLayout_->setContentsMargins(0, 0, 0, 0);
    launcherLayout_->addWidget(controls_);
    column_->addWidget(launcherHost_);

    // After a session: why it ended and what was said, until the next one starts.
    endedRegion_ = new QWidget(this);
    auto* ended = new QVBoxLayout(endedRegion_);
    ended->setContentsMargins(0, 0, 0, 0);
    ended->setSpacing(8);
    endedReason_ = new QLabel(endedRegion_);
    endedReason_->setFont(style::font(style::TextStyle::callout, QFont::Medium));
    endedReason_->setWordWrap(true);
    ended->addWidget(endedReason_);
    endedCount_ = new QLabel(endedRegion_);
    endedCount_->setFont(style::font(style::TextStyle::caption));
    ended->addWidget(endedCount_);
    endedTranscript_ = new ConversationView(endedRegion_);
    // The fixed height keeps a long chat from adding to the height fittedHeight() reports.
    endedTranscript_->setFixedHeight(200);
    endedTranscript_->setAccessibleName(QCoreApplication::translate("vantorel::ExpandedPanel", "Chat of the ended session"));
    ended->addWidget(endedTranscript_);
    endedRegion_->hide();
    column_->addWidget(endedRegion_);

    // Session layout: controls (scrolling when tall), divider, transcript; then the composer.
    sessionRegion_ = new QWidget(this);
    controlsScroll_ = new QScrollArea(sessionRegion_);
    controlsScroll_->setFrameShape(QFrame::NoFrame);
    controlsScroll_->setWidgetResizable(true);
    controlsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controlsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    controlsScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    controlsScroll_->viewport()->setAutoFillBackground(false);
    transcriptDivider_ = line(sessionRegion_, QFrame::HLine);
    conversation_ = new ConversationView(sessionRegion_);
    column_->addWidget(sessionRegion_, 1);

    composerRow_ = new QWidget(this);
    auto* composer = new QHBoxLayout(composerRow_);
    composer->setContentsMargins(0, 0, 0, 0);
    composer_ = new QLineEdit(composerRow_);
    composer_->setPlaceholderText(QCoreApplication::translate("vantorel::ExpandedPanel", "Ask your helper"));
    composer_->setAccessibleName(QCoreApplication::translate("vantorel::ExpandedPanel", "Message to your helper"));
    composer_->setClearButtonEnabled(false);
    composer->addWidget(composer_, 1);
    send_ = new QPushButton(composerRow_);
    send_->setMinimumWidth(64);
    composer->addWidget(send_);
    column_->addWidget(composerRow_);
    // Below everything: outside the session layout the rows keep their own heights at the top
    // and any height the panel has beyond them stays empty under them (the starting layout
    // keeps the launcher's height with fewer rows).
    column_->addStretch(0);

    controls_->installEventFilter(this);
    // Has to come last: it sets the stretch of the column's final item and shows or hides regions
    // created above.
    showSessionLayout(false);
}

void ExpandedPanel::showSessionLayout(bool session) {
    // laidOut_ lets the constructor's call through, although sessionLayout_ is already false then.
    // Later calls with an unchanged layout stop here, so a repeated render() does not reparent the
    // controls.
    if (session == sessionLayout_ && laidOut_) return;
    laidOut_ = true;
    sessionLayout_ = session;
    if (session) {
        launcherLayout_->removeWidget(controls_);
        controlsScroll_->setWidget(controls_);
        controls_->setAutoFillBackground(false);  // the scroll area turns it on
    } else if (controlsScroll_->widget() == controls_) {
        controlsScroll_->takeWidget();
        controls_->setParent(launcherHost_);
        launcherLayout_->addWidget(controls_);
    }
    // Changing a widget's parent hides it, so it has to be shown again after the move.
    controls_->show();
    // The height remembered from an earlier session layout must not decide the split of a new one.
    controlsHeight_.reset();
    // The last item is the empty stretch added at the end of the constructor. It takes the spare
    // height outside a session and gives it up to the session region during one. A row added after
    // it would receive this stretch instead.
    column_->setStretch(column_->count() - 1, session ? 0 : 1);
    launcherHost_->setVisible(!session);
    sessionRegion_->setVisible(session);
    composerRow_->setVisible(session);
    placeSessionRegion();
}

void ExpandedPanel::render(const AppModel& model, const QString& platformNotice, const QString& captureNote) {
    // The invite separates the two active states: active without one is the starting layout, and
    // with one it is the session layout.
    const bool hasInvite = model.invite().has_value();

    // Status line.
    QString statusText;
    bool dot = false;
    // While starting, the line is blank except for the display choice, and there is no dot.
    // Otherwise a status other than "Ready" shows the dot, with the helper's state if sharing and
    // the model's own status text if not. An unknown helper state reads as waiting.
    if (model.active() && !hasInvite) {
        if (model.choosingDisplay()) statusText = QCoreApplication::translate("vantorel::ExpandedPanel", "Choose a display");
    } else if (model.status() != "Ready") {
        dot = true;
        if (model.sharing())
            statusText = QCoreApplication::translate("vantorel::ExpandedPanel", "Sharing · %1").arg(model.helperConnected() == std::optional<bool>(true)
                                                             ? QCoreApplication::translate("vantorel::ExpandedPanel", "Helper connected")
                                                             : QCoreApplication::translate("vantorel::ExpandedPanel", "Waiting for helper"));
        else
            statusText = modelText(model.status());
    }
    statusText_->setText(statusText);
    statusText_->setVisible(!statusText.isEmpty());
    statusText_->setToolTip(statusText);
    if (dot) style::makeSecondary(statusText_);
    static_cast<SharingDot*>(statusDot_)->setSharing(model.sharing());
    linkQuality_->setVisible(model.sharing() && model.linkLowered());
    controlBar_->render(model);
    style::makeSecondary(linkQuality_);
    statusDot_->setVisible(dot);

    // Account row.
    const bool signedIn = model.account().has_value();
    email_->setVisible(signedIn);
    // Hidden unless a case below applies. While starting it is the cancel button, and with no
    // active session it signs out. Once the invite exists it stays hidden.
    accountButton_->setVisible(false);
    if (signedIn) {
        emailText_ = QString::fromStdString(model.account()->email);
        email_->setToolTip(emailText_);
        // The full address is kept in emailText_, because resizeEvent() has to shorten it afresh;
        // working from the label's text would lose more of it with each resize. The minimum of 40
        // covers a label that has no real width yet.
        email_->setText(email_->fontMetrics().elidedText(emailText_, Qt::ElideMiddle, std::max(email_->width(), 40)));
        email_->setEnabled(!model.checkingAccount());
        if (model.active() && !hasInvite) {
            accountButton_->setVisible(true);
            accountButton_->setText(model.ending() ? QCoreApplication::translate("vantorel::ExpandedPanel", "Cancelling…") : QCoreApplication::translate("vantorel::ExpandedPanel", "Cancel"));
            accountButton_->setEnabled(!model.ending() && !model.checkingAccount());
        } else if (!model.active()) {
            accountButton_->setVisible(true);
            accountButton_->setText(QCoreApplication::translate("vantorel::ExpandedPanel", "Sign out"));
            accountButton_->setEnabled(!model.checkingAccount());
        }
    }
    privateWindows_->setVisible(signedIn);
    privateWindows_->setWindows(model.privateWindows());
    accountMessage_->setText(modelText(model.accountMessage()));
    accountMessage_->setVisible(!model.accountMessage().empty());

    // The hot-key notices take one line per kind, and only before a session: during one the
    // room is the chat's, and the settings list the same keys as unavailable.
    QStringList notices;
    for (const auto& notice : condensedNotices(model.shortcutNotices())) notices << modelText(notice);
    notices_->setText(notices.join(QLatin1Char('\n')));
    notices_->setVisible(!notices.isEmpty() && !hasInvite);

    // The end of a shown session: the cause is what the panel saw last (the host's own end,
    // the countdown run out, else the server).
    if (hasInvite && !inSession_) {
        inSession_ = true;
        hostEnding_ = false;
        lastCountdown_.reset();
        endCause_.reset();
    }
    // Keeps the latest countdown, since the model may no longer have one in the render that sees
    // the session end.
    if (inSession_ && model.countdown()) lastCountdown_ = model.countdown();
    if (inSession_ && !model.active()) {
        inSession_ = false;
        bool timeUp = false;
        if (lastCountdown_) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ContinuousClock::now() -
                                                                                       lastCountdown_->start);
            // Time left at the snapshot, less the time since, with three seconds of tolerance
            // because the end can be seen slightly before zero. With 60000 ms left at the
            // snapshot, an end 58200 ms later leaves 1800 and counts as time up; after 40000 ms it
            // leaves 20000 and counts as the server's.
            timeUp = lastCountdown_->snapshot.remainingMs - elapsed.count() <= 3000;
        }
        // The host's own request wins even when the time was nearly out, and the server is the
        // answer when neither of the others fits.
        endCause_ = hostEnding_ ? EndCause::host : timeUp ? EndCause::timeUp : EndCause::server;
    }
    // A new session being set up discards the old cause, so cancelling it before its invite does
    // not bring the previous session's ending back.
    if (model.active() && !inSession_) endCause_.reset();
    // The cause alone is not enough: the region also goes away when the model's status moves on
    // from "Session ended".
    const bool showEnded = endCause_ && !hasInvite && !model.active() && model.status() == "Session ended";
    endedRegion_->setVisible(showEnded);
    if (showEnded) {
        endedReason_->setText(endedText(*endCause_));
        const int count = static_cast<int>(model.messages().size());
        endedCount_->setText(QCoreApplication::translate("vantorel::ExpandedPanel", "%n message(s) from this session", nullptr, count));
        style::makeSecondary(endedCount_);
        endedCount_->setVisible(count > 0);
        endedTranscript_->setVisible(count > 0);
        endedTranscript_->setMessages(model.messages());
    }

    // Controls and layout.
    controls_->setVisible(hasInvite || signedIn || model.active());
    controls_->render(model, platformNotice, captureNote);
    showSessionLayout(hasInvite);
    if (hasInvite) {
        conversation_->setMessages(model.messages());
        const QString draft = QString::fromStdString(model.draft());
        // setText() moves the cursor to the end and clears the undo history, so it is skipped when
        // the draft already matches what is being typed.
        if (composer_->text() != draft) composer_->setText(draft);
        composer_->setEnabled(!model.ending());
        send_->setText(model.sending() ? QCoreApplication::translate("vantorel::ExpandedPanel", "Sending…") : QCoreApplication::translate("vantorel::ExpandedPanel", "Send"));
        send_->setEnabled(model.connected() && !model.sending() && !model.ending() && !isBlank(model.draft()));
    }
    // Needed even when the layout did not switch, because rendering the controls can change their
    // height and showSessionLayout() returns early in that case.
    placeSessionRegion();
}

QString ExpandedPanel::endedText(EndCause cause) {
    switch (cause) {
    case EndCause::host:
        return QCoreApplication::translate("vantorel::ExpandedPanel", "You ended the session.");
    case EndCause::timeUp:
        return QCoreApplication::translate("vantorel::ExpandedPanel", "The session's time ran out.");
    case EndCause::server:
        return QCoreApplication::translate("vantorel::ExpandedPanel", "The server ended the session.");
    }
    // Reached only by a value outside the enumeration; the cases above cover its three members.
    return {};
}

int ExpandedPanel::fittedHeight(int width) const {
    // Applies pending layout changes first, so rows that render() has just shown or hidden are
    // counted. The heights returned below include the column's margins.
    column_->activate();
    // The plain size hint lays wrapped labels out at a width of their own choosing, narrower than
    // the panel, and asks for the height of all those lines.
    if (column_->hasHeightForWidth()) return column_->totalHeightForWidth(width);
    return column_->totalSizeHint().height();
}

void ExpandedPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSessionRegion();
    if (!emailText_.isEmpty())
        email_->setText(email_->fontMetrics().elidedText(emailText_, Qt::ElideMiddle, std::max(email_->width(), 40)));
}

bool ExpandedPanel::eventFilter(QObject* watched, QEvent* event) {
    // The controls can grow or shrink without a render, and the split has to follow. Placing the
    // scroll area may resize the controls and lead back here; setting a geometry that is already
    // in place sends no resize, which ends the round. The event itself still goes on to the
    // controls.
    if (watched == controls_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        placeSessionRegion();
    return QWidget::eventFilter(watched, event);
}

void ExpandedPanel::placeSessionRegion() {
    if (!sessionLayout_) return;
    const int measured = controls_->sizeHint().height();
    // An empty size hint keeps the last good height, so the controls do not collapse for a moment.
    if (measured > 0) controlsHeight_ = measured;
    const int regionHeight = sessionRegion_->height();
    // In a region 400 high, controls of 120 get their full height: the divider is at 128 and the
    // transcript runs from 137 with 263 pixels. Controls of 350 are cut to 400 - 72 = 328 and
    // scroll, with the divider at 336 and the transcript at 345 with 55 pixels. Below 72 the
    // controls get nothing, and the lower bounds of zero keep the heights from going negative.
    const int width = sessionRegion_->width();
    const int scrollHeight =
        std::min(controlsHeight_.value_or(transcriptReserve), std::max(regionHeight - transcriptReserve, 0));
    controlsScroll_->setGeometry(0, 0, width, scrollHeight);
    transcriptDivider_->setGeometry(0, scrollHeight + 8, width, 1);
    const int transcriptTop = scrollHeight + 8 + 1 + 8;
    conversation_->setGeometry(0, transcriptTop, width, std::max(regionHeight - transcriptTop, 0));
}

}  // namespace vantorel
