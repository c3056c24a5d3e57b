#pragma once

// Whether the controls of a launched App's window can be seen and brought into view.

#include "App.h"
#include "Window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollArea>
#include <QtDebug>

namespace fixture
{

inline bool isControl(const QWidget* view)
{
    return qobject_cast<const QLabel*>(view) || qobject_cast<const QLineEdit*>(view) ||
           qobject_cast<const QAbstractButton*>(view) || qobject_cast<const QComboBox*>(view);
}

// The part of a widget that its window shows: its rect cut by every parent's, in the window's
// coordinates.
inline QRect shownPart(QWidget* widget)
{
    QRect shown(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        shown &= QRect(parent->mapTo(widget->window(), QPoint(0, 0)), parent->size());
    return shown;
}

// Scrolling brings each corner of every control the window shows into view, and the whole of
// every control that is not wider or taller than the view. Answers how many it checked.
inline int reachEveryControl(App& app)
{
    auto* area = qobject_cast<QScrollArea*>(app.window->centralWidget());
    int controls = 0;
    for (QWidget* widget : app.window->findChildren<QWidget*>()) {
        // A hidden notice is not there to be reached.
        if (!isControl(widget) || widget->window() != app.window ||
            widget->parentWidget() == app.window->menuBar() || !widget->isVisibleTo(app.window))
            continue;
        ++controls;
        const QString name = QStringLiteral("%1 \"%2\"")
                                 .arg(widget->metaObject()->className())
                                 .arg(widget->property("text").toString());
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(widget->width() - 1, widget->height() - 1)}) {
            if (area) {
                const QPoint inContent = widget->mapTo(area->widget(), corner);
                area->ensureVisible(inContent.x(), inContent.y(), 1, 1);
            }
            if (!shownPart(widget).contains(widget->mapTo(app.window, corner))) {
                qWarning().noquote() << name << "cannot be reached";
                return -1;
            }
        }
        if (area && widget->width() <= area->viewport()->width() &&
            widget->height() <= area->viewport()->height()) {
            area->ensureWidgetVisible(widget, 0, 0);
            if (shownPart(widget).size() != widget->size()) {
                qWarning().noquote() << name << "cannot be shown whole";
                return -1;
            }
        }
    }
    return controls;
}

} // namespace fixture
