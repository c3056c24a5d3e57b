#include "WindowDestruction.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

std::unique_ptr<WindowDestruction> WindowDestruction::follow(QWindow* window)
{
    if (!window || !qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return nullptr;
    return std::unique_ptr<WindowDestruction>(new WindowDestruction(window));
}

WindowDestruction::WindowDestruction(QWindow* window) : m_window(window)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowDestruction::~WindowDestruction()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowDestruction::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !m_window || !m_window->handle())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Only the server's own notice: one that a client made up and sent ends nothing.
    if (event->response_type != XCB_DESTROY_NOTIFY)
        return false;
    // When the toolkit destroys the window itself, the window has let go of that native window
    // before the notice comes, so the notice names another one.
    const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    if (destroyed->window == static_cast<xcb_window_t>(m_window->winId()))
        Q_EMIT destroyedFromOutside();
    return false;
}
