#include "RunButtonAccessible.h"

#include "Window.h"

#include <QAccessibleWidget>
#include <QPushButton>
#include <QVariant>

namespace
{

// The dynamic property that marks a Start button with its macro's index.
constexpr char runsMacro[] = "runsMacro";

class RunButtonAccessible : public QAccessibleWidget
{
public:
    RunButtonAccessible(QPushButton* button, int index)
        : QAccessibleWidget(button, QAccessible::Button), m_index(index)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return runName(m_index, button()->text() == runTitle(true));
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction())
            button()->animateClick();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    QPushButton* button() const { return static_cast<QPushButton*>(widget()); }

    const int m_index;
};

QAccessibleInterface* runButtonFactory(const QString& className, QObject* object)
{
    auto* button = qobject_cast<QPushButton*>(object);
    if (className != QLatin1String("QPushButton") || !button)
        return nullptr;
    const QVariant index = button->property(runsMacro);
    return index.isValid() ? new RunButtonAccessible(button, index.toInt()) : nullptr;
}

} // namespace

void makeRunButtonAccessible(QPushButton* button, int index)
{
    static const bool installed = [] {
        QAccessible::installFactory(runButtonFactory);
        return true;
    }();
    (void)installed;
    button->setProperty(runsMacro, index);
    // An active bridge has Qt make the standard interface as soon as the button is given its
    // title, and keeps it: dropped, it is made again, this one.
    QAccessible::deleteAccessibleInterface(
        QAccessible::uniqueId(QAccessible::queryAccessibleInterface(button)));
}
