/*
 * Lays out and paints text one character at a time, giving each digit a cell as wide as the widest
 * one. The size hints and the painting share the same width functions, so the space asked for
 * matches the space drawn in.
 */
#include "app/ui/panel/TabularLabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace vantorel {

namespace {

qreal digitCell(const QFontMetricsF& metrics) {
    qreal widest = 0;
    for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(c)));
    return widest;
}

qreal advance(const QFontMetricsF& metrics, qreal cell, QChar c) {
    return c.isDigit() ? cell : metrics.horizontalAdvance(c);
}

}  // namespace

TabularLabel::TabularLabel(QWidget* parent) : QLabel(parent) {}

// Rounds up once, after the sum: with a cell of 7.2 and a colon of 3.1, "0:59" takes 24.7 and
// returns 25.
int TabularLabel::tabularWidth(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const qreal cell = digitCell(metrics);
    qreal width = 0;
    for (QChar c : text) width += advance(metrics, cell, c);
    return static_cast<int>(std::ceil(width));
}

QSize TabularLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {tabularWidth(font(), text()) + m.left() + m.right() + 2 * margin(),
            fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

// Equal to the size hint, so a layout does not squeeze the label below its text.
QSize TabularLabel::minimumSizeHint() const { return sizeHint(); }

void TabularLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QFontMetricsF metrics(font());
    const qreal cell = digitCell(metrics);
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    const qreal total = tabularWidth(font(), text());
    qreal x = area.left();
    // Resolves leading and trailing: trailing means right in a left-to-right layout and left in a
    // right-to-left one.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    if (horizontal & Qt::AlignRight)
        x = area.right() + 1 - total;
    else if (horizontal & Qt::AlignHCenter)
        x = area.left() + (area.width() - total) / 2;
    // drawText takes the baseline, not the top: height 20, font height 16 and ascent 12 put it 14
    // below the top.
    const qreal baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    // Numbers read left to right in either direction: the characters are drawn in their order.
    for (QChar c : text()) {
        const qreal w = advance(metrics, cell, c);
        const qreal glyph = metrics.horizontalAdvance(c);
        // Centres a narrow digit in its cell: 5 wide in 8 starts 1.5 further right. Other
        // characters get no offset.
        p.drawText(QPointF(x + (w - glyph) / 2, baseline), QString(c));
        x += w;
    }
}

}  // namespace vantorel
