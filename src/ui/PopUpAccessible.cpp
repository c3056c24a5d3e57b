#include "PopUpAccessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

namespace
{

// What Qt's own interface for a pop-up offers (its list as the one child, the actions that
// open and close it), named by the name it was given.
class PopUpAccessible : public QAccessibleWidget
{
public:
    explicit PopUpAccessible(QComboBox* popUp) : QAccessibleWidget(popUp, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value ||
            (t == QAccessible::Name && popUp()->accessibleName().isEmpty()))
            return popUp()->currentText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(popUp()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && child->object() == popUp()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction())
            return QAccessibleWidget::doAction(actionName);
        if (popUp()->view()->isVisible())
            popUp()->hidePopup();
        else
            popUp()->showPopup();
    }

private:
    QComboBox* popUp() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* popUpFactory(const QString& className, QObject* object)
{
    auto* popUp = qobject_cast<QComboBox*>(object);
    if (className != QLatin1String("QComboBox") || !popUp || popUp->isEditable())
        return nullptr;
    return new PopUpAccessible(popUp);
}

} // namespace

void installPopUpAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(popUpFactory);
        return true;
    }();
    (void)installed;
}
