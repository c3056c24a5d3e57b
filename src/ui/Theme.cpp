#include "Theme.h"

#include "App.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>

namespace
{

// How much darker a disabled control's text is than its enabled text.
constexpr int disabledDarkening = 190;

QPalette darkPalette()
{
    QPalette palette(Qt::black);
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Palette::labelText());
    palette.setColor(QPalette::Base, Palette::fieldBackground());
    palette.setColor(QPalette::AlternateBase, Palette::cardBackground());
    palette.setColor(QPalette::Text, hackerGreen);
    palette.setColor(QPalette::PlaceholderText, Palette::labelText().darker(140));
    palette.setColor(QPalette::Button, Palette::buttonBezel());
    palette.setColor(QPalette::ButtonText, Palette::controlText());
    palette.setColor(QPalette::BrightText, hackerGreen);
    palette.setColor(QPalette::Highlight, dimGreen);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, hackerGreen);
    palette.setColor(QPalette::ToolTipBase, Palette::cardBackground());
    palette.setColor(QPalette::ToolTipText, Palette::controlText());
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, palette.color(role).darker(disabledDarkening));
    return palette;
}

void styleTextField(QLabel* label)
{
    if (!label->testAttribute(Qt::WA_SetFont))
        label->setFont(monospacedFont(11, QFont::Normal));
    setTextColor(label, Palette::labelText());
}

void styleInputField(QLineEdit* field)
{
    field->setFont(monospacedFont(12, QFont::Medium));
    setTextColor(field, hackerGreen);
    field->setFrame(true);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Palette::fieldBackground());
    field->setPalette(palette);
}

void styleButton(QWidget* button, bool enableCheck)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, Palette::buttonBezel());
    button->setPalette(palette);
    setTextColor(button, Palette::controlText());
    // The enable checkboxes carry the larger title style of the macro cards.
    button->setFont(enableCheck ? monospacedFont(13, QFont::Medium)
                                : monospacedFont(12, QFont::Medium));
}

} // namespace

const QColor hackerGreen = QColor::fromRgbF(0.25f, 0.9f, 0.48f, 1.0f);
const QColor dimGreen = QColor::fromRgbF(0.35f, 0.58f, 0.42f, 1.0f);

QFont monospacedFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void applyDarkAppearance()
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(darkPalette());
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    auto set = [&](QPalette::ColorRole role) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
        palette.setColor(QPalette::Disabled, role, color.darker(disabledDarkening));
    };
    if (qobject_cast<QLineEdit*>(widget)) {
        set(QPalette::Text);
    } else if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget)) {
        // Checkbox titles are drawn in WindowText, push button and pop-up titles in ButtonText.
        set(QPalette::ButtonText);
        set(QPalette::WindowText);
    } else {
        set(QPalette::WindowText);
    }
    widget->setPalette(palette);
}

QColor textColor(const QWidget* widget)
{
    // The enabled colour, also while the control is disabled.
    const QPalette& palette = widget->palette();
    if (qobject_cast<const QLineEdit*>(widget))
        return palette.color(QPalette::Active, QPalette::Text);
    if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget))
        return palette.color(QPalette::Active, QPalette::ButtonText);
    return palette.color(QPalette::Active, QPalette::WindowText);
}

void App::theme(QWidget* view)
{
    if (auto* field = qobject_cast<QLineEdit*>(view)) {
        styleInputField(field);
    } else if (auto* text = qobject_cast<QLabel*>(view)) {
        styleTextField(text);
    } else if (qobject_cast<QAbstractButton*>(view) || qobject_cast<QComboBox*>(view)) {
        auto* check = qobject_cast<QCheckBox*>(view);
        styleButton(view, check && checks.contains(check));
    }
    // Pop-up lists and dialogs are windows of their own, not part of this tree.
    for (QObject* child : view->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow())
            theme(widget);
    }
}
