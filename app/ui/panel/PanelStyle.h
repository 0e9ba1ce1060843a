// PanelStyle: the panel's text styles, colours and painted icons in one place, so every view
// of the panel draws the same title, headline, callout and caption text and the same buttons.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace vantorel::style {

enum class TextStyle { largeTitle, title3, headline, callout, caption };

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
QColor secondaryText(const QWidget& widget);
QColor signInBlue();
QColor errorRed(const QWidget& widget);        // the error line's red, readable on the panel                           // sRGB (0.10, 0.36, 0.77)
QColor switchTrack();                          // sRGB (0.13, 0.44, 0.82)
QColor destructiveRed(const QWidget& widget);  // red blended 40 % toward the text colour's opposite

enum class Icon { gear, compact, expand, xmark, copy };
QIcon icon(Icon which, const QColor& colour);

/// A borderless button showing `which` in a 24 × 24 frame whose whole rectangle is clickable.
QToolButton* iconButton(Icon which, const QString& toolTip, QWidget* parent);
/// A filled, rounded button in the accent colour (the primary action).
void makeProminent(QPushButton* button);
/// A plain bordered button.
void makeBordered(QPushButton* button);

/// The style sheet of the panel and its settings, from the desktop's palette: rounded buttons,
/// fields and the transcript, and a 2-pixel focus ring in the highlight colour (in the text
/// colour around filled buttons) on whatever has keyboard focus.
QString panelStyleSheet(const QPalette& palette);
/// Has the keyboard focus, and got it from the keyboard (the focus ring shows).
bool keyboardFocus(const QWidget& widget);
/// Starts marking focused widgets with the focus's origin (property "keyboardFocus"), which the
/// style sheet's focus rings need. Once per application; idempotent.
void trackFocusOrigin();
/// The colour of focus rings drawn by hand (the audio switch).
QColor focusRing(const QPalette& palette);
/// Shows `text` in the secondary text colour.
void makeSecondary(QLabel* label);

}  // namespace vantorel::style
