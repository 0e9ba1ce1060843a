/*
 * Derives the panel's fonts, colours, icons and style sheet from the desktop's font and palette,
 * so the look follows the desktop. Two dynamic properties connect the code with the style sheet:
 * "prominent", set by the button functions, and "keyboardFocus", set by an application-wide event
 * filter when a widget gains focus. Qt evaluates such property selectors when a widget is
 * polished, so code that changes one of them must unpolish and polish the widget afterwards. The
 * focus rings of buttons and the transcript appear only once trackFocusOrigin has installed the
 * filter.
 */
#include "app/ui/panel/PanelStyle.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QtMath>

namespace vantorel::style {

QFont font(TextStyle style, QFont::Weight weight) {
    // Sizes follow the desktop's own font: the body text is its general font, nothing is
    // smaller than its smallest readable font, titles are larger by steps.
    QFont f = QApplication::font();
    // QFontInfo gives the size actually used; QFont::pixelSize() is -1 for a font set in points.
    const int base = QFontInfo(f).pixelSize();
    // Capped at the body size, so the final clamp can never enlarge body text above the desktop's
    // own font.
    const int smallest =
        std::min(base, QFontInfo(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont)).pixelSize());
    int size = base;
    switch (style) {
    case TextStyle::largeTitle:
        size = base * 2;
        break;
    case TextStyle::title3:
        // With a base of 13 pixels this gives 16 (16.25 rounded), a large title 26, and a caption
        // 12 (11.7 rounded) unless the smallest readable size is larger.
        size = qRound(base * 1.25);
        break;
    case TextStyle::headline:
        // Only the default weight is replaced; a caller that asks for another weight keeps it.
        if (weight == QFont::Normal) weight = QFont::DemiBold;
        break;
    case TextStyle::callout:
        break;
    case TextStyle::caption:
        size = std::max(smallest, qRound(base * 0.9));
        break;
    }
    f.setPixelSize(std::max(size, smallest));
    f.setWeight(weight);
    return f;
}

QColor secondaryText(const QWidget& widget) {
    // The text colour blended 30 % toward the panel colour, opaque: about 5:1 on the panel in
    // both light and dark palettes.
    const QColor text = widget.palette().color(QPalette::WindowText);
    const QColor back = widget.palette().color(QPalette::Window);
    // Black text on a white panel gives 0.3 in each channel, a dark grey. Blending here instead of
    // using alpha keeps the colour independent of what is painted underneath.
    return QColor::fromRgbF(text.redF() * 0.7f + back.redF() * 0.3f, text.greenF() * 0.7f + back.greenF() * 0.3f,
                            text.blueF() * 0.7f + back.blueF() * 0.3f);
}

QColor errorRed(const QWidget& widget) {
    // Dark enough on a light panel, light enough on a dark one, for 4.5:1 on the panel colour.
    const bool dark = widget.palette().color(QPalette::Window).lightnessF() < 0.5f;
    return dark ? QColor(255, 120, 110) : QColor(180, 30, 20);
}

QColor signInBlue() { return QColor::fromRgbF(0.10f, 0.36f, 0.77f); }
QColor switchTrack() { return QColor::fromRgbF(0.13f, 0.44f, 0.82f); }

// Mixes 60 % of a fixed red with 40 % white on a dark panel or 40 % black on a light one: about
// (255, 137, 131) and (153, 35, 29).
QColor destructiveRed(const QWidget& widget) {
    const QColor red(255, 59, 48);
    const bool dark = widget.palette().color(QPalette::Window).lightnessF() < 0.5f;
    const QColor toward = dark ? QColor(Qt::white) : QColor(Qt::black);
    return QColor::fromRgbF(red.redF() * 0.6f + toward.redF() * 0.4f, red.greenF() * 0.6f + toward.greenF() * 0.4f,
                            red.blueF() * 0.6f + toward.blueF() * 0.4f);
}

namespace {

// The two points must differ, since the direction is divided by the length. The barbs run 3.5 back
// and 3.5 sideways, at 45° to the shaft; on the diagonal arrows drawn below they come out level
// and upright, for example from (6.5, 6.5) to about (1.55, 6.5) and (6.5, 1.55).
void drawArrow(QPainter& p, QPointF from, QPointF to) {
    p.drawLine(from, to);
    const QPointF d = to - from;
    const qreal length = std::hypot(d.x(), d.y());
    const QPointF u = d / length;
    const QPointF n(-u.y(), u.x());
    p.drawLine(to, to - u * 3.5 + n * 3.5);
    p.drawLine(to, to - u * 3.5 - n * 3.5);
}

}  // namespace

QIcon icon(Icon which, const QColor& colour) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At a ratio of 2 the pixmap has 32 × 32 pixels but is still drawn in 16 × 16 coordinates. The
    // ratio has to be set before the painter starts, because the painter takes its scale from it.
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (which) {
    case Icon::gear: {
        // Eight teeth, 45° apart, from the rim of the outer circle (radius 4.5) out to radius 7.
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            p.drawLine(QPointF(8 + 4.5 * std::cos(a), 8 + 4.5 * std::sin(a)),
                       QPointF(8 + 7 * std::cos(a), 8 + 7 * std::sin(a)));
        }
        p.drawEllipse(QPointF(8, 8), 4.5, 4.5);
        p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
        break;
    }
    case Icon::compact:
        drawArrow(p, QPointF(2, 2), QPointF(6.5, 6.5));
        drawArrow(p, QPointF(14, 14), QPointF(9.5, 9.5));
        break;
    case Icon::expand:
        drawArrow(p, QPointF(6.5, 6.5), QPointF(2, 2));
        drawArrow(p, QPointF(9.5, 9.5), QPointF(14, 14));
        break;
    case Icon::xmark:
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    case Icon::copy:
        p.drawRoundedRect(QRectF(5.5, 5.5, 8, 9), 1.5, 1.5);
        p.drawPolyline(
            QPolygonF({QPointF(3, 11), QPointF(2.5, 11), QPointF(2.5, 2.5), QPointF(10, 2.5), QPointF(10, 3)}));
        break;
    }
    return QIcon(pixmap);
}

