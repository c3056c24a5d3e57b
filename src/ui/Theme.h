#pragma once

#include <QColor>
#include <QFont>
#include <QList>

class QWidget;

// The black-and-green look: the two greens are globals, made once; the other colours are made
// afresh wherever they are used.
extern const QColor hackerGreen;
extern const QColor dimGreen;

namespace Palette
{
inline QColor labelText()
{
    return QColor::fromRgbF(0.55f, 0.61f, 0.57f);
}
inline QColor controlText()
{
    return QColor::fromRgbF(0.77f, 0.82f, 0.79f);
}
inline QColor fieldBackground()
{
    return QColor::fromRgbF(0.065f, 0.065f, 0.065f);
}
inline QColor buttonBezel()
{
    return QColor::fromRgbF(0.1f, 0.1f, 0.1f);
}
inline QColor cardBackground()
{
    return QColor::fromRgbF(0.045f, 0.045f, 0.045f);
}
inline QColor cardBorder()
{
    return QColor::fromRgbF(0.13f, 0.13f, 0.13f);
}
} // namespace Palette

// Card metrics: a card is exactly this wide, with these insets on all four sides.
inline constexpr int cardWidth = 532;
inline constexpr int cardInset = 16;
// Height of every push button, pop-up and input field of the window: the column has to fit the
// smallest content size with room to spare.
inline constexpr int controlHeight = 22;

// The dark appearance of the whole program: Fusion, which draws every control from the palette,
// and a black palette with the theme's colours, so dialogs and pop-up lists match the window.
void applyDarkAppearance();

// The monospaced system font at a size in pixels.
QFont monospacedFont(int pixelSize, QFont::Weight weight);

// The text colour of a label, an input field or a button. Every part of the program colours
// text through these two, so a colour that one part sets is the one another part reads.
void setTextColor(QWidget* widget, const QColor& color);
QColor textColor(const QWidget* widget);

// Adds a view to a card or to the column: a label takes the full width so that it wraps inside
// it, every other view keeps its own width at the leading edge.
void arrange(QWidget* stack, QWidget* view);

// Views one below the other, this far apart, each arranged as in a card: for a part of the
// column or of a card that holds more than one view.
QWidget* stack(const QList<QWidget*>& views, int spacing);
