#include "OwnWindows.h"

#include <QGuiApplication>
#include <QMutexLocker>
#include <QPlatformSurfaceEvent>
#include <QWindow>

OwnWindows::OwnWindows(QObject* parent) : QObject(parent)
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    // Windows made later (the main window is shown after the listener connects, dialogs come
    // and go) are known from the moment their native window exists.
    application->installEventFilter(this);
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->handle())
            m_windows.insert(window->winId());
    }
}

OwnWindows::~OwnWindows() = default;

QSet<unsigned long> OwnWindows::windows() const
{
    const QMutexLocker lock(&m_mutex);
    return m_windows;
}

bool OwnWindows::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::PlatformSurface || !watched->isWindowType())
        return false;
    auto* window = static_cast<QWindow*>(watched);
    if (window->parent())
        return false;
    const auto type = static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType();
    {
        const QMutexLocker lock(&m_mutex);
        if (type == QPlatformSurfaceEvent::SurfaceCreated)
            m_windows.insert(window->winId());
        else if (type == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            m_windows.remove(window->winId());
        else
            return false;
    }
    Q_EMIT changed();
    return false;
}
