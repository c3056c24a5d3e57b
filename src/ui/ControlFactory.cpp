#include "App.h"
#include "Theme.h"

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

// The control factory: every label, row, card and button of the window is made here.

namespace
{

// A card draws its own rounded panel, so its children keep plain palette styling.
class Card : public QFrame
{
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Palette::cardBorder(), 1));
        painter.setBrush(Palette::cardBackground());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// A card is a group of controls to assistive tools, named by what it holds, not a frame of its
// own: Qt calls a QFrame a border, which AT-SPI hands on as a frame, a window's role.
QAccessibleInterface* cardAccessible(const QString& className, QObject* object)
{
    auto* card = dynamic_cast<Card*>(object);
    if (className != QLatin1String("QFrame") || !card)
        return nullptr;
    return new QAccessibleWidget(card, QAccessible::Grouping);
}

} // namespace

void arrange(QWidget* stack, QWidget* view)
{
    auto* layout = static_cast<QBoxLayout*>(stack->layout());
    if (qobject_cast<QLabel*>(view))
        layout->addWidget(view);
    else
        layout->addWidget(view, 0, Qt::AlignLeft);
}

QWidget* stack(const QList<QWidget*>& views, int spacing)
{
    auto* stack = new QWidget;
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* view : views)
        arrange(stack, view);
    return stack;
}

QLabel* App::label(const QString& text, bool bold)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(bold ? monospacedFont(15, QFont::DemiBold) : monospacedFont(11, QFont::Normal));
    return label;
}

QWidget* App::row(const QList<QWidget*>& views)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QWidget* view : views)
        layout->addWidget(view, 0, Qt::AlignVCenter);
    return row;
}

QFrame* App::card(const QList<QWidget*>& views)
{
    static const bool accessible = [] {
        QAccessible::installFactory(cardAccessible);
        return true;
    }();
    (void)accessible;
    auto* card = new Card;
    card->setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
    layout->setSpacing(12);
    card->setFixedWidth(cardWidth);
    for (QWidget* view : views)
        arrange(card, view);
    return card;
}

QPushButton* App::button(const QString& title, void (App::*action)())
{
    auto* button = new QPushButton(title);
    button->setAutoDefault(false);
    button->setFixedHeight(controlHeight);
    // Without an action the caller connects the button itself (runClicked needs its sender).
    if (action)
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, action] { (this->*action)(); });
    return button;
}
