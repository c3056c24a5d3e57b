#include "Bridge.h"

#include "LogindWatcher.h"

#include <QGuiApplication>

Bridge::Bridge(QObject* parent) : QObject(parent)
{
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    m_applicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // Direct: the toolkit tells it on its own thread, before anything queued for the loop.
    QObject::connect(
        application, &QGuiApplication::applicationStateChanged, this,
        [this](Qt::ApplicationState state) {
            m_applicationActive = state == Qt::ApplicationActive;
        },
        Qt::DirectConnection);
}

Bridge::~Bridge() = default;

LogindWatcher* Bridge::followLogind()
{
    m_logind = std::make_unique<LogindWatcher>();
    LogindWatcher* logind = m_logind.get();
    QObject::connect(logind, &LogindWatcher::sleeping, this, &Bridge::sleeping);
    QObject::connect(logind, &LogindWatcher::sessionInactive, this, &Bridge::sessionInactive);
    QObject::connect(logind, &LogindWatcher::sessionActive, this, &Bridge::sessionActive);
    return logind;
}
