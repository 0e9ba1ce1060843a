/*
 * Paints a pill with a caption and a time, and keeps the time current from a one-second timer.
 * setCountdown() stores the countdown and starts or stops the timer, then refresh() turns it into
 * text for the present moment, hides the label when there is no text, and reports the first
 * showing through warned_. sizeHint() and paintEvent() work out the widths separately, so a change
 * to the fonts or spacing in one has to be matched in the other.
 */
#include "app/ui/panel/CountdownLabel.h"

#include "app/ui/panel/PanelStyle.h"
#include "app/ui/panel/TabularLabel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace vantorel {

namespace {
constexpr int padding = 8;
constexpr int gap = 6;
}  // namespace

CountdownLabel::CountdownLabel(QWidget* parent, bool compact) : QLabel(parent), compact_(compact) {
    setToolTip(QCoreApplication::translate("vantorel::CountdownLabel", "Session time remaining"));
    tick_.setInterval(1000);
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, [this] { refresh(); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hide();
}

QString CountdownLabel::caption() { return QCoreApplication::translate("vantorel::CountdownLabel", "Time left"); }

QColor CountdownLabel::fill() { return QColor(255, 149, 0); }
QColor CountdownLabel::ink() { return QColor(28, 28, 30); }

QFont CountdownLabel::valueFont() const {
    QFont f = font();
    // pointSizeF() is -1 for a font sized in pixels, which cannot be scaled, so 13 points is used
    // then. A 10 point font also comes out at 13.
    if (!compact_) f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() * 1.3 : 13);
    f.setWeight(QFont::Bold);
    return f;
}

QSize CountdownLabel::sizeHint() const {
    QFont captionFont = font();
    captionFont.setWeight(QFont::Medium);
    const QFont value = valueFont();
    // While the text is empty, 0:00 is measured in its place, so the hint has room for a time
    // before one is set.
    const int width = padding + QFontMetrics(captionFont).horizontalAdvance(caption()) + gap +
                      TabularLabel::tabularWidth(value, text().isEmpty() ? QStringLiteral("0:00") : text()) + padding;
    const int height = std::max(QFontMetrics(value).height(), QFontMetrics(captionFont).height()) + (compact_ ? 2 : 8);
    return {width, height};
}

void CountdownLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    // Centred when the layout gives more height than the hint: 30 pixels for a hint of 24 puts the
    // top at 3.
    QRectF pill(0, (height() - hint.height()) / 2.0, std::min(width(), hint.width()), hint.height());
    if (layoutDirection() == Qt::RightToLeft) pill.moveRight(width());
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.fillPath(path, fill());
    p.setPen(ink());
    QFont captionFont = font();
    captionFont.setWeight(QFont::Medium);
    const QFont value = valueFont();
    const int captionWidth = QFontMetrics(captionFont).horizontalAdvance(caption());
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const qreal captionX = rightToLeft ? pill.right() - padding - captionWidth : pill.left() + padding;
    const qreal valueX = rightToLeft ? pill.left() + padding : pill.left() + padding + captionWidth + gap;
    p.setFont(captionFont);
    p.drawText(QRectF(captionX, pill.top(), captionWidth, pill.height()), Qt::AlignVCenter | Qt::AlignLeft, caption());
    // The digits in cells of the widest digit's width, so the time does not shift as it counts.
    p.setFont(value);
    const QFontMetricsF metrics(value);
    qreal cell = 0;
    for (char c = '0'; c <= '9'; ++c) cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(c)));
    // drawText() at a point expects the baseline. In a pill 24 high, a font height of 16 with an
    // ascent of 13 puts it 4 + 13 = 17 below the top.
    const qreal baseline = pill.top() + (pill.height() - metrics.height()) / 2 + metrics.ascent();
    qreal x = valueX;
    for (QChar c : text()) {
        const qreal w = c.isDigit() ? cell : metrics.horizontalAdvance(c);
        p.drawText(QPointF(x + (w - metrics.horizontalAdvance(c)) / 2, baseline), QString(c));
        x += w;
    }
}

void CountdownLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) updateGeometry();
}

void CountdownLabel::setCountdown(const std::optional<CountdownDisplay>& countdown) {
    if (countdown == countdown_) return;
    // A newer snapshot with the same warningMs continues the same countdown and is not announced
    // again. Setting, removing or changing the threshold makes the next showing count as the
    // first.
    if (!countdown || !countdown_ || countdown->snapshot.warningMs != countdown_->snapshot.warningMs)
        warnedFor_ = false;
    countdown_ = countdown;
    if (countdown_)
        tick_.start();
    else
        tick_.stop();
    refresh();
}

void CountdownLabel::refresh() {
    std::optional<std::string> label;
    if (countdown_) label = countdown_->text(ContinuousClock::now());
    if (!label) {
        setVisible(false);
        clear();
        return;
    }
    const QString text = QString::fromStdString(*label);
    if (this->text() != text) {
        setText(text);
        setAccessibleName(QCoreApplication::translate("vantorel::CountdownLabel", "Session time remaining %1").arg(text));
        updateGeometry();
        update();
    }
    setVisible(true);
    if (!warnedFor_) {
        // Set before the callback runs, so a callback that leads back into refresh() cannot
        // announce twice.
        warnedFor_ = true;
        if (warned_) warned_(text);
    }
}

}  // namespace vantorel