QToolButton* iconButton(Icon which, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(16, 16));
    button->setIcon(icon(which, parent ? parent->palette().color(QPalette::WindowText) : QColor(Qt::black)));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    // Reachable with Tab, while a click leaves the keyboard focus where it is.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// Changes the property and polishes again so that the [prominent="true"] rules apply. The early
// return makes repeated calls free of restyling.
void makeProminent(QPushButton* button) {
    if (button->property("prominent").toBool()) return;
    button->setProperty("prominent", true);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

// The reverse of makeProminent. A button that never had the property reads as false and is left
// alone, since the plain rules already apply to it.
void makeBordered(QPushButton* button) {
    if (!button->property("prominent").toBool()) return;
    button->setProperty("prominent", false);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

QColor focusRing(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }

QString panelStyleSheet(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor ring = focusRing(palette);
    const QColor base = palette.color(QPalette::Base);
    const QColor button = palette.color(QPalette::Button);
    QColor border = text;
    border.setAlphaF(0.28f);
    QColor hover = text;
    hover.setAlphaF(0.08f);
    QColor pressed = text;
    pressed.setAlphaF(0.16f);
    QColor disabledText = text;
    disabledText.setAlphaF(0.45f);
    // QColor::name() drops the alpha, so the translucent colours are written out with alpha from 0
    // to 255; 0.28 becomes 71.
    const auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    const QColor blue = signInBlue();
    // A focused border grows from 1 to 2 pixels and the padding shrinks by 1, so 1 + 5 and 2 + 4
    // take the same room and nothing shifts; tool buttons keep a transparent 2-pixel border for
    // the same reason. The first arg() call fills %1 to %11 in one pass, and the second fills the
    // lowest number left, %12, so the order of the arguments must match the numbers.
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 5px 12px; min-height: 18px; }"
               "QPushButton:hover { background: %4; }"
               "QPushButton:pressed { background: %5; }"
               "QPushButton:disabled { color: %6; }"
               "QPushButton[keyboardFocus=\"true\"]:focus { border: 2px solid %7; padding: 4px 11px; }"
               "QPushButton[prominent=\"true\"] { background: %8; color: white; border: 1px solid %8; }"
               "QPushButton[prominent=\"true\"]:hover { background: %9; }"
               "QPushButton[prominent=\"true\"]:pressed { background: %10; }"
               "QPushButton[prominent=\"true\"]:disabled { background: %11; color: rgba(255,255,255,200); }"
               "QPushButton[prominent=\"true\"][keyboardFocus=\"true\"]:focus { border: 2px solid %2; }"
               "QToolButton { border: 2px solid transparent; border-radius: 6px; background: transparent; }"
               "QToolButton:hover { background: %4; }"
               "QToolButton:pressed { background: %5; }"
               "QToolButton[keyboardFocus=\"true\"]:focus { border: 2px solid %7; }"
               "QLineEdit { background: %12; color: %2; border: 1px solid %3; border-radius: 6px;"
               " padding: 5px 8px; }"
               "QLineEdit:focus { border: 2px solid %7; padding: 4px 7px; }"
               "QTextBrowser { background: %12; border: 1px solid %3; border-radius: 8px; }"
               "QTextBrowser[keyboardFocus=\"true\"]:focus { border: 2px solid %7; }")
        .arg(button.name(), text.name(), rgba(border), rgba(hover), rgba(pressed), rgba(disabledText), ring.name(),
             blue.name(), blue.lighter(115).name(), blue.darker(120).name(), blue.lighter(150).name())
        .arg(base.name());
}

void makeSecondary(QLabel* label) {
    // From the surroundings' colours, not the label's own (which this has set before).
    const QWidget& around = label->parentWidget() ? *label->parentWidget() : *label;
    QPalette palette = label->palette();
    const QColor colour = secondaryText(around);
    // Setting a palette sends change events, so an unchanged colour stops here and callers may
    // repeat the call on each render.
    if (palette.color(QPalette::WindowText) == colour) return;
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The property keeps its last value after the focus has left, so it counts only together with
// hasFocus().
bool keyboardFocus(const QWidget& widget) {
    return widget.hasFocus() && widget.property("keyboardFocus").toBool();
}

namespace {

// Marks the widget that receives the keyboard focus with how it came: by the keyboard (Tab,
// Backtab, a shortcut) or otherwise (a click, the window opening). The style sheet rings only
// the first, as browsers' :focus-visible does.
class FocusOrigin : public QObject {
public:
    using QObject::QObject;

protected:
    // Sees the events of the whole application. Only a change of origin restyles the widget:
    // tabbing to a button that was last clicked turns the property to true and polishes it again.
    // The event itself is not consumed, so the widget still handles its focus as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            const bool keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                  reason == Qt::ShortcutFocusReason;
            if (widget->property("keyboardFocus").toBool() != keyboard) {
                widget->setProperty("keyboardFocus", keyboard);
                widget->style()->unpolish(widget);
                widget->style()->polish(widget);
                widget->update();
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// Without an application nothing is installed and a later call can still do it. The filter is a
// child of the application and is deleted with it.
void trackFocusOrigin() {
    static FocusOrigin* origin = nullptr;
    if (origin || !qApp) return;
    origin = new FocusOrigin(qApp);
    qApp->installEventFilter(origin);
}

}  // namespace vantorel::style
